// The diagnostics' counts of why samples were not collected, on the motions that keep a device
// from calibrating: lying flat while turned (the tilt test), turning too slowly (refusals in a
// row restart the collection), a field out of range, and restarts through algo_set_rate. The
// counts sit outside the algorithm's records; that they change no result is what the golden
// runs of tests/perf pin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "core/tuning.h"
#include "algo/cal_file.h"
#include "calib/cal_diag.h"
#include "tests/support/motion.h"
#include "tests/support/fresh.h"

namespace {

using motion::product;
using motion::Quat;
using motion::to_device;
using motion::unit;

const double kEarth[3] = {0.0, 22.5, -38.97114317029974};  // 45 uT, dipping 60 degrees
const double kUp[3] = {0.0, 0.0, 1.0};

class Counts : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }

    // n samples of a device turning by 2 * atan(half_tan) per sample about a fixed axis,
    // starting from `start`.
    void turn(Quat start, const double axis[3], double half_tan, int n) {
        Quat q = start;
        for (int i = 0; i < n; ++i) {
            q = unit(product(q, {1.0, half_tan * axis[0], half_tan * axis[1], half_tan * axis[2]}));
            double b[3], g[3];
            to_device(q, kEarth, b);
            to_device(q, kUp, g);
            const Vector3 accel{static_cast<float>(g[0]), static_cast<float>(g[1]),
                                static_cast<float>(g[2])};
            Vector3 mag{static_cast<float>(b[0]), static_cast<float>(b[1]),
                        static_cast<float>(b[2])};
            ASSERT_NE(algo_process(accel, mag), kStepRefused) << "sample " << i;
        }
    }

    static uint32_t attempts(const CalDiagCounts& c) {
        uint32_t n = 0;
        for (uint32_t a : c.attempts) n += a;
        return n;
    }
};

// A tilted start, so that the first sample of a collection passes the tilt test.
const Quat kTilted = unit({1.0, 0.1, 0.05, 0.0});
const double kSlantedAxis[3] = {0.8, 0.5, 0.33};

TEST_F(Counts, FlatSpinIsRefusedByTheTiltTest) {
    const double vertical[3] = {0.0, 0.0, 1.0};
    turn({1.0, 0.0, 0.0, 0.0}, vertical, 0.05, 600);  // about 5.7 degrees of heading a sample
    const CalDiagCounts& c = cal_diag_counts();
    EXPECT_EQ(c.offered, 600u);
    EXPECT_EQ(c.refused_tilt, 600u);
    EXPECT_EQ(c.stored, 0u);
    EXPECT_EQ(c.held_most, 0);
    EXPECT_EQ(c.capacity, 20);
    EXPECT_EQ(c.tilt_step, kTuning.tilt_step_min);
    EXPECT_EQ(c.last_refusal, kRefusalTilt);
    // Every 22nd refusal in a row restarts the (empty) collection.
    EXPECT_EQ(c.restarts_refusals, 600u / 22u);
    EXPECT_EQ(attempts(c), 0u);
}

TEST_F(Counts, SlowTumbleRestartsTheCollectionAfterRefusalsInARow) {
    // 0.15 degrees a sample: 4 degrees of tilt take longer than the 22 refusals in a row that
    // restart the collection, so a collection seldom holds more than its first sample.
    turn(kTilted, kSlantedAxis, 0.0013, 900);
    const CalDiagCounts& slow = cal_diag_counts();
    EXPECT_EQ(attempts(slow), 0u);
    EXPECT_LE(slow.held_most, 3);  // of 20
    EXPECT_GT(slow.stored, 20u);
    EXPECT_GT(slow.restarts_refusals, 20u);
    EXPECT_GT(slow.refused_tilt, slow.stored * 10u);

    // The same turn ten times faster fills the buffer and attempts.
    SetUp();
    turn(kTilted, kSlantedAxis, 0.013, 900);
    const CalDiagCounts& fast = cal_diag_counts();
    EXPECT_EQ(fast.held_most, 19);
    EXPECT_GT(attempts(fast), 0u);
    EXPECT_EQ(fast.restarts_refusals, 0u);
}

TEST_F(Counts, RangeRefusalsAndRestartsThroughTheRate) {
    Vector3 strong{3000.0f, 0.0f, 0.0f};
    EXPECT_EQ(algo_process({0.0f, 0.0f, 1.0f}, strong), kStepRefused);
    const CalDiagCounts& c = cal_diag_counts();
    EXPECT_EQ(c.refused_range, 1u);
    EXPECT_EQ(c.offered, 0u);
    EXPECT_EQ(c.last_refusal, kRefusalRange);
    EXPECT_EQ(c.range_limit, algo_state.range_limit);

    turn(kTilted, kSlantedAxis, 0.013, 5);
    const int16_t held = algo_state.sample_count;
    ASSERT_GT(held, 0);
    cal_diag_note_restart(kRestartPause);
    algo_set_rate(10);
    cal_diag_note_restart(kRestartRate);
    algo_set_rate(50);
    EXPECT_EQ(c.restarts_pause, 1u);
    EXPECT_EQ(c.restarts_rate, 1u);
    EXPECT_EQ(c.lost_to_restarts, static_cast<uint32_t>(held));  // the second found none
}

// The latest stored sample is the one the buffer took last, as it was offered; a refused one
// leaves it as it was.
TEST_F(Counts, TheLatestStoredSampleIsKept) {
    turn(kTilted, kSlantedAxis, 0.013, 6);
    const CalDiagCounts& c = cal_diag_counts();
    const int16_t held = algo_state.sample_count;
    ASSERT_GT(held, 1);
    ASSERT_LT(held, algo_params.sample_capacity);  // no attempt has thinned the buffer
    EXPECT_EQ(c.last_stored.x, algo_state.samples_x[held - 1]);
    EXPECT_EQ(c.last_stored.y, algo_state.samples_y[held - 1]);
    EXPECT_EQ(c.last_stored.z, algo_state.samples_z[held - 1]);

    const Vector3 kept = c.last_stored;
    const uint32_t stored = c.stored;
    Vector3 same{algo_state.samples_x[held - 1], algo_state.samples_y[held - 1],
                 algo_state.samples_z[held - 1]};
    algo_process({0.0f, 0.0f, 1.0f}, same);  // level: the tilt test refuses it
    ASSERT_EQ(c.stored, stored);
    EXPECT_EQ(c.last_stored.x, kept.x);
    EXPECT_EQ(c.last_stored.y, kept.y);
    EXPECT_EQ(c.last_stored.z, kept.z);
}

}  // namespace
