// service/daemon_args.cpp - compassd's options and the SIGUSR1 request of --diag-signal.
#include "service/daemon_args.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/usage.h"
#include "service/version.h"

namespace {

const char kUsage[] =
    "usage: compassd [--diag-signal] [--capture FILE [--capture-limit BYTES] "
    "[--capture-overwrite]]\n"
    "       compassd --version\n"
    "\n"
    "The compass service: polls /dev/gsensor and /dev/msensor, calibrates the magnetometer in\n"
    "the background and writes one posture record per period to the magnetometer driver. It\n"
    "runs until it is ended from outside.\n"
    "\n"
    "  --capture FILE         record every answer of the drivers and the clock that the service\n"
    "                         uses into FILE, for compass-sim --replay; FILE is created new,\n"
    "                         owner-only, and never through a symbolic link; it may not be the\n"
    "                         calibration file or its temporary file, nor '-'\n"
    "  --capture-limit BYTES  end the capture cleanly at this size, 4096 to 2^40 bytes; K, M, G\n"
    "                         allowed (default 32M)\n"
    "  --capture-overwrite    replace an existing regular FILE (still never through a link)\n"
    "  --diag-signal          on SIGUSR1 (kill -USR1 PID), log a short block of calibration\n"
    "                         diagnostics, at most one a second however many signals come: a\n"
    "                         status line, the installed calibration, attempts by result, the\n"
    "                         last refusal, the collection's progress, and the main obstacle\n"
    "                         with what to do. Without it no signal handler is installed.\n"
    "  --version              print the version and exit\n"
    "  -h, --help             print this text and exit\n"
    "\n"
    "Exit status: 255 (-1) when start-up fails (a node cannot be opened, no layout); 0 after\n"
    "--version or --help; 2 for a usage error (an option given twice included) or a capture\n"
    "file that cannot be created or is refused.\n"
    "Otherwise it does not end by itself.\n";

// Counted by the handler, taken by the loop. A lock-free atomic may be used in a handler, and
// its exchange loses no signal that arrives while the loop takes the count.
std::atomic<uint32_t> diag_requests{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the handler needs a lock-free count");

void on_diag_signal(int) { diag_requests.fetch_add(1u, std::memory_order_relaxed); }

constexpr const char* kTool = "compassd";

}  // namespace

// The options, in the wording every program of the project uses (core/usage.h): an unknown
// option, a missing value, a value given to a flag and an option given twice are refused alike.
int parse_daemon_args(int argc, char** argv, DaemonOptions& options, FILE* out, FILE* err) {
    options = DaemonOptions{};
    bool limit_given = false;
    bool overwrite_given = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* eq = std::strncmp(arg, "--", 2) == 0 ? std::strchr(arg, '=') : nullptr;
        const size_t name_len = eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
        auto is = [&](const char* name) {
            return std::strlen(name) == name_len && std::strncmp(arg, name, name_len) == 0;
        };
        char name[48];
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(name_len), arg);
        const bool flag = is("--version") || is("-h") || is("--help") || is("--diag-signal") ||
                          is("--capture-overwrite");
        if (flag && eq != nullptr) return usage_takes_no_value(err, kTool, name);
        if (is("--version")) {
            std::fprintf(out, "compassd %s\n", kCompassVersion);
            return 0;
        }
        if (is("-h") || is("--help")) {
            std::fputs(kUsage, out);
            return 0;
        }
        if (is("--diag-signal")) {
            options.diag_signal = true;
            continue;
        }
        if (is("--capture-overwrite")) {
            options.capture.overwrite = true;
            overwrite_given = true;
            continue;
        }
        if (!is("--capture") && !is("--capture-limit"))
            return usage_unknown_option(err, kTool, arg);
        const char* value = eq != nullptr ? eq + 1 : (i + 1 < argc ? argv[++i] : nullptr);
        if (value == nullptr || value[0] == '\0') return usage_needs_value(err, kTool, name);
        // An option that takes one value, given twice, is a mistake whichever value was meant
        // (a script that appends to a command line, a typo): the second would silently win.
        const bool again = is("--capture") ? options.capture.path != nullptr : limit_given;
        if (again) return usage_given_twice(err, kTool, name);
        if (is("--capture") && std::strcmp(value, "-") == 0) {
            // Standard output is no file the capture could be replayed from: it is a terminal,
            // or a pipe that init leaves unconnected. A file named "-" is no better.
            return usage_no_stdio(err, kTool, "--capture",
                                  "a capture goes into a file, to be replayed; name a file");
        }
        if (is("--capture")) {
            options.capture.path = value;
        } else if (!capture_parse_size(value, options.capture.limit) ||
                   options.capture.limit < kCaptureMinLimit ||
                   options.capture.limit > kCaptureMaxLimit) {
            char q[4 * kQuoteLimit + 8];
            usage_quote(value, q, sizeof q);
            return usage_error(err, kTool,
                               "--capture-limit: '%s' is not a size from %llu to %llu bytes (K, "
                               "M, G allowed)",
                               q, static_cast<unsigned long long>(kCaptureMinLimit),
                               static_cast<unsigned long long>(kCaptureMaxLimit));
        } else {
            limit_given = true;
        }
    }
    if ((limit_given || overwrite_given) && options.capture.path == nullptr) {
        return usage_error(err, kTool, "option '%s' needs --capture FILE",
                           limit_given ? "--capture-limit" : "--capture-overwrite");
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

void remove_diag_signal() { signal(SIGUSR1, SIG_DFL); }

uint32_t diag_requests_pending() { return diag_requests.load(std::memory_order_relaxed); }

uint32_t take_diag_requests() { return diag_requests.exchange(0u, std::memory_order_relaxed); }
