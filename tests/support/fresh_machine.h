// tests/support/fresh_machine.h - fresh::machine(): a fresh service on a fresh virtual machine,
// for the tests, fuzz targets and benchmarks that run the service loop on the simulator's
// platform (see tests/support/fresh.h for the rest).
#pragma once

#include <cstdint>

#include "tests/support/fresh.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"

namespace fresh {

// The virtual clock at start_us with no drivers or observer attached, the service loop at its
// start values, both records zeroed (no calibration file chosen), the diagnostics empty and the
// calibration file reached through the real file operations.
inline void machine(uint64_t start_us = vplat::kDefaultStartUs) {
    simrun::fresh_service(start_us);
    cal_file_use_ops(nullptr);
}

}  // namespace fresh
