// service/daemon_args.h - compassd's command line. Without arguments the daemon runs exactly as
// it always has; the options only add:
//   --version      print the version and exit
//   --diag-signal  install a SIGUSR1 handler: each signal makes the loop log, once, a short
//                  block of calibration diagnostics (service/diag_log.h). Without the option no
//                  handler is installed and SIGUSR1 ends the process, as it always did.
//   -h, --help     print the usage and exit
#pragma once

#include <cstdio>

struct DaemonOptions {
    bool diag_signal = false;
};

// Reads the options. Returns -1 when the daemon is to run, otherwise the exit status after what
// it printed (0 for --version and --help on out; 2 for a usage error on err).
int parse_daemon_args(int argc, char** argv, DaemonOptions& options, FILE* out, FILE* err);

// Installs the SIGUSR1 handler of --diag-signal; it only sets a flag. False when sigaction fails.
bool install_diag_signal();

// Whether a SIGUSR1 arrived since the last call; clears the request.
bool take_diag_request();
