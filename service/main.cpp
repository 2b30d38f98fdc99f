// service/main.cpp - compassd's entry. Without arguments this is the service exactly as init
// starts it: start-up, then the loop for the rest of the process's life.
#include <cstdio>

#include "algo/cal_file.h"
#include "service/capture.h"
#include "service/daemon_args.h"
#include "service/diag_log.h"
#include "service/platform.h"
#include "service/service.h"

namespace {

constexpr int kUsageError = 2;  // a bad command line, or a capture file that cannot be made

}  // namespace

int main(int argc, char** argv) {
    DaemonOptions options;
    const int exit_status = parse_daemon_args(argc, argv, options, stdout, stderr);
    if (exit_status >= 0) return exit_status;
    if (options.diag_signal && !install_diag_signal()) {
        std::fprintf(stderr, "compassd: cannot install the SIGUSR1 handler\n");
        return kUsageError;
    }
    if (options.capture.path != nullptr && capture_start(options.capture, kCalibrationPath) != 0) {
        // Run by hand or by init: say it on the terminal and in the log.
        const char* why = capture_start_failure();
        std::fprintf(stderr, "compassd: cannot create capture file %s: %s\n",
                     options.capture.path, why);
        plat_log(kLogError, "[tq5046w] capture: cannot create %s: %s\n", options.capture.path,
                 why);
        return kUsageError;
    }
    const int rc = service_start(kCalibrationPath);
    if (rc != 0) {
        capture_finish();  // the start-up's answers are the capture's whole story
        return rc;
    }
    if (!options.diag_signal) {
        for (;;) service_step();
    }
    // Each step ends between two cycles (after a sleep or at the end of one), where the block
    // sees a consistent state.
    for (;;) {
        service_step();
        if (take_diag_request()) service_log_diagnostics();
    }
}
