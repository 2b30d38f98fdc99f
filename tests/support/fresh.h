// tests/support/fresh.h - the one way a test, fuzz target or benchmark begins: as a new process.
//
// A process of the daemon starts with both algorithm records zeroed, the diagnostics empty and
// the service loop at its start values; each test must start the same way, or whatever the test
// before it left behind (a calibration, a rate, a counter, a chosen file) decides its result.
// Nothing here ever names a calibration file: a test that wants one passes its own scratch path,
// so no test, on a host or on a device, can read or write the device's file.
//
//   fresh::reset()          records and diagnostics (binaries of the algorithm alone)
//   fresh::algorithm()      reset(), then algo_init with the identity calibration (as start-up
//                           without a calibration file) and the starting rate
//   fresh::machine(t)       tests/support/fresh_machine.h: all of it, plus the service loop and
//                           the simulator's virtual platform (with the host's files), for
//                           binaries that run the loop
#pragma once

#include <cstdint>

#include "algo/algo.h"
#include "calib/cal_diag.h"
#include "core/algo_records.h"
#include "core/constants.h"

namespace fresh {

// Both records zeroed and the diagnostics empty.
inline void reset() {
    algo_params = {};
    algo_state = {};
    cal_diag_reset();
}

// reset(), then the algorithm's part of start-up: algo_init with matrix and offset (the
// identity and a zero offset, as without a calibration file) and the starting rate.
inline void algorithm(const Matrix3& matrix = kIdentity3, const Vector3& offset = Vector3{}) {
    reset();
    algo_init(matrix, offset);
    algo_set_rate(static_cast<int16_t>(kStartRateHz));
}

}  // namespace fresh
