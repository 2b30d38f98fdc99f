// tools/sim/capture_replay.cpp - parsing and replaying field captures (capture_replay.h).
#include "tools/sim/capture_replay.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "algo/algo.h"
#include "algo/cal_file.h"
#include "calib/cal_diag.h"
#include "core/usage.h"
#include "service/capture.h"
#include "service/driver.h"
#include "service/loop_forms.h"
#include "service/service.h"
#include "tools/common/line_reader.h"
#include "tools/common/numbers.h"
#include "tools/common/tool_files.h"
#include "tools/diag/cal_diag_text.h"
#include "tools/sim/sample_tap.h"
#include "tools/common/algo_options.h"
#include "tools/sim/plot_trace.h"

namespace simcapture {

namespace {

// ---- Parsing ----

// Numbers are decimal; times and sizes unsigned, values with an optional '-'.
bool parse_u64(const std::string& w, uint64_t& out) {
    return toolfiles::parse_unsigned(w, toolfiles::Base::kDecimal, out) ==
           toolfiles::NumberError::kNone;
}

bool parse_i64(const std::string& w, int64_t lo, int64_t hi, int64_t& out) {
    return toolfiles::parse_integer(w, {toolfiles::Sign::kMinus, toolfiles::Base::kDecimal}, lo,
                                    hi, out) == toolfiles::NumberError::kNone;
}

// The word is parsed at 64 bits and checked against the 32-bit limits before it is narrowed, so
// 2147483648 is refused instead of wrapping. On failure out keeps its old value.
bool parse_i32(const std::string& w, int32_t& out) {
    int64_t v = 0;
    if (!parse_i64(w, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A word of a damaged line as a message shows it: a short prefix, unprintable bytes escaped.
std::string q(const std::string& word) { return toolfiles::quote_token(word); }

// Splits at spaces alone: a run of spaces counts as one separator, and leading or trailing spaces
// add no empty word, so " 1  2 " gives "1" and "2". A tab stays inside its word and then fails the
// number checks. An empty string gives no words, which is what 'posture' and a plain 'end' rely
// on.
std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text after "WORD ", with \xHH escapes undone.
bool unescape(const std::string& s, std::string& out, std::string& why) {
    // A backslash must itself be written \x5c, since one that starts no escape is refused. Bytes
    // from 0x80 up pass as they are. On failure why holds the reason without the line's word,
    // which the caller puts in front.
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            // An escape takes four characters, and the length test comes first so that the three
            // after the backslash are read only when they exist. With a string of exactly four
            // characters and i = 0, 4 > 4 is false and index 3 is the last one read.
            if (i + 4 > s.size() || s[i + 1] != 'x' || hex_digit(s[i + 2]) < 0 ||
                hex_digit(s[i + 3]) < 0) {
                why = "a backslash that is not an escape \\xHH";
                return false;
            }
            // For \x41 this is 4 * 16 + 1 = 65, the letter A.
            const int v = hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3]);
            if (v == 0) {
                why = "\\x00 in a text (a text ends at its terminator)";
                return false;
            }
            out.push_back(static_cast<char>(v));
            // Skips the x and two digits; the loop's own ++i steps over the remaining character of
            // the four.
            i += 3;
        } else if (c < 0x20 || c == 0x7f) {
            why = "a control character in a text (it must be written \\xHH)";
            return false;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    // The limit applies to the text after unescaping, so 127 escapes (508 characters in the file)
    // still fit. CaptureDrivers::take_text copies the text into a fixed array without a length
    // check of its own and depends on this bound.
    if (out.size() > static_cast<size_t>(kDriverTextSize - 1)) {
        why = "a text longer than 127 bytes";
        return false;
    }
    return true;
}

// Turns lines into entries, one call of line() per line and in file order, since the first-line
// check and the ended flag depend on that order. It checks the form of each line; whether a line
// stands where the service would ask for it is decided later, in play(). Both references belong to
// the caller and must outlive the parser.
struct Parser {
    Capture& capture;
    CaptureError& error;
    // Set by the 'end' line; from then on only blank and comment lines are accepted.
    bool ended = false;

    // Returns false so that a check can record its reason and leave in one statement, as in return
    // fail(...).
    bool fail(int line, const std::string& reason) {
        error.line = line;
        error.reason = reason;
        return false;
    }

    // Takes one line without its newline; number counts from 1. Returns true also for lines that
    // yield no entry: the format line, blanks, comments and 'log quiet'. The entry is appended at
    // the very end or in the text branch, so a refused line leaves nothing in capture.entries.
    bool line(const std::string& s, int number) {
        if (number == 1) {
            if (s != kCaptureFormat) {
                return fail(1, std::string("not a compassd capture (the first line must be '") +
                                   kCaptureFormat + "')");
            }
            return true;
        }
        // These lines still count in the numbering, so error messages match the file. The test
        // precedes the one for ended, which lets comments follow the end line.
        if (s.empty() || s[0] == '#') return true;
        if (ended) return fail(number, "a line after the end line");
        // Only the first space separates the word from the rest, because the spaces inside a
        // driver text are part of it: "mag 1 2 3" gives "mag" and "1 2 3". With no space the whole
        // line is the word and rest is empty.
        const size_t space = s.find(' ');
        const std::string word = s.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : s.substr(space + 1);
        Entry e;
        e.line = number;
        if (word == "log") {
            // Part of the head, before the clock at the start.
            if (rest != "quiet") return fail(number, "expected 'log quiet'");
            // Any entry at all counts as being past the head here; that the first entry is really
            // 'start' is checked in play(). The setting goes into the capture itself, not into an
            // entry, so the replayed sequence holds no line for it.
            if (!capture.entries.empty() || capture.quiet_log) {
                return fail(number, "'log quiet' belongs before the 'start' line, once");
            }
            capture.quiet_log = true;
            return true;
        }
        // Handled before split_words, which would lose the number of spaces within the text. An
        // empty rest is accepted and gives an empty text.
        if (word == "chipinfo" || word == "mag" || word == "acc") {
            e.kind = word == "chipinfo" ? Kind::kChipInfo : word == "mag" ? Kind::kMag : Kind::kAcc;
            std::string why;
            if (!unescape(rest, e.text, why)) return fail(number, word + ": " + why);
            capture.entries.push_back(e);
            return true;
        }
        const std::vector<std::string> w = split_words(rest);
        // Checks the count of words after the first one. The usage text goes into the message as
        // it is, and the false from fail() is passed on for the caller to return.
        auto expect = [&](size_t n, const char* usage) {
            if (w.size() == n) return true;
            return fail(number, std::string("expected '") + usage + "'");
        };
        if (word == "start" || word == "clock") {
            e.kind = word == "start" ? Kind::kStart : Kind::kClock;
            if (!expect(1, word == "start" ? "start US" : "clock US")) return false;
            if (!parse_u64(w[0], e.us)) {
                return fail(number, word + ": '" + q(w[0]) + "' is not a time in microseconds");
            }
        } else if (word == "calibration") {
            e.kind = Kind::kCalibration;
            if (w.size() == 1 && w[0] == "none") {
                e.has_calibration = false;
            } else {
                if (w.size() != 13) return fail(number, "expected 'calibration V0 ... V12' or 'calibration none'");
                for (int k = 0; k < 13; ++k) {
                    int64_t v = 0;
                    // The bounds are those of a signed 16-bit value, so the error can name the
                    // offending word before the checks on the whole set run.
                    if (!parse_i64(w[static_cast<size_t>(k)], -32768, 32767, v)) {
                        return fail(number, "calibration: '" + q(w[static_cast<size_t>(k)]) +
                                                "' is not a 16-bit value");
                    }
                    e.calibration[k] = static_cast<int32_t>(v);
                }
                // The daemon writes the values only of a file that loads, and 'calibration
                // none' for any other: the loader's own checks say whether these would load
                // (the checksum, and the bounds of every calibration the service installs).
                // Replayed, a line they refuse would run from the identity without a word.
                CalFileReport report;
                // The report serves both ways: the values go in through it, and cal_check_values
                // leaves its status in it, with the index and bounds of the value it refused.
                for (int k = 0; k < 13; ++k) report.values[k] = e.calibration[k];
                cal_check_values(report);
                if (report.status == kCalFileChecksumMismatch) {
                    return fail(number, "calibration: V12 is not the checksum of V0 ... V11");
                }
                if (report.status == kCalFileOutOfBounds) {
                    const int k = report.bad_index;
                    std::string why = "calibration: V" + std::to_string(k) + " (" +
                                      std::to_string(e.calibration[k]) + ") ";
                    // Equal bounds mean that a single value is allowed, which reads better as "is
                    // not N" than as a range from N to N.
                    why += report.bound_min == report.bound_max
                               ? "is not " + std::to_string(report.bound_min) + ", as in"
                               : "is outside " + std::to_string(report.bound_min) + ".." +
                                     std::to_string(report.bound_max) + ", the bounds of";
                    why += " every calibration the service installs: the service loads no such "
                           "file (its capture says 'calibration none')";
                    return fail(number, why);
                }
                // Catches whatever other status the check may give, so that no set of values gets
                // past here unless it is kCalFileOk.
                if (report.status != kCalFileOk) {
                    return fail(number, "calibration: values the service would not load");
                }
                e.has_calibration = true;
            }
        } else if (word == "opened" || word == "nodevice") {
            e.kind = word == "opened" ? Kind::kOpened : Kind::kNoDevice;
            if (!expect(1, (word + " gsensor|msensor").c_str())) return false;
            // The node is looked up by device path, so 'opened gsensor' asks for /dev/gsensor. A
            // word that makes no known path gives kNone and is refused.
            e.node = vplat::node_for_path(("/dev/" + w[0]).c_str());
            if (e.node == vplat::Node::kNone) {
                return fail(number, word + ": expected gsensor or msensor, not '" + q(w[0]) + "'");
            }
        } else if (word == "layout" || word == "open" || word == "delay") {
            e.kind = word == "layout" ? Kind::kLayout : word == "open" ? Kind::kOpen : Kind::kDelay;
            if (!expect(1, (word + " N").c_str())) return false;
            if (!parse_i32(w[0], e.value)) {
                return fail(number, word + ": '" + q(w[0]) + "' is not a 32-bit integer");
            }
        } else if (word == "register") {
            e.kind = Kind::kRegister;
            if (!expect(2, "register ADDR VALUE")) return false;
            if (!parse_i32(w[0], e.address) || !parse_i32(w[1], e.value)) {
                return fail(number, "register: expected two 32-bit integers");
            }
        } else if (word == "posture") {
            e.kind = Kind::kPosture;
            if (!expect(0, "posture")) return false;
        } else if (word == "fail") {
            e.kind = Kind::kFail;
            if (!expect(1, "fail CMD")) return false;
            // Zero stands for a name that is no driver command. The code is stored instead of the
            // name because refuse() compares it with the code the service issued.
            e.code = driver_command_code(w[0].c_str());
            if (e.code == 0) return fail(number, "fail: unknown driver command '" + q(w[0]) + "'");
        } else if (word == "end") {
            // A plain 'end' leaves e.us at zero and 'end limit BYTES' stores the byte count there.
            // play() tells the two apart by that zero, which is why a limit of 0 is refused.
            e.kind = Kind::kEnd;
            ended = true;
            if (!w.empty()) {
                if (w.size() != 2 || w[0] != "limit" || !parse_u64(w[1], e.us) || e.us == 0) {
                    return fail(number, "expected 'end' or 'end limit BYTES'");
                }
            }
        } else {
            return fail(number, "unknown line '" + q(word) + "'");
        }
        capture.entries.push_back(e);
        return true;
    }
};

// ---- Replaying ----

const char* kind_word(Kind k) {
    switch (k) {
        case Kind::kStart: return "start";
        case Kind::kCalibration: return "calibration";
        case Kind::kOpened: return "opened";
        case Kind::kNoDevice: return "nodevice";
        case Kind::kLayout: return "layout";
        case Kind::kChipInfo: return "chipinfo";
        case Kind::kClock: return "clock";
        case Kind::kOpen: return "open";
        case Kind::kDelay: return "delay";
        case Kind::kMag: return "mag";
        case Kind::kRegister: return "register";
        case Kind::kAcc: return "acc";
        case Kind::kPosture: return "posture";
        case Kind::kFail: return "fail";
        case Kind::kEnd: return "end";
    }
    return "?";
}

// The kind of line that answers a command that succeeded.
Kind answer_kind(uint32_t code) {
    switch (code) {
        case MSENSOR_LAYOUT_QUERY: return Kind::kLayout;
        case MSENSOR_IOCTL_READ_CHIPINFO: return Kind::kChipInfo;
        case ECOMPASS_IOC_GET_OPEN_STATUS: return Kind::kOpen;
        case ECOMPASS_IOC_GET_DELAY: return Kind::kDelay;
        case MSENSOR_IOCTL_READ_SENSORDATA: return Kind::kMag;
        case GSENSOR_IOCTL_READ_SENSORDATA: return Kind::kAcc;
        case MSENSOR_REGISTER_READ: return Kind::kRegister;
        // Commands not listed above are taken to be answered by a 'posture' line, which carries no
        // value.
        default: return Kind::kPosture;
    }
}

// Names an entry for an error message: "a 'clock' line", or for a failure the command that failed.
std::string describe(const Entry& e) {
    if (e.kind == Kind::kFail) return std::string("'fail ") + driver_command_name(e.code) + "'";
    return std::string("a '") + kind_word(e.kind) + "' line";
}

// The drivers of the captured device: every answer is the next line.
class CaptureDrivers : public vplat::Drivers {
public:
    // Index first is the entry after those play() has used for the head. The capture is held by
    // reference and must outlive this object.
    CaptureDrivers(const Capture& capture, size_t first) : c_(capture), next_(first) {}

    // Gives the next entry without using it up, or nullptr when none is left. play() calls it
    // between cycles, and refuse() within them.
    const Entry* peek() const {
        return next_ < c_.entries.size() ? &c_.entries[next_] : nullptr;
    }
    void take() { ++next_; }
    size_t position() const { return next_; }

    bool stopped() const { return stopped_; }
    bool diverged() const { return diverged_; }
    int fault_line() const { return fault_line_; }
    const std::string& fault() const { return fault_; }

    // The first stop wins. A later mismatch is only a consequence of it, and one after the answers
    // ran out says nothing about the capture, so neither replaces what is recorded.
    void diverge(int line, const std::string& why) {
        if (stopped_) return;
        stopped_ = true;
        diverged_ = true;
        fault_line_ = line;
        fault_ = why;
    }

    // Asked before each answer; true makes the command fail. A 'fail' line for this very command
    // is used up and gives true. A matching answer stays in place for the value or text method
    // that follows and gives false. A line of another kind is a divergence. Once stopped, every
    // command fails, so the service can get to the end of its step without reading further
    // entries.
    bool refuse(uint64_t, uint32_t code) override {
        if (stopped_) return true;
        const Entry* e = peek();
        // The end line is left in place and the replay stops without a divergence, which play()
        // reports as a cut capture instead of an error.
        if (e == nullptr || e->kind == Kind::kEnd) {
            // The answers ran out inside a cycle (or start-up): the rest is not known.
            stopped_ = true;
            return true;
        }
        if (e->kind == Kind::kFail && e->code == code) {
            take();
            return true;
        }
        if (e->kind != answer_kind(code)) {
            diverge(e->line, describe(*e) + " where the service issued " +
                                 driver_command_name(code));
            return true;
        }
        // A posture line has no content, so no later method would step past it; it is used up
        // here.
        if (e->kind == Kind::kPosture) take();
        return false;
    }

    int32_t layout(uint64_t) override { return take_value(); }
    int32_t open_status(uint64_t t_us) override {
        const int32_t v = take_value();
        // Only 1 counts as open. Every cycle with another value is noted with its time for the
        // timing checks, while the first open time is kept once and not moved when the sensor
        // closes and opens again.
        if (v != 1) {
            closed.push_back(t_us);
        } else if (!opened) {
            opened = true;
            first_open_us = t_us;
        }
        return v;
    }
    int32_t delay_ms(uint64_t) override {
        const int32_t v = take_value();
        // Counts how often each delay was given; a delay not met before starts from zero.
        // replay_summary() takes the most frequent one.
        delays[v] += 1;
        return v;
    }
    int32_t register_value(uint64_t, int32_t address) override {
        // refuse() has compared the kind of line but does not know the address, so it is compared
        // here. On a mismatch the line is not used up, and the 0 returned has no meaning: play()
        // ends with the error once the service's call returns.
        const Entry& e = c_.entries[next_];
        if (e.address != address) {
            diverge(e.line, "register " + std::to_string(e.address) +
                                " where the service read register " + std::to_string(address));
            return 0;
        }
        take();
        return e.value;
    }
    void chip_text(uint64_t, char (&text)[vplat::kTextSize]) override { take_text(text); }
    void mag_text(uint64_t, char (&text)[vplat::kTextSize]) override { take_text(text); }
    void accel_text(uint64_t, char (&text)[vplat::kTextSize]) override { take_text(text); }

    std::vector<uint64_t> closed;
    bool opened = false;
    uint64_t first_open_us = 0;
    std::map<int32_t, long> delays;

private:
    // refuse() has checked that the next line is this command's answer.
    int32_t take_value() {
        const int32_t v = c_.entries[next_].value;
        take();
        return v;
    }
    void take_text(char (&text)[vplat::kTextSize]) {
        // Clearing the whole array first terminates the text and leaves no bytes of an earlier,
        // longer one behind it. The copy then relies on the length limit in unescape().
        std::memset(text, 0, sizeof text);
        const std::string& t = c_.entries[next_].text;
        std::memcpy(text, t.data(), t.size());
        take();
    }

    const Capture& c_;
    size_t next_;
    // Alone, this means that the answers ran out; together with diverged_ it means that the
    // capture and the service disagree, and fault_line_ and fault_ say where and how.
    bool stopped_ = false;
    bool diverged_ = false;
    int fault_line_ = 0;
    std::string fault_;
};

// What leaves the service: lines to the printer, records and calibration changes into the run.
// Silent once the drivers stopped: what follows would answer calls the capture does not hold.
class ReplayObserver : public vplat::Observer {
public:
    ReplayObserver(simrun::ScriptPrinter& printer, ReplayRun& run, const CaptureDrivers& drivers)
        : printer_(printer), run_(run), drivers_(drivers) {
        algo_get_calibration(sfi_, hdi_);
    }

    // Called once service_start() has returned, so that the calibration loaded from the file and
    // the events of start-up become the starting point and are not reported as changes made during
    // the replay.
    void baseline() {
        algo_get_calibration(sfi_, hdi_);
        seen_ = cal_diag_event_count();
        tracer.baseline();
    }

    void on_log(uint64_t t_us, int priority, const char* message) override {
        if (!drivers_.stopped()) printer_.on_log(t_us, priority, message);
    }
    // Counts without asking whether the drivers stopped, since play() compares the number with the
    // open lines of the capture.
    void on_open(uint64_t, vplat::Node, int, int) override { opens += 1; }
    void on_command(uint64_t t_us, vplat::Node, uint32_t code, int) override {
        // The algorithm ran in this cycle whether or not the record was taken.
        if (code != MSENSOR_IOCTL_SET_POSTURE || drivers_.stopped()) return;
        // The posture command marks a cycle in which the algorithm ran, so this is where its state
        // is compared with that of the previous such cycle. The algorithm keeps only its current
        // calibration, hence the copies in sfi_ and hdi_.
        Matrix3 sfi;
        Vector3 hdi;
        algo_get_calibration(sfi, hdi);
        const bool sfi_changed = std::memcmp(&sfi_, &sfi, sizeof sfi_) != 0;
        const bool hdi_changed = std::memcmp(&hdi_, &hdi, sizeof hdi_) != 0;
        // One entry per cycle at most, even when both parts changed. The flag becomes the entry's
        // full field: true when the matrix changed, false when the vector alone did.
        if (sfi_changed || hdi_changed) run_.installations.push_back({t_us, sfi_changed});
        sfi_ = sfi;
        hdi_ = hdi;
        char line[1024];
        // Seconds from the capture's start: with a start at 10000000 and a cycle at 12500000 this
        // is 2.5.
        const double t_s = static_cast<double>(t_us - run_.start_us) / 1e6;
        // Reads each event recorded since the last cycle once. An event that can no longer be had
        // is skipped, and an attempt is stored before the formatting, so it is kept even when its
        // line cannot be made. processed_ is raised after the loop, so the lines are formatted
        // with the number of cycles before this one.
        for (; seen_ != cal_diag_event_count(); ++seen_) {
            const CalDiagEvent* e = cal_diag_event(seen_);
            if (e == nullptr) continue;
            if (e->kind == kCalDiagAttempt)
                run_.attempts.push_back(runreport::attempt_of(e->attempt, t_s));
            if (cal_diag_format(*e, processed_, line, sizeof line) < 0) continue;
            char stamp[32];
            // The stamp is the capture's own clock in microseconds, not the time from the start
            // that the CSV uses.
            std::snprintf(stamp, sizeof stamp, "%" PRIu64 " ", t_us);
            run_.events.push_back(stamp + std::string(line));
        }
        const CalDiagCounts& c = cal_diag_counts();
        run_.held.push_back({t_s, c.held, c.capacity});
        processed_ += 1;
        run_.processed = processed_;
        tracer.step(static_cast<double>(t_us - run_.start_us) / 1e6);
    }
    // The algorithm's accuracy is read at this moment and stored beside the record, because by the
    // end of the replay only its last value would be left.
    void on_posture(uint64_t t_us, const PostureRecord& record) override {
        if (drivers_.stopped()) return;
        printer_.on_posture(t_us, record);
        run_.records.push_back({t_us, record, algo_get_accuracy()});
    }

    int opens = 0;
    simplot::CoverageTracer tracer;

private:
    simrun::ScriptPrinter& printer_;
    ReplayRun& run_;
    const CaptureDrivers& drivers_;
    Matrix3 sfi_;
    Vector3 hdi_;
    // The index of the next diagnostic event to read, kept equal to the event count between
    // cycles.
    uint32_t seen_ = 0;
    long processed_ = 0;
};

// The calibration file as the device's held it: the 13 values as text, then zero bytes.
bool write_calibration(const char* path, const int32_t (&values)[13]) {
    // The zeros fill the file up to its full size, since the whole array is written whatever the
    // length of the text.
    char bytes[kCalFileBytes] = {};
    size_t used = 0;
    for (int k = 0; k < 13; ++k) {
        const int n = std::snprintf(bytes + used, sizeof bytes - used, k == 0 ? "%d" : " %d",
                                    static_cast<int>(values[k]));
        // snprintf returns the length it needed, so a result that does not fit in the remaining
        // space means a shortened value. Stopping there keeps a wrong number out of the file.
        if (n < 0 || used + static_cast<size_t>(n) >= sizeof bytes) return false;
        used += static_cast<size_t>(n);
    }
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result matters too: buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// A line of 0 marks an error that belongs to no line of the capture, such as a file that cannot be
// created; run_replay_mode() then prints the message without a line number.
ReplayResult error_at(int line, const std::string& why) {
    ReplayResult r;
    r.end = End::kError;
    r.line = line;
    r.message = why;
    return r;
}

}  // namespace

namespace {

// The lines of a capture, from a file or a text.
bool read_capture(toolfiles::LineReader& lines, const std::string& name, Capture& capture,
                  CaptureError& error) {
    // Starts from an empty capture, so an object used before carries nothing over. After a failure
    // it may hold the entries read up to the bad line.
    capture = Capture{};
    Parser p{capture, error};
    for (;;) {
        const toolfiles::LineReader::Next next = lines.next();
        if (next == toolfiles::LineReader::Next::kEnd) break;
        if (next == toolfiles::LineReader::Next::kTooLong) {
            error.line = static_cast<int>(lines.number());
            error.reason = lines.too_long_reason();
            return false;
        }
        if (next == toolfiles::LineReader::Next::kError) {
            error.line = 0;
            error.reason = "cannot read " + name;
            return false;
        }
        const int number = static_cast<int>(lines.number());
        // The unfinished line is not parsed, because "clock 12" may have been the start of a
        // longer number. Reading still succeeds with the lines before it; last_line stays at the
        // last whole one, and play_capture() mentions the line left out.
        if (!lines.terminated()) {
            // No newline: the file was cut inside this line, whose end is unknown.
            capture.cut_line = number;
            break;
        }
        std::string& s = lines.line();
        // Lets a file with CR LF line ends parse, where the format line would otherwise fail its
        // exact comparison.
        if (!s.empty() && s.back() == '\r') s.pop_back();
        if (!p.line(s, number)) return false;
        capture.last_line = number;
    }
    // Reached by an empty input, and by one that breaks off inside its first line.
    if (capture.last_line == 0) {
        error.line = 1;
        error.reason = std::string("not a compassd capture (the first line must be '") +
                       kCaptureFormat + "')";
        return false;
    }
    return true;
}

}  // namespace

bool parse_capture(const std::string& text, Capture& capture, CaptureError& error) {
    toolfiles::LineReader lines(text);
    return read_capture(lines, "the capture", capture, error);
}

bool parse_capture_file(const char* path, Capture& capture, CaptureError& error) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error.line = 0;
        error.reason = "cannot read '" + toolfiles::quote_token(path, 200) + "': " +
                       std::strerror(errno);
        return false;
    }
    toolfiles::LineReader lines(f);
    const bool ok =
        read_capture(lines, "'" + toolfiles::quote_token(path, 200) + "'", capture, error);
    std::fclose(f);
    return ok;
}

// The stream stays the caller's and is not closed, as needed for standard input. The name serves
// for the message of a read error.
bool parse_capture_stream(FILE* in, const char* name, Capture& capture, CaptureError& error) {
    toolfiles::LineReader lines(in);
    return read_capture(lines, name, capture, error);
}

namespace {

// Replays in two stages. The head is read through the index i and sets up the clock, the
// calibration file and the nodes before the service starts; CaptureDrivers then owns the position,
// and each clock line drives one service_step(). The service, the algorithm and the platform are
// shared global state, so two replays cannot overlap, and what the algorithm and cal_diag hold
// afterwards is what replay_summary() reads.
ReplayResult play(const Capture& capture, simrun::ScriptPrinter& printer, ReplayRun& run,
                  const CaptureOptions* recapture) {
    run = ReplayRun{};
    const std::vector<Entry>& es = capture.entries;
    ReplayResult result;
    result.line = capture.last_line;
    size_t i = 0;
    // Used while the head is incomplete. Nothing is attached to the platform yet at these points,
    // so returning directly is enough.
    auto cut_before_start = [&]() {
        result.end = End::kCut;
        result.message = "the capture ends before the service started: nothing to replay";
        return result;
    };

    // The head: the clock at the start, the calibration file, the opens.
    if (i >= es.size()) return cut_before_start();
    if (es[i].kind != Kind::kStart) return error_at(es[i].line, describe(es[i]) + " where the capture's 'start' line belongs");
    const uint64_t start_us = es[i++].us;
    simrun::fresh_service(start_us);
    // The captured service's log, whatever this build's service would write.
    const bool quiet_before = service_quiet_log();
    // The destructor of restore_log puts the earlier setting back on every way out, the early
    // returns of the head included.
    service_use_quiet_log(capture.quiet_log);
    struct RestoreLog {
        bool quiet;
        ~RestoreLog() { service_use_quiet_log(quiet); }
    } restore_log{quiet_before};
    // The event count and the totals are global, so without this they would include those of an
    // earlier replay.
    cal_diag_reset();
    run.start_us = start_us;
    run.end_us = start_us;
    if (i >= es.size()) return cut_before_start();
    if (es[i].kind != Kind::kCalibration) return error_at(es[i].line, describe(es[i]) + " where the 'calibration' line belongs");
    const Entry& cal = es[i++];
    simrun::CalibrationFile calibration;
    std::string cal_error;
    if (!calibration.open(nullptr, cal_error)) return error_at(0, cal_error);
    // With 'calibration none' nothing is written at this path, and the service starts with the
    // file as open() left it.
    if (cal.has_calibration && !write_calibration(calibration.path(), cal.calibration)) {
        return error_at(0, std::string("cannot write the calibration file ") + calibration.path());
    }
    int node_lines = 0;
    // The order is fixed, gsensor before msensor, and each open must have its own line. Start-up
    // ends at a node that fails, so after 'nodevice gsensor' no line for msensor is expected.
    for (vplat::Node node : {vplat::Node::kGsensor, vplat::Node::kMsensor}) {
        if (i >= es.size()) return cut_before_start();
        const Entry& e = es[i];
        if ((e.kind != Kind::kOpened && e.kind != Kind::kNoDevice) || e.node != node) {
            return error_at(e.line, describe(e) + " where the open of " +
                                        vplat::node_name(node) + " belongs");
        }
        ++i;
        ++node_lines;
        if (e.kind == Kind::kNoDevice) {
            // Makes the service's own open of this node fail, as it did on the device.
            vplat::set_present(node, false);
            break;  // start-up ends at a node that does not open
        }
    }

    CaptureDrivers drivers(capture, i);
    ReplayObserver observer(printer, run, drivers);
    simrun::SampleTap tap(drivers, run.samples);
    // The platform now holds pointers to local objects, so each return below must detach them
    // first: through finish(), or by hand as when the recapture cannot start.
    vplat::attach(&tap, &observer);
    run.loaded_calibration = cal.has_calibration;
    // Begun before service_start(), so that the new capture takes in the start-up as well.
    if (recapture != nullptr && capture_start(*recapture, calibration.path()) != 0) {
        vplat::attach(nullptr, nullptr);
        return error_at(0, "cannot create capture file '" +
                               toolfiles::quote_token(recapture->path, 200) + "': " +
                               capture_start_failure());
    }
    const int rc = service_start(calibration.path());
    observer.baseline();
    // Ends the recapture, detaches the platform and copies into run what the drivers, the tap and
    // the tracer gathered. It runs for errors and cuts too, so run then describes the part that
    // was replayed. The result comes by value, with any fault text already copied into it.
    auto finish = [&](ReplayResult r) {
        capture_finish();
        vplat::attach(nullptr, nullptr);
        run.closed_cycles = drivers.closed;
        run.opened = drivers.opened;
        run.first_open_us = drivers.first_open_us;
        run.delays = drivers.delays;
        run.layout = tap.reported_layout();
        Matrix3 sfi;
        Vector3 hdi;
        algo_get_calibration(sfi, hdi);
        run.coverage = observer.tracer.finish(sfi, hdi);
        return r;
    };
    // A divergence is looked at first because it names the exact line. The count of opens comes
    // before the test for a cut, so a service that opened other nodes is reported as an error even
    // when the answers also ran out.
    if (drivers.diverged()) return finish(error_at(drivers.fault_line(), drivers.fault()));
    if (observer.opens != node_lines) {
        return finish(error_at(es[i - 1].line, "the service opened " + std::to_string(observer.opens) +
                                                   " nodes where the capture has " +
                                                   std::to_string(node_lines)));
    }
    if (drivers.stopped()) {
        result.end = End::kCut;
        result.message = "the capture ends inside the service's start-up";
        return finish(result);
    }
    // A failed start-up is no error by itself, as the captured service may have failed in the same
    // way. The loop below then accepts nothing but the end of the capture.
    if (rc != 0) printer.exit(vplat::now_us(), rc);

    // The cycles: each begins with its clock reading.
    int cycle_line = 0;
    for (;;) {
        const Entry* e = drivers.peek();
        if (e == nullptr) {
            result.end = End::kCut;
            result.message = "the capture stops after line " + std::to_string(capture.last_line) +
                             " without an end line (the daemon was stopped, or the file cut): "
                             "replayed up to there";
            break;
        }
        if (e->kind == Kind::kEnd) {
            // The parser refuses such a line already; this covers a Capture filled in by other
            // means. The index is valid, since the end line was found not to be the last entry.
            if (drivers.position() + 1 != es.size()) {
                return finish(error_at(es[drivers.position() + 1].line, "a line after the end line"));
            }
            // A size other than zero was stored by 'end limit BYTES'; zero is the plain 'end'.
            result.end = e->us != 0 ? End::kLimit : End::kComplete;
            result.limit = e->us;
            result.line = e->line;
            result.message = e->us != 0 ? "the capture reached its limit of " +
                                              std::to_string(e->us) + " bytes at line " +
                                              std::to_string(e->line)
                                        : "the capture is complete";
            break;
        }
        if (rc != 0) return finish(error_at(e->line, describe(*e) + " after a failed start-up"));
        if (e->kind != Kind::kClock) {
            return finish(error_at(e->line, describe(*e) +
                                                " where a cycle's clock reading belongs"));
        }
        cycle_line = e->line;
        // The clock must be set before service_step(), which works at this time, and the line must
        // be used up, or refuse() would meet it where an answer belongs.
        vplat::set_clock(e->us);
        drivers.take();
        const uint64_t sleeps = vplat::stats().sleeps;
        service_step();
        if (drivers.diverged()) return finish(error_at(drivers.fault_line(), drivers.fault()));
        // The count of sleeps growing during the step is the sign that the service waited instead
        // of running the cycle the capture shows at this time. Divergence is tested first, as it
        // gives the more exact line.
        if (vplat::stats().sleeps != sleeps) {
            return finish(error_at(cycle_line, "the service does not start a cycle at this clock "
                                               "reading"));
        }
        // Set before the test for a cut, so a cycle that breaks off halfway still counts in the
        // duration.
        run.end_us = e->us;
        if (drivers.stopped()) {
            result.end = End::kCut;
            result.inside_cycle = true;
            result.cycle_line = cycle_line;
            result.message = "the capture stops inside the cycle of line " +
                             std::to_string(cycle_line) + " (after line " +
                             std::to_string(capture.last_line) +
                             "): replayed up to its last answer";
            break;
        }
    }
    return finish(result);
}

}  // namespace

// Adds the note on an unfinished last line to play()'s message. An error keeps its message as it
// is, because it concerns a line that was read in full.
ReplayResult play_capture(const Capture& capture, simrun::ScriptPrinter& printer, ReplayRun& run,
                          const CaptureOptions* recapture) {
    ReplayResult result = play(capture, printer, run, recapture);
    if (capture.cut_line != 0 && result.end != End::kError) {
        result.message += "; line " + std::to_string(capture.cut_line) +
                          " is cut short (no newline) and was left out";
    }
    return result;
}

// Call it after play_capture() and before another replay: the heading form, the diagnostic counts
// and the last refusal are read from global state, not from run.
runreport::Summary replay_summary(const ReplayRun& run, const std::string& input) {
    runreport::Summary s;
    s.tool = "compass-sim";
    s.mode = "replay";
    s.input = input;
    s.heading = algo_get_heading_form();
    s.symmetric_sfi = algo_get_symmetric_sfi();
    auto seconds = [&](uint64_t t_us) { return static_cast<double>(t_us - run.start_us) / 1e6; };
    s.duration_s = seconds(run.end_us);
    // A negative value stands for a sensor that was never found open; print_replay_summary() tests
    // for it.
    s.open_at_s = run.opened ? seconds(run.first_open_us) : -1.0;
    s.records = static_cast<int>(run.records.size());
    std::vector<double> times;
    for (const Record& r : run.records) {
        times.push_back(seconds(r.t_us));
        runreport::note_accuracy(s, seconds(r.t_us), r.accuracy);
    }
    for (const Installation& in : run.installations)
        runreport::note_installation(s, seconds(in.t_us), in.full);
    s.have_attempts = true;
    s.attempts = run.attempts;
    s.progress = runreport::tenths(run.held, s.duration_s);
    s.have_mounting = true;
    s.mounting = mounting::check(run.samples.samples(), run.layout);
    runreport::finish(s, cal_diag_counts(), cal_diag_last_refused(), run.loaded_calibration);

    // The checks that need no truth: the records' times against the delay most cycles were
    // asked for, the first record after the first cycle that found the sensor open (at most a
    // cycle after the platform opened it), and the mounting.
    int32_t delay = 0;
    long most = 0;
    for (const auto& d : run.delays) {
        // The map runs from the smallest delay up and only a larger count replaces the choice, so
        // a tie goes to the shorter delay: 5 cycles at 20 and 5 at 60 give 20. With no delays at
        // all the result stays 0.
        if (d.second > most) {
            most = d.second;
            delay = d.first;
        }
    }
    std::vector<double> closed;
    for (uint64_t t : run.closed_cycles) closed.push_back(seconds(t));
    runreport::timing_checks(times, s.open_at_s, delay, closed, s.checks);
    s.checks.push_back(runreport::mounting_check(s.mounting));
    return s;
}

namespace {

// Standard output carries one thing: the replayed lines, or the summary (--summary), or the
// one output named "-"; a summary asked for beside that output goes to standard error.
struct Streams {
    FILE* lines = nullptr;    // nullptr: not printed
    FILE* summary = nullptr;  // nullptr: not asked for
};

}  // namespace

// The steps go from cheap to costly: options, clashes between names, opening the outputs, and only
// then the capture and its replay. Returns 2 when the capture or a file fails, 1 when --check is
// given and report_gate() does not pass, and otherwise 0, whatever the checks in the summary say.
int run_replay_mode(const ReplayOptions& o, FILE* out, FILE* err) {
    const char* tool = "compass-sim";
    if (o.capture == nullptr) return usage_error(err, tool, "--replay CAPTURE is required");
    const char* const names[4] = {"--csv", "--events", "--plot", "--json"};
    const char* const given[4] = {o.csv, o.events, o.plot, o.json};
    std::string paths[4];
    int to_stdout = -1;
    for (int k = 0; k < 4; ++k) {
        // An option not given becomes an empty path, and files with an empty path are not opened
        // below.
        paths[k] = given[k] != nullptr ? given[k] : "";
        if (paths[k] == "-") {
            if (to_stdout >= 0) {
                return usage_error(err, tool, "%s and %s both name standard output ('-')",
                                   names[to_stdout], names[k]);
            }
            to_stdout = k;
        }
    }
    const size_t n = paths[2].size();
    // Asking for more than four characters refuses a bare ".svg" while "a.svg" passes. The
    // comparison is exact, so ".SVG" is refused.
    if (o.plot != nullptr && paths[2] != "-" &&
        !(n > 4 && paths[2].compare(n - 4, 4, ".svg") == 0)) {
        return usage_error(err, tool,
                           "--plot: the plot is an SVG picture; name the file *.svg, not '%s'",
                           toolfiles::quote_token(paths[2]).c_str());
    }
    Streams streams;
    streams.lines = to_stdout < 0 && !o.summary ? out : nullptr;
    if (o.summary) streams.summary = to_stdout < 0 ? out : err;
    // The files: distinct, their folders writable, nothing opened for writing before that.
    const std::string capture_path = o.capture;
    std::vector<toolfiles::Role> roles = {{"--replay", capture_path, false}};
    for (int k = 0; k < 4; ++k) roles.push_back({names[k], paths[k], true});
    // Standard output takes part in the comparison only when no option has claimed it with "-";
    // otherwise that option would clash with this entry.
    if (to_stdout < 0) roles.push_back({"standard output", "-", true});
    const std::string clash = toolfiles::check_distinct(roles);
    if (!clash.empty()) {
        std::fprintf(err, "%s: %s\n", tool, clash.c_str());
        return 2;
    }
    toolfiles::Output files[4];
    for (int k = 0; k < 4; ++k) {
        std::string why;
        // Opened before the capture is read, so an output that cannot be written is reported
        // without waiting for the replay.
        if (!paths[k].empty() && !files[k].open(paths[k], why)) {
            std::fprintf(err, "%s: %s: %s\n", tool, names[k], why.c_str());
            return 2;
        }
    }
    const bool from_stdin = capture_path == "-";
    const std::string shown = from_stdin ? "standard input"
                                         : "'" + toolfiles::quote_token(capture_path, 200) + "'";
    Capture capture;
    CaptureError error;
    const bool parsed = from_stdin ? parse_capture_stream(stdin, "standard input", capture, error)
                                   : parse_capture_file(o.capture, capture, error);
    if (!parsed) {
        if (error.line > 0) {
            std::fprintf(err, "%s: %s: line %d: %s\n", tool, shown.c_str(), error.line,
                         error.reason.c_str());
        } else {
            std::fprintf(err, "%s: %s\n", tool, error.reason.c_str());
        }
        return 2;
    }
    // The sink needs a stream even when no lines are wanted; the printer is then given null_sink,
    // and the replay itself runs the same way.
    simrun::FileSink file_sink(streams.lines != nullptr ? streams.lines : out);
    simrun::NullSink null_sink;
    simrun::ScriptPrinter printer(streams.lines != nullptr
                                      ? static_cast<simrun::LineSink&>(file_sink)
                                      : static_cast<simrun::LineSink&>(null_sink));
    ReplayRun run;
    const ReplayResult result = play_capture(capture, printer, run);
    // The replayed lines are flushed before anything goes to err, so that the messages follow them
    // when both reach the same terminal.
    std::fflush(out);
    if (result.end == End::kError) {
        if (result.line > 0) {
            std::fprintf(err, "%s: %s: line %d: %s\n", tool, shown.c_str(), result.line,
                         result.message.c_str());
        } else {
            std::fprintf(err, "%s: %s\n", tool, result.message.c_str());
        }
        return 2;
    }
    // A capture that was cut or reached its limit is still usable: the message goes to err and the
    // outputs below are written all the same. cut_line is tested too, because an unfinished line
    // may come after a proper end line.
    if (result.end != End::kComplete || capture.cut_line != 0) {
        std::fprintf(err, "%s: %s: %s\n", tool, shown.c_str(), result.message.c_str());
    }
    runreport::Summary summary = replay_summary(run, from_stdin ? "" : capture_path);
    // Added before the summary is printed, written as JSON or judged, so that all three see this
    // check.
    if (o.require_accuracy > 0)
        summary.checks.push_back(runreport::accuracy_check(summary.highest_accuracy,
                                                           o.require_accuracy));
    if (streams.summary != nullptr) print_replay_summary(summary, streams.summary);
    if (o.csv != nullptr) write_replay_csv(run, files[0].file());
    if (o.events != nullptr) write_replay_events(run, files[1].file());
    if (o.plot != nullptr)
        write_replay_svg(run, from_stdin ? "standard input" : o.capture, files[2].file());
    if (o.json != nullptr) {
        toolfiles::Json j;
        j.begin_object(true);
        runreport::json_head(j, summary);
        runreport::json_body(j, summary);
        j.end_object();
        std::fputs(j.text().c_str(), files[3].file());
    }
    // Each is renamed into place only once every one of them was written.
    size_t failed = 0;
    std::string why;
    // On failure, failed is the index of the output concerned, in the same order as names.
    if (!toolfiles::commit_together(files, 4, failed, why)) {
        std::fprintf(err, "%s: %s: %s\n", tool, names[failed], why.c_str());
        return 2;
    }
    if (!o.check) return 0;
    return runreport::report_gate(summary, o.strict, err) ? 0 : 1;
}

void print_replay_summary(const runreport::Summary& s, FILE* out) {
    std::fprintf(out, "compass-sim: replay of %s (%.1f s), %s heading\n",
                 s.input.empty() ? "standard input" : ("'" + s.input + "'").c_str(), s.duration_s,
                 toolalgo::heading_name(s.heading));
    if (s.open_at_s >= 0.0) {
        std::fprintf(out, "  %d posture records; times from the capture's start, the orientation "
                          "sensor found open at %.3f s\n",
                     s.records, s.open_at_s);
    } else {
        std::fprintf(out, "  %d posture records; the orientation sensor was never open\n",
                     s.records);
    }
    std::fputc('\n', out);
    runreport::print_calibration(s, out);
    runreport::print_checks(s, "Checks that need no truth", out);
    runreport::print_obstacle(s, out);
}

// The closing lines come from the global diagnostic counts, so this must run before another replay
// resets them.
void write_replay_events(const ReplayRun& run, FILE* f) {
    for (const std::string& e : run.events) std::fprintf(f, "%s\n", e.c_str());
    // What the collection did over the whole capture, and the main obstacle when nothing was
    // installed, as compass-replay --events ends.
    std::fprintf(f, "%s\n", cal_diag_counts_line(cal_diag_counts(), run.processed).c_str());
    const std::string obstacle = cal_diag_obstacle_line(cal_diag_counts(), cal_diag_last_refused());
    if (!obstacle.empty()) std::fprintf(f, "%s\n", obstacle.c_str());
}

void write_replay_csv(const ReplayRun& run, FILE* f) {
    // The columns of the scenario mode's CSV without its true angles, in the same form: the
    // algorithm's accuracy and the record's status are different values.
    std::fprintf(f, "t_us,azimuth,pitch,roll,mag_x,mag_y,mag_z,accuracy,status\n");
    for (const Record& r : run.records) {
        const PostureRecord& p = r.record;
        // Times count from the capture's start. A stored azimuth of 18000 is written as 90.000 and
        // a field value of 1000 as 36.000. Adding 0.0 turns a negative zero into a plain one, so
        // an exact zero prints as 0.000.
        std::fprintf(f, "%lld,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%d,%d\n",
                     static_cast<long long>(r.t_us - run.start_us), p.azimuth / 200.0 + 0.0,
                     p.pitch / 200.0 + 0.0, p.roll / 200.0 + 0.0, p.mag_x * 0.036 + 0.0,
                     p.mag_y * 0.036 + 0.0, p.mag_z * 0.036 + 0.0, static_cast<int>(r.accuracy),
                     static_cast<int>(p.status));
    }
}

}  // namespace simcapture
