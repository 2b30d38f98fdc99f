// tools/common/tool_calibration.cpp - see tool_calibration.h.
#include "tools/common/tool_calibration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/cal_store.h"
#include "service/platform.h"
#include "tools/common/tool_files.h"

namespace toolfiles {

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
    if (report.error != ENOENT) return name + ": " + std::strerror(report.error);
    const std::string problem = folder_problem(path);
    if (problem.empty()) return "";
    return name + " cannot be created: " + problem;
}

}  // namespace toolfiles
