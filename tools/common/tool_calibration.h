// tools/common/tool_calibration.h - a tool's --calibration FILE judged before a run, as the
// service will judge it.
//
// A library of its own (tool_calfile) because it opens the path through the service's loader
// (service/cal_store.h), which reaches the file through the platform layer: a tool that links
// it links a platform after the service (the POSIX platform's file calls, or the simulator's),
// and the tools that judge no calibration file keep needing none.
#pragma once

#include <string>

#include "algo/cal_file.h"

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

// Why the service would not load the calibration file that report describes (cal_inspect), in
// compass-calfile's words: "checksum mismatch", "only 12 of 13 numbers before the zero byte at
// offset 32", "cannot open the file (Permission denied)", ...; "" for a file that loads.
std::string calibration_refusal(const CalFileReport& report);

// A calibration file given to a run that the service would not load, and so replaces with the
// identity: the reason (calibration_refusal), or "" when it loads or does not exist yet (the
// first save creates it). The tools say it before the run, as a note.
std::string calibration_file_refused(const std::string& path);

}  // namespace toolfiles
