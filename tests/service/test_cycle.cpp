// One cycle of the loop: failed commands, the status block, the accuracy latch, the crosstalk
// registers, and no allocation while it runs.
#include <cstdio>
#include <cstring>

#include "core/algo_records.h"
#include "calib/cal_diag.h"
#include "service/driver.h"
#include "tests/service/loop_fixture.h"

namespace looptest {
namespace {

constexpr uint64_t kT0 = vplat::kDefaultStartUs;

class Cycle : public Loop {
protected:
    // odr 10 (delay 100 ms), a chip whose crosstalk registers are read in the first cycle, and
    // a level device in a plausible field.
    void arrange() {
        drivers().delay_answer = 100;
        drivers().registers[0] = 94;
        text(drivers().mag, "0 2ee fffffbd0");   // 0, 750, -1072 counts: 27 uT, -38.6 uT
        text(drivers().accel, "0 0 3e8");        // 1 g on z
    }
    void SetUp() override {
        Loop::SetUp();
        arrange();
    }
    // One period's worth of virtual time: exactly one cycle in steady state.
    void one_cycle() { run(100000); }

    std::vector<uint32_t> codes() const {
        std::vector<uint32_t> c;
        for (const CommandCall& call : recorder_.commands) c.push_back(call.code);
        return c;
    }
};

TEST_F(Cycle, EachFailedCommandIsLoggedOnceAndAbandonsTheCycleExceptTheDelay) {
    struct Case {
        uint32_t code;
        const char* line;
        bool record;                 // the cycle still produces an accepted record
        std::vector<uint32_t> sent;  // the commands of the failing cycle
    };
    const std::vector<uint32_t> full = {
        ECOMPASS_IOC_GET_OPEN_STATUS, ECOMPASS_IOC_GET_DELAY, MSENSOR_IOCTL_READ_SENSORDATA,
        GSENSOR_IOCTL_READ_SENSORDATA, MSENSOR_IOCTL_SET_POSTURE};
    const Case cases[] = {
        {ECOMPASS_IOC_GET_OPEN_STATUS, "[tq5046w] ioctl fail: ECOMPASS_IOC_GET_OPEN_STATUS!!!\n",
         false, {full.begin(), full.begin() + 1}},
        {ECOMPASS_IOC_GET_DELAY, "[tq5046w] ioctl fail: ECOMPASS_IOC_GET_DELAY!!!\n", true, full},
        {MSENSOR_IOCTL_READ_SENSORDATA,
         "[tq5046w] ioctl fail: MSENSOR_IOCTL_READ_SENSORDATA!!!\n", false,
         {full.begin(), full.begin() + 3}},
        {GSENSOR_IOCTL_READ_SENSORDATA,
         "[tq5046w] ioctl fail: GSENSOR_IOCTL_READ_SENSORDATA!!!\n", false,
         {full.begin(), full.begin() + 4}},
        {MSENSOR_IOCTL_SET_POSTURE, "[tq5046w] ioctl fail: MSENSOR_IOCTL_SET_POSTURE!!!\n",
         false, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fresh(kT0);
        arrange();
        start_ok();
        one_cycle();
        clear();
        vplat::fail(c.code, 1);
        one_cycle();
        ASSERT_EQ(logs().size(), 1u);
        EXPECT_EQ(logs()[0].message, c.line);
        EXPECT_EQ(logs()[0].priority, 6);
        EXPECT_EQ(postures().size(), c.record ? 1u : 0u);
        EXPECT_EQ(codes(), c.sent);
        EXPECT_EQ(recorder_.commands.back().result, c.code == ECOMPASS_IOC_GET_DELAY ? 0 : -1);
        // Nothing is retried within the cycle; the next one is whole again.
        clear();
        one_cycle();
        EXPECT_TRUE(logs().empty());
        EXPECT_EQ(postures().size(), 1u);
        EXPECT_EQ(codes(), full);
    }
}

TEST_F(Cycle, AFailedDelayReadKeepsThePreviousDelayAndRate) {
    drivers().delay_answer = 20;
    start_ok();
    run_records(2);  // odr 50, period 20 ms
    drivers().delay_answer = 50;
    vplat::fail(ECOMPASS_IOC_GET_DELAY, 1);
    clear();
    run_records(1);  // the failing cycle still writes its record
    EXPECT_EQ(messages(), std::vector<std::string>{"[tq5046w] ioctl fail: ECOMPASS_IOC_GET_DELAY!!!\n"});
    EXPECT_TRUE(rate_calls().empty());
    EXPECT_EQ(algo_params.odr, 50);
    run_records(2);  // one more 20 ms period, then the new delay (20 Hz) takes over
    EXPECT_EQ(posture_times(),
              (std::vector<uint64_t>{kT0 + 40000, kT0 + 60000, kT0 + 110000}));
    ASSERT_EQ(rate_calls().size(), 1u);
    EXPECT_EQ(rate_calls()[0].rate, 20);
}

TEST_F(Cycle, StatusBlockEveryOdrPlusTwoCompletedCycles) {
    start_ok();
    clear();
    // 36 completed cycles with abandoned ones in between, which do not count; a record that the
    // driver refuses still comes from a completed cycle.
    int completed = 0;
    std::vector<int> blocks;  // completed cycles whose Process logged the block
    for (int cycle = 1; completed < 36; ++cycle) {
        const bool abandon = cycle % 5 == 0;
        if (abandon) {
            const uint32_t which[] = {ECOMPASS_IOC_GET_OPEN_STATUS, MSENSOR_IOCTL_READ_SENSORDATA,
                                      GSENSOR_IOCTL_READ_SENSORDATA};
            vplat::fail(which[(cycle / 5) % 3], 1);
        }
        if (cycle == 7) vplat::fail(MSENSOR_IOCTL_SET_POSTURE, 1);
        if (cycle == 9) drivers().open_answer = 0;
        if (cycle == 10) drivers().open_answer = 1;
        const size_t before = recorder_.events.size();
        one_cycle();
        const bool done = !abandon && cycle != 9;
        if (done) ++completed;
        for (size_t i = before; i < recorder_.events.size(); ++i) {
            if (recorder_.events[i].message == "[tq5046w] zrn algo: ECB10004-20170504\n") {
                blocks.push_back(completed);
            }
        }
    }
    EXPECT_EQ(blocks, (std::vector<int>{12, 24, 36}));

    // The block: nine info lines, right before the cycle's record.
    std::vector<std::string> block;
    size_t first = 0;
    for (size_t i = 0; i < recorder_.events.size(); ++i) {
        if (recorder_.events[i].message == "[tq5046w] zrn algo: ECB10004-20170504\n") {
            first = i;
            break;
        }
    }
    for (size_t i = first; i < first + 9; ++i) {
        EXPECT_EQ(recorder_.events[i].priority, 4);
        block.push_back(recorder_.events[i].message);
    }
    EXPECT_EQ(block, status_block(10, 6, 0));
    EXPECT_EQ(recorder_.events[first + 9].type, Event::kPosture);
    EXPECT_EQ(recorder_.events[first + 9].t, recorder_.events[first].t);
}

TEST_F(Cycle, StatusBlockShowsTheInstalledCalibrationAsPercentF) {
    start_ok();
    algo_state.hdi_array = Vector3{12.5f, -3.25f, 0.0000004f};
    algo_state.sfi_array = Matrix3{{1.0625f, 0.0f, 0.0f, 0.03125f, 0.9f, 0.0f, -0.125f, 0.5f, 1.0f}};
    ASSERT_NE(step_until_message("[tq5046w] sfi_array [z]"), "(none)");
    const std::vector<std::string> m = messages();
    EXPECT_EQ(std::vector<std::string>(m.end() - 4, m.end()),
              (std::vector<std::string>{
                  "[tq5046w] hdi_array: 12.500000 -3.250000 0.000000\n",
                  "[tq5046w] sfi_array [x]: 1.062500 0.000000 0.000000\n",
                  "[tq5046w] sfi_array [y]: 0.031250 0.900000 0.000000\n",
                  "[tq5046w] sfi_array [z]: -0.125000 0.500000 1.000000\n"}));
}

TEST_F(Cycle, RecordStatusReadsOneUntilTheAccuracyHasBeenNonzero) {
    start_ok();
    run_records(13);
    for (const Event& e : postures()) EXPECT_EQ(e.record.status, 1);
    EXPECT_EQ(count_message("[tq5046w] zrn accuracy: 0\n"), 1u);  // the block shows 0
    // The accelerometer fields are the scaled sample, truncated: 1000 counts give 1.
    EXPECT_EQ(postures().back().record.acc_z, 1);
    EXPECT_EQ(postures().back().record.acc_x, 0);

    algo_state.accuracy = 2;
    clear();
    run_records(1);
    EXPECT_EQ(postures()[0].record.status, 2);
    algo_state.accuracy = 0;  // once seen, the latch stays: 0 is now reported as 0
    clear();
    run_records(1);
    EXPECT_EQ(postures()[0].record.status, 0);

    // The block shows the accuracy the getters returned.
    algo_state.accuracy = 3;
    EXPECT_EQ(step_until_message("[tq5046w] zrn accuracy"), "[tq5046w] zrn accuracy: 3\n");
}

TEST_F(Cycle, CrosstalkRegistersAreReadUntilTheFirstSuccessAndThenNever) {
    auto chip_without_crosstalk = [this] {
        drivers().registers[0] = 95;  // an identity that has no crosstalk registers
        drivers().registers[60] = 0x9F;
        drivers().registers[61] = 0x80;
        drivers().registers[62] = 0x7F;
    };
    chip_without_crosstalk();
    start_ok();
    run_records(3);
    EXPECT_EQ(count_command(MSENSOR_REGISTER_READ), 3u);  // the identity alone, every cycle

    vplat::fail(MSENSOR_REGISTER_READ, 1);  // a failed register read is not logged
    drivers().registers[0] = 96;
    run_records(1);
    EXPECT_EQ(count_command(MSENSOR_REGISTER_READ), 4u);
    EXPECT_EQ(logs().size(), 2u);  // start-up's two lines only

    run_records(1);
    EXPECT_EQ(count_command(MSENSOR_REGISTER_READ), 8u);  // identity, 60, 61, 62
    drivers().registers[0] = 95;
    run_records(5);
    EXPECT_EQ(count_command(MSENSOR_REGISTER_READ), 8u);  // never again
    const std::vector<Event> with = postures();

    // The correction applies from the cycle of the successful read on: without it, the same run
    // gives the same first four records and a different fifth one.
    fresh(kT0);
    arrange();
    chip_without_crosstalk();
    start_ok();
    run_records(5);
    const std::vector<Event> without = postures();
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const bool same = std::memcmp(&with[i].record, &without[i].record, sizeof(PostureRecord)) == 0;
        EXPECT_EQ(same, i < 4);
    }
}

// Drivers of a device that keeps turning and tilting, so that calibration samples keep
// arriving and attempts keep running. The texts are formatted into the caller's buffer.
class TurningDrivers : public vplat::FixedDrivers {
public:
    void mag_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override {
        const uint64_t k = t_us / 10000;  // one step per 10 ms cycle
        const int x = kCos16[k % 16];     // 16 headings at 1250 counts (45 uT) ...
        const int y = kCos16[(k + 4) % 16];
        const int z = static_cast<int>((k / 16) % 15) * 60 - 420;  // ... at 15 heights
        std::snprintf(text, sizeof text, "%x %x %x", static_cast<unsigned>(x),
                      static_cast<unsigned>(y), static_cast<unsigned>(z));
    }
    void accel_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override {
        const uint64_t k = (t_us / 10000) % 8;  // pitch -40..30 degrees in steps of 10
        std::snprintf(text, sizeof text, "0 %x %x", static_cast<unsigned>(kSin8[k]) & 0xFFFFu,
                      static_cast<unsigned>(kCos8[k]));
    }

private:
    static constexpr int kCos16[16] = {1250, 1155, 884, 478, 0, -478, -884, -1155,
                                       -1250, -1155, -884, -478, 0, 478, 884, 1155};
    static constexpr int kSin8[8] = {-643, -500, -342, -174, 0, 174, 342, 500};
    static constexpr int kCos8[8] = {766, 866, 940, 985, 1000, 985, 940, 866};
};

TEST_F(Cycle, NothingIsAllocatedWhileTheLoopRuns) {
    TurningDrivers turning;
    turning.delay_answer = 10;
    turning.registers[0] = 94;
    vplat::attach(&turning, nullptr);
    start_ok();
    simrun::run_until(vplat::now_us() + 1000000);  // settle: first set_rate calls, first blocks
    const uint64_t before = allocation_count();
    const uint64_t records = vplat::stats().postures;
    const uint32_t attempts = cal_diag_event_count();
    ASSERT_EQ(simrun::run_until(vplat::now_us() + 60000000), simrun::RunEnd::kReached);
    EXPECT_EQ(allocation_count(), before);
    EXPECT_EQ(vplat::stats().postures - records, 6000u);
    // The window saw calibration attempts, not only plain sample steps.
    EXPECT_GT(cal_diag_event_count(), attempts);
}

}  // namespace
}  // namespace looptest
