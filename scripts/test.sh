#!/usr/bin/env bash
# Sets up, then builds and runs the whole test suite six ways, and the fuzz targets:
#   host     normal build on this machine, the benchmarks built too (not run: scripts/bench.sh
#            and scripts/power_bench.sh run them)
#   device   host build with the daemon's device options on (COMPASS_LOW_POWER_WAIT and
#            COMPASS_QUIET_LOG, as Android.bp builds compassd): the daemon's end-to-end tests
#            run the device's forms against the simulator's
#   aarch64  cross build for the device's architecture, tests run under qemu-aarch64
#   aarch64-clang  the same with clang, the compiler of a device tree: the golden traces, hashes
#            and plain-form comparisons show that its code gives GCC's bits
#   scalar   host build with the four-lane calibration loops in their plain scalar form (the
#            form a target without SSE2 or NEON runs): the same golden bits as the vector forms
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer (float-cast-overflow included)
#   fuzz     clang build of the libFuzzer targets (same sanitizers): each runs its seed corpus
#            and then fuzzes for a few seconds (scripts/fuzz.sh runs them for longer)
# Both cross builds take GoogleTest from its sources, with its headers as an ordinary include, as
# a platform build passes them (tests/CMakeLists.txt). Each step is named with the time since the
# start; the summary gives per leg the tests passed, failed and skipped (each skip with its
# reason) and why its count differs from the host's. Exits non-zero if any build or test fails.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup test || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
legs=(host device aarch64 aarch64-clang scalar asan fuzz)
declare -A result took
total_passed=0
total_failed=0
total_skipped=0
status=0

# Why a leg runs another number of tests than the host leg, which runs every test.
declare -A why
why[host]="every test"
why[device]="every test; the daemon's end-to-end ones run compassd with the device's forms"
why[aarch64]="no daemon end-to-end tests: compassd is not linked for aarch64 (no log library), and the preloaded drivers are a host library"
why[aarch64-clang]="as aarch64"
why[scalar]="every test"
why[asan]="no allocation-counting tests (they replace malloc, which the sanitizer owns); the daemon end-to-end tests that preload the drivers skip"
why[fuzz]="the fuzz targets instead of the suite: each runs its seeds, then fuzzes"

# The reason of each skipped test, from ctest's log: the line after gtest's "Skipped".
skip_reasons() {  # DIR
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
       /: Skipped$/ { getline reason; if (!(name in seen)) { seen[name] = 1; print "    skipped " name ": " reason } }' \
    "$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

run_suite() {
  local name=$1; shift
  local dir="build/test-$name" start=$SECONDS
  compass_step "$name: configure and build ($dir)"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1; then
    tail -40 "$dir.configure.log"
    result[$name]="configure failed"; status=1; took[$name]=$((SECONDS - start)); return
  fi
  if ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    grep -E "error|Error" "$dir.build.log" | head -40
    result[$name]="build failed"; status=1; took[$name]=$((SECONDS - start)); return
  fi
  compass_step "$name: test"
  local log="$dir.ctest.log"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300) >"$log" 2>&1
  local rc=$?
  grep -E "tests passed|tests failed|The following tests FAILED|^\s+[0-9]+ - " "$log"
  [ $rc -ne 0 ] && { grep -B2 -A30 -E "\*\*\*Failed|\(Failed\)|Exception|Timeout" "$log" | head -120; }
  local line all failed skipped passed
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -n1)
  if [ -n "$line" ]; then
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    all=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    # ctest counts a skipped test as passed; here it is neither.
    skipped=$(grep -cE "^\s+[0-9]+ - .* \(Skipped\)$" "$log")
    passed=$((all - failed - skipped))
    total_passed=$((total_passed + passed)); total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
    result[$name]="$passed passed, $failed failed, $skipped skipped of $all"
    if [ "$skipped" -gt 0 ]; then
      result[$name]+=$'\n'"$(skip_reasons "$dir")"
    fi
  else
    result[$name]="no test summary (ctest exit $rc)"
  fi
  [ $rc -ne 0 ] && status=1
  took[$name]=$((SECONDS - start))
}

mkdir -p build
run_suite host -DCOMPASS_BUILD_BENCH=ON
run_suite device -DCOMPASS_LOW_POWER_WAIT=ON -DCOMPASS_QUIET_LOG=ON
run_suite aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
run_suite aarch64-clang -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu-clang.cmake"
run_suite scalar -DCOMPASS_SCALAR_LANES=ON
run_suite asan -DCOMPASS_SANITIZE=ON
run_suite fuzz -DCMAKE_CXX_COMPILER=clang++ -DCOMPASS_BUILD_FUZZ=ON -DCOMPASS_BUILD_TESTS=OFF

echo
compass_step "summary"
for name in "${legs[@]}"; do
  text=${result[$name]:-not run}
  printf '%-14s %-40s %5ss  (%s)\n' "$name" "${text%%$'\n'*}" "${took[$name]:-0}" "${why[$name]}"
  [[ "$text" == *$'\n'* ]] && printf '%s\n' "${text#*$'\n'}"
done
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit $status
