// The quiet log (build option COMPASS_QUIET_LOG, switched on here in the test build): a line
// that would repeat every period comes at its first occurrence, then at most once a minute
// with the periods or failures it stands for, and a command's run of failures ends with one
// more line when it succeeds again. Every other line, the records and the driver commands are
// those of the full log (tests/sim/test_wait_forms.cpp compares them on scripted runs).
#include "service/driver.h"
#include "service/platform.h"
#include "service/service_internal.h"
#include "tests/service/loop_fixture.h"

namespace looptest {
namespace {

constexpr uint64_t kT0 = vplat::kDefaultStartUs;
constexpr uint64_t kMinute = 60000000u;
const std::string kClosed = "[tq5046w] Orientation sensor is not opened!!!\n";
const std::string kEvery =
    "[tq5046w] Orientation sensor is not opened!!! (periods since the last line: ";

class QuietLog : public Loop {
protected:
    void SetUp() override {
        Loop::SetUp();
        service_use_quiet_log(true);  // Loop restores the build's choice
    }
    // The log lines with their times relative to t0 and their priority letter.
    std::vector<std::string> timed_logs(uint64_t t0) const {
        std::vector<std::string> out;
        for (const Event& e : logs()) {
            out.push_back(std::to_string(e.t - t0) + (e.priority == kLogError ? " E " : " I ") +
                          e.message);
        }
        return out;
    }
};

// At the start delay of 10 ms the full log writes 100 closed-sensor lines a second; the
// quiet one writes the first and then one a minute that stands for the 6000 periods since.
TEST_F(QuietLog, ClosedSensorLogsOnClosingThenOncePerMinuteWithThePeriods) {
    drivers().open_answer = 0;
    start_ok();
    clear();
    run(3 * kMinute + 1);
    EXPECT_EQ(timed_logs(kT0),
              (std::vector<std::string>{
                  "0 I " + kClosed,
                  "60000000 I " + kEvery + "6000)\n",
                  "120000000 I " + kEvery + "6000)\n",
                  "180000000 I " + kEvery + "6000)\n",
              }));
    EXPECT_EQ(count_command(ECOMPASS_IOC_GET_OPEN_STATUS), 18001u);

    // Opened, the sensor gives records; closed again, the first closed period is logged at once.
    drivers().open_answer = 1;
    drivers().delay_answer = 20;
    run_records(3);
    drivers().open_answer = 0;
    clear();
    const uint64_t t = vplat::now_us();
    run(kMinute + 20000 + 1);
    EXPECT_EQ(timed_logs(t), (std::vector<std::string>{
                                 "20000 I " + kClosed,
                                 "60020000 I " + kEvery + "3000)\n",
                             }));
}

// A command failing in every cycle: the usual line at the first failure, one a minute with
// the failures since, and one when it succeeds again. Each command keeps its own count.
TEST_F(QuietLog, FailingCommandLogsFirstThenOncePerMinuteThenWhenItSucceeds) {
    drivers().delay_answer = 20;
    start_ok();
    run_records(1);
    clear();
    const uint64_t t = vplat::now_us();
    vplat::fail(MSENSOR_IOCTL_READ_SENSORDATA, vplat::kFailAlways);
    run(2 * kMinute + 500000 + 1);  // cycles at +20 ms .. +120.5 s
    vplat::fail(MSENSOR_IOCTL_SET_POSTURE, 2);
    vplat::succeed(MSENSOR_IOCTL_READ_SENSORDATA);
    run(100000);
    const std::string mag = "[tq5046w] ioctl fail: MSENSOR_IOCTL_READ_SENSORDATA!!!";
    const std::string posture = "[tq5046w] ioctl fail: MSENSOR_IOCTL_SET_POSTURE!!!";
    std::vector<std::string> want = {
        "20000 E " + mag + "\n",
        "60020000 E " + mag + " (failures since the last line: 3000)\n",
        "120020000 E " + mag + " (failures since the last line: 3000)\n",
        // The cycle at +120.52 s reads the sample again: the 24 failures since the last line.
        "120520000 E " + mag + " (failures since the last line: 24, then succeeded)\n",
        "120520000 E " + posture + "\n",
        "120560000 E " + posture + " (failures since the last line: 1, then succeeded)\n",
    };
    std::vector<std::string> got = timed_logs(t);
    // The status block comes as ever, every odr + 2 completed cycles.
    std::vector<std::string> errors;
    for (const std::string& l : got) {
        if (l.find(" E ") != std::string::npos) errors.push_back(l);
    }
    EXPECT_EQ(errors, want);
    EXPECT_EQ(postures().size(), 3u);  // +120.58 s and after; the two before failed
}

// Two commands failing at once, the delay (whose failure does not end the cycle) and the
// record: counted apart.
TEST_F(QuietLog, EachCommandHasItsOwnCount) {
    drivers().delay_answer = 50;
    start_ok();
    run_records(1);
    clear();
    const uint64_t t = vplat::now_us();
    vplat::fail(ECOMPASS_IOC_GET_DELAY, vplat::kFailAlways);
    vplat::fail(MSENSOR_IOCTL_SET_POSTURE, vplat::kFailAlways);
    run(kMinute + 50000 + 1);
    std::vector<std::string> errors;
    for (const std::string& l : timed_logs(t)) {
        if (l.find(" E ") != std::string::npos) errors.push_back(l);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "50000 E [tq5046w] ioctl fail: ECOMPASS_IOC_GET_DELAY!!!\n",
                          "50000 E [tq5046w] ioctl fail: MSENSOR_IOCTL_SET_POSTURE!!!\n",
                          "60050000 E [tq5046w] ioctl fail: ECOMPASS_IOC_GET_DELAY!!! (failures "
                          "since the last line: 1200)\n",
                          "60050000 E [tq5046w] ioctl fail: MSENSOR_IOCTL_SET_POSTURE!!! "
                          "(failures since the last line: 1200)\n",
                      }));
}

}  // namespace
}  // namespace looptest
