#!/usr/bin/env bash
# Sets up, builds, and runs the main job: the simulator's default scenario, i.e. the real
# service code against a synthetic device, with a report of how it calibrated and how far off
# its heading was.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPASS_BUILD_TESTS=OFF >/dev/null || exit 1
cmake --build build/main -j"$jobs" >build/main.build.log 2>&1 || { tail -40 build/main.build.log; exit 1; }
exec build/main/tools/sim/compass-sim "$@"
