// The loop's timing: the period from the reported delay, the rate rule, the re-assertion of the
// rate after a pause, the first cycle and the 32-bit clock.
#include "core/algo_records.h"
#include "service/driver.h"
#include "tests/service/loop_fixture.h"

namespace looptest {
namespace {

using Timing = Loop;

constexpr uint64_t kT0 = vplat::kDefaultStartUs;

std::vector<int16_t> rates() {
    std::vector<int16_t> r;
    for (const RateCall& c : rate_calls()) r.push_back(c.rate);
    return r;
}

// The gaps between consecutive records.
std::vector<uint64_t> gaps(const std::vector<uint64_t>& times) {
    std::vector<uint64_t> g;
    for (size_t i = 1; i < times.size(); ++i) g.push_back(times[i] - times[i - 1]);
    return g;
}

TEST_F(Timing, DelayGivesThePeriodAndARateOfAtLeastFiveHertz) {
    struct Case {
        int32_t delay_ms;
        int16_t odr;          // after the first cycle
        uint64_t period_us;
        bool rate_from_query;  // Query hands the new rate to the algorithm
    };
    const Case cases[] = {
        {20, 50, 20000, true},   {3, 333, 3000, true},   {7, 142, 7000, true},
        {200, 5, 200000, true},  {100, 10, 100000, false},
        // 201..250 ms give 4 Hz: the rate stays while the period grows.
        {201, 10, 201000, false}, {250, 10, 250000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay_ms);
        fresh(kT0);
        drivers().delay_answer = c.delay_ms;
        start_ok();
        run_records(4);
        EXPECT_EQ(posture_times().front(), kT0);  // the clock value itself exceeds one period
        EXPECT_EQ(gaps(posture_times()), std::vector<uint64_t>(3, c.period_us));
        EXPECT_EQ(algo_params.odr, c.odr);

        // Start-up's 10, the first cycle's re-assertion (the clock value is above 200 ms), the
        // new rate if taken, then one re-assertion per cycle when each lasts more than 200 ms.
        std::vector<int16_t> want = {10, 10};
        if (c.rate_from_query) want.push_back(c.odr);
        if (c.period_us > 200000) want.insert(want.end(), 3, c.odr);
        EXPECT_EQ(rates(), want);
    }
}

TEST_F(Timing, DelayOfZeroTakesTheFastestRateAndTheShortestPeriod) {
    drivers().delay_answer = 0;
    start_ok();
    run_records(1010);
    // The period is never shorter than 1 ms: cycles do not run back to back.
    EXPECT_EQ(gaps(posture_times()), std::vector<uint64_t>(1009, 1000));
    EXPECT_EQ(vplat::stats().sleeps, 10u * 1009u);
    // 1000 / 0 is taken as the rate of the shortest whole delay, 1 ms: a sound rate for the
    // algorithm, where the saturated quotient would have reached it as -1.
    EXPECT_EQ(rates(), (std::vector<int16_t>{10, 10, 1000}));
    EXPECT_EQ(algo_params.odr, 1000);
    EXPECT_EQ(algo_params.sample_capacity, 300);
    EXPECT_EQ(algo_params.norm_hold_1, 3000);
    EXPECT_EQ(algo_params.mag_gain_small, 0.001f);
    // The status block follows the rate: cycle 1002 and not before.
    std::vector<size_t> blocks;
    size_t records = 0;
    for (const Event& e : recorder_.events) {
        if (e.type == Event::kPosture) ++records;
        if (e.type == Event::kLog && e.message == "[tq5046w] zrn odr: 1000, layout: 6\n") {
            blocks.push_back(records + 1);
        }
    }
    EXPECT_EQ(blocks, std::vector<size_t>{1002});

    // A later delay brings its own rate and period back.
    drivers().delay_answer = 20;
    clear();
    run_records(3);
    EXPECT_EQ(rates(), std::vector<int16_t>{50});
    EXPECT_EQ(gaps(posture_times()), (std::vector<uint64_t>{20000, 20000}));
}

// A delay of 0 cycles once per millisecond, open or closed, and so gives at most 1000 records
// or closed-sensor lines per second where back-to-back cycles gave hundreds of thousands. A
// negative delay is ignored: the 20 ms and 50 Hz in force stay, together (it once gave the
// 1 ms period beside the old rate).
TEST_F(Timing, DelayOfZeroCyclesOncePerMillisecondANegativeOneKeepsThePeriod) {
    for (const int32_t delay : {0, -1, -5, INT32_MIN}) {
        SCOPED_TRACE(delay);
        const uint64_t period = delay == 0 ? 1000 : 20000;
        const size_t per_second = 1000000 / period;
        fresh(kT0);
        drivers().delay_answer = 20;
        start_ok();
        run_records(1);
        drivers().delay_answer = delay;
        run_records(1);  // the cycle that reads the delay still came one 20 ms period later
        clear();
        const uint64_t sleeps = vplat::stats().sleeps;
        run(1000001);  // one second of cycles after the one that read the delay
        EXPECT_EQ(postures().size(), per_second);
        EXPECT_EQ(gaps(posture_times()), std::vector<uint64_t>(per_second - 1, period));
        // A 100 us sleep per 100 us of the second, and the one that crossed the end of the run.
        EXPECT_EQ(vplat::stats().sleeps - sleeps, 10001u);
        // A negative delay leaves the rate as it was; 0 takes the fastest.
        EXPECT_EQ(algo_params.odr, delay == 0 ? 1000 : 50);

        drivers().open_answer = 0;
        clear();
        run(1000000);  // the cycles of the second after the last
        EXPECT_EQ(count_message("[tq5046w] Orientation sensor is not opened!!!\n"), per_second);
        EXPECT_EQ(recorder_.events.size(), per_second);
        EXPECT_EQ(recorder_.commands.size(), per_second);
    }
}

TEST_F(Timing, ADelayReportedAgainSetsTheRateOnlyOnce) {
    drivers().delay_answer = 20;
    start_ok();
    run_records(10);
    EXPECT_EQ(count_command(ECOMPASS_IOC_GET_DELAY), 10u);
    EXPECT_EQ(rates(), (std::vector<int16_t>{10, 10, 50}));
}

TEST_F(Timing, APauseOfMoreThan200msReassertsTheRate) {
    drivers().delay_answer = 20;
    start_ok();
    run_records(1);  // the clock now stands at that cycle's start
    clear();
    vplat::set_clock(vplat::now_us() + 200000);  // exactly 200 ms: not more
    run_records(1);
    EXPECT_TRUE(rate_calls().empty());
    vplat::set_clock(vplat::now_us() + 200001);
    run_records(1);
    ASSERT_EQ(rate_calls().size(), 1u);
    EXPECT_EQ(rate_calls()[0].rate, 50);
    EXPECT_EQ(rate_calls()[0].t, vplat::now_us());
}

TEST_F(Timing, FirstCycleComparesThe32BitClockValueItself) {
    struct Case {
        const char* name;
        uint64_t start_us;
        uint64_t first_cycle_us;
        bool reasserts;  // the clock value exceeds 200 ms
    };
    const uint64_t wrap = 1ull << 32;
    const Case cases[] = {
        {"far above", kT0, kT0, true},
        {"just above 200 ms", 200001, 200001, true},
        {"exactly 200 ms", 200000, 200000, false},
        {"below 200 ms", 150000, 150000, false},
        {"below one period", 4000, 10000, false},
        // Only the low 32 bits count: just past a wrap the clock is small again.
        {"just past a wrap", wrap + 5000, wrap + 10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.start_us);
        drivers().delay_answer = 100;  // odr stays 10: Query sets no rate
        start_ok();
        run_records(1);
        EXPECT_EQ(posture_times().front(), c.first_cycle_us);
        EXPECT_EQ(rates(), (c.reasserts ? std::vector<int16_t>{10, 10} : std::vector<int16_t>{10}));
    }
}

TEST_F(Timing, ElapsedTimeStaysTrueAcrossTheClockWrap) {
    const uint64_t wrap = 1ull << 32;
    fresh(3 * wrap - 25000);
    drivers().delay_answer = 10;
    start_ok();
    run_records(6);  // cycles at -25, -15, -5, +5, +15, +25 ms around the wrap
    EXPECT_EQ(posture_times().front(), 3 * wrap - 25000);
    EXPECT_EQ(gaps(posture_times()), std::vector<uint64_t>(5, 10000));
    // No pause seen at the wrap: only start-up's and the first cycle's calls, then Query's 100.
    EXPECT_EQ(rates(), (std::vector<int16_t>{10, 10, 100}));
}

// A delay above 60 s gives a period of 60 s: a delay the 32-bit clock cannot measure (above
// 4294967 ms) once stopped the daemon asking the driver for ever. Up to the bound the period is
// the delay, compared in single precision.
TEST_F(Timing, PeriodIsAtMostOneMinute) {
    struct Case {
        int32_t delay_ms;
        uint64_t period_us;
    };
    const Case cases[] = {
        {59999, 59999000}, {60000, 60000000}, {60001, 60000000}, {4294967, 60000000},
        {4294968, 60000000}, {20000000, 60000000}, {INT32_MAX, 60000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay_ms);
        fresh(kT0);
        drivers().delay_answer = 20;
        start_ok();
        run(2000000);
        // One period at the absurd delay, then the platform asks for 20 ms again.
        drivers().delay_answer = c.delay_ms;
        run_records(1);
        const uint64_t bad = posture_times().back();
        drivers().delay_answer = 20;
        clear();
        run_records(3, 2 * c.period_us);
        EXPECT_EQ(posture_times(), (std::vector<uint64_t>{bad + c.period_us,
                                                          bad + c.period_us + 20000,
                                                          bad + c.period_us + 40000}));
        // The rate stayed (below 5 Hz), re-asserted after the long pause.
        EXPECT_EQ(rates(), std::vector<int16_t>{50});
    }
}

// Beyond 2^24 us (16.8 s) the float comparison rounds: an elapsed time up to half a float step
// below the period converts to the period itself and passes. The bound keeps that as it was.
TEST_F(Timing, LongPeriodsKeepTheSinglePrecisionComparison) {
    struct Case {
        int32_t delay_ms;
        uint32_t early_us;  // how much before delay * 1000 the first passing elapsed time lies
    };
    const Case cases[] = {{16000, 0}, {20000, 1}, {40000, 2}, {60000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay_ms);
        const uint64_t period = static_cast<uint64_t>(c.delay_ms) * 1000u;
        for (uint64_t offset = 0; offset < 100; offset += 1) {
            fresh(kT0);
            drivers().delay_answer = c.delay_ms;
            start_ok();
            run_records(1);
            // The wait's looks at the clock, from 1 ms before the period on, fall on a grid
            // shifted by offset.
            const uint64_t look = kT0 + period - 1000 + offset;
            vplat::set_clock(look);
            run_records(1, 70000000);
            // The first look on the grid at or after the first passing elapsed time.
            const uint64_t first_passing = kT0 + period - c.early_us;
            const uint64_t steps = (first_passing - look + 99) / 100;
            ASSERT_EQ(posture_times().back(), look + steps * 100) << offset;
        }
    }
}

TEST_F(Timing, ClosedSensorGivesOneInfoLinePerPeriodAndNothingElse) {
    drivers().delay_answer = 20;
    start_ok();
    run_records(1);
    drivers().open_answer = 0;
    clear();
    run(100000);  // the cycles at +20, +40, +60 and +80 ms
    // The period stays that of the last delay read.
    const std::string closed = "[tq5046w] Orientation sensor is not opened!!!\n";
    ASSERT_EQ(recorder_.events.size(), 4u);
    for (size_t i = 0; i < recorder_.events.size(); ++i) {
        EXPECT_EQ(recorder_.events[i].message, closed);
        EXPECT_EQ(recorder_.events[i].priority, 4);
        EXPECT_EQ(recorder_.events[i].t, kT0 + 20000 * (i + 1));
    }
    EXPECT_EQ(count_command(ECOMPASS_IOC_GET_OPEN_STATUS), 4u);
    EXPECT_EQ(recorder_.commands.size(), 4u);

    // Any value other than exactly 1 is closed.
    drivers().open_answer = 2;
    clear();
    run(20000);
    EXPECT_EQ(messages(), std::vector<std::string>{closed});

    // Once open, the next cycle reads the delay and both samples and writes a record.
    drivers().open_answer = 1;
    drivers().delay_answer = 50;
    clear();
    run_records(1);
    std::vector<uint32_t> codes;
    for (const CommandCall& c : recorder_.commands) codes.push_back(c.code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{ECOMPASS_IOC_GET_OPEN_STATUS, ECOMPASS_IOC_GET_DELAY,
                                            MSENSOR_IOCTL_READ_SENSORDATA, MSENSOR_REGISTER_READ,
                                            GSENSOR_IOCTL_READ_SENSORDATA,
                                            MSENSOR_IOCTL_SET_POSTURE}));
    EXPECT_EQ(rates(), std::vector<int16_t>{20});
}

}  // namespace
}  // namespace looptest
