// tools/sim/capture_replay.h - compass-sim --replay: a field capture (service/capture.h) played
// back through the real service code on the virtual platform.
//
// The replay answers every platform call of the service with the captured answer, in order:
// the virtual clock is set to each captured cycle reading before the step that it starts, the
// nodes are present or absent as they were, the calibration file holds the captured values,
// and the drivers answer each command from the next line (failing those that failed). The
// service then writes the same posture records and log lines, in the same order and at the same
// (virtual) times, as the process that was captured.
//
// Each answer is checked against the call it answers: a command of another kind, a register
// address that differs, or a clock reading at which the service does not start a cycle, stops
// the replay with an error naming the line (a damaged or edited capture, or one from a different
// build of the service). A capture that stops early (the daemon was stopped, the file was cut
// at any line) replays up to its last whole answer, and the result says where it ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/types.h"
#include "service/capture.h"
#include "tools/diag/run_report.h"
#include "tools/common/plot.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"

namespace simcapture {

enum class Kind {
    kStart, kCalibration, kOpened, kNoDevice, kLayout, kChipInfo, kClock, kOpen, kDelay, kMag,
    kRegister, kAcc, kPosture, kFail, kEnd,
};

struct Entry {
    Kind kind = Kind::kEnd;
    int line = 0;                           // 1-based line of the file
    uint64_t us = 0;                        // start, clock; end: the limit (0: plain "end")
    int32_t value = 0;                      // layout, open, delay; register: the value
    int32_t address = 0;                    // register
    uint32_t code = 0;                      // fail
    vplat::Node node = vplat::Node::kNone;  // opened, nodevice
    bool has_calibration = false;           // calibration: values, or none
    int32_t calibration[13] = {};
    std::string text;                       // chipinfo, mag, acc (unescaped)
};

struct Capture {
    std::vector<Entry> entries;
    int last_line = 0;   // the last whole line of the file
    int cut_line = 0;    // a final line without its newline (cut inside), left out; 0: none
    bool quiet_log = false;  // the 'log quiet' line: the captured service wrote the quiet log
};

struct CaptureError {
    int line = 0;  // 0: the file itself (cannot be read)
    std::string reason;
};

// Parses a whole capture; false with the first damaged line.
bool parse_capture(const std::string& text, Capture& capture, CaptureError& error);
bool parse_capture_file(const char* path, Capture& capture, CaptureError& error);
// The same from an open stream (standard input), named so in the errors.
bool parse_capture_stream(FILE* in, const char* name, Capture& capture, CaptureError& error);

// A posture record of the replay with the algorithm's accuracy when it was written.
struct Record {
    uint64_t t_us = 0;
    PostureRecord record{};
    int16_t accuracy = 0;
};

// A change of the calibration in use, seen at a posture command.
struct Installation {
    uint64_t t_us = 0;
    bool full = false;  // matrix and offset; otherwise the offset alone
};

// Everything the replay produced besides the output lines.
struct ReplayRun {
    std::vector<Record> records;
    std::vector<Installation> installations;
    long processed = 0;  // samples the algorithm ran on (the index of the diagnostics lines)
    std::vector<std::string> events;          // calibration diagnostics, one line each
    std::vector<runreport::Attempt> attempts; // each attempt, at seconds from the start
    std::vector<runreport::Progress> held;    // the collection after each sample
    std::vector<uint64_t> closed_cycles;      // clock of each cycle with the sensor not open
    bool opened = false;                      // a cycle found the sensor open
    uint64_t first_open_us = 0;               // the clock of the first one
    std::map<int32_t, long> delays;           // the delays the driver answered, how often
    bool loaded_calibration = false;          // the capture's calibration line held values
    mounting::Collector samples;              // the drivers' samples, for the mounting check
    int32_t layout = 6;                       // the layout the driver reported
    toolplot::Coverage coverage;              // the attempts, stored samples and fill, for the
                                              // plot
    uint64_t start_us = 0;
    uint64_t end_us = 0;                      // clock of the last cycle replayed
};

enum class End {
    kComplete,  // the line "end": the capture's program ended it
    kLimit,     // the line "end limit BYTES"
    kCut,       // no end line: replayed up to the last answer there is
    kError,     // a line that does not answer the service's call (message says which)
};

struct ReplayResult {
    End end = End::kCut;
    int line = 0;          // the end line, the last line used, or the line at fault
    uint64_t limit = 0;    // kLimit
    bool inside_cycle = false;  // kCut: the answers ran out inside a cycle (from cycle_line)
    int cycle_line = 0;
    std::string message;   // kError: why; otherwise a sentence on where it ended
};

// Replays a parsed capture on a fresh machine and service, the output lines going to printer.
// The calibration file is a private temporary one holding the captured values. With recapture,
// the replay is itself captured (as compassd --capture would), which gives the same answers
// again: a check that the replay asked for exactly what the capture holds.
ReplayResult play_capture(const Capture& capture, simrun::ScriptPrinter& printer, ReplayRun& run,
                          const CaptureOptions* recapture = nullptr);

// The options of compass-sim --replay.
struct ReplayOptions {
    const char* capture = nullptr;  // the capture; "-" standard input
    const char* csv = nullptr;      // the outputs (nullptr: none; "-" standard output)
    const char* plot = nullptr;
    const char* events = nullptr;
    const char* json = nullptr;
    bool summary = false;           // standard output carries the summary, not the lines
    bool check = false;             // act as a gate on the checks that need no truth
    bool strict = false;            // ... a check not evaluated failing too
    int require_accuracy = 0;       // 1..3: also a check; 0 none
};

// compass-sim --replay: output lines (or the summary, or the one output named "-") to out,
// notes and errors to err. Returns 0 (also for a capture that stops early, after a note); 1
// with check when the gate fails; 2 for a damaged capture or an unwritable output file.
int run_replay_mode(const ReplayOptions& options, FILE* out, FILE* err);

// The summary of a replay (tools/diag/run_report.h): the time base is the capture's start line.
runreport::Summary replay_summary(const ReplayRun& run, const std::string& input);

// The summary as compass-sim --replay --summary prints it.
void print_replay_summary(const runreport::Summary& summary, FILE* out);

// The outputs of a replay.
void write_replay_csv(const ReplayRun& run, FILE* f);
void write_replay_svg(const ReplayRun& run, const char* title, FILE* f);
void write_replay_events(const ReplayRun& run, FILE* f);

}  // namespace simcapture
