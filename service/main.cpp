#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/cal_file.h"
#include "service/capture.h"
#include "service/daemon_args.h"
#include "service/platform.h"
#include "service/service.h"

namespace {

constexpr int kUsageError = 2;  // a bad command line, or a capture file that cannot be made

}  // namespace

int main(int argc, char** argv) {
    // Without arguments this is the service exactly as init starts it.
    DaemonArgs args;
    char error[256];
    if (!parse_daemon_args(argc, argv, args, error, sizeof error)) {
        std::fprintf(stderr, "compassd: %s (%s)\n", error, kDaemonUsage);
        return kUsageError;
    }
    if (args.capture.path != nullptr && capture_start(args.capture, cal_current_path()) != 0) {
        // Run by hand or by init: say it on the terminal and in the log.
        const char* why = std::strerror(errno);
        std::fprintf(stderr, "compassd: cannot create capture file %s: %s\n", args.capture.path,
                     why);
        plat_log(kLogError, "[tq5046w] capture: cannot create %s: %s\n", args.capture.path, why);
        return kUsageError;
    }
    const int rc = service_start();
    if (rc != 0) {
        capture_finish();  // the start-up's answers are the capture's whole story
        return rc;
    }
    for (;;) service_step();
}
