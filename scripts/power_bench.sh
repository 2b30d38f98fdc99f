#!/usr/bin/env bash
# Builds the power benchmark in Release (build/bench, -DCOMPASS_BUILD_BENCH=ON) and runs it: the
# real compassd in real time, built with the 100 us steps and with the low-power wait, beside an
# ideal loop that sleeps once per period to an absolute deadline; the sensor open at 10, 20, 66
# and 200 ms and closed, 20 s each after a second of warm-up by default (about 5.5 minutes in
# all). It prints one Markdown table (docs/power.md). Arguments are passed on, e.g.
#   scripts/power_bench.sh --seconds 30 --rounds 3
# Needs Android's log library for the daemon (android-liblog-dev). Not part of the test command:
# timings belong here, not in tests.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup bench || exit 1

compass_build_bench compass_power_bench || exit 1
dir=build/bench
compass_step "power bench: run"
exec "$dir/bench/compass_power_bench" "$@"
