// tests/service/loop_fixture.h - the real service loop on the virtual platform, watched event by
// event.
//
// Each test starts a fresh machine and a fresh service (zeroed algorithm records), sets the
// drivers' answers, starts the service and runs it for some virtual time. What the service did
// is then in events (log lines and accepted records, in order), commands (every driver command
// with its result) and rate_calls (every rate the service handed to the algorithm, seen through
// the loop's rate observer).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/algo_records.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"
#include "tests/support/fresh_machine.h"

namespace looptest {

struct Event {
    enum Type { kLog, kPosture } type = kLog;
    uint64_t t = 0;
    int priority = 0;
    std::string message;  // kLog
    PostureRecord record = {};  // kPosture
};

struct CommandCall {
    uint64_t t = 0;
    vplat::Node node = vplat::Node::kNone;
    uint32_t code = 0;
    int result = 0;
};

struct OpenCall {
    uint64_t t = 0;
    vplat::Node node = vplat::Node::kNone;
    int flags = 0;
    int result = 0;
};

struct RateCall {
    uint64_t t = 0;
    int16_t rate = 0;
};

// C++ allocations of the whole test program so far (alloc_count.cpp).
uint64_t allocation_count();

// Filled by record_rate_call, the rate observer the fixture sets (rate_calls.cpp).
std::vector<RateCall>& rate_calls();
void record_rate_call(int16_t rate);

class Recorder : public vplat::Observer {
public:
    std::vector<Event> events;
    std::vector<CommandCall> commands;
    std::vector<OpenCall> opens;

    void on_log(uint64_t t, int priority, const char* message) override {
        Event e;
        e.type = Event::kLog;
        e.t = t;
        e.priority = priority;
        e.message = message;
        events.push_back(e);
    }
    void on_posture(uint64_t t, const PostureRecord& record) override {
        Event e;
        e.type = Event::kPosture;
        e.t = t;
        e.record = record;
        events.push_back(e);
    }
    void on_open(uint64_t t, vplat::Node node, int flags, int result) override {
        opens.push_back(OpenCall{t, node, flags, result});
    }
    void on_command(uint64_t t, vplat::Node node, uint32_t code, int result) override {
        commands.push_back(CommandCall{t, node, code, result});
    }
};

class Loop : public ::testing::Test {
protected:
    // The loop as the default build runs it (100 us steps, every line logged), whatever the
    // build options chose; tests of the other forms switch them.
    void SetUp() override {
        built_wait_ = service_wait_form();
        built_quiet_ = service_quiet_log();
        service_use_wait_form(WaitForm::kSteps);
        service_use_quiet_log(false);
        service_observe_rates(&record_rate_call);
        std::string error;
        ASSERT_TRUE(calibration_.open(nullptr, error)) << error;
        fresh(vplat::kDefaultStartUs);
    }
    void TearDown() override {
        vplat::attach(nullptr, nullptr);
        service_observe_rates(nullptr);
        service_use_wait_form(built_wait_);
        service_use_quiet_log(built_quiet_);
    }

    // A fresh machine with its clock at start_us, and a fresh service.
    void fresh(uint64_t start_us) {
        fresh::machine(start_us);
        recorder_ = Recorder{};
        vplat::attach(nullptr, &recorder_);
        rate_calls().clear();
    }

    vplat::FixedDrivers& drivers() { return vplat::builtin_drivers(); }
    void text(char (&answer)[vplat::kTextSize], const char* t) {
        ASSERT_TRUE(vplat::FixedDrivers::set_text(answer, t));
    }

    const char* calibration_path() const { return calibration_.path(); }
    int start() { return service_start(calibration_.path()); }
    void start_ok() { ASSERT_EQ(service_start(calibration_.path()), 0); }
    // Runs for us microseconds of virtual time.
    void run(uint64_t us) {
        ASSERT_EQ(simrun::run_until(vplat::now_us() + us), simrun::RunEnd::kReached);
    }
    // Runs until n more records have been accepted (at most max_us of virtual time).
    void run_records(size_t n, uint64_t max_us = 100000000u) {
        const size_t want = postures().size() + n;
        const uint64_t end = vplat::now_us() + max_us;
        while (postures().size() < want && vplat::now_us() < end) service_step();
        ASSERT_EQ(postures().size(), want);
    }

    // Steps until a log line beginning with prefix appears (at most max_steps steps); returns
    // that line, or "(none)".
    std::string step_until_message(const std::string& prefix, int max_steps = 100000) {
        size_t seen = 0;
        for (int i = 0; i < max_steps; ++i) {
            service_step();
            for (; seen < recorder_.events.size(); ++seen) {
                const Event& e = recorder_.events[seen];
                if (e.type == Event::kLog && e.message.rfind(prefix, 0) == 0) return e.message;
            }
        }
        return "(none)";
    }

    // Views of what happened.
    std::vector<Event> postures() const { return only(Event::kPosture); }
    std::vector<Event> logs() const { return only(Event::kLog); }
    std::vector<std::string> messages() const {
        std::vector<std::string> m;
        for (const Event& e : recorder_.events) {
            if (e.type == Event::kLog) m.push_back(e.message);
        }
        return m;
    }
    std::vector<uint64_t> posture_times() const {
        std::vector<uint64_t> t;
        for (const Event& e : recorder_.events) {
            if (e.type == Event::kPosture) t.push_back(e.t);
        }
        return t;
    }
    size_t count_command(uint32_t code) const {
        size_t n = 0;
        for (const CommandCall& c : recorder_.commands) n += c.code == code ? 1 : 0;
        return n;
    }
    size_t count_message(const std::string& m) const {
        size_t n = 0;
        for (const Event& e : recorder_.events) n += (e.type == Event::kLog && e.message == m);
        return n;
    }
    void clear() {
        recorder_.events.clear();
        recorder_.commands.clear();
        recorder_.opens.clear();
        rate_calls().clear();
    }

    Recorder recorder_;

private:
    std::vector<Event> only(Event::Type type) const {
        std::vector<Event> out;
        for (const Event& e : recorder_.events) {
            if (e.type == type) out.push_back(e);
        }
        return out;
    }

    simrun::CalibrationFile calibration_;
    WaitForm built_wait_ = WaitForm::kSteps;
    bool built_quiet_ = false;
};

// The nine lines of the status block for the service's default drivers and an uncalibrated
// algorithm, with the given odr, layout, accuracy and chip word.
inline std::vector<std::string> status_block(int odr, int layout, int accuracy,
                                             const std::string& chip = "SIMCHIP") {
    return {
        "[tq5046w] zrn algo: ECB10004-20170504\n",
        "[tq5046w] zrn lib : ZRNSTD04-20170504\n",
        "[tq5046w] version-date: " + chip + "\n",
        "[tq5046w] zrn odr: " + std::to_string(odr) + ", layout: " + std::to_string(layout) +
            "\n",
        "[tq5046w] zrn accuracy: " + std::to_string(accuracy) + "\n",
        "[tq5046w] hdi_array: 0.000000 0.000000 0.000000\n",
        "[tq5046w] sfi_array [x]: 1.000000 0.000000 0.000000\n",
        "[tq5046w] sfi_array [y]: 0.000000 1.000000 0.000000\n",
        "[tq5046w] sfi_array [z]: 0.000000 0.000000 1.000000\n",
    };
}

}  // namespace looptest
