// service/service.h - the compass service: start-up and the polling loop.
//
// The daemon's main is `int rc = service_start(kCalibrationPath); if (rc != 0) return rc;
// for (;;) service_step();`.
// The simulator and the tests call the same two functions on the virtual platform.
#pragma once

#include <cstdint>

// Start-up: opens the nodes, reads the layout, loads the calibration file at cal_path (nullptr:
// none at all; the daemon passes kCalibrationPath, service/cal_store.h) and initialises the
// algorithm with it, reads the chip text. From then on the loop replaces that file after every
// full installation. Returns 0 when the loop may run, -1 when start-up failed (after its error
// line).
// Side effects: its log lines, the two open descriptors (kept for the life of the process), the
// algorithm's start-up (algo_init, the starting rate) and the loop's start values.
int service_start(const char* cal_path);

// Runs the state machine until its next sleep or the end of a cycle.
// Side effects: the platform calls of the cycle (clock, sleep, the driver commands, the log),
// the algorithm's step and its rate hand-offs, and the loop's own state.
void service_step();
