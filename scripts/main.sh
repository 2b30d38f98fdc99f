#!/usr/bin/env bash
# Sets up, builds, and runs the main job: the simulator's default scenario, i.e. the real
# service code against a synthetic device, with a report of how it calibrated and how far off
# its heading was. It installs only what that needs (cmake, make, g++: scripts/setup.sh), builds
# without the tests in build/main, and passes its arguments to compass-sim. Each step is named on
# standard error with the time since the start; standard output is compass-sim's.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup main || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p build
compass_step "main: configure (build/main, RelWithDebInfo, without the tests)"
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPASS_BUILD_TESTS=OFF \
  >build/main.configure.log 2>&1 || { tail -40 build/main.configure.log; exit 1; }
compass_step "main: build ($jobs jobs)"
cmake --build build/main -j"$jobs" >build/main.build.log 2>&1 || { tail -40 build/main.build.log; exit 1; }
compass_step "main: run build/main/tools/sim/compass-sim $*"
exec build/main/tools/sim/compass-sim "$@"
