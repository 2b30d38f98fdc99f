// service/daemon_args.h - compassd's command line. Without arguments the daemon runs exactly as
// init has always started it; the options only add:
//   --capture FILE [--capture-limit BYTES] [--capture-overwrite]
//                  record a field capture into FILE (service/capture.h, docs/capture.md)
//   --diag-signal  install a SIGUSR1 handler: each signal makes the loop log, once, a short
//                  block of calibration diagnostics (service/diag_log.h). Without the option no
//                  handler is installed and SIGUSR1 ends the process, as it always did.
//   --version      print the version and exit
//   -h, --help     print the usage and exit
// Options with a value take it as the next argument or after '=' (--capture-limit=8M), once: an
// option given twice is a usage error, as is --capture - (a capture goes into a file). BYTES is
// a whole number, optionally followed by K, M or G (times 1024, 1024^2, 1024^3).
#pragma once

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

// Installs the SIGUSR1 handler of --diag-signal; it only sets a flag. False when sigaction fails.
bool install_diag_signal();

// Whether a SIGUSR1 arrived since the last call; clears the request.
bool take_diag_request();
