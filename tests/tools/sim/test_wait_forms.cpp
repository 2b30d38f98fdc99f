// The two forms of the Wait state and the two log settings, in one build.
//
// The low-power wait must end every wait at the clock value at which the 100 us steps end, so
// on the virtual platform (a sleep advances the clock by exactly its length) both forms give
// byte-identical output for every scripted run, every scenario of the simulator and every run
// of injected failures (test_script.cpp plays each of its scripts in both forms, and
// tests/robust/test_fault_injection.cpp its failure runs). The quiet log changes log lines only:
// the records and every driver command stay the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/driver.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "tests/tools/sim/process.h"
#include "tools/sim/model/device_model.h"
#include "tools/sim/model/scenario_run.h"
#include "tools/sim/model/sim_report.h"
#include "tools/sim/script.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"
#include "tests/support/fresh_machine.h"

namespace {

// Restores the build's choices when a test is done.
class Forms {
public:
    Forms() : wait_(service_wait_form()), quiet_(service_quiet_log()) {}
    ~Forms() {
        service_use_wait_form(wait_);
        service_use_quiet_log(quiet_);
    }
    static void use(WaitForm wait, bool quiet) {
        service_use_wait_form(wait);
        service_use_quiet_log(quiet);
    }

private:
    WaitForm wait_;
    bool quiet_;
};

// ---------------------------------------------------------------------------------------------
// The arithmetic of the wait.

// The first passing elapsed time for every delay a driver may ask for: its float is not below
// the threshold, and the float of the value below it is. Past 2^24 us the float conversion
// rounds, and the first passing value lies up to half a float step below the threshold: that is
// the margin the long sleep keeps below the threshold, and it stays under the 100 us grid step
// up to the 60 s bound (2 us there).
TEST(WaitArithmetic, FirstPassingElapsedTimeForEveryDelay) {
    uint32_t widest = 0;
    for (int32_t delay = 1; delay <= 60000; ++delay) {
        const float threshold = wait_threshold_us(static_cast<float>(delay));
        ASSERT_EQ(threshold, static_cast<float>(delay) * 1000.0f);
        const uint32_t e = wait_first_passing_us(threshold);
        ASSERT_FALSE(static_cast<float>(e) < threshold) << delay;
        ASSERT_TRUE(static_cast<float>(e - 1u) < threshold) << delay;
        const uint32_t margin = static_cast<uint32_t>(delay) * 1000u - e;
        if (margin > widest) widest = margin;
        if (delay * 1000 < (1 << 24)) {
            ASSERT_EQ(margin, 0u) << delay;
        }
    }
    EXPECT_EQ(widest, 2u);
    // The same holds for thresholds far beyond the bound, where half a float step reaches 64 us.
    for (const float threshold : {1e8f, 1e9f, 2e9f, 2147483520.0f}) {
        const uint32_t e = wait_first_passing_us(threshold);
        EXPECT_FALSE(static_cast<float>(e) < threshold) << threshold;
        EXPECT_TRUE(static_cast<float>(e - 1u) < threshold) << threshold;
    }
    EXPECT_EQ(wait_first_passing_us(2e9f), 2000000000u - 64u);
}

TEST(WaitArithmetic, ThresholdKeepsThePeriodWithinOneMillisecondAndOneMinute) {
    const struct {
        float delay_ms;
        float threshold_us;
    } cases[] = {
        {-2147483648.0f, 1000.0f}, {-1.0f, 1000.0f}, {0.0f, 1000.0f},      {1.0f, 1000.0f},
        {10.0f, 10000.0f},         {60000.0f, 6e7f}, {60001.0f, 6e7f},     {4294967.0f, 6e7f},
        {2147483647.0f, 6e7f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wait_threshold_us(c.delay_ms), c.threshold_us) << c.delay_ms;
    }
}

// ---------------------------------------------------------------------------------------------
// Both forms on the virtual platform, wait by wait.

struct Waits {
    std::vector<uint64_t> starts;  // the virtual time of each cycle's first command
    std::vector<uint64_t> sleeps;  // sleeps between one cycle start and the next
};

class CycleStarts : public vplat::Observer {
public:
    Waits* waits = nullptr;
    uint64_t sleeps_at_start = 0;
    void on_command(uint64_t t, vplat::Node, uint32_t code, int) override {
        if (code != ECOMPASS_IOC_GET_OPEN_STATUS) return;
        waits->starts.push_back(t);
        waits->sleeps.push_back(vplat::stats().sleeps - sleeps_at_start);
        sleeps_at_start = vplat::stats().sleeps;
    }
};

// After a first cycle, the clock is moved by offset (so that the looks at the clock fall on a
// grid of that phase, as when a cycle takes time) and the next cycles are timed.
Waits run_waits(WaitForm form, int32_t delay, uint64_t start_us, uint64_t offset, int cycles) {
    Forms::use(form, false);
    simrun::CalibrationFile cal;
    std::string error;
    EXPECT_TRUE(cal.open(nullptr, error)) << error;
    fresh::machine(start_us);
    Waits w;
    CycleStarts observer;
    observer.waits = &w;
    vplat::attach(nullptr, &observer);
    vplat::builtin_drivers().delay_answer = delay;
    EXPECT_EQ(service_start(cal.path()), 0);
    while (w.starts.empty()) service_step();
    while (w.starts.size() < 2) service_step();  // the first cycle that waited the delay
    vplat::set_clock(vplat::now_us() + offset);
    while (static_cast<int>(w.starts.size()) < cycles + 2) service_step();
    vplat::attach(nullptr, nullptr);
    return w;
}

TEST(WaitForms, EveryWaitEndsAtTheSameClockValueInTwoSleepsAtMost) {
    Forms restore;
    const int32_t delays[] = {0, -1, 1, 2, 10, 20, 66, 200, 201, 250, 16777, 16778, 20000, 33555,
                              40000, 59999, 60000, 60001, 4294967, 20000000};
    // Around the 32-bit wrap (4294967296 us) and far from it.
    const uint64_t starts[] = {vplat::kDefaultStartUs, (1ull << 32) - 30000};
    for (const int32_t delay : delays) {
        for (const uint64_t start : starts) {
            for (const uint64_t offset : {0u, 1u, 2u, 50u, 97u, 98u, 99u, 2500u}) {
                SCOPED_TRACE(::testing::Message() << "delay " << delay << " start " << start
                                                  << " offset " << offset);
                const int cycles = delay > 1000 ? 2 : 5;
                const Waits steps = run_waits(WaitForm::kSteps, delay, start, offset, cycles);
                const Waits low = run_waits(WaitForm::kLowPower, delay, start, offset, cycles);
                ASSERT_EQ(low.starts, steps.starts);
                // The waits after the one the clock moved in: one long sleep and one step (or
                // one step alone when the period is under two steps).
                for (size_t i = 3; i < low.sleeps.size(); ++i) {
                    EXPECT_LE(low.sleeps[i], 2u);
                    EXPECT_GE(steps.sleeps[i], low.sleeps[i]);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Scripted runs: the fuzz target's seed scripts and the edges of the wait.

class Transcript : public simrun::LineSink {
public:
    std::string all;       // every line
    std::string no_logs;   // every line but the log lines
    void line(const char* text, size_t length) override {
        const std::string l(text, length);
        all += l;
        if (l.find(" log ") == std::string::npos) no_logs += l;
    }
};

// The script printer, and every driver command with its result as a line of its own.
class CommandPrinter : public simrun::ScriptPrinter {
public:
    explicit CommandPrinter(Transcript& sink) : ScriptPrinter(sink), sink_(sink) {}
    void on_command(uint64_t t, vplat::Node, uint32_t code, int result) override {
        char line[80];
        const int n = std::snprintf(line, sizeof line, "%llu command %08x %d\n",
                                    static_cast<unsigned long long>(t), code, result);
        sink_.line(line, static_cast<size_t>(n));
    }

private:
    Transcript& sink_;
};

Transcript play(const simscript::Script& script, WaitForm form, bool quiet) {
    Forms::use(form, quiet);
    simrun::CalibrationFile cal;
    std::string error;
    EXPECT_TRUE(cal.open(nullptr, error)) << error;
    Transcript t;
    CommandPrinter printer(t);
    simrun::play_script(script, printer, cal.path());
    return t;
}

// The first line at which two transcripts differ, from each.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const size_t nl = i == 0 ? std::string::npos : a.rfind('\n', i - 1);
    const size_t from = nl == std::string::npos ? 0 : nl + 1;
    auto line = [&](const std::string& s) {
        const size_t end = s.find('\n', from);
        return from >= s.size() ? std::string("(end)") : s.substr(from, end - from);
    };
    return "  " + line(a) + "\n  " + line(b);
}

// Plays a script in both wait forms and with both log settings.
void compare_forms(const std::string& name, const std::string& text) {
    SCOPED_TRACE(name);
    simscript::Script script;
    simscript::ScriptError error;
    ASSERT_TRUE(simscript::parse_script(text, script, error)) << error.line << ": " << error.reason;
    const Transcript steps = play(script, WaitForm::kSteps, false);
    const Transcript low = play(script, WaitForm::kLowPower, false);
    EXPECT_FALSE(steps.all.empty());
    EXPECT_TRUE(steps.all == low.all) << "the low-power wait differs from the 100 us steps:\n"
                                      << first_difference(steps.all, low.all);
    const Transcript quiet = play(script, WaitForm::kSteps, true);
    const Transcript quiet_low = play(script, WaitForm::kLowPower, true);
    EXPECT_TRUE(steps.no_logs == quiet.no_logs) << "the quiet log changed a record or a command";
    EXPECT_TRUE(quiet.all == quiet_low.all);
}

const char kDaemonScript[] =
    "layout 9\nchipinfo ZX9 rev3\nregister 0 96\nregister 60 0x9f\nregister 61 0x80\n"
    "register 62 0x7f\nmag ffffff38 c8 12c\nacc ff9c 64 3e8\ndelay 100\nrun 1300ms\n"
    "fail ECOMPASS_IOC_GET_DELAY\nrun 100ms\nfail MSENSOR_IOCTL_READ_SENSORDATA\nrun 100ms\n"
    "fail GSENSOR_IOCTL_READ_SENSORDATA\nrun 100ms\nfail MSENSOR_IOCTL_SET_POSTURE\nrun 100ms\n"
    "fail ECOMPASS_IOC_GET_OPEN_STATUS\nrun 100ms\nopen 0\nrun 200ms\nopen 1\ndelay 20\n"
    "mag 1f4 fffffe0c 64\nrun 200ms\nclock 4294940000\nrun 60ms\n";

TEST(WaitForms, ScriptedRunsGiveIdenticalOutput) {
    Forms restore;
    const struct {
        const char* name;
        const char* text;
    } scripts[] = {
        {"the daemon's end-to-end script", kDaemonScript},
        {"the benchmark's delays",
         "mag 100 200 300\nacc 0 0 3e8\ndelay 10\nrun 1s\ndelay 20\nrun 1s\ndelay 66\nrun 1s\n"
         "delay 200\nrun 2s\nopen 0\nrun 1s\n"},
        {"rates and pauses",
         "delay 250\nrun 1s\ndelay 201\nrun 1s\ndelay 3\nrun 100ms\ndelay 7\nrun 100ms\n"},
        {"delays of 0 and below, open and closed",
         "delay 0\nrun 50ms\nopen 0\nrun 50ms\ndelay -1\nopen 1\nrun 30ms\nopen 0\nrun 30ms\n"
         "delay -2147483648\nopen 1\nrun 10ms\n"},
        {"an absurd delay", "delay 20\nrun 2s\ndelay 20000000\nrun 20ms\ndelay 20\nrun 61s\n"},
        {"long delays, the clock moved mid-wait",
         "delay 40000\nrun 1ms\nclock 1000000098\nrun 41s\ndelay 20000\nrun 1ms\n"
         "clock 1041000001\nrun 21s\ndelay 60000\nrun 61s\ndelay 59999\nrun 120s\n"},
        {"the 32-bit wrap",
         "clock 4294900000\ndelay 66\nrun 300ms\nclock 8589900000\ndelay 250\nrun 1s\n"},
        {"commands failing for minutes while the sensor closes and opens",
         "delay 66\nfail MSENSOR_IOCTL_READ_SENSORDATA always\nrun 130s\n"
         "succeed MSENSOR_IOCTL_READ_SENSORDATA\nrun 1s\nopen 0\nrun 125s\nopen 1\nrun 1s\n"
         "fail ECOMPASS_IOC_GET_OPEN_STATUS always\nrun 70s\nsucceed ECOMPASS_IOC_GET_OPEN_STATUS\n"
         "run 1s\n"},
        {"the end of the 64-bit clock", "clock 18446744073709351615\nrun 1s\nrun 5ms\n"},
    };
    for (const auto& s : scripts) compare_forms(s.name, s.text);

    // The fuzz target's seed scripts: a byte of buffer size, then the script.
    const char* source = std::getenv("COMPASS_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string dir = std::string(source) + "/fuzz/corpus/fuzz_sim_script";
    int played = 0;
    for (const std::string& file : simtest::list_dir(dir)) {
        const std::string bytes = simtest::read_file(dir + "/" + file);
        if (bytes.empty()) continue;
        simscript::Script script;
        simscript::ScriptError error;
        if (!simscript::parse_script(bytes.substr(1), script, error)) continue;  // a bad script
        compare_forms(file, bytes.substr(1));
        ++played;
    }
    EXPECT_GE(played, 4);
}

// ---------------------------------------------------------------------------------------------
// The simulator's scenarios: the CSV of every record, byte for byte.

std::string scenario_csv(const std::string& scenario, int32_t delay_ms, WaitForm form) {
    Forms::use(form, false);
    simmodel::ModelParams p;
    p.scenario = scenario;
    p.delay_ms = delay_ms;
    simmodel::DeviceModel model(p);
    simmodel::SimRun run;
    EXPECT_TRUE(simmodel::simulate(model, simmodel::RunOptions{}, run)) << run.error;
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return "";
    simmodel::write_csv(run, f);
    const std::string csv = testfiles::read_stream(f);
    std::fclose(f);
    return csv;
}

TEST(WaitForms, ScenariosGiveIdenticalRecords) {
    Forms restore;
    for (const simmodel::ScenarioInfo& s : simmodel::scenario_list()) {
        for (const int32_t delay : {20, 66}) {
            SCOPED_TRACE(::testing::Message() << s.name << " at " << delay << " ms");
            const std::string steps = scenario_csv(s.name, delay, WaitForm::kSteps);
            const std::string low = scenario_csv(s.name, delay, WaitForm::kLowPower);
            EXPECT_GT(steps.size(), 1000u);
            EXPECT_TRUE(steps == low);
        }
    }
}

}  // namespace
