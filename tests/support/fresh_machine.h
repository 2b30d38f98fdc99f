// tests/support/fresh_machine.h - fresh::machine(): a fresh service on a fresh virtual machine,
// for the tests, fuzz targets and benchmarks that run the service loop on the simulator's
// platform (see tests/support/fresh.h for the rest).
#pragma once

#include <cstdint>

#include "tests/support/fresh.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"

namespace fresh {

// The virtual clock at start_us with no drivers or observer attached and the host's files, the
// service loop at its start values (no calibration file chosen), both records zeroed and the
// diagnostics empty.
inline void machine(uint64_t start_us = vplat::kDefaultStartUs) { simrun::fresh_service(start_us); }

}  // namespace fresh
