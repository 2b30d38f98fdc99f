// service/service_internal.h - what the simulator and the tests need beyond service.h.
//
// The daemon starts the service once per process. The simulator and the tests run many
// services one after another in one process, each of which must begin as a fresh process
// would: loop variables at their start values and both algorithm records zeroed.
#pragma once

// Restores the loop variables (state Wait, odr 10, delay 10 ms, last cycle 0, counters and
// latches clear, crosstalk zero, descriptors -1, text buffers empty), zeroes the algorithm
// records (`algo_params = {}; algo_state = {};`, so no calibration file is chosen) and the
// calibration diagnostics. Descriptors of an earlier run are not closed: the platform they came
// from is reset along with it. Tests reach it through tests/support/fresh.h.
void service_reset_for_test();
