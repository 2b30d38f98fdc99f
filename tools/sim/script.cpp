// tools/sim/script.cpp - parsing and playing compass-sim's driver scripts, and its output lines.
#include "tools/sim/script.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "service/driver.h"
#include "tools/common/numbers.h"
#include "tools/common/tool_files.h"

namespace simscript {

namespace {

// Carriage returns and newlines do not count as blanks; Parser::line strips them from the end of
// the line before any word is split off.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A token as an error message shows it: a short prefix, unprintable bytes escaped.
std::string q(const std::string& token) { return toolfiles::quote_token(token); }

// Splits off the first blank-delimited word of s at pos; empty at the end of the line.
std::string next_word(const std::string& s, size_t& pos) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    const size_t start = pos;
    while (pos < s.size() && !is_blank(s[pos])) ++pos;
    // pos is left just behind the word, so repeated calls walk along the line. At the end start
    // equals the size, which substr accepts and answers with an empty string.
    return s.substr(start, pos - start);
}

// The rest of the line after the blanks that follow the command word.
std::string rest_of_line(const std::string& s, size_t pos) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    // Blanks inside and at the end of the rest are kept, since a driver text is taken as written.
    return s.substr(pos);
}

// An unsigned number, decimal or 0x hexadecimal, that fits in 64 bits.
bool parse_u64(const std::string& w, uint64_t& out) {
    return toolfiles::parse_unsigned(w, toolfiles::Base::kDecimalOr0x, out) ==
           toolfiles::NumberError::kNone;
}

// A signed 32-bit number: an optional sign, then decimal or 0x hexadecimal.
bool parse_i32(const std::string& w, int32_t& out) {
    int64_t v = 0;
    // Parsed in 64 bits against the 32-bit limits, so the cast below cannot change the value.
    if (toolfiles::parse_integer(w, {toolfiles::Sign::kEither, toolfiles::Base::kDecimalOr0x},
                                 INT32_MIN, INT32_MAX, v) != toolfiles::NumberError::kNone) {
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

// "500us", "20ms", "2s", or the number and its unit as two words.
bool parse_duration(const std::string& number_and_unit, uint64_t& us) {
    // Finds where the digits end: "20ms" splits at 2 into "20" and "ms". With no leading digit, as
    // in "-5s" or "ms", split stays 0 and the text is refused.
    size_t split = 0;
    while (split < number_and_unit.size() && number_and_unit[split] >= '0' &&
           number_and_unit[split] <= '9') {
        ++split;
    }
    if (split == 0) return false;
    uint64_t n = 0;
    if (toolfiles::parse_unsigned(std::string_view(number_and_unit).substr(0, split),
                                  toolfiles::Base::kDecimal, n) != toolfiles::NumberError::kNone) {
        return false;
    }
    const std::string unit = number_and_unit.substr(split);
    uint64_t scale = 0;
    if (unit == "us") scale = 1;
    if (unit == "ms") scale = 1000;
    if (unit == "s") scale = 1000000;
    // A scale still 0 means an unknown or absent unit, so a bare "20" is refused. The division
    // tests for overflow before multiplying: in seconds the largest n accepted is 18446744073709.
    if (scale == 0 || n > UINT64_MAX / scale) return false;
    us = n * scale;
    return true;
}

}  // namespace

// Checks one line at a time and turns it into a Command. The run total and seen_run carry over
// from line to line, so one Parser must serve a whole script from its first line to its last.
struct Parser {
    Parser(Script* s, ScriptError& e) : script(s), error(e) {}

    Script* script;  // nullptr: the commands are handed out one by one (ScriptReader)
    ScriptError& error;
    // Set by the first accepted run; from then on nodevice is refused.
    bool seen_run = false;
    // The sum of the accepted runs, which stays at or below kRunTotalMaxUs.
    uint64_t run_total_us = 0;
    Command last;         // the command of the latest line, when it held one
    bool have_last = false;

    // Returns false so that a check can record its reason and leave in a single return statement.
    bool fail_with(int line, const std::string& reason) {
        error.line = line;
        error.reason = reason;
        return false;
    }

    // The words after the command word, which must number between min and max.
    bool words(const std::string& s, size_t pos, std::vector<std::string>& out, size_t min,
               size_t max, int line, const char* usage) {
        out.clear();
        // An empty word means the end of the line. pos is the caller's value by copy, so after
        // this call the caller can still take the rest of the line from the same place.
        for (;;) {
            std::string w = next_word(s, pos);
            if (w.empty()) break;
            out.push_back(w);
        }
        if (out.size() < min || out.size() > max) {
            return fail_with(line, std::string("expected '") + usage + "'");
        }
        return true;
    }

    bool command_code(const std::string& name, int line, uint32_t& code) {
        // A code of 0 means that the name is not a known command.
        code = driver_command_code(name.c_str());
        if (code == 0) return fail_with(line, "unknown driver command '" + q(name) + "'");
        return true;
    }

    bool text(const std::string& t, int line, Command& c) {
        // One byte of kTextSize is reserved for the terminator. Longer text is refused here rather
        // than cut short later.
        if (t.size() > static_cast<size_t>(vplat::kTextSize - 1)) {
            return fail_with(line, "text longer than 127 characters");
        }
        c.text = t;
        return true;
    }

    // Returns false only for an error, with line and reason filled in. A blank line or a comment
    // returns true with have_last false; an accepted command returns true with have_last set and
    // the command in last.
    bool line(const std::string& raw, int number) {
        have_last = false;
        std::string s = raw;
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
        size_t pos = 0;
        const std::string word = next_word(s, pos);
        // A comment must start with the line's first word. In "clock 5 # x" the '#' and the x
        // count as arguments, and the line is refused for having three words instead of one.
        if (word.empty() || word[0] == '#') return true;

        Command c;
        c.line = number;
        std::vector<std::string> w;
        if (word == "clock") {
            c.kind = Kind::kClock;
            if (!words(s, pos, w, 1, 1, number, "clock US")) return false;
            if (!parse_u64(w[0], c.us)) {
                return fail_with(number, "clock: '" + q(w[0]) + "' is not a time in microseconds");
            }
        } else if (word == "nodevice") {
            c.kind = Kind::kNoDevice;
            if (!words(s, pos, w, 1, 1, number, "nodevice gsensor|msensor")) return false;
            if (w[0] == "gsensor") c.node = vplat::Node::kGsensor;
            else if (w[0] == "msensor") c.node = vplat::Node::kMsensor;
            else return fail_with(number, "nodevice: expected gsensor or msensor, not '" + q(w[0]) + "'");
            // Checked in script order, so a device's absence is settled before any virtual time
            // passes.
            if (seen_run) return fail_with(number, "nodevice must come before the first run");
        } else if (word == "layout" || word == "open" || word == "delay") {
            c.kind = word == "layout" ? Kind::kLayout : word == "open" ? Kind::kOpen : Kind::kDelay;
            const std::string usage = word + " N";
            if (!words(s, pos, w, 1, 1, number, usage.c_str())) return false;
            if (!parse_i32(w[0], c.value)) {
                return fail_with(number, word + ": '" + q(w[0]) + "' is not a 32-bit integer");
            }
        } else if (word == "register") {
            c.kind = Kind::kRegister;
            if (!words(s, pos, w, 2, 2, number, "register ADDR VALUE")) return false;
            // Player::apply uses the address as an index without testing it again, so this range
            // check is what keeps it inside the register array.
            if (!parse_i32(w[0], c.address) || c.address < 0 ||
                c.address >= vplat::FixedDrivers::kRegisters) {
                return fail_with(number, "register: address '" + q(w[0]) + "' is not 0..255");
            }
            if (!parse_i32(w[1], c.value)) {
                return fail_with(number, "register: '" + q(w[1]) + "' is not a 32-bit integer");
            }
        } else if (word == "chipinfo" || word == "mag" || word == "acc") {
            c.kind = word == "chipinfo" ? Kind::kChipInfo : word == "mag" ? Kind::kMag : Kind::kAcc;
            // The text is the whole rest of the line, not split into words; it may be empty.
            if (!text(rest_of_line(s, pos), number, c)) return false;
        } else if (word == "fail") {
            c.kind = Kind::kFail;
            if (!words(s, pos, w, 1, 2, number, "fail CMD [N|always]")) return false;
            if (!command_code(w[0], number, c.code)) return false;
            // Without a second word the count keeps the default that Command gives it.
            if (w.size() == 2) {
                if (w[1] == "always") {
                    c.count = vplat::kFailAlways;
                } else if (!parse_i32(w[1], c.count) || c.count < 1) {
                    return fail_with(number, "fail: count '" + q(w[1]) + "' is not a positive integer or always");
                }
            }
        } else if (word == "succeed") {
            c.kind = Kind::kSucceed;
            if (!words(s, pos, w, 1, 1, number, "succeed CMD")) return false;
            if (!command_code(w[0], number, c.code)) return false;
        } else if (word == "run") {
            c.kind = Kind::kRun;
            const std::string args = rest_of_line(s, pos);
            if (!words(s, pos, w, 1, 2, number, "run DURATION")) return false;
            // Joins a number and a unit written apart: "run 20 ms" becomes "20ms", which
            // parse_duration reads as 20000 us.
            const std::string d = w.size() == 2 ? w[0] + w[1] : w[0];
            if (!parse_duration(d, c.us)) {
                return fail_with(number, "run: '" + q(args) +
                                             "' is not a duration such as 500us, 20ms or 2s");
            }
            // The output of a run grows with its virtual time (a log line every period even
            // with the sensor closed), so the runs of one script are bounded.
            if (c.us > kRunTotalMaxUs - run_total_us) {
                return fail_with(number, "run: the script's runs would last longer than 3600 s "
                                         "of virtual time in all (the limit)");
            }
            // Added only after the check above, so the total cannot pass the limit and the
            // subtraction there cannot wrap below zero. With 3599 s used, a run of 1 s still fits
            // and one of 2 s is refused.
            run_total_us += c.us;
            seen_run = true;
        } else {
            return fail_with(number, "unknown command '" + q(word) + "'");
        }
        // Reached only when every check has passed, so a refused line leaves no command behind.
        last = c;
        have_last = true;
        if (script != nullptr) script->commands.push_back(c);
        return true;
    }
};

namespace {

// Makes the result of an snprintf into out a whole line and returns its length without the
// terminator. n is the value snprintf returned: negative on failure, or the length the full text
// would have had, which can exceed the buffer.
size_t finish_line(char* out, size_t size, int n) {
    if (size == 0) return 0;
    // One byte holds the terminator alone: there is no room for a line, not even "\n".
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    // For a cut text n is larger than what was written; the buffer then holds size - 1 characters.
    if (len >= size) len = size - 1;
    // Always a whole line: a cut one still ends in its newline.
    if (len == 0 || out[len - 1] != '\n') {
        // No room is left behind the text, so its last character gives way to the newline. With
        // size 8 and n = 20, len goes from 7 to 6, the newline lands at index 6, the terminator at
        // 7, and 7 is returned.
        if (len + 1 >= size) len = size - 2;
        out[len++] = '\n';
        out[len] = '\0';
    }
    return len;
}

}  // namespace

// On failure the commands before the bad line remain in script, so the return value must be
// checked before it is played.
bool parse_script(const std::string& text, Script& script, ScriptError& error) {
    script.commands.clear();
    ScriptReader reader(text, error);
    Command c;
    while (reader.next(c)) script.commands.push_back(c);
    return !reader.failed();
}

// The Parser gets no Script, so it stores nothing but the latest command, which next() hands on.
// Reader and Parser write to the same error object, which must outlive them both.
ScriptReader::ScriptReader(FILE* in, ScriptError& error, const std::string& name)
    : lines_(in), error_(error), parser_(new Parser(nullptr, error)), name_(name) {}

ScriptReader::ScriptReader(std::string_view text, ScriptError& error)
    : lines_(text), error_(error), parser_(new Parser(nullptr, error)), name_("the script") {}

ScriptReader::~ScriptReader() { delete parser_; }

// Returns false both at the end of the input and after an error; failed() tells the two apart. An
// error is final: later calls return false without reading on.
bool ScriptReader::next(Command& command) {
    if (failed_) return false;
    for (;;) {
        switch (lines_.next()) {
            case toolfiles::LineReader::Next::kLine: break;
            case toolfiles::LineReader::Next::kEnd: return false;
            case toolfiles::LineReader::Next::kTooLong:
                return fail(static_cast<int>(lines_.number()), lines_.too_long_reason());
            case toolfiles::LineReader::Next::kError:
                return fail(0, "cannot read " + name_ + ": " + std::strerror(lines_.error()));
        }
        if (!parser_->line(lines_.line(), static_cast<int>(lines_.number()))) {
            // The Parser has already filled in the shared error, so only the flag is left to set.
            failed_ = true;
            return false;
        }
        // Blank lines and comments leave have_last false, and the loop goes on to the next line.
        if (parser_->have_last) {
            command = parser_->last;
            return true;
        }
    }
}

bool ScriptReader::fail(int line, const std::string& reason) {
    error_.line = line;
    error_.reason = reason;
    failed_ = true;
    return false;
}

bool parse_script_file(const char* path, Script& script, ScriptError& error) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error.line = 0;
        error.reason = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    script.commands.clear();
    ScriptReader reader(f, error, path);
    Command c;
    while (reader.next(c)) script.commands.push_back(c);
    std::fclose(f);
    return !reader.failed();
}

// Carries out one command at the current virtual time. The driver answers are plain values that
// stay in force until a later command replaces them. A run does nothing here, because next_run()
// hands its end time to the caller.
void Player::apply(const Command& c) {
    switch (c.kind) {
        case Kind::kClock:
            vplat::set_clock(c.us);
            scheduled_ = false;  // the runs after it count from the new clock
            break;
        case Kind::kNoDevice: vplat::set_present(c.node, false); break;
        case Kind::kLayout: drivers_.layout_answer = c.value; break;
        case Kind::kChipInfo: vplat::FixedDrivers::set_text(drivers_.chip, c.text.c_str()); break;
        case Kind::kRegister: drivers_.registers[c.address] = c.value; break;
        case Kind::kOpen: drivers_.open_answer = c.value; break;
        case Kind::kDelay: drivers_.delay_answer = c.value; break;
        case Kind::kMag: vplat::FixedDrivers::set_text(drivers_.mag, c.text.c_str()); break;
        case Kind::kAcc: vplat::FixedDrivers::set_text(drivers_.accel, c.text.c_str()); break;
        case Kind::kFail: vplat::fail(c.code, c.count); break;
        case Kind::kSucceed: vplat::succeed(c.code); break;
        case Kind::kRun: break;
    }
}

// Takes commands either from a parsed script or, when there is none, from the reader as it goes.
// In the second case the pointer refers to current_, which the next call overwrites.
const Command* Player::next_command() {
    if (script_ != nullptr) {
        return next_ < script_->commands.size() ? &script_->commands[next_++] : nullptr;
    }
    // A parse error ends the sequence just as the end of the input does; only the reader's
    // failed() shows the difference.
    return reader_->next(current_) ? &current_ : nullptr;
}

// Applies the commands up to the next run and gives the time at which that run ends, and its line.
// The caller must play the machine up to end_us before calling again, since the next call applies
// the commands that follow the run.
bool Player::next_run(uint64_t& end_us, int& line) {
    while (const Command* next = next_command()) {
        const Command& c = *next;
        if (c.kind == Kind::kRun) {
            // A run starts where the previous one was due to end, not where the clock happens to
            // stand, so overshoot does not add up. Two runs of 20 ms from 1000 us end at 21000 and
            // 41000, even if the clock reads 21500 in between. The first run, or the first after a
            // clock command, starts from the present time.
            const uint64_t from = scheduled_ ? due_us_ : vplat::now_us();
            // An end time beyond 64 bits is held at the largest value instead of wrapping round to
            // an early one.
            end_us = c.us > UINT64_MAX - from ? UINT64_MAX : from + c.us;
            due_us_ = end_us;
            scheduled_ = true;
            line = c.line;
            return true;
        }
        apply(c);
    }
    return false;
}

// Writes the time, "log", the level and the message as one line. A message too long for the buffer
// is cut, but the line still ends in its newline. The return value is the length without the
// terminator.
size_t format_log(char* out, size_t size, uint64_t t_us, int priority, const char* message) {
    char level[16];
    if (priority == 4) std::snprintf(level, sizeof level, "I");
    else if (priority == 6) std::snprintf(level, sizeof level, "E");
    else std::snprintf(level, sizeof level, "%d", priority);
    int n = std::snprintf(out, size, "%" PRIu64 " log %s ", t_us, level);
    // The newline after the prefix needs a byte too, besides the terminator.
    if (n < 0 || static_cast<size_t>(n) + 1 >= size) return finish_line(out, size, n);
    size_t len = static_cast<size_t>(n);
    // Each pass may write two characters, and the newline and terminator still have to follow, so
    // four free bytes are needed. With size 32 the loop stops at len 29 or 30, which puts the
    // terminator at index 31 at the latest.
    for (const char* p = message; *p != '\0' && len + 3 < size; ++p) {
        // A newline inside the message is written as a backslash and an n, so one message stays
        // one output line.
        if (*p == '\n') {
            out[len++] = '\\';
            out[len++] = 'n';
        } else {
            out[len++] = *p;
        }
    }
    out[len++] = '\n';
    out[len] = '\0';
    return len;
}

size_t format_posture(char* out, size_t size, uint64_t t_us, const PostureRecord& r) {
    const int n = std::snprintf(
        out, size, "%" PRIu64 " posture %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32
                   " %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32 "\n",
        t_us, r.azimuth, r.pitch, r.roll, r.mag_x, r.mag_y, r.mag_z, r.acc_x, r.acc_y, r.acc_z,
        r.status);
    // Also covers a buffer too small for all ten numbers: the line is cut but still ends in a
    // newline.
    return finish_line(out, size, n);
}

// An exit with code 0 at 20000 us gives "20000 exit 0" and a newline.
size_t format_exit(char* out, size_t size, uint64_t t_us, int code) {
    const int n = std::snprintf(out, size, "%" PRIu64 " exit %d\n", t_us, code);
    return finish_line(out, size, n);
}

}  // namespace simscript
