// service/service.h - the compass service: start-up and the polling loop.
//
// The daemon's main is `int rc = service_start(kCalibrationPath); if (rc != 0) return rc;
// for (;;) service_step();`.
// The simulator and the tests call the same two functions on the virtual platform.
#pragma once

#include <cstdint>

// Copies exactly the 8 characters of each tag, without a terminator.
void get_algo_version(char* name, char* date);
void get_lib_version(char* name, char* date);

// Start-up: opens the nodes, reads the layout, loads the calibration file at cal_path (nullptr:
// none at all; the daemon passes kCalibrationPath, service/cal_store.h) and initialises the
// algorithm with it, reads the chip text. From then on the loop replaces that file after every
// full installation. Returns 0 when the loop may run, -1 when start-up failed (after its error
// line).
int service_start(const char* cal_path);

// Runs the state machine until its next sleep or the end of a cycle.
void service_step();
