#!/usr/bin/env bash
# Installs what the build and the tests need, on Debian. Sourced by main.sh and test.sh; also
# runnable on its own. As root it installs the missing packages with apt-get; otherwise it names
# the command to run and stops.
set -u

COMPASS_PACKAGES=(
  cmake make g++                      # host build
  libgtest-dev googletest             # unit tests (binary, and sources for the cross build)
  g++-aarch64-linux-gnu qemu-user     # aarch64 build of the whole suite, run under qemu
  android-liblog-dev                  # Android's log library for the daemon on a Debian host
  clang libclang-rt-14-dev            # libFuzzer targets; clang also builds the suite for aarch64
  libbenchmark-dev                    # benchmarks
)

compass_missing_packages() {
  local missing=()
  for p in "${COMPASS_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

compass_setup() {
  local missing
  missing=$(compass_missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "setup: installing $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null && apt-get install -y -qq $missing >/dev/null || {
      echo "setup: apt-get failed to install: $missing" >&2
      return 1
    }
  else
    echo "setup: missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y $missing" >&2
    return 1
  fi
}

# compass_build_bench TARGET: configures build/bench (Release, benchmarks on, tests off) and builds
# TARGET there, saying where it went wrong. Used by bench.sh and power_bench.sh.
compass_build_bench() {
  local target=$1 dir=build/bench jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -gt 4 ] && jobs=4
  mkdir -p build
  echo "=== $target: configure and build ($dir, Release)"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCOMPASS_BUILD_BENCH=ON \
      -DCOMPASS_BUILD_TESTS=OFF >"$dir.configure.log" 2>&1; then
    tail -40 "$dir.configure.log"
    return 1
  fi
  if ! cmake --build "$dir" -j"$jobs" --target "$target" >"$dir.build.log" 2>&1; then
    grep -E "error|Error" "$dir.build.log" | head -40
    return 1
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  compass_setup
fi
