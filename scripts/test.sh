#!/usr/bin/env bash
# Sets up, then builds and runs the whole test suite five ways, and the fuzz targets:
#   host     normal build on this machine, the benchmarks built too (not run: scripts/bench.sh
#            and scripts/power_bench.sh run them)
#   aarch64  cross build for the device's architecture, tests run under qemu-aarch64
#   aarch64-clang  the same with clang, the compiler of a device tree: the golden traces, hashes
#            and plain-form comparisons show that its code gives GCC's bits
#   scalar   host build with the four-lane calibration loops in their plain scalar form (the
#            form a target without SSE2 or NEON runs): the same golden bits as the vector forms
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer (float-cast-overflow included)
#   fuzz     clang build of the libFuzzer targets (same sanitizers): each runs its seed corpus
#            and then fuzzes for a few seconds (scripts/fuzz.sh runs them for longer)
# Exits non-zero if any build or any test fails.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
declare -A result
total_passed=0
total_failed=0
status=0

run_suite() {
  local name=$1; shift
  local dir="build/test-$name"
  echo "=== $name: configure and build"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1; then
    tail -40 "$dir.configure.log"
    result[$name]="configure failed"; status=1; return
  fi
  if ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    grep -E "error|Error" "$dir.build.log" | head -40
    result[$name]="build failed"; status=1; return
  fi
  echo "=== $name: test"
  local log="$dir.ctest.log"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300) >"$log" 2>&1
  local rc=$?
  grep -E "tests passed|tests failed|The following tests FAILED|^\s+[0-9]+ - " "$log"
  [ $rc -ne 0 ] && { grep -B2 -A30 -E "\*\*\*Failed|\(Failed\)|Exception|Timeout" "$log" | head -120; }
  local line passed failed
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -n1)
  failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  local all
  all=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
  if [ -n "$line" ]; then
    passed=$((all - failed))
    total_passed=$((total_passed + passed)); total_failed=$((total_failed + failed))
    result[$name]="$passed passed, $failed failed"
  else
    result[$name]="no test summary (ctest exit $rc)"
  fi
  [ $rc -ne 0 ] && status=1
}

mkdir -p build
run_suite host -DCOMPASS_BUILD_BENCH=ON
run_suite aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
run_suite aarch64-clang -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu-clang.cmake"
run_suite scalar -DCOMPASS_SCALAR_LANES=ON
run_suite asan -DCOMPASS_SANITIZE=ON
run_suite fuzz -DCMAKE_CXX_COMPILER=clang++ -DCOMPASS_BUILD_FUZZ=ON -DCOMPASS_BUILD_TESTS=OFF

echo
echo "=== summary"
for name in host aarch64 aarch64-clang scalar asan fuzz; do
  printf '%-14s %s\n' "$name" "${result[$name]:-not run}"
done
echo "total: $total_passed passed, $total_failed failed"
exit $status
