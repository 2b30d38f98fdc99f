// compass-calfile FILE - shows what a calibration file pulled from a device holds: the 13
// stored numbers, the soft-iron matrix and hard-iron offset they decode to, the checksum, and
// whether the service would load the file at start-up or fall back to the identity (and why).
// It reads the file through the service's own reader, so its verdict is the service's.
//
// Exit status: 0 the file loads, 1 the service would use the identity, 2 usage error.
#include <cstdio>
#include <cstring>

#include "core/fp.h"
#include "service/cal_store.h"
#include "service/version.h"
#include "tools/common/tool_files.h"

namespace {

constexpr int kExitLoads = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// The device's file (kCalibrationPath, a build setting) goes between the two parts.
const char kUsageHead[] =
    "usage: compass-calfile FILE\n"
    "\n"
    "Shows what a compass calibration file (the device's ";
const char kUsageTail[] =
    ") holds and whether\n"
    "the service would load it: the 13 stored numbers, the soft-iron matrix, the hard-iron offset\n"
    "in microtesla, the checksum, and the reason when the file would be refused.\n"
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

int usage_error(const char* what, const char* arg) {
    std::fprintf(stderr, "compass-calfile: %s%s\n", what, toolfiles::quote_token(arg).c_str());
    std::fprintf(stderr, "usage: compass-calfile FILE (try 'compass-calfile --help')\n");
    return kExitUsage;
}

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

int report_file(const char* path) {
    CalFileReport r;
    cal_inspect(path, r);
    char why[160];

    if (r.status == kCalFileNotOpened || r.status == kCalFileNotRead) {
        std::printf("file:      %s\n", path);
        std::snprintf(why, sizeof why, "cannot %s the file (%s)",
                      r.status == kCalFileNotOpened ? "open" : "read", std::strerror(r.error));
        print_refused(why);
        return kExitRefused;
    }

    if (r.status == kCalFileNotRegular) {
        std::printf("file:      %s\n", path);
        std::snprintf(why, sizeof why, "not a regular file: %s",
                      toolfiles::file_type_name(r.file_type));
        print_refused(why);
        return kExitRefused;
    }

    std::printf("file:      %s, %d bytes read\n", path, r.bytes_read);
    print_values(r);
    if (r.status == kCalFileTooFewNumbers) {
        if (r.stop_offset < r.text_length) {
            std::snprintf(why, sizeof why,
                          "only %d of 13 numbers, then something else at offset %d", r.count,
                          r.stop_offset);
        } else if (r.text_length < r.bytes_read) {
            std::snprintf(why, sizeof why,
                          "only %d of 13 numbers before the zero byte at offset %d", r.count,
                          r.text_length);
        } else {
            std::snprintf(why, sizeof why, "only %d of 13 numbers in the %d bytes read", r.count,
                          r.bytes_read);
        }
        print_refused(why);
        return kExitRefused;
    }
    if (r.status == kCalFileOutOfRange) {
        std::snprintf(why, sizeof why, "number %d of 13 (%ld) is outside -32768..32767",
                      r.bad_index + 1, r.values[r.bad_index]);
        print_refused(why);
        return kExitRefused;
    }

    print_calibration(r);
    // Shown as the writer stores it: a sum above 32767 as a negative number.
    const int computed = low16(static_cast<int32_t>(r.checksum_sum));
    if (r.status == kCalFileChecksumMismatch) {
        std::printf("checksum:  %ld, but the first 12 numbers sum to %d: does not hold\n",
                    r.values[kCalFileValues - 1], computed);
        print_refused("checksum mismatch");
        return kExitRefused;
    }
    std::printf("checksum:  %ld, holds\n", r.values[kCalFileValues - 1]);
    if (r.status == kCalFileOutOfBounds) {
        // The bounds of the quality gate, which every calibration the service saves passes.
        if (r.bound_min == r.bound_max) {
            std::snprintf(why, sizeof why,
                          "number %d of 13 (%ld) is not %d, as in every calibration the service "
                          "installs",
                          r.bad_index + 1, r.values[r.bad_index], r.bound_min);
        } else {
            std::snprintf(why, sizeof why,
                          "number %d of 13 (%ld) is outside %d..%d, the bounds of every "
                          "calibration the service installs",
                          r.bad_index + 1, r.values[r.bad_index], r.bound_min, r.bound_max);
        }
        print_refused(why);
        return kExitRefused;
    }
    std::printf("result:    loads\n");
    return kExitLoads;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                options_done = true;
                continue;
            }
            if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                std::fputs(kUsageHead, stdout);
                std::fputs(kCalibrationPath, stdout);
                std::fputs(kUsageTail, stdout);
                return kExitLoads;
            }
            if (std::strcmp(arg, "--version") == 0) {
                std::printf("compass-calfile %s\n", kCompassVersion);
                return kExitLoads;
            }
            return usage_error("unknown option ", arg);
        }
        if (path != nullptr) return usage_error("one FILE only, extra argument ", arg);
        path = arg;
    }
    if (path == nullptr) return usage_error("no FILE given", "");
    return report_file(path);
}
