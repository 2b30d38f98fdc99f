// fuzz/fuzz_sim_script.cpp - compass-sim's driver scripts: any text parsed, and any script that
// parses played on the virtual machine with the real service, injected failures included.
//
// Input: a byte of output-buffer size for the line formatters, then the script text.
// Checks:
//   - a refused script names a line of the text and gives a one-line reason;
//   - an accepted one holds its commands in line order, texts of at most 127 characters;
//   - played (when its runs add up to at most 2 s of virtual time), every output line is one
//     line ending in '\n', at a time that never goes back (unless the script sets the clock
//     back), and is a posture record of ten
//     integers, an exit line, or a log line whose text is one the service writes: an error
//     line is exactly one of the service's failure texts, an info line one of its start-up,
//     closed-sensor or status-block texts;
//   - played with the 100 us steps of the wait and with the low-power wait, the output is the
//     same, byte for byte; played with the quiet log, every line but the log lines is the same
//     (and its log lines are the service's texts, the quiet log's included);
//   - the line formatters, given a buffer of any size, write within it and end in a newline
//     whenever there is room for one.
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "service/driver.h"
#include "service/service_internal.h"
#include "tools/sim/script.h"
#include "tools/sim/sim_run.h"

namespace {

constexpr uint64_t kPlayLimitUs = 2000000;  // virtual time played per input at most

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Texts are compared after the message's newlines became the two characters \n.
bool is_service_error(const std::string& m) {
    static const char* const kFixed[] = {
        "[tq5046w] Cannot open gsensor!!!\\n",
        "[tq5046w] Cannot open msensor!!!\\n",
        "[tq5046w] Cannot get msensor layout!!!\\n",
    };
    for (const char* f : kFixed) {
        if (m == f) return true;
    }
    static const char* const kCommands[] = {
        "MSENSOR_IOCTL_READ_CHIPINFO",   "ECOMPASS_IOC_GET_OPEN_STATUS",
        "ECOMPASS_IOC_GET_DELAY",        "MSENSOR_IOCTL_READ_SENSORDATA",
        "GSENSOR_IOCTL_READ_SENSORDATA", "MSENSOR_IOCTL_SET_POSTURE",
    };
    for (const char* c : kCommands) {
        const std::string line = std::string("[tq5046w] ioctl fail: ") + c + "!!!";
        if (m == line + "\\n") return true;
        // The quiet log's repeat and end of a run of failures.
        const std::string count = line + " (failures since the last line: ";
        if (starts_with(m, count.c_str())) {
            const std::string rest = m.substr(count.size());
            const size_t digits = rest.find_first_not_of("0123456789");
            if (digits == 0 || digits == std::string::npos) return false;
            return rest.substr(digits) == ")\\n" || rest.substr(digits) == ", then succeeded)\\n";
        }
    }
    return false;
}

bool is_signed_int(const std::string& s) {
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

bool is_service_info(const std::string& m) {
    if (m == "[tq5046w] service start!!!" ||
        m == "[tq5046w] Orientation sensor is not opened!!!\\n") {
        return true;
    }
    const char* const kQuietClosed =
        "[tq5046w] Orientation sensor is not opened!!! (periods since the last line: ";
    if (starts_with(m, kQuietClosed)) {
        const std::string rest = m.substr(std::strlen(kQuietClosed));
        const size_t digits = rest.find_first_not_of("0123456789");
        return digits != 0 && digits != std::string::npos && rest.substr(digits) == ")\\n";
    }
    const std::string tail = "\\n";
    if (m.size() < tail.size() || m.compare(m.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    static const char* const kPrefixes[] = {
        "[tq5046w] layout = ",          "[tq5046w] zrn algo: ECB10004-20170504",
        "[tq5046w] zrn lib : ZRNSTD04-20170504", "[tq5046w] version-date: ",
        "[tq5046w] zrn odr: ",          "[tq5046w] zrn accuracy: ",
        "[tq5046w] hdi_array: ",        "[tq5046w] sfi_array [x]: ",
        "[tq5046w] sfi_array [y]: ",    "[tq5046w] sfi_array [z]: ",
    };
    for (const char* p : kPrefixes) {
        if (starts_with(m, p)) return true;
    }
    return false;
}

class CheckingSink : public simrun::LineSink {
public:
    void line(const char* text, size_t length) override {
        const std::string s(text, length);
        FUZZ_CHECK(length > 0 && s.back() == '\n' && s.find('\n') == length - 1,
                   "not one line: '%s'", s.c_str());
        const std::string body = s.substr(0, length - 1);
        size_t p = 0;
        while (p < body.size() && std::isdigit(static_cast<unsigned char>(body[p]))) ++p;
        FUZZ_CHECK(p > 0 && p < body.size() && body[p] == ' ', "no time: '%s'", s.c_str());
        const uint64_t t = std::strtoull(body.substr(0, p).c_str(), nullptr, 10);
        FUZZ_CHECK(!monotonic || t >= last_time_, "time went back: %" PRIu64 " after %" PRIu64, t,
                   last_time_);
        last_time_ = t;
        const std::string rest = body.substr(p + 1);
        if (starts_with(rest, "log E ")) {
            FUZZ_CHECK(is_service_error(rest.substr(6)), "unknown error line '%s'", s.c_str());
        } else if (starts_with(rest, "log I ")) {
            FUZZ_CHECK(is_service_info(rest.substr(6)), "unknown info line '%s'", s.c_str());
        } else if (starts_with(rest, "posture ")) {
            int fields = 0;
            size_t q = 8;
            while (q <= rest.size()) {
                size_t e = rest.find(' ', q);
                if (e == std::string::npos) e = rest.size();
                FUZZ_CHECK(is_signed_int(rest.substr(q, e - q)), "posture field in '%s'", s.c_str());
                ++fields;
                q = e + 1;
            }
            FUZZ_CHECK(fields == 10, "posture of %d fields: '%s'", fields, s.c_str());
        } else {
            FUZZ_CHECK(starts_with(rest, "exit ") && is_signed_int(rest.substr(5)),
                       "unknown line '%s'", s.c_str());
        }
        ++lines_;
        all += s;
        if (!starts_with(rest, "log ")) no_logs += s;
    }

    std::string all;      // every line so far
    std::string no_logs;  // every line but the log lines

    long lines() const { return lines_; }
    bool monotonic = true;  // false when the script sets the clock once the service runs

private:
    uint64_t last_time_ = 0;
    long lines_ = 0;
};

// The formatters into a heap block of exactly `size` bytes.
void check_formatters(size_t size, const std::string& message) {
    char* out = size > 0 ? new char[size] : nullptr;
    const PostureRecord r{INT32_MIN, -1, 0, 1, INT32_MAX, 2, 3, 4, 5, 6};
    const size_t lengths[3] = {
        simscript::format_log(out, size, UINT64_MAX, 6, message.c_str()),
        simscript::format_posture(out, size, 12345, r),
        simscript::format_exit(out, size, 0, -1),
    };
    for (size_t len : lengths) {
        FUZZ_CHECK(size == 0 ? len == 0 : len < size, "length %zu in %zu bytes", len, size);
    }
    if (size >= 2) FUZZ_CHECK(out[lengths[2]] == '\0' && out[lengths[2] - 1] == '\n', "exit line");
    delete[] out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    check_formatters(data[0] % 80, text.substr(0, text.find('\0')).substr(0, 200));

    simscript::Script script;
    simscript::ScriptError error;
    const bool ok = simscript::parse_script(text, script, error);
    size_t lines = 0;
    for (size_t p = 0; p < text.size(); p = text.find('\n', p) == std::string::npos
                                              ? text.size()
                                              : text.find('\n', p) + 1) {
        ++lines;
    }
    if (!ok) {
        FUZZ_CHECK(error.line >= 1 && static_cast<size_t>(error.line) <= lines,
                   "error at line %d of %zu", error.line, lines);
        FUZZ_CHECK(!error.reason.empty(), "no reason given");
        return 0;
    }

    uint64_t total = 0;
    int last_line = 0;
    bool running = false;
    bool clock_set_while_running = false;
    for (const simscript::Command& c : script.commands) {
        FUZZ_CHECK(c.line > last_line && static_cast<size_t>(c.line) <= lines, "command at line %d",
                   c.line);
        last_line = c.line;
        FUZZ_CHECK(c.text.size() <= 127, "text of %zu characters", c.text.size());
        if (c.kind == simscript::Kind::kRun) {
            total = c.us > kPlayLimitUs ? kPlayLimitUs + 1 : total + c.us;
            running = true;
        }
        if (c.kind == simscript::Kind::kClock && running) clock_set_while_running = true;
    }
    if (total > kPlayLimitUs) return 0;

    static const std::string cal = fuzz::scratch_path("zrn_cali");
    const WaitForm built_wait = service_wait_form();
    const bool built_quiet = service_quiet_log();
    // The 100 us steps, the low-power wait, and the steps with the quiet log.
    const WaitForm forms[3] = {WaitForm::kSteps, WaitForm::kLowPower, WaitForm::kSteps};
    std::string outputs[3];
    std::string without_logs[3];
    for (int f = 0; f < 3; ++f) {
        ::unlink(cal.c_str());
        service_use_wait_form(forms[f]);
        service_use_quiet_log(f == 2);
        CheckingSink sink;
        sink.monotonic = !clock_set_while_running;
        simrun::ScriptPrinter printer(sink);
        simrun::play_script(script, printer, cal.c_str());
        outputs[f].swap(sink.all);
        without_logs[f].swap(sink.no_logs);
    }
    service_use_wait_form(built_wait);
    service_use_quiet_log(built_quiet);
    FUZZ_CHECK(outputs[0] == outputs[1], "the low-power wait changed the output (%zu, %zu bytes)",
               outputs[0].size(), outputs[1].size());
    FUZZ_CHECK(without_logs[0] == without_logs[2], "the quiet log changed a record");
    return 0;
}
