// service/daemon_args.h - compassd's command line. Without arguments the daemon runs exactly as
// init has always started it; the options only add:
//   --capture FILE [--capture-limit BYTES] [--capture-overwrite]
//                  record a field capture into FILE (service/capture.h, docs/capture.md)
//   --diag-signal  install a SIGUSR1 handler, before anything else: the loop answers the
//                  signals with a short block of calibration diagnostics, at most one a second
//                  (service/daemon.h, service/diag_log.h). Without the option no handler is
//                  installed and SIGUSR1 ends the process, as it always did.
//   --version      print the version and exit
//   -h, --help     print the usage and exit
// Options with a value take it as the next argument or after '=' (--capture-limit=8M), once: an
// option given twice is a usage error, as is --capture - (a capture goes into a file). BYTES is
// a whole number, optionally followed by K, M or G (times 1024, 1024^2, 1024^3).
#pragma once

#include <cstdint>
#include <cstdio>

#include "service/capture.h"

struct DaemonOptions {
    bool diag_signal = false;
    CaptureOptions capture;  // capture.path stays nullptr without --capture
};

// Reads the options. Returns -1 when the daemon is to run, otherwise the exit status after what
// it printed (0 for --version and --help on out; 2 for a usage error, one line on err that
// begins "compassd: ", then a hint).
int parse_daemon_args(int argc, char** argv, DaemonOptions& options, FILE* out, FILE* err);

// Installs the SIGUSR1 handler of --diag-signal; it only counts the signal. False when
// sigaction fails. remove_diag_signal restores the default action (SIGUSR1 ends the process).
bool install_diag_signal();
void remove_diag_signal();

// The signals counted since the count was last taken, and taking it (back to 0).
uint32_t diag_requests_pending();
uint32_t take_diag_requests();
