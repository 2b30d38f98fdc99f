// service/daemon.cpp - compassd's start-up around the service, and the pacing of the diagnostics
// blocks that --diag-signal asks for.
#include "service/daemon.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "core/usage.h"
#include "service/capture.h"
#include "service/diag_log.h"
#include "service/loop_forms.h"
#include "service/platform.h"
#include "service/service.h"

namespace {

constexpr int kUsageError = 2;  // a bad command line, or a capture file that cannot be made
constexpr uint64_t kUsPerS = 1000000;

// The build options of the daemon (docs/power.md). The CMake build defines both for compassd,
// 0 by default: the established 100 us steps and full log. Android.bp's device build defines
// both as 1. A build that compiles this file without them (the tests) gets the established forms.
#ifndef COMPASS_LOW_POWER_WAIT
#define COMPASS_LOW_POWER_WAIT 0
#endif
#ifndef COMPASS_QUIET_LOG
#define COMPASS_QUIET_LOG 0
#endif

// When the last diagnostics block was logged: fixed memory, no allocation.
struct DiagPace {
    bool logged = false;
    uint64_t last_us = 0;
};
DiagPace pace;

// Whether an argument is --diag-signal, looked at before the options are read.
bool names_diag_signal(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--diag-signal") == 0) return true;
    }
    return false;
}

uint64_t clock_us() {
    struct timeval tv;
    if (plat_gettimeofday(&tv) != 0 || tv.tv_sec < 0 || tv.tv_usec < 0) return 0;
    return static_cast<uint64_t>(tv.tv_sec) * kUsPerS + static_cast<uint64_t>(tv.tv_usec);
}

// Logs the block for every waiting request when the last block is a second old or more. A
// clock set back since then counts as a second gone, so that a block is never held back long.
void answer_diag_requests() {
    if (diag_requests_pending() == 0) return;
    const uint64_t now = clock_us();
    if (pace.logged && now >= pace.last_us && now - pace.last_us < kDiagBlockGapUs) return;
    pace.logged = true;
    pace.last_us = now;
    service_log_diagnostics(take_diag_requests());
}

}  // namespace

bool daemon_start(int argc, char** argv, const char* cal_path, DaemonOptions& options, FILE* out,
                  FILE* err, int& exit_status) {
    pace = DiagPace{};
    const bool early = names_diag_signal(argc, argv);
    if (early && !install_diag_signal()) {
        std::fprintf(err, "compassd: cannot install the SIGUSR1 handler\n");
        exit_status = kUsageError;
        return false;
    }
    exit_status = parse_daemon_args(argc, argv, options, out, err);
    if (exit_status >= 0) return false;
    if (early && !options.diag_signal) {
        // "--diag-signal" was the value of another option (a capture file of that name): no
        // handler, as without the option.
        remove_diag_signal();
    } else if (!early && options.diag_signal && !install_diag_signal()) {
        std::fprintf(err, "compassd: cannot install the SIGUSR1 handler\n");
        exit_status = kUsageError;
        return false;
    }
    // The build's forms, before the capture starts, which records the log form.
    service_use_wait_form(COMPASS_LOW_POWER_WAIT ? WaitForm::kLowPower : WaitForm::kSteps);
    service_use_quiet_log(COMPASS_QUIET_LOG != 0);
    if (options.capture.path != nullptr && capture_start(options.capture, cal_path) != 0) {
        // Run by hand or by init: say it on the terminal and in the log.
        const char* why = capture_start_failure();
        usage_file_error(err, "compassd", "cannot create capture file", options.capture.path, why);
        plat_log(kLogError, "[tq5046w] capture: cannot create %s: %s\n", options.capture.path,
                 why);
        exit_status = kUsageError;
        return false;
    }
    exit_status = service_start(cal_path);
    if (exit_status != 0) {
        capture_finish();  // the start-up's answers are the capture's whole story
        return false;
    }
    return true;
}

void daemon_step(const DaemonOptions& options) {
    // Each step ends between two cycles (after a sleep or at the end of one), where the block
    // sees a consistent state.
    service_step();
    if (options.diag_signal) answer_diag_requests();
}
