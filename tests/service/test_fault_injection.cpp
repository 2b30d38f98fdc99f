// Fault injection on the virtual platform: the real service loop, thousands of cycles, with
// driver commands failing at every point of the cycle, alone, in pairs and in long bursts,
// while a tumbling device keeps the calibration busy. Every cycle is checked against what the
// loop must do: which commands it issues, the exact log lines, whether a record goes out; and
// at the end the service must still have calibrated itself. Each run is made with both forms of
// the wait, whose transcripts (every event with its virtual time) must be identical.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/algo_records.h"
#include "core/fp.h"
#include "service/cal_store.h"
#include "service/driver.h"
#include "service/platform.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"
#include "tests/support/fresh_machine.h"

namespace {

constexpr uint64_t kT0 = vplat::kDefaultStartUs;

// A device tumbling slowly about all three axes in a field of 44.7 uT, with a hard-iron offset:
// the texts are the counts the drivers would write (the magnetometer in 32-bit two's
// complement, the accelerometer in 16 bits), as functions of the virtual time.
class TumblingDrivers : public vplat::FixedDrivers {
public:
    static constexpr double kOffset[3] = {12.0, -7.0, 5.0};  // uT

    void mag_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override {
        double v[3];
        rotate(t_us, kField, v);
        std::snprintf(text, sizeof text, "%x %x %x", counts(v[0] + kOffset[0], 0.036),
                      counts(v[1] + kOffset[1], 0.036), counts(v[2] + kOffset[2], 0.036));
    }
    void accel_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override {
        double v[3];
        rotate(t_us, kGravity, v);
        std::snprintf(text, sizeof text, "%x %x %x", counts(v[0], 0.001) & 0xFFFFu,
                      counts(v[1], 0.001) & 0xFFFFu, counts(v[2], 0.001) & 0xFFFFu);
    }

private:
    static constexpr double kField[3] = {0.0, 20.0, -40.0};  // uT, in the world frame
    static constexpr double kGravity[3] = {0.0, 0.0, 1.0};   // g, as read lying face up

    static unsigned counts(double value, double unit) {
        return static_cast<unsigned>(static_cast<int>(std::lround(value / unit)));
    }
    // The world vector in the device frame: turned about x, y and z at three slow rates.
    static void rotate(uint64_t t_us, const double w[3], double out[3]) {
        const double t = static_cast<double>(t_us - kT0) * 1e-6;
        const double a = 0.9 * t, b = 0.55 * t + 0.3, c = 0.35 * t;
        double v[3] = {w[0], w[1], w[2]};
        double x = std::cos(c) * v[0] - std::sin(c) * v[1];
        double y = std::sin(c) * v[0] + std::cos(c) * v[1];
        v[0] = x;
        v[1] = y;
        x = std::cos(b) * v[0] + std::sin(b) * v[2];
        double z = -std::sin(b) * v[0] + std::cos(b) * v[2];
        v[0] = x;
        v[2] = z;
        y = std::cos(a) * v[1] - std::sin(a) * v[2];
        z = std::sin(a) * v[1] + std::cos(a) * v[2];
        out[0] = v[0];
        out[1] = y;
        out[2] = z;
    }
};

// What left the service during one cycle.
struct Seen {
    uint64_t start = 0;  // virtual time of the cycle's first command
    std::vector<uint32_t> commands;
    std::vector<int> results;
    std::vector<std::string> lines;  // "I text" or "E text"
    std::vector<PostureRecord> records;
};

class Watcher : public vplat::Observer {
public:
    Seen seen;
    std::string transcript;  // every event of the run with its time
    void on_log(uint64_t t, int priority, const char* message) override {
        seen.lines.push_back(std::string(priority == kLogError ? "E " : "I ") + message);
        transcript += std::to_string(t) + " " + seen.lines.back();
    }
    void on_posture(uint64_t t, const PostureRecord& record) override {
        seen.records.push_back(record);
        char line[160];
        std::snprintf(line, sizeof line, "%llu posture %d %d %d %d %d %d %d %d %d %d\n",
                      static_cast<unsigned long long>(t), record.azimuth, record.pitch,
                      record.roll, record.mag_x, record.mag_y, record.mag_z, record.acc_x,
                      record.acc_y, record.acc_z, record.status);
        transcript += line;
    }
    void on_command(uint64_t t, vplat::Node, uint32_t code, int result) override {
        transcript += std::to_string(t) + " command " + std::to_string(code) + " " +
                      std::to_string(result) + "\n";
        if (seen.commands.empty()) seen.start = t;
        seen.commands.push_back(code);
        seen.results.push_back(result);
        // A register read failing at a later point of read_crosstalk: armed by the read before.
        if (code == MSENSOR_REGISTER_READ && --register_reads_before_failure == 0) {
            vplat::fail(MSENSOR_REGISTER_READ, 1);
        }
    }
    int register_reads_before_failure = -1;
};

// The loop as it must behave, cycle by cycle: the failures pending on each command, and the
// loop variables that decide what a cycle logs.
class Model {
public:
    int32_t odr = 10;
    uint64_t period_us = 10000;  // from the last delay read
    int32_t status_counter = 0;
    bool crosstalk_ready = false;
    bool accuracy_seen = false;

    void fail(uint32_t code, int32_t count) { pending(code) = count; }
    void succeed(uint32_t code) { pending(code) = 0; }

    // One cycle with the drivers answering open_status and delay; the expectation.
    Seen cycle(int32_t open_status, int32_t delay, int register_failure_at) {
        Seen want;
        if (!issue(want, ECOMPASS_IOC_GET_OPEN_STATUS)) {
            want.lines.push_back("E [tq5046w] ioctl fail: ECOMPASS_IOC_GET_OPEN_STATUS!!!\n");
            return want;
        }
        if (open_status != 1) {
            want.lines.push_back("I [tq5046w] Orientation sensor is not opened!!!\n");
            return want;
        }
        if (!issue(want, ECOMPASS_IOC_GET_DELAY)) {
            want.lines.push_back("E [tq5046w] ioctl fail: ECOMPASS_IOC_GET_DELAY!!!\n");
        } else {
            const int32_t rate = trunc_i32(wide(1000.0f / static_cast<float>(delay)));
            if (rate != odr && rate >= 5) odr = rate;
            period_us = static_cast<uint64_t>(delay) * 1000u;
        }
        if (!issue(want, MSENSOR_IOCTL_READ_SENSORDATA)) {
            want.lines.push_back("E [tq5046w] ioctl fail: MSENSOR_IOCTL_READ_SENSORDATA!!!\n");
            return want;
        }
        if (!crosstalk_ready) {
            // Identity 94, then registers 60, 61, 62; a failing read ends the attempt.
            bool ok = true;
            for (int k = 1; k <= 4 && ok; ++k) {
                // A failure of the first read is pending from before the cycle; a later one is
                // armed by the read before it.
                if (k > 1 && k == register_failure_at) fail(MSENSOR_REGISTER_READ, 1);
                ok = issue(want, MSENSOR_REGISTER_READ);
            }
            crosstalk_ready = ok;
        }
        if (!issue(want, GSENSOR_IOCTL_READ_SENSORDATA)) {
            want.lines.push_back("E [tq5046w] ioctl fail: GSENSOR_IOCTL_READ_SENSORDATA!!!\n");
            return want;
        }
        // Process: the algorithm's accuracy after the step decides the block's line 5 and
        // the latch; the test fills those in from the records after the cycle.
        want.lines.push_back("PROCESS");
        if (status_counter > odr) {
            want.lines.push_back("BLOCK");
            status_counter = 0;
        } else {
            status_counter += 1;
        }
        if (!issue(want, MSENSOR_IOCTL_SET_POSTURE)) {
            want.lines.push_back("E [tq5046w] ioctl fail: MSENSOR_IOCTL_SET_POSTURE!!!\n");
        } else {
            want.records.push_back(PostureRecord{});
        }
        return want;
    }

private:
    static constexpr uint32_t kCodes[] = {
        ECOMPASS_IOC_GET_OPEN_STATUS,  ECOMPASS_IOC_GET_DELAY,        MSENSOR_IOCTL_READ_SENSORDATA,
        MSENSOR_REGISTER_READ,         GSENSOR_IOCTL_READ_SENSORDATA, MSENSOR_IOCTL_SET_POSTURE,
    };
    int32_t pending_[6] = {};

    int32_t& pending(uint32_t code) {
        for (int i = 0; i < 6; ++i) {
            if (kCodes[i] == code) return pending_[i];
        }
        ADD_FAILURE() << "no such command " << code;
        return pending_[0];
    }
    // Issues a command; false when a pending failure takes it.
    bool issue(Seen& want, uint32_t code) {
        want.commands.push_back(code);
        int32_t& p = pending(code);
        const bool fails = p != 0;
        if (p > 0) p -= 1;
        want.results.push_back(fails ? -1 : 0);
        return !fails;
    }
};

// The nine lines of the status block as the service must log them now.
std::vector<std::string> status_block(int32_t odr, int16_t accuracy, const char* chip) {
    const AlgoState& st = algo_state;
    const float* m = st.sfi_array.m;
    char buf[9][160];
    std::snprintf(buf[0], sizeof buf[0], "I [tq5046w] zrn algo: ECB10004-20170504\n");
    std::snprintf(buf[1], sizeof buf[1], "I [tq5046w] zrn lib : ZRNSTD04-20170504\n");
    std::snprintf(buf[2], sizeof buf[2], "I [tq5046w] version-date: %s\n", chip);
    std::snprintf(buf[3], sizeof buf[3], "I [tq5046w] zrn odr: %d, layout: 6\n", odr);
    std::snprintf(buf[4], sizeof buf[4], "I [tq5046w] zrn accuracy: %d\n", accuracy);
    std::snprintf(buf[5], sizeof buf[5], "I [tq5046w] hdi_array: %f %f %f\n",
                  static_cast<double>(st.hdi_array.x), static_cast<double>(st.hdi_array.y),
                  static_cast<double>(st.hdi_array.z));
    std::snprintf(buf[6], sizeof buf[6], "I [tq5046w] sfi_array [x]: %f %f %f\n",
                  static_cast<double>(m[0]), static_cast<double>(m[1]), static_cast<double>(m[2]));
    std::snprintf(buf[7], sizeof buf[7], "I [tq5046w] sfi_array [y]: %f %f %f\n",
                  static_cast<double>(m[3]), static_cast<double>(m[4]), static_cast<double>(m[5]));
    std::snprintf(buf[8], sizeof buf[8], "I [tq5046w] sfi_array [z]: %f %f %f\n",
                  static_cast<double>(m[6]), static_cast<double>(m[7]), static_cast<double>(m[8]));
    return std::vector<std::string>(buf, buf + 9);
}

// A small deterministic generator, so that a failing cycle can be found again.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : s_(seed) {}
    uint32_t next(uint32_t n) {
        s_ = s_ * 1664525u + 1013904223u;
        return (s_ >> 8) % n;
    }

private:
    uint32_t s_;
};

class FaultInjection : public ::testing::Test {
protected:
    // Every failure is logged: the full log, whatever the build chose.
    void SetUp() override {
        built_ = service_wait_form();
        built_quiet_ = service_quiet_log();
        service_use_quiet_log(false);
    }
    void TearDown() override {
        vplat::attach(nullptr, nullptr);
        service_use_wait_form(built_);
        service_use_quiet_log(built_quiet_);
    }

    // A fresh machine, service, calibration file and model, with the wait in the given form.
    void fresh(WaitForm form) {
        service_use_wait_form(form);
        calibration_ = std::make_unique<simrun::CalibrationFile>();
        std::string error;
        ASSERT_TRUE(calibration_->open(nullptr, error)) << error;
        fresh::machine(kT0);
        drivers_ = TumblingDrivers{};
        drivers_.registers[0] = 94;
        // Registers 60..62 hold zeros: the chip needs no crosstalk correction.
        ASSERT_TRUE(vplat::FixedDrivers::set_text(drivers_.chip, "TUMBLER build 7"));
        watcher_ = Watcher{};
        model_ = Model{};
        chip_ = "TUMBLER";
        next_start_ = 0;
        vplat::attach(&drivers_, &watcher_);
    }

    // Runs a campaign with each form of the wait; their transcripts must be identical.
    void in_both_forms(void (FaultInjection::*campaign)()) {
        std::string transcripts[2];
        const WaitForm forms[2] = {WaitForm::kSteps, WaitForm::kLowPower};
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(f == 0 ? "100 us steps" : "low-power wait");
            fresh(forms[f]);
            if (HasFatalFailure()) return;
            (this->*campaign)();
            if (HasFatalFailure()) return;
            transcripts[f] = watcher_.transcript;
        }
        EXPECT_GT(transcripts[0].size(), 100000u);
        EXPECT_TRUE(transcripts[0] == transcripts[1]) << "the wait forms differ";
    }

public:
    // The campaigns, each run by a test in both forms.
    void every_command_at_every_point();
    void each_command_for_a_thousand_cycles();

protected:

    // Steps the service until it has run one cycle (a step that issued commands); what it did.
    Seen next_cycle() {
        watcher_.seen = Seen{};
        for (int i = 0; i < 1000000 && watcher_.seen.commands.empty(); ++i) service_step();
        return watcher_.seen;
    }

    // Checks a cycle against the model, filling in the step's own lines.
    void check(const Seen& got, Seen want, int cycle) {
        std::vector<std::string> lines;
        for (const std::string& l : want.lines) {
            if (l == "PROCESS") {
                if (algo_state.accuracy != 0) model_.accuracy_seen = true;
            } else if (l == "BLOCK") {
                for (const std::string& b : status_block(model_.odr, algo_state.accuracy, chip_)) {
                    lines.push_back(b);
                }
            } else {
                lines.push_back(l);
            }
        }
        // Nothing is retried: the next cycle begins one period after this one began.
        if (next_start_ != 0) {
            ASSERT_EQ(got.start, next_start_) << "cycle " << cycle;
        }
        next_start_ = got.start + model_.period_us;
        ASSERT_EQ(got.commands, want.commands) << "cycle " << cycle;
        ASSERT_EQ(got.results, want.results) << "cycle " << cycle;
        ASSERT_EQ(got.lines, lines) << "cycle " << cycle;
        ASSERT_EQ(got.records.size(), want.records.size()) << "cycle " << cycle;
        for (const PostureRecord& r : got.records) {
            ASSERT_EQ(r.status, model_.accuracy_seen ? algo_state.accuracy : 1) << "cycle " << cycle;
            ASSERT_TRUE(r.azimuth >= 0 && r.azimuth <= 72000) << "cycle " << cycle;
            ASSERT_TRUE(r.pitch >= -36000 && r.pitch <= 36000) << "cycle " << cycle;
            ASSERT_TRUE(r.roll >= -18000 && r.roll <= 18000) << "cycle " << cycle;
        }
    }

    TumblingDrivers drivers_;
    const char* chip_ = "TUMBLER";  // the chip word the status block shows
    uint64_t next_start_ = 0;       // when the next cycle must begin (0: not known yet)
    Watcher watcher_;
    Model model_;
    std::unique_ptr<simrun::CalibrationFile> calibration_;
    WaitForm built_ = WaitForm::kSteps;
    bool built_quiet_ = false;
};

constexpr uint32_t kCycleCommands[] = {
    ECOMPASS_IOC_GET_OPEN_STATUS,  ECOMPASS_IOC_GET_DELAY,    MSENSOR_IOCTL_READ_SENSORDATA,
    GSENSOR_IOCTL_READ_SENSORDATA, MSENSOR_IOCTL_SET_POSTURE,
};

TEST_F(FaultInjection, EveryCommandFailingAtEveryPointOfTheCycleForThousandsOfCycles) {
    in_both_forms(&FaultInjection::every_command_at_every_point);
}

TEST_F(FaultInjection, EachCommandFailingForAThousandCyclesThenRecovering) {
    in_both_forms(&FaultInjection::each_command_for_a_thousand_cycles);
}

void FaultInjection::every_command_at_every_point() {
    // A failed chip read at start-up is only logged, and leaves the chip word empty.
    vplat::fail(MSENSOR_IOCTL_READ_CHIPINFO, 1);
    chip_ = "";
    drivers_.delay_answer = 50;
    ASSERT_EQ(service_start(calibration_->path()), 0);
    ASSERT_EQ(watcher_.seen.lines,
              (std::vector<std::string>{"I [tq5046w] service start!!!", "I [tq5046w] layout = 6\n",
                                        "E [tq5046w] ioctl fail: MSENSOR_IOCTL_READ_CHIPINFO!!!\n"}));

    Lcg rng(20240501u);
    const int kCycles = 20000;
    int faults = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // The crosstalk registers: the first cycles fail reads 1, 2, 3 and 4 of read_crosstalk,
        // then it succeeds and is never tried again.
        int register_failure_at = cycle < 4 ? cycle + 1 : 0;
        watcher_.register_reads_before_failure = -1;
        if (register_failure_at == 1) {
            vplat::fail(MSENSOR_REGISTER_READ, 1);
            model_.fail(MSENSOR_REGISTER_READ, 1);
        } else if (register_failure_at > 1) {
            watcher_.register_reads_before_failure = register_failure_at - 1;
        }

        const uint32_t roll = rng.next(100);
        if (roll < 30) {
            // One command of the cycle fails once.
            const uint32_t code = kCycleCommands[rng.next(5)];
            vplat::fail(code, 1);
            model_.fail(code, 1);
            ++faults;
        } else if (roll < 36) {
            // Two at once: the later one, if the cycle ends before it, fails in a later cycle.
            const uint32_t a = kCycleCommands[rng.next(5)];
            const uint32_t b = kCycleCommands[rng.next(5)];
            vplat::fail(a, 1);
            model_.fail(a, 1);
            vplat::fail(b, 2);  // a new count replaces a pending one
            model_.fail(b, 2);
            faults += 2;
        } else if (roll < 38) {
            // A burst: one command fails in every call for a while, then recovers.
            const uint32_t code = kCycleCommands[rng.next(5)];
            vplat::fail(code, vplat::kFailAlways);
            model_.fail(code, vplat::kFailAlways);
            const int length = 5 + static_cast<int>(rng.next(60));
            for (int k = 0; k < length && cycle < kCycles; ++k, ++cycle) {
                const Seen want = model_.cycle(drivers_.open_answer, drivers_.delay_answer, 0);
                check(next_cycle(), want, cycle);
                if (HasFatalFailure()) return;
            }
            vplat::succeed(code);
            model_.succeed(code);
            faults += length;
        } else if (roll < 40) {
            // The sensor closed for a few periods, then open again.
            drivers_.open_answer = static_cast<int32_t>(rng.next(3));  // 0, 1 or 2
        } else if (roll < 42) {
            // A new delay: 20, 50 or 100 ms (50, 20 or 10 Hz).
            const int32_t delays[] = {20, 50, 100};
            drivers_.delay_answer = delays[rng.next(3)];
        } else if (drivers_.open_answer != 1) {
            drivers_.open_answer = 1;
        }

        const Seen want = model_.cycle(drivers_.open_answer, drivers_.delay_answer,
                                       register_failure_at);
        check(next_cycle(), want, cycle);
        if (HasFatalFailure()) return;
    }

    EXPECT_GT(faults, 7000);
    // The service carried on: it calibrated itself from the cycles that went through, and the
    // file holds a calibration near the device's hard iron.
    EXPECT_GE(algo_state.accuracy, 1);
    Matrix3 m;
    Vector3 h;
    CalFileReport report;
    cal_inspect(calibration_->path(), report);
    ASSERT_EQ(report.status, kCalFileOk);
    cal_load_from(calibration_->path(), m, h);
    EXPECT_NEAR(h.x, TumblingDrivers::kOffset[0], 1.5);
    EXPECT_NEAR(h.y, TumblingDrivers::kOffset[1], 1.5);
    EXPECT_NEAR(h.z, TumblingDrivers::kOffset[2], 1.5);
}

void FaultInjection::each_command_for_a_thousand_cycles() {
    drivers_.delay_answer = 20;
    ASSERT_EQ(service_start(calibration_->path()), 0);
    int cycle = 0;
    for (uint32_t code : kCycleCommands) {
        SCOPED_TRACE(driver_command_name(code));
        vplat::fail(code, vplat::kFailAlways);
        model_.fail(code, vplat::kFailAlways);
        for (int k = 0; k < 1000; ++k, ++cycle) {
            const Seen want = model_.cycle(1, 20, 0);
            check(next_cycle(), want, cycle);
            if (HasFatalFailure()) return;
        }
        vplat::succeed(code);
        model_.succeed(code);
        // The very next cycle is whole again.
        const Seen want = model_.cycle(1, 20, 0);
        const Seen got = next_cycle();
        check(got, want, cycle++);
        if (HasFatalFailure()) return;
        EXPECT_EQ(got.records.size(), 1u);
    }
}

}  // namespace
