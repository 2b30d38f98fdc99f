// tools/common/tool_calibration.cpp - see tool_calibration.h.
#include "tools/common/tool_calibration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service/cal_store.h"
#include "service/platform.h"
#include "tools/common/tool_files.h"

namespace toolfiles {

// Judges a calibration file's path before a run and gives the verdict as one line of text, an
// empty string meaning no objection. calibration_file_problem asks whether the path can be used
// and saved to: it opens it with the loader's checks and turns to the folder only where nothing
// exists. calibration_file_refused asks whether the contents would load: cal_inspect fills a
// CalFileReport, and calibration_refusal turns its status and figures into words. A missing file
// is no objection for either, as long as, for the first, its folder can take a new one.
std::string calibration_file_problem(const std::string& path) {
    const std::string name = "calibration file '" + quote_token(path, 200) + "'";
    // The loader's own open and checks: a path is judged here exactly as the service will
    // judge it, and a FIFO, which a plain open would wait on for ever, is refused at once.
    CalFileReport report;
    const int fd = cal_open_checked(path.c_str(), report);
    if (fd >= 0) {
        plat_close(fd);
        if (::access(path.c_str(), W_OK) != 0) return name + " cannot be saved: " + std::strerror(errno);
        return "";
    }
    if (report.status == kCalFileNotRegular) {
        if (report.file_type == S_IFDIR) return name + ": " + std::strerror(EISDIR);
        return name + ": not a regular file (" + file_type_name(report.file_type) +
               "): the service would not load it";
    }
    // Only a missing file goes on to the folder check; any other error, such as EACCES, is itself
    // the answer.
    if (report.error != ENOENT) return name + ": " + std::strerror(report.error);
    const std::string problem = folder_problem(path);
    if (problem.empty()) return "";
    return name + " cannot be created: " + problem;
}

std::string calibration_refusal(const CalFileReport& r) {
    // Each return copies the buffer into a std::string before it goes out of scope.
    char why[200];
    switch (r.status) {
        case kCalFileOk: return "";
        case kCalFileNotOpened:
        case kCalFileNotRead:
            std::snprintf(why, sizeof why, "cannot %s the file (%s)",
                          r.status == kCalFileNotOpened ? "open" : "read", std::strerror(r.error));
            return why;
        case kCalFileNotRegular:
            return std::string("not a regular file: ") + file_type_name(r.file_type);
        case kCalFileTooFewNumbers:
            // The order of the tests picks the reason. A stop before the end of the text means
            // something other than a number stood there; otherwise a text shorter than the bytes
            // read was ended by a zero byte. With stop_offset 32, text_length 32 and bytes_read 64
            // the second branch reports offset 32.
            if (r.stop_offset < r.text_length) {
                std::snprintf(why, sizeof why,
                              "only %d of 13 numbers, then something else at offset %d", r.count,
                              r.stop_offset);
            } else if (r.text_length < r.bytes_read) {
                std::snprintf(why, sizeof why,
                              "only %d of 13 numbers before the zero byte at offset %d", r.count,
                              r.text_length);
            } else {
                std::snprintf(why, sizeof why, "only %d of 13 numbers in the %d bytes read",
                              r.count, r.bytes_read);
            }
            return why;
        case kCalFileOutOfRange:
            // bad_index counts from 0 and the message from 1, so index 12 reads "number 13 of 13".
            std::snprintf(why, sizeof why, "number %d of 13 (%ld) is outside -32768..32767",
                          r.bad_index + 1, r.values[r.bad_index]);
            return why;
        case kCalFileChecksumMismatch: return "checksum mismatch";
        case kCalFileOutOfBounds:
            // The bounds of the quality gate, which every calibration the service saves passes.
            if (r.bound_min == r.bound_max) {
                std::snprintf(why, sizeof why,
                              "number %d of 13 (%ld) is not %d, as in every calibration the "
                              "service installs",
                              r.bad_index + 1, r.values[r.bad_index], r.bound_min);
            } else {
                std::snprintf(why, sizeof why,
                              "number %d of 13 (%ld) is outside %d..%d, the bounds of every "
                              "calibration the service installs",
                              r.bad_index + 1, r.values[r.bad_index], r.bound_min, r.bound_max);
            }
            return why;
    }
    return "";
}

std::string calibration_file_refused(const std::string& path) {
    CalFileReport report;
    cal_inspect(path.c_str(), report);
    // Only a failed open with ENOENT is passed over; a file that exists but may not be opened
    // still gets its reason.
    if (report.status == kCalFileNotOpened && report.error == ENOENT) return "";
    return calibration_refusal(report);
}

}  // namespace toolfiles
