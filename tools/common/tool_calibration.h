// tools/common/tool_calibration.h - a tool's --calibration FILE judged before a run, as the
// service will judge it.
//
// A library of its own (tool_calfile) because it opens the path through the service's loader
// (service/cal_store.h), which reaches the file through the platform layer: a tool that links
// it links a platform after the service (the POSIX platform's file calls, or the simulator's),
// and the tools that judge no calibration file keep needing none.
#pragma once

#include <string>

namespace toolfiles {

// A calibration file is read at start-up and replaced at each installation, as the device
// does. It is usable when it is a readable and writable file, or when no file exists yet in a
// folder where the first save can create it; "" then, else a one-line reason such as
// "calibration file 'x': Is a directory" or "calibration file 'x' cannot be created: No such
// file or directory". A file the service could not save to would otherwise only show as a
// calibration silently lost. The path is opened by the loader's own cal_open_checked
// (service/cal_store.h: without following a link, without blocking), so a path the service
// would not load (a FIFO, a device, a symbolic link) is refused: "calibration file 'x': not a
// regular file (a FIFO): the service would not load it".
std::string calibration_file_problem(const std::string& path);

}  // namespace toolfiles
