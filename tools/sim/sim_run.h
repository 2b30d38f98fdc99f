// tools/sim/sim_run.h - running the real service on the virtual machine: the stepping loop,
// the simulator's calibration file, and the script mode of compass-sim.
//
// Every mode of compass-sim runs the service the same way:
//
//     simrun::fresh_service(start_us);        // fresh machine, fresh service, zeroed records
//     vplat::attach(&drivers, &observer);
//     CalibrationFile cal;  cal.open(path_or_nullptr, error);
//     if (service_start(cal.path()) == 0) simrun::run_until(end_us);
//
// and differs only in who answers as the drivers and who watches (virtual_platform.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "service/capture.h"
#include "tools/common/tool_files.h"
#include "tools/sim/script.h"
#include "tools/sim/virtual_platform.h"

namespace simrun {

// A fresh machine (vplat::reset(start_us)) and a fresh service (service_reset_for_test():
// loop, records and diagnostics, no calibration file).
void fresh_service(uint64_t start_us = vplat::kDefaultStartUs);

// A service that cycled without sleeping would stand the clock still, as driver commands take
// no virtual time (the period is at least 1 ms, so this is a guard). run_until gives up after
// this many steps in a row that left the clock where it was.
inline constexpr uint32_t kStandstillSteps = 1000;

enum class RunEnd { kReached, kStandstill };

// Steps the started service while the virtual clock is below end_us.
RunEnd run_until(uint64_t end_us);

// The calibration file that the service loads and saves, handed to service_start: the given
// path, or (nullptr) a private file in a new temporary directory, which starts absent and is
// removed with the directory when the object goes, or when a signal stops the tool.
class CalibrationFile {
public:
    CalibrationFile() = default;
    CalibrationFile(const CalibrationFile&) = delete;
    CalibrationFile& operator=(const CalibrationFile&) = delete;
    ~CalibrationFile();

    // False with a message when no private file can be made.
    bool open(const char* path, std::string& error);
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
    std::string temp_dir_;  // empty for a given path
    // The private directory, the file and the file's temporary one while it saves.
    toolfiles::RemovedOnSignal removed_[3];
    bool active_ = false;
};

// Where the script mode's output lines go (each ends in '\n').
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void line(const char* text, size_t length) = 0;
};

// Lines nobody asked for (a replay whose standard output carries something else).
class NullSink : public LineSink {
public:
    void line(const char*, size_t) override {}
};

class FileSink : public LineSink {
public:
    explicit FileSink(FILE* out) : out_(out) {}
    void line(const char* text, size_t length) override { std::fwrite(text, 1, length, out_); }

private:
    FILE* out_;
};

// The script mode's observer: turns log lines and accepted records into output lines.
class ScriptPrinter : public vplat::Observer {
public:
    explicit ScriptPrinter(LineSink& sink) : sink_(sink) {}
    void on_log(uint64_t t_us, int priority, const char* message) override;
    void on_posture(uint64_t t_us, const PostureRecord& record) override;
    void exit(uint64_t t_us, int code);

private:
    LineSink& sink_;
    char buffer_[simscript::kLineSize] = {};
};

struct ScriptResult {
    bool started = false;      // a run was reached and service_start was called
    int exit_code = 0;         // service_start's result (the line "T exit CODE" when not 0)
    bool standstill = false;   // a run gave up: the clock stood still (see kStandstillSteps)
    int standstill_line = 0;   // the line of that run
};

// Plays a parsed script on a fresh machine and a fresh service: the commands up to the first
// run, then service_start, then for each run the loop until its end time. Lines go to printer
// (which is also the machine's observer meanwhile). The calibration file is the caller's:
// cal_path (nullptr: none) is handed to service_start. With capture, the run is captured as
// compassd --capture would capture it (service/capture.h): started just before service_start,
// ended after the last run; false in capture_ok when the file could not be created (nothing runs
// then).
ScriptResult play_script(const simscript::Script& script, ScriptPrinter& printer,
                         const char* cal_path, const CaptureOptions* capture = nullptr,
                         bool* capture_ok = nullptr);

// The same with the commands a player hands out, on the machine as it is (the caller made it
// fresh before it made the player: fresh_service resets the drivers the player sets).
ScriptResult play(simscript::Player& player, ScriptPrinter& printer, const char* cal_path,
                  const CaptureOptions* capture = nullptr, bool* capture_ok = nullptr);

// compass-sim --script FILE [--calibration FILE]: output lines to out, errors to err as
// "compass-sim: line N: reason". Returns the exit status: 0, or 2 for a script error or when no
// calibration file can be had. The script is read as a stream, twice (checked, then played).
int run_script_mode(const char* script_path, const char* calibration_path, FILE* out, FILE* err);

}  // namespace simrun
