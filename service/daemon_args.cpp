// service/daemon_args.cpp - compassd's options and the SIGUSR1 request of --diag-signal.
#include "service/daemon_args.h"

#include <signal.h>

#include <cstring>

#include "service/version.h"

namespace {

const char kUsage[] =
    "usage: compassd [--diag-signal]\n"
    "       compassd --version\n"
    "\n"
    "The compass service: polls /dev/gsensor and /dev/msensor, calibrates the magnetometer in\n"
    "the background and writes one posture record per period to the magnetometer driver. It\n"
    "runs until it is ended from outside.\n"
    "\n"
    "  --diag-signal  on SIGUSR1 (kill -USR1 PID), log once a short block of calibration\n"
    "                 diagnostics: accuracy, the installed calibration, attempts by result,\n"
    "                 the last refusal and the collection's progress. Without it no signal\n"
    "                 handler is installed.\n"
    "  --version      print the version and exit\n"
    "  -h, --help     print this text and exit\n"
    "\n"
    "Exit status: 255 (-1) when start-up fails (a node cannot be opened, no layout); 0 after\n"
    "--version or --help; 2 for a usage error. Otherwise it does not end by itself.\n";

// Set by the handler, read and cleared by the loop: all a handler may safely do.
volatile sig_atomic_t diag_requested = 0;

void on_diag_signal(int) { diag_requested = 1; }

}  // namespace

int parse_daemon_args(int argc, char** argv, DaemonOptions& options, FILE* out, FILE* err) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--version") == 0) {
            std::fprintf(out, "compassd %s\n", kCompassVersion);
            return 0;
        }
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, out);
            return 0;
        }
        if (std::strcmp(arg, "--diag-signal") == 0) {
            options.diag_signal = true;
            continue;
        }
        // At most a short prefix of what was given: the message stays one line.
        std::fprintf(err, "compassd: unknown option '%.40s'\nTry 'compassd --help'.\n", arg);
        return 2;
    }
    return -1;
}

bool install_diag_signal() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_diag_signal;
    sigemptyset(&action.sa_mask);
    // Driver commands interrupted by the signal are resumed; the 100 us sleep just ends early,
    // which the loop's clock poll absorbs.
    action.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}

bool take_diag_request() {
    if (diag_requested == 0) return false;
    diag_requested = 0;
    return true;
}
