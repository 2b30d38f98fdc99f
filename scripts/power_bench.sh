#!/usr/bin/env bash
# Builds the power benchmark in Release (build/bench, -DCOMPASS_BUILD_BENCH=ON) and runs it: the
# service loop in real time with both forms of the wait, the sensor open at 10, 20, 66 and
# 200 ms and closed, 5 s each by default (about a minute in all). Arguments are passed on, e.g.
#   scripts/power_bench.sh --seconds 20
# Not part of the test command: timings belong here, not in tests.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup || exit 1

compass_build_bench compass_power_bench || exit 1
dir=build/bench
echo "=== power bench: run"
exec "$dir/bench/compass_power_bench" "$@"
