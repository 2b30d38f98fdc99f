// compass-calfile FILE - shows what a calibration file pulled from a device holds: the 13
// stored numbers, the soft-iron matrix and hard-iron offset they decode to, the checksum, and
// whether the service would load the file at start-up or fall back to the identity (and why).
// It reads the file through the service's own reader, so its verdict is the service's.
//
// Exit status: 0 the file loads, 1 the service would use the identity, 2 usage error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fp.h"
#include "core/usage.h"
#include "service/cal_store.h"
#include "service/version.h"
#include "tools/common/cli.h"
#include "tools/common/tool_calibration.h"
#include "tools/common/tool_files.h"

namespace {

constexpr int kExitLoads = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// The calibration path this build was made with (kCalibrationPath, the build setting
// COMPASS_CAL_PATH) goes between the two parts.
const char kUsageHead[] =
    "usage: compass-calfile FILE\n"
    "       compass-calfile -          (the file's bytes on standard input)\n"
    "\n"
    "Shows what a compass calibration file holds and whether the service would load it: the\n"
    "13 stored numbers, the soft-iron matrix, the hard-iron offset in microtesla, the checksum,\n"
    "and the reason when the file would be refused. The daemon's file is the build setting\n"
    "COMPASS_CAL_PATH: /data/vendor/compassd/zrn_cali in the device build of Android.bp,\n"
    "/data/zrn_cali by default in a CMake build; this build's is ";
const char kUsageTail[] =
    ".\n"
    "\n"
    "Exit status: 0 the file loads; 1 the service would use the identity matrix and a zero\n"
    "offset instead (missing or unreadable; not a regular file, a symbolic link included,\n"
    "since the service follows none; fewer than 13 numbers; a number outside 16 bits; a\n"
    "checksum mismatch; a value that no calibration of the service holds); 2 usage error.\n"
    "\n"
    "  -h, --help  show this text\n"
    "  --version   print the version and exit\n"
    "\n"
    "The file is only read, never written.\n";

constexpr const char* kTool = "compass-calfile";

constexpr toolcli::OptionRule kOptions[] = {
    {"-h", false}, {"--help", false}, {"--version", false},
};

void print_values(const CalFileReport& r) {
    std::printf("values:   ");
    for (int i = 0; i < r.count; ++i) std::printf(" %ld", r.values[i]);
    std::printf("%s\n", r.count == 0 ? " (none)" : "");
}

void print_calibration(const CalFileReport& r) {
    const char* label[3] = {"soft iron:", "          ", "          "};
    for (int row = 0; row < 3; ++row) {
        std::printf("%s %7.3f %7.3f %7.3f\n", label[row], wide(r.matrix.m[row * 3]),
                    wide(r.matrix.m[row * 3 + 1]), wide(r.matrix.m[row * 3 + 2]));
    }
    std::printf("hard iron: %7.1f %7.1f %7.1f  uT\n", wide(r.offset.x), wide(r.offset.y),
                wide(r.offset.z));
}

void print_refused(const char* why) {
    std::printf("result:    refused: %s\n", why);
    std::printf("           the service would use the identity matrix and a zero offset\n");
}

// shown is how the file is named in the output: its path, or "standard input".
int report_file(const char* path, const char* shown) {
    CalFileReport r;
    cal_inspect(path, r);
    const std::string why = toolfiles::calibration_refusal(r);

    if (r.status == kCalFileNotOpened || r.status == kCalFileNotRead ||
        r.status == kCalFileNotRegular) {
        std::printf("file:      %s\n", shown);
        print_refused(why.c_str());
        return kExitRefused;
    }

    std::printf("file:      %s, %d bytes read\n", shown, r.bytes_read);
    print_values(r);
    if (r.status == kCalFileTooFewNumbers || r.status == kCalFileOutOfRange) {
        print_refused(why.c_str());
        return kExitRefused;
    }

    print_calibration(r);
    // Shown as the writer stores it: a sum above 32767 as a negative number.
    const int computed = low16(static_cast<int32_t>(r.checksum_sum));
    if (r.status == kCalFileChecksumMismatch) {
        std::printf("checksum:  %ld, but the first 12 numbers sum to %d: does not hold\n",
                    r.values[kCalFileValues - 1], computed);
        print_refused(why.c_str());
        return kExitRefused;
    }
    std::printf("checksum:  %ld, holds\n", r.values[kCalFileValues - 1]);
    if (r.status == kCalFileOutOfBounds) {
        print_refused(why.c_str());
        return kExitRefused;
    }
    std::printf("result:    loads\n");
    return kExitLoads;
}

// Standard input copied into a private file, which the service's own reader then judges as
// the file it would be: `adb shell cat /data/zrn_cali | compass-calfile -`.
int report_stdin() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/compass-calfile.XXXXXX";
    toolfiles::RemovedOnSignal removed;
    const int fd = removed.create_file(templ);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot make a temporary copy of standard input (%s): %s\n",
                     kTool, templ.c_str(), std::strerror(errno));
        return kExitUsage;
    }
    // More than a calibration file holds is read, so that a longer input still shows as one.
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (::write(fd, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    int rc = kExitUsage;
    if (ok) {
        rc = report_file(templ.c_str(), "standard input");
    } else {
        std::fprintf(stderr, "%s: cannot copy standard input: %s\n", kTool, std::strerror(errno));
    }
    ::unlink(templ.c_str());
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    bool help = false;
    bool version = false;
    toolcli::ArgReader args(kTool, argc, argv, stderr);
    for (;;) {
        const toolcli::ArgReader::Kind kind = args.next(kOptions);
        if (kind == toolcli::ArgReader::Kind::kEnd) break;
        if (kind == toolcli::ArgReader::Kind::kError) return kExitUsage;
        if (kind == toolcli::ArgReader::Kind::kOperand) {
            if (!path.empty())
                return usage_extra_argument(stderr, kTool, args.value().c_str(), "FILE");
            path = args.value();
            continue;
        }
        if (args.is("-h") || args.is("--help")) help = true;
        if (args.is("--version")) version = true;
    }
    if (help) {
        std::fputs(kUsageHead, stdout);
        std::fputs(kCalibrationPath, stdout);
        std::fputs(kUsageTail, stdout);
        return kExitLoads;
    }
    if (version) {
        std::printf("compass-calfile %s\n", kCompassVersion);
        return kExitLoads;
    }
    if (path.empty()) return usage_error(stderr, kTool, "no FILE given");
    if (path == "-") return report_stdin();
    return report_file(path.c_str(), path.c_str());
}
