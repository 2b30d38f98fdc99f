#include <cstdio>

#include "algo/cal_file.h"
#include "service/daemon_args.h"
#include "service/diag_log.h"
#include "service/service.h"

int main(int argc, char** argv) {
    DaemonOptions options;
    const int exit_status = parse_daemon_args(argc, argv, options, stdout, stderr);
    if (exit_status >= 0) return exit_status;
    if (options.diag_signal && !install_diag_signal()) {
        std::fprintf(stderr, "compassd: cannot install the SIGUSR1 handler\n");
        return 2;
    }
    const int rc = service_start(kCalibrationPath);
    if (rc != 0) return rc;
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
