#!/usr/bin/env bash
# Runs the fuzz targets for longer than the test command does:
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# SECONDS_PER_TARGET defaults to 300; the targets default to all of them (fuzz_algo_process,
# fuzz_fits, ... as in fuzz/CMakeLists.txt). Builds with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz-long. Each target starts from
# its seed corpus (fuzz/corpus/<target>) and from what earlier runs found, which is kept in
# build/fuzz-long/corpus/<target>; the repository's seeds are never written to.
#
# A target that finds a fault stops and leaves the input in build/fuzz-long/artifacts/; run
# the target on that file to see the fault again:
#   build/fuzz-long/fuzz/fuzz_fits build/fuzz-long/artifacts/fuzz_fits-crash-...
# Exits non-zero when any target found a fault.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup || exit 1

seconds=${1:-300}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]" >&2; exit 2 ;;
esac
shift $(( $# > 0 ? 1 : 0 ))

dir=build/fuzz-long
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
mkdir -p build
echo "=== fuzz: configure and build ($dir, clang)"
if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCOMPASS_BUILD_FUZZ=ON -DCOMPASS_BUILD_TESTS=OFF >"$dir.configure.log" 2>&1; then
  tail -40 "$dir.configure.log"
  exit 1
fi
if ! cmake --build "$dir" -j"$jobs" --target fuzz_all >"$dir.build.log" 2>&1; then
  grep -E "error|Error" "$dir.build.log" | head -40
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$dir"/fuzz/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] && targets+=("$(basename "$f")")
  done
fi

status=0
declare -A result
mkdir -p "$dir/artifacts"
for t in "${targets[@]}"; do
  bin="$dir/fuzz/$t"
  if [ ! -x "$bin" ]; then
    echo "fuzz: no target '$t' (built: $(cd "$dir/fuzz" && ls fuzz_* 2>/dev/null | tr '\n' ' '))" >&2
    exit 2
  fi
  corpus="$dir/corpus/$t"
  mkdir -p "$corpus"
  log="$dir/$t.log"
  echo "=== $t: ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t-" "$corpus" "fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  runs=$(grep -Eo "stat::number_of_executed_units: *[0-9]+" "$log" | grep -Eo "[0-9]+$" | tail -n1)
  if [ $rc -eq 0 ]; then
    result[$t]="ok, ${runs:-?} runs, corpus $(ls "$corpus" | wc -l) inputs"
  else
    status=1
    result[$t]="FAULT (exit $rc), see $log"
    grep -E "check failed|runtime error|ERROR: |SUMMARY" -A2 "$log" | head -20
    grep -E "Test unit written to" "$log" | tail -n1
  fi
done

echo
echo "=== summary"
for t in "${targets[@]}"; do
  printf '%-20s %s\n' "$t" "${result[$t]}"
done
exit $status
