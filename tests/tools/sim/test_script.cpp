// compass-sim's script mode in process: parsing, the output lines, and how a script drives the
// service on the virtual platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service/cal_store.h"
#include "service/driver.h"
#include "service/service_internal.h"
#include "tests/tools/sim/process.h"
#include "tools/sim/script.h"
#include "tools/sim/sim_run.h"

namespace {

using simscript::Kind;

class Lines : public simrun::LineSink {
public:
    std::vector<std::string> lines;
    void line(const char* text, size_t length) override {
        std::string s(text, length);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
};

// Plays a script (which must parse) with a private calibration file; the output lines. Every
// script is played with both forms of the wait, which must give the very same lines.
std::vector<std::string> play(const std::string& text, simrun::ScriptResult* result = nullptr) {
    simscript::Script script;
    simscript::ScriptError error;
    EXPECT_TRUE(simscript::parse_script(text, script, error)) << error.line << ": " << error.reason;
    const WaitForm built = service_wait_form();
    const bool built_quiet = service_quiet_log();
    service_use_quiet_log(false);  // the scripts' expectations hold every line
    std::vector<std::string> out[2];
    const WaitForm forms[2] = {WaitForm::kSteps, WaitForm::kLowPower};
    for (int f = 0; f < 2; ++f) {
        simrun::CalibrationFile cal;
        std::string cal_error;
        EXPECT_TRUE(cal.open(nullptr, cal_error)) << cal_error;
        Lines sink;
        simrun::ScriptPrinter printer(sink);
        service_use_wait_form(forms[f]);
        const simrun::ScriptResult r = simrun::play_script(script, printer, cal.path());
        if (result != nullptr && f == 0) *result = r;
        out[f] = sink.lines;
    }
    service_use_wait_form(built);
    service_use_quiet_log(built_quiet);
    EXPECT_EQ(out[0], out[1]) << "the low-power wait differs from the 100 us steps";
    return out[0];
}

// A posture line with its azimuth (the algorithm's business, not the script's) masked as "A".
std::string masked(const std::string& line) {
    const size_t at = line.find(" posture ");
    if (at == std::string::npos) return line;
    const size_t from = at + 9;
    const size_t to = line.find(' ', from);
    return line.substr(0, from) + "A" + line.substr(to);
}

std::vector<std::string> masked(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(masked(l));
    return out;
}

// The lines of a kind ("log", "posture", "exit").
std::vector<std::string> of_kind(const std::vector<std::string>& lines, const std::string& kind) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        const size_t space = l.find(' ');
        if (space != std::string::npos && l.compare(space + 1, kind.size() + 1, kind + " ") == 0) {
            out.push_back(l);
        }
    }
    return out;
}

TEST(ScriptParse, ErrorsNameTheLineAndTheReason) {
    struct Case {
        const char* text;
        int line;
        const char* reason;
    };
    const std::string long_text(128, 'a');
    const std::string too_long = "mag " + long_text;
    const Case cases[] = {
        {"bogus 1", 1, "unknown command 'bogus'"},
        {"\n  # a comment\nclock soon", 3, "clock: 'soon' is not a time in microseconds"},
        {"clock -5", 1, "clock: '-5' is not a time in microseconds"},
        {"clock 18446744073709551616", 1,
         "clock: '18446744073709551616' is not a time in microseconds"},
        {"run 10", 1, "run: '10' is not a duration such as 500us, 20ms or 2s"},
        {"run 10 minutes", 1, "run: '10 minutes' is not a duration such as 500us, 20ms or 2s"},
        {"run", 1, "expected 'run DURATION'"},
        {"run 5ms\nnodevice gsensor", 2, "nodevice must come before the first run"},
        {"nodevice accel", 1, "nodevice: expected gsensor or msensor, not 'accel'"},
        {"fail NOPE", 1, "unknown driver command 'NOPE'"},
        {"fail ECOMPASS_IOC_GET_DELAY 0", 1,
         "fail: count '0' is not a positive integer or always"},
        {"succeed", 1, "expected 'succeed CMD'"},
        {"register 256 1", 1, "register: address '256' is not 0..255"},
        {"register 60", 1, "expected 'register ADDR VALUE'"},
        {"layout 2147483648", 1, "layout: '2147483648' is not a 32-bit integer"},
        {"delay", 1, "expected 'delay N'"},
        {"open 1 2", 1, "expected 'open N'"},
        {too_long.c_str(), 1, "text longer than 127 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        simscript::Script script;
        simscript::ScriptError error;
        EXPECT_FALSE(simscript::parse_script(c.text, script, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.reason, c.reason);
    }
}

TEST(ScriptParse, AcceptedForms) {
    simscript::Script script;
    simscript::ScriptError error;
    ASSERT_TRUE(simscript::parse_script(
        "  # comment\r\n"
        "register 0x3C 0x9f\r\n"
        "layout -1\n"
        "delay -2147483648\n"
        "mag  ffffff38 c8 0 \n"
        "chipinfo\n"
        "fail MSENSOR_IOCTL_SET_POSTURE always\n"
        "fail MSENSOR_REGISTER_READ 3\n"
        "run 20 ms\n"
        "run 7s\n"
        "run 0us\n",
        script, error))
        << error.reason;
    const std::vector<simscript::Command>& c = script.commands;
    ASSERT_EQ(c.size(), 10u);
    EXPECT_EQ(c[0].kind, Kind::kRegister);
    EXPECT_EQ(c[0].address, 60);
    EXPECT_EQ(c[0].value, 0x9F);
    EXPECT_EQ(c[0].line, 2);
    EXPECT_EQ(c[1].value, -1);
    EXPECT_EQ(c[2].value, INT32_MIN);
    EXPECT_EQ(c[3].text, "ffffff38 c8 0 ");  // the rest of the line, after one gap
    EXPECT_EQ(c[4].kind, Kind::kChipInfo);
    EXPECT_EQ(c[4].text, "");
    EXPECT_EQ(c[5].code, MSENSOR_IOCTL_SET_POSTURE);
    EXPECT_EQ(c[5].count, vplat::kFailAlways);
    EXPECT_EQ(c[6].count, 3);
    EXPECT_EQ(c[7].us, 20000u);
    EXPECT_EQ(c[8].us, 7000000u);
    EXPECT_EQ(c[9].us, 0u);
}

TEST(ScriptOutput, LinesAreExact) {
    char buf[simscript::kLineSize];
    simscript::format_log(buf, sizeof buf, 1000000000, 4, "[tq5046w] service start!!!");
    EXPECT_STREQ(buf, "1000000000 log I [tq5046w] service start!!!\n");
    simscript::format_log(buf, sizeof buf, 7, 6, "[tq5046w] Cannot open gsensor!!!\n");
    EXPECT_STREQ(buf, "7 log E [tq5046w] Cannot open gsensor!!!\\n\n");
    simscript::format_log(buf, sizeof buf, 18446744073709551615ull, 5, "a\nb\n");
    EXPECT_STREQ(buf, "18446744073709551615 log 5 a\\nb\\n\n");
    const PostureRecord r = {71999, -36000, 18000, -1, 1250, INT32_MIN, 0, 1, -2, 3};
    simscript::format_posture(buf, sizeof buf, 1000020000, r);
    EXPECT_STREQ(buf, "1000020000 posture 71999 -36000 18000 -1 1250 -2147483648 0 1 -2 3\n");
    simscript::format_exit(buf, sizeof buf, 1000000000, -1);
    EXPECT_STREQ(buf, "1000000000 exit -1\n");
    // A line that does not fit is cut but stays one line.
    char small[16];
    const size_t n = simscript::format_log(small, sizeof small, 1, 4, "a long message\n");
    EXPECT_LT(n, sizeof small);
    EXPECT_EQ(std::strlen(small), n);
    EXPECT_EQ(small[n - 1], '\n');
}

TEST(ScriptPlay, StartUpAtTheFirstRunWithTheDefaults) {
    const std::vector<std::string> lines = play("clock 5000000\nrun 0us\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"5000000 log I [tq5046w] service start!!!",
                                               "5000000 log I [tq5046w] layout = 6\\n"}));
    // The default drivers over the first status block: SIMCHIP, layout 6, delay 10 ms (odr 100).
    const std::vector<std::string> run = play("acc 0 0 3e8\nrun 1020ms\n");
    const std::vector<std::string> logs = of_kind(run, "log");
    ASSERT_EQ(logs.size(), 11u);
    EXPECT_EQ(logs[4], "1001010000 log I [tq5046w] version-date: SIMCHIP\\n");
    EXPECT_EQ(logs[5], "1001010000 log I [tq5046w] zrn odr: 100, layout: 6\\n");
    EXPECT_EQ(of_kind(run, "posture").size(), 102u);
    EXPECT_EQ(masked(of_kind(run, "posture").front()), "1000000000 posture A 0 0 0 0 0 0 0 1 1");
}

TEST(ScriptPlay, StartUpFailureEndsTheRunWithExit) {
    simrun::ScriptResult result;
    const std::vector<std::string> lines = play("nodevice msensor\nrun 1s\nrun 1s\n", &result);
    EXPECT_EQ(lines, (std::vector<std::string>{"1000000000 log I [tq5046w] service start!!!",
                                               "1000000000 log E [tq5046w] Cannot open msensor!!!\\n",
                                               "1000000000 exit -1"}));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, -1);
}

TEST(ScriptPlay, FailuresCountDownOrHoldUntilSucceed) {
    const std::vector<std::string> lines = play(
        "delay 100\n"
        "run 100ms\n"  // the first cycle reads the delay: one per 100 ms from here
        "fail ECOMPASS_IOC_GET_OPEN_STATUS 2\n"
        "run 400ms\n"  // two cycles fail, two write records
        "fail MSENSOR_IOCTL_SET_POSTURE always\n"
        "run 300ms\n"
        "succeed MSENSOR_IOCTL_SET_POSTURE\n"
        "open 0\n"
        "run 100ms\n");
    const std::string e = " log E [tq5046w] ioctl fail: ";
    EXPECT_EQ(masked(std::vector<std::string>(lines.begin() + 2, lines.end())),
              (std::vector<std::string>{
                  "1000000000 posture A 0 0 0 0 0 0 0 0 1",
                  "1000100000" + e + "ECOMPASS_IOC_GET_OPEN_STATUS!!!\\n",
                  "1000200000" + e + "ECOMPASS_IOC_GET_OPEN_STATUS!!!\\n",
                  "1000300000 posture A 0 0 0 0 0 0 0 0 1",
                  "1000400000 posture A 0 0 0 0 0 0 0 0 1",
                  "1000500000" + e + "MSENSOR_IOCTL_SET_POSTURE!!!\\n",
                  "1000600000" + e + "MSENSOR_IOCTL_SET_POSTURE!!!\\n",
                  "1000700000" + e + "MSENSOR_IOCTL_SET_POSTURE!!!\\n",
                  "1000800000 log I [tq5046w] Orientation sensor is not opened!!!\\n",
              }));
}

TEST(ScriptPlay, ACommandTakesEffectAtTheTimeItIsRead) {
    // The clock jumps between runs; the service sees it at its next look at the clock.
    const std::vector<std::string> lines = play(
        "delay 100\nrun 150ms\nclock 2000000000\nacc 0 0 7d0\nrun 1us\n");
    const std::vector<std::string> records = of_kind(lines, "posture");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].substr(0, 11), "1000000000 ");
    EXPECT_EQ(records[1].substr(0, 11), "1000100000 ");
    EXPECT_EQ(masked(records[2]), "2000000000 posture A 0 0 0 0 0 0 0 2 1");  // 2000 counts: 2 g
}

TEST(ScriptPlay, ADelayOfZeroCyclesEveryMillisecond) {
    simrun::ScriptResult result;
    const std::vector<std::string> lines = play("delay 0\nrun 1ms\nrun 1s\n", &result);
    EXPECT_FALSE(result.standstill);
    // The first cycle reads the delay at once; then one cycle per millisecond, never back to
    // back (the virtual clock would stand still).
    const std::vector<std::string> records = of_kind(lines, "posture");
    ASSERT_EQ(records.size(), 1001u);
    EXPECT_EQ(records[1].substr(0, 11), "1000001000 ");
    EXPECT_EQ(records.back().substr(0, 11), "1001000000 ");
}

// A negative delay is ignored like a failed delay query: the period and the rate in force stay,
// together. Taking the period alone (held at 1 ms) beside the old rate once sampled at 1 kHz
// with the gains of 10 Hz and logged a status block every 12 ms: 45,002 lines in a minute.
TEST(ScriptPlay, ANegativeDelayKeepsTheDelayAndRateInForce) {
    const struct {
        const char* script;
        uint64_t period_us;   // of every record after the first
        size_t records;
        const char* odr_line;  // line 4 of every status block
        size_t log_lines;      // start-up's two, then nine per block
    } cases[] = {
        // From start-up: its 10 ms and 10 Hz, a block every 12 records.
        {"delay -1\nrun 60s\n", 10000, 6000, "[tq5046w] zrn odr: 10, layout: 6\\n", 2 + 9 * 500},
        // After a delay of 20 ms: 50 Hz, a block every 52 records.
        {"delay 20\nrun 1s\ndelay -1\nrun 60s\n", 20000, 3050,
         "[tq5046w] zrn odr: 50, layout: 6\\n", 2 + 9 * 58},
        {"delay 20\nrun 1s\ndelay -2147483648\nrun 60s\n", 20000, 3050,
         "[tq5046w] zrn odr: 50, layout: 6\\n", 2 + 9 * 58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::vector<std::string> lines = play(c.script);
        const std::vector<std::string> records = of_kind(lines, "posture");
        ASSERT_EQ(records.size(), c.records);
        for (size_t i = 1; i < records.size(); ++i) {
            ASSERT_EQ(std::stoull(records[i]) - std::stoull(records[i - 1]), c.period_us) << i;
        }
        const std::vector<std::string> logs = of_kind(lines, "log");
        EXPECT_EQ(logs.size(), c.log_lines);
        for (const std::string& l : logs) {
            if (l.find("zrn odr:") != std::string::npos) {
                EXPECT_EQ(l.substr(l.find("[tq5046w]")), c.odr_line);
            }
        }
    }
}

TEST(ScriptMode, CalibrationFileIsLoadedFromTheGivenPathOrAPrivateOne) {
    simtest::TempDir dir;
    const std::string script = dir.file("script.txt");
    ASSERT_TRUE(simtest::write_file(script, "delay 100\nacc 0 0 3e8\nrun 1150ms\n"));
    const std::string cal = dir.file("zrn_cali");
    cal_save_to(cal.c_str(), kIdentity3, Vector3{1.5f, -2.5f, 10.0f});

    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ASSERT_EQ(simrun::run_script_mode(script.c_str(), cal.c_str(), out, err), 0);
    std::fseek(out, 0, SEEK_SET);
    char line[512];
    std::string hdi;
    while (std::fgets(line, sizeof line, out) != nullptr) {
        const std::string l = line;
        if (l.find("hdi_array") != std::string::npos) hdi = l;
    }
    EXPECT_EQ(hdi, "1001100000 log I [tq5046w] hdi_array: 1.500000 -2.500000 10.000000\\n\n");
    std::fclose(out);
    std::fclose(err);

    // Without --calibration: a private file in TMPDIR, gone afterwards.
    const std::string tmp = dir.folder("tmp");
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    out = std::tmpfile();
    err = std::tmpfile();
    EXPECT_EQ(simrun::run_script_mode(script.c_str(), nullptr, out, err), 0);
    if (old_tmpdir != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    std::fclose(out);
    std::fclose(err);
    EXPECT_TRUE(simtest::list_dir(tmp).empty());
}

}  // namespace
