#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench, -DCOMPASS_BUILD_BENCH=ON) and runs them, then
# prints the figures as ratios to the math-library floor of one sample step, measured in the
# same run. Arguments are passed on to the benchmark binary, e.g.
#   scripts/bench.sh --benchmark_filter=Step
# The defaults take the median of 9 repetitions of every benchmark, the repetitions of all of them
# interleaved in random order, so that a change in the load of the machine falls on all alike.
# Not part of the test command: timings belong here, not in tests.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup bench || exit 1

compass_build_bench compass_bench || exit 1
dir=build/bench
compass_step "bench: run"
exec "$dir/bench/compass_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_color=false "$@"
