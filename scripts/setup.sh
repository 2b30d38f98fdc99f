#!/usr/bin/env bash
# Installs what a command needs, on Debian. Sourced by main.sh, test.sh, bench.sh and
# power_bench.sh, each asking for its own set; also runnable on its own
# (bash scripts/setup.sh [main|test|bench], default test: everything). As root it installs the
# missing packages with apt-get; otherwise it names the command to run and stops.
set -u

# The main job: the host build of the tools (COMPASS_BUILD_TESTS=OFF) and compass-sim.
COMPASS_MAIN_PACKAGES=(cmake make g++)
# The test command, on top of those.
COMPASS_TEST_PACKAGES=(
  libgtest-dev googletest             # unit tests (binary, and sources for the cross build)
  g++-aarch64-linux-gnu qemu-user     # aarch64 build of the whole suite, run under qemu
  android-liblog-dev                  # Android's log library, so that compassd links on the host
  clang libclang-rt-14-dev            # libFuzzer targets; clang also builds the suite for aarch64
  libbenchmark-dev                    # the host leg builds the benchmarks too
)
# The benchmarks (bench.sh, power_bench.sh, which runs compassd), on top of the main set.
COMPASS_BENCH_PACKAGES=(libbenchmark-dev android-liblog-dev)

# compass_packages SET: the packages of main, test or bench.
compass_packages() {
  case "$1" in
    main) echo "${COMPASS_MAIN_PACKAGES[@]}" ;;
    test) echo "${COMPASS_MAIN_PACKAGES[@]} ${COMPASS_TEST_PACKAGES[@]}" ;;
    bench) echo "${COMPASS_MAIN_PACKAGES[@]} ${COMPASS_BENCH_PACKAGES[@]}" ;;
    *) echo "setup: unknown package set '$1' (main, test or bench)" >&2; return 1 ;;
  esac
}

compass_missing_packages() {
  local missing=() p
  for p in $(compass_packages "$1"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

# compass_step TEXT: one line naming the step that begins, with the time since the command began
# (bash's SECONDS), on standard error so that a command's own output stays as it is.
compass_step() {
  printf '=== [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*" >&2
}

# compass_setup SET: installs what is missing of the set (default test).
compass_setup() {
  local set=${1:-test} missing
  missing=$(compass_missing_packages "$set") || return 1
  if [ -z "$missing" ]; then
    compass_step "setup ($set): every package is installed"
    return 0
  fi
  if [ "$(id -u)" -eq 0 ]; then
    compass_step "setup ($set): installing $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null && apt-get install -y -qq $missing >/dev/null || {
      echo "setup: apt-get failed to install: $missing" >&2
      return 1
    }
    compass_step "setup ($set): installed"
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
  compass_step "$target: configure and build ($dir, Release)"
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
  compass_setup "${1:-test}"
fi
