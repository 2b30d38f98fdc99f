// service/daemon.h - compassd's process around the service: the command line, the SIGUSR1 handler
// of --diag-signal, an optional capture, start-up, and the loop's step. main is
//
//     DaemonOptions options;
//     int status = 0;
//     if (!daemon_start(argc, argv, kCalibrationPath, options, stdout, stderr, status))
//         return status;
//     for (;;) daemon_step(options);
//
// and the tests run the same two functions on the virtual platform.
//
// With --diag-signal the handler goes in first, before the options are read and before any
// start-up step: a SIGUSR1 sent as soon as the process exists (a script that starts the service
// and asks for its status at once) must not end it. Reading the options first would leave only
// microseconds more open, but nothing is gained by leaving them. What stays open is the time
// before main, while the loader maps the program; a signal then ends the process as it would any
// program, and init starts it again.
//
// Requests are answered between two steps, at most one block a second by the platform's clock:
// a storm of signals makes one block a second, whose status line says how many signals it
// answers, instead of one block per signal. A request that comes more than a second after the
// last block is answered at once; the others wait for the second to pass. The clock is read only
// while a request waits, so without signals the loop makes exactly the platform calls it always
// made (and a capture is the same).
#pragma once

#include <cstdint>
#include <cstdio>

#include "service/daemon_args.h"

// The shortest time between two diagnostics blocks.
inline constexpr uint64_t kDiagBlockGapUs = 1000000;

// Everything before the loop. True when the loop is to run; otherwise false with the process's
// exit status in exit_status, after what was printed on out and err: parse_daemon_args' 0 or 2,
// 2 for a handler or a capture file that cannot be made, start-up's -1.
bool daemon_start(int argc, char** argv, const char* cal_path, DaemonOptions& options, FILE* out,
                  FILE* err, int& exit_status);

// One step of the loop (service_step), then, with --diag-signal, the waiting requests answered
// when a block is due.
void daemon_step(const DaemonOptions& options);
