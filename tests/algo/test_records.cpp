/*
 * Pins the numbers held in the two global records, algo_params and algo_state, at each stage of
 * their life: before start-up, after start-up, after a rate change and after the setters for the
 * radius and range limits. The tests call the algorithm's entry points and then read the records
 * directly, sometimes writing fields first to see which ones a call overwrites. As the records are
 * shared by the whole process, the fixture resets them before each test. Tests that need a running
 * algorithm call start(), which initialises first and then sets rate 10.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "core/constants.h"
#include "algo/cal_file.h"
#include "core/fp.h"
#include "core/tuning.h"
#include "tests/support/fresh.h"

namespace {

// The records are constant-initialised: no static constructor runs before main.
[[maybe_unused]] constexpr AlgoParams kParamsProbe{};
// Both probes compile only while the record types can be built in a constant expression, so a
// member that needs run-time construction breaks the build here.
[[maybe_unused]] constexpr AlgoState kStateProbe{};

// start() is kept out of SetUp because some tests must see the records as they are before
// algo_init.
class Records : public ::testing::Test {
protected:
    void SetUp() override { fresh::reset(); }
    static void start() {
        algo_init(kIdentity3, Vector3{});
        algo_set_rate(10);
    }
};

TEST_F(Records, StaticValuesBeforeInit) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(algo_params.mount_matrix[i], identity[i]);
    EXPECT_EQ(algo_params.kf_a, kTuning.kf_a);
    EXPECT_EQ(algo_params.kf_q, kTuning.kf_q);
    EXPECT_EQ(algo_params.kf_r, kTuning.kf_r);
    EXPECT_EQ(algo_params.kf_p, kTuning.kf_p);
    EXPECT_EQ(algo_params.octant_fill_min, kTuning.octant_fill_min);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(algo_params.range_limit_table[i], kTuning.range_limit[i]);
    EXPECT_EQ(algo_params.snap_table_a[0], 0.286f);
    EXPECT_EQ(algo_params.snap_table_a[22], 0.006f);
    // The working table is still zero here while its source already holds 0.286 at index 0, so the
    // copy checked after start-up cannot pass by accident.
    EXPECT_EQ(algo_params.snap_table[0], 0.0f);
    EXPECT_EQ(algo_state.range_limit, 0.0f);
    EXPECT_EQ(algo_state.kf_warmup, 0);
}

TEST_F(Records, StartValuesAfterInitAndRate10) {
    start();
    const AlgoParams& p = algo_params;
    const AlgoState& s = algo_state;
    EXPECT_EQ(p.odr, 10);
    // Two seconds of samples at rate 10 give 20, a fifth of those gives the 4 dropped after a
    // failure, and three seconds give the hold counts of 30.
    EXPECT_EQ(p.sample_capacity, 20);
    EXPECT_EQ(s.drop_after_fail, 4);
    EXPECT_EQ(p.norm_hold_1, 30);
    EXPECT_EQ(p.norm_hold_2, 30);
    EXPECT_EQ(p.mag_gain_small, 0.1f);
    EXPECT_EQ(p.azimuth_gain_small, 0.1f);
    // The large gain is 1 / (rate * 0.3), here 1 / 3, worked out in double and narrowed once so
    // that the exact float comparison holds.
    EXPECT_EQ(p.mag_gain_large, narrow(1.0 / 3.0));
    EXPECT_EQ(p.azimuth_gain_large, narrow(1.0 / 3.0));
    EXPECT_EQ(p.sample_spacing_min, narrow(6.0 / std::sqrt(10.0)));
    EXPECT_EQ(s.accuracy, 0);
    // The values start-up copies from the tuning table (pinned in test_tuning.cpp).
    const AlgoTuning& t = kTuning;
    EXPECT_EQ(p.tilt_step_min, t.tilt_step_min);
    EXPECT_EQ(s.range_limit, t.range_limit[kSensorTypeMagnetometer]);
    EXPECT_EQ(s.kf_warmup, t.kf_warmup);
    EXPECT_EQ(p.norm_max, t.norm_max);
    EXPECT_EQ(p.norm_tol_2, t.norm_tol_2);
    EXPECT_EQ(p.norm_tol_1, t.norm_tol_1);
    EXPECT_EQ(p.azimuth_step_small, t.azimuth_step_small);
    EXPECT_EQ(p.radius_max, t.radius_max);
    EXPECT_EQ(p.radius_min, t.radius_min);
    EXPECT_EQ(p.radius_spread_max, t.radius_spread_max);
    EXPECT_EQ(p.sfi_xx_max, t.sfi_xx_max);
    EXPECT_EQ(p.sfi_xx_min, t.sfi_xx_min);
    EXPECT_EQ(p.sfi_yy_max, t.sfi_yy_max);
    EXPECT_EQ(p.sfi_yy_min, t.sfi_yy_min);
    EXPECT_EQ(p.sfi_zz_max, t.sfi_zz_max);
    EXPECT_EQ(p.sfi_zz_min, t.sfi_zz_min);
    EXPECT_EQ(p.sfi_yx_max, t.sfi_yx_max);
    EXPECT_EQ(p.sfi_yx_min, t.sfi_yx_min);
    EXPECT_EQ(p.sfi_zx_max, t.sfi_zx_max);
    EXPECT_EQ(p.sfi_zx_min, t.sfi_zx_min);
    EXPECT_EQ(p.sfi_zy_max, t.sfi_zy_max);
    EXPECT_EQ(p.sfi_zy_min, t.sfi_zy_min);
    for (int i = 0; i < 23; ++i) EXPECT_EQ(p.snap_table[i], p.snap_table_a[i]) << i;
    // No calibration file in a fresh test process: identity and zero offset.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.sfi_array.m[i], (i % 4 == 0) ? 1.0f : 0.0f) << i;
    EXPECT_EQ(s.hdi_array.x, 0.0f);
    EXPECT_EQ(s.hdi_array.y, 0.0f);
    EXPECT_EQ(s.hdi_array.z, 0.0f);
}

// The gains stay double so that each expected value is narrowed only at the comparison. For rate
// 13 the capacity is 26, and a fifth of it, 5.2, is stored as 5.
struct RateCase {
    int16_t rate;
    int16_t capacity;
    int16_t drop;
    int16_t hold;
    double small_gain;
    double large_gain;
};

TEST_F(Records, RateDerivedFields) {
    const RateCase cases[] = {
        {5, 10, 2, 15, 1.0 / 5.0, 1.0 / (5.0 * 0.3)},
        {50, 100, 20, 150, 1.0 / 50.0, 1.0 / (50.0 * 0.3)},
        {13, 26, 5, 39, 1.0 / 13.0, 1.0 / (13.0 * 0.3)},
        {150, 300, 60, 450, 1.0 / 150.0, 1.0 / (150.0 * 0.3)},
    };
    start();
    // The rates follow each other without a reset, so each call must replace everything the
    // previous rate derived.
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.rate);
        algo_set_rate(c.rate);
        EXPECT_EQ(algo_params.odr, c.rate);
        EXPECT_EQ(algo_params.sample_capacity, c.capacity);
        EXPECT_EQ(algo_state.drop_after_fail, c.drop);
        EXPECT_EQ(algo_params.norm_hold_1, c.hold);
        EXPECT_EQ(algo_params.norm_hold_2, c.hold);
        EXPECT_EQ(algo_params.mag_gain_small, narrow(c.small_gain));
        EXPECT_EQ(algo_params.azimuth_gain_small, narrow(c.small_gain));
        EXPECT_EQ(algo_params.mag_gain_large, narrow(c.large_gain));
        EXPECT_EQ(algo_params.azimuth_gain_large, narrow(c.large_gain));
        EXPECT_EQ(algo_params.sample_spacing_min, narrow(6.0 / std::sqrt(static_cast<double>(c.rate))));
    }
}

// sample_capacity indexes 300-sample buffers: any rate keeps it within 1..300.
TEST_F(Records, CapacityStaysWithinTheBuffers) {
    start();
    const struct {
        int16_t rate;
        int16_t capacity;
        int16_t drop;
    } cases[] = {{151, 300, 60}, {333, 300, 60}, {32767, 300, 60}, {1, 2, 0},
                 {0, 1, 0},      {-5, 1, 0},     {-32768, 1, 0}};
    // The drop count follows the capped capacity: rate 333 would want 666 samples, gets 300, and
    // so drops 60 rather than 133. At the low end the capacity stops at 1, while odr still keeps
    // the rate exactly as given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        algo_set_rate(c.rate);
        EXPECT_EQ(algo_params.odr, c.rate);
        EXPECT_EQ(algo_params.sample_capacity, c.capacity);
        EXPECT_EQ(algo_state.drop_after_fail, c.drop);
    }
}

// Gains divide by the rate and the spacing by its square root, so zero or a negative rate has no
// usable result and the values from rate 10 stay. The hold count is a plain product and still
// follows: 0 gives 0, and -1 gives 196605, whose low 16 bits are 0xFFFD.
TEST_F(Records, NonPositiveRateKeepsGainsButFollowsCounts) {
    start();
    algo_set_rate(0);
    EXPECT_EQ(algo_params.mag_gain_small, 0.1f);
    EXPECT_EQ(algo_params.azimuth_gain_large, narrow(1.0 / 3.0));
    EXPECT_EQ(algo_params.sample_spacing_min, narrow(6.0 / std::sqrt(10.0)));
    EXPECT_EQ(algo_params.norm_hold_1, 0);
    algo_set_rate(-1);
    // 3 * 65535 keeps its low 16 bits.
    EXPECT_EQ(algo_params.norm_hold_1, low16(3 * 65535));
    EXPECT_EQ(algo_params.mag_gain_small, 0.1f);
}

// Setting the same rate again still restarts the collection. The fields get non-zero marks first,
// which tells cleared ones from kept ones: the counts and last tilt go, the accuracy and running
// mean survive.
TEST_F(Records, SetRateRestartsTheCollectionOnly) {
    start();
    algo_state.sample_count = 7;
    algo_state.reject_count = 3;
    algo_state.last_pitch = 12.0f;
    algo_state.last_roll = -4.0f;
    algo_state.accuracy = 2;
    algo_state.sample_mean[0] = 5.0f;
    algo_set_rate(10);
    EXPECT_EQ(algo_state.sample_count, 0);
    EXPECT_EQ(algo_state.reject_count, 0);
    EXPECT_EQ(algo_state.last_pitch, 0.0f);
    EXPECT_EQ(algo_state.last_roll, 0.0f);
    EXPECT_EQ(algo_state.accuracy, 2);
    EXPECT_EQ(algo_state.sample_mean[0], 5.0f);
}

TEST_F(Records, RadiusLimitsChangeTogetherOrNotAtAll) {
    start();
    // A triple must bracket the nominal 45 uT and allow a spread of radius_spread_least.
    const float least = kTuning.radius_spread_least;
    // Each refused row breaks one condition by a small step, while the accepted rows include the
    // edges: 45 itself as maximum or minimum, 0 as minimum, and a spread of exactly the least.
    const struct {
        float a, b, c;
        bool taken;
    } cases[] = {{44.9f, 25.0f, 15.0f, false}, {60.0f, 45.1f, 15.0f, false},
                 {60.0f, -0.1f, 15.0f, false}, {60.0f, 25.0f, std::nextafter(least, 0.0f), false},
                 {45.0f, 45.0f, least, true},  {45.0f, 0.0f, least, true},
                 {70.0f, 20.0f, 10.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c);
        // Restoring the table's values gives each case the same baseline, so an accepted triple
        // cannot carry over into the next comparison.
        algo_params.radius_max = kTuning.radius_max;
        algo_params.radius_min = kTuning.radius_min;
        algo_params.radius_spread_max = kTuning.radius_spread_max;
        algo_set_radius_limits(c.a, c.b, c.c);
        EXPECT_EQ(algo_params.radius_max, c.taken ? c.a : kTuning.radius_max);
        EXPECT_EQ(algo_params.radius_min, c.taken ? c.b : kTuning.radius_min);
        EXPECT_EQ(algo_params.radius_spread_max, c.taken ? c.c : kTuning.radius_spread_max);
    }
}

TEST_F(Records, RangeTable) {
    for (int index = 0; index < 7; ++index) {
        // Several entries and the default are equal, so without clearing the limit a call that
        // wrote nothing could pass on the previous value.
        algo_state.range_limit = 0.0f;
        algo_select_range(index);
        EXPECT_EQ(algo_state.range_limit, kTuning.range_limit[index]) << index;
    }
    // Any index outside 0 to 6, negative ones included, must select the default instead of reading
    // beyond the table.
    for (int index : {7, 100, -1}) {
        algo_state.range_limit = 0.0f;
        algo_select_range(index);
        EXPECT_EQ(algo_state.range_limit, kTuning.range_limit_default) << index;
    }
}

TEST_F(Records, GettersAfterInitGiveZeros) {
    start();
    // The outputs start non-zero so that the zeros can only come from the getter; accuracy is set
    // to 9 again before the second call for the same reason.
    Vector3 field{1.0f, 2.0f, 3.0f};
    int16_t accuracy = 9;
    algo_get_mag(field, accuracy);
    EXPECT_EQ(field.x, 0.0f);
    EXPECT_EQ(field.y, 0.0f);
    EXPECT_EQ(field.z, 0.0f);
    EXPECT_EQ(accuracy, 0);
    float o[3] = {1.0f, 2.0f, 3.0f};
    accuracy = 9;
    algo_get_orientation(o, accuracy);
    EXPECT_EQ(o[0], 0.0f);
    EXPECT_EQ(o[1], 0.0f);
    EXPECT_EQ(o[2], 0.0f);
    EXPECT_EQ(accuracy, 0);
}

}  // namespace
