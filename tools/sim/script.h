// tools/sim/script.h - the driver script of compass-sim --script: parsing, the commands'
// effects on the virtual machine, and the output lines.
//
// One command per line; blank lines and lines whose first non-blank character is '#' are
// skipped. Numbers are decimal, or hexadecimal with 0x; integers are 32-bit signed unless said.
//
//   clock US                 set the virtual clock (unsigned 64-bit microseconds)
//   nodevice gsensor|msensor that node cannot be opened (only before the first run)
//   layout N                 answer of MSENSOR_LAYOUT_QUERY (default 6)
//   chipinfo TEXT            text of MSENSOR_IOCTL_READ_CHIPINFO (the rest of the line)
//   register ADDR VALUE      answer of MSENSOR_REGISTER_READ for ADDR 0..255 (others read 0)
//   open N                   answer of ECOMPASS_IOC_GET_OPEN_STATUS (default 1)
//   delay N                  answer of ECOMPASS_IOC_GET_DELAY, milliseconds (default 10)
//   mag TEXT / acc TEXT      the sample texts (the rest of the line, at most 127 characters)
//   fail CMD [N|always]      the next N calls (default 1) of the command fail
//   succeed CMD              clear a pending failure of the command
//   run DURATION             run the service for 500us, 20ms, 2s, ... ("20 ms" too)
//
// A command takes effect at the virtual time at which it is read; a run ends where the one before
// it was due to end plus its duration (from the clock for the first run and after a clock). The
// whole script is parsed before anything runs, so a script with an error runs nothing;
// compass-sim reads its script file twice for that (checking, then playing), line by line, so
// that a script of any length costs no more memory than its longest line. Bounds: a line holds
// at most kMaxLineLength characters, and the runs of one script add up to at most
// kRunTotalMaxUs of virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/types.h"
#include "tools/common/line_reader.h"
#include "tools/sim/virtual_platform.h"

namespace simscript {

enum class Kind {
    kClock, kNoDevice, kLayout, kChipInfo, kRegister, kOpen, kDelay, kMag, kAcc, kFail,
    kSucceed, kRun,
};

struct Command {
    Kind kind = Kind::kRun;
    int line = 0;                           // 1-based line of the script
    uint64_t us = 0;                        // clock: the time; run: the duration
    int32_t value = 0;                      // layout, open, delay; register: the value
    int32_t address = 0;                    // register
    uint32_t code = 0;                      // fail, succeed
    int32_t count = 1;                      // fail: calls to fail, or vplat::kFailAlways
    vplat::Node node = vplat::Node::kNone;  // nodevice
    std::string text;                       // chipinfo, mag, acc
};

struct Script {
    std::vector<Command> commands;
};

struct ScriptError {
    int line = 0;
    std::string reason;
};

inline constexpr size_t kMaxLineLength = toolfiles::kMaxLineLength;
inline constexpr uint64_t kRunTotalMaxUs = 3600ull * 1000000ull;  // one hour

struct Parser;

// Reads a script from a stream or a text one command at a time. next() returns false at the end
// or at the first error (failed() then tells which, with the error set).
class ScriptReader {
public:
    // name: how a read error names the stream.
    ScriptReader(FILE* in, ScriptError& error, const std::string& name = "the script");
    ScriptReader(std::string_view text, ScriptError& error);
    ~ScriptReader();
    ScriptReader(const ScriptReader&) = delete;
    ScriptReader& operator=(const ScriptReader&) = delete;

    bool next(Command& command);
    bool failed() const { return failed_; }

private:
    bool fail(int line, const std::string& reason);

    toolfiles::LineReader lines_;
    ScriptError& error_;
    Parser* parser_;
    std::string name_;
    bool failed_ = false;
};

// Parses a whole script. On failure returns false with the first error; script is then
// incomplete and must not be run.
bool parse_script(const std::string& text, Script& script, ScriptError& error);
// Reads and parses a file (error line 0 when the file cannot be read).
bool parse_script_file(const char* path, Script& script, ScriptError& error);

// Walks a script: applies its commands to the virtual machine and to the FixedDrivers that
// answer, one run at a time.
class Player {
public:
    Player(const Script& script, vplat::FixedDrivers& drivers)
        : script_(&script), drivers_(drivers) {}
    // Plays the commands as the reader hands them out (a script already checked whole).
    Player(ScriptReader& reader, vplat::FixedDrivers& drivers)
        : reader_(&reader), drivers_(drivers) {}

    // Applies every command up to the next run and that run itself, which sets end_us to the
    // end of the run before plus its duration (line: the run's line); the first run, and the
    // first after a clock command, count from the clock. Runs follow each other on that
    // schedule rather than from where the clock stopped, which lies past a run's end when the
    // service was asleep across it: a long sleep then shifts no later run. False when no run
    // is left; the commands after the last run have then been applied.
    bool next_run(uint64_t& end_us, int& line);

private:
    void apply(const Command& c);
    const Command* next_command();

    const Script* script_ = nullptr;
    ScriptReader* reader_ = nullptr;
    vplat::FixedDrivers& drivers_;
    size_t next_ = 0;
    Command current_;
    bool scheduled_ = false;  // due_us_ holds the end of the run before
    uint64_t due_us_ = 0;
};

// Output lines, written into out without allocation; each ends in '\n'. They return the length
// (the line is cut, still ending in a newline, if it does not fit).
//   T log I MESSAGE, T log E MESSAGE (priorities 4, 6; others as their number), each newline of
//   the message written as the two characters \n;
//   T posture r0 ... r9;
//   T exit CODE.
size_t format_log(char* out, size_t size, uint64_t t_us, int priority, const char* message);
size_t format_posture(char* out, size_t size, uint64_t t_us, const PostureRecord& record);
size_t format_exit(char* out, size_t size, uint64_t t_us, int code);

inline constexpr size_t kLineSize = 2200;  // enough for any line of a 1023-character message

}  // namespace simscript
