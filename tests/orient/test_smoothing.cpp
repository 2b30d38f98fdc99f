/*
 * Checks the field filter and the output smoothing by calling them directly and comparing with
 * values worked out in the tests. Both keep their history in algo_state and read their tuning from
 * algo_params, so a result depends on the calls made before it, and the tests either feed a
 * sequence or plant the previous value first. Most comparisons are exact float equality, with the
 * expected value written as the same arithmetic; tolerances appear where a rounded or
 * double-precision figure is the reference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "core/fp.h"
#include "algo/cal_file.h"
#include "orient/smoothing.h"
#include "tests/support/fresh.h"

namespace {

// Gives each test fresh algorithm records. The tests overwrite gains and history in the shared
// algo_params and algo_state, so without this a result would depend on which test ran before.
class Conditioning : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }
};

// Compares exactly, component by component, so an expected value has to be computed with the same
// float operations as the result.
void expect_field(const Vector3& v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

// ---- Kalman filter -------------------------------------------------------------------------

TEST_F(Conditioning, KalmanGainFromFirstCallToSteadyState) {
    Vector3 v{1.0f, 2.0f, 3.0f};
    kf_filter_mag(v);
    // P' = 0.02 + 1 * 1, K = P' / (P' + 0.1), P = P' - P' * K.
    EXPECT_EQ(algo_state.kf_p_pred, 1.02f);
    // With numbers: 1.02 / 1.12 is about 0.911, so the first gain trusts the new sample almost
    // entirely, and the covariance carried on falls to about 0.091.
    EXPECT_EQ(algo_state.kf_gain, 1.02f / (1.02f + 0.1f));
    EXPECT_NEAR(wide(algo_state.kf_gain), 0.911, 5e-4);
    EXPECT_EQ(algo_params.kf_p, 1.02f - 1.02f * algo_state.kf_gain);

    // Feeding a constant field is enough, because the gain follows from the covariance alone and
    // not from the samples.
    for (int call = 2; call <= 10; ++call) kf_filter_mag(v);
    EXPECT_NEAR(wide(algo_state.kf_gain), 0.358, 5e-4);

    // The predicted covariance settles on the positive root of x^2 - q x - q r = 0.
    for (int call = 11; call <= 200; ++call) kf_filter_mag(v);
    const double q = 0.02;
    const double r = 0.1;
    // With q = 0.02 and r = 0.1 the root is about 0.0558, which gives a steady gain of 0.0558 /
    // 0.1558, about 0.358.
    const double root = (q + std::sqrt(q * q + 4.0 * q * r)) / 2.0;
    EXPECT_NEAR(wide(algo_state.kf_p_pred), root, 1e-6);
    EXPECT_NEAR(wide(algo_state.kf_gain), root / (root + r), 1e-6);
}

TEST_F(Conditioning, KalmanWarmupPassesNineSamplesThenFilters) {
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        const float f = static_cast<float>(n);
        // Every sample differs from the last, so a state left over from an earlier call would show
        // up in the checks below.
        Vector3 v{f, -2.0f * f, 40.0f + f};
        kf_filter_mag(v);
        expect_field(v, f, -2.0f * f, 40.0f + f);
        EXPECT_EQ(algo_state.kf_state[0], f);
        EXPECT_EQ(algo_state.kf_state[1], -2.0f * f);
        EXPECT_EQ(algo_state.kf_state[2], 40.0f + f);
        // The countdown starts at 10 and stands at 1 after nine samples; the call that takes it to
        // 0 is the first to filter.
        EXPECT_EQ(algo_state.kf_warmup, 10 - n);
    }

    // The tenth call filters from the ninth sample, with a gain the warm-up has already settled.
    Vector3 v{100.0f, -50.0f, 7.0f};
    kf_filter_mag(v);
    const float k = algo_state.kf_gain;
    EXPECT_NEAR(wide(k), 0.358, 5e-4);
    // The previous values 9, -18 and 49 are the ninth sample: n, -2n and 40 + n for n = 9. On x
    // the result is about 9 + 0.358 * 91 = 41.6.
    expect_field(v, 9.0f + k * (100.0f - 9.0f), -18.0f + k * (-50.0f - -18.0f),
                 49.0f + k * (7.0f - 49.0f));
    EXPECT_EQ(algo_state.kf_state[0], v.x);
    EXPECT_EQ(algo_state.kf_state[1], v.y);
    EXPECT_EQ(algo_state.kf_state[2], v.z);
    EXPECT_EQ(algo_state.kf_warmup, 0);

    // The countdown is never reloaded: the next call filters again.
    const Vector3 prev = v;
    // A zero sample tells the two paths apart: passed through it would stay zero, filtered it
    // keeps part of the previous field.
    Vector3 w{0.0f, 0.0f, 0.0f};
    kf_filter_mag(w);
    const float k2 = algo_state.kf_gain;
    expect_field(w, prev.x + k2 * (0.0f - prev.x), prev.y + k2 * (0.0f - prev.y),
                 prev.z + k2 * (0.0f - prev.z));
    EXPECT_EQ(algo_state.kf_warmup, 0);
}

// ---- Smoothing -----------------------------------------------------------------------------

struct SmoothCase {
    const char* name;
    float previous;  // smooth_azimuth
    float azimuth;   // new azimuth
    bool large;      // which gain pair the step selects
    // New minus previous azimuth, brought by a full turn into -180 to 180 with both ends kept:
    // from 350 to 10 the raw -340 becomes 20.
    float step;      // the folded step d
};

TEST_F(Conditioning, SmoothingFoldsTheStepAndPicksTheGains) {
    const float small = algo_params.azimuth_gain_small;
    const float large = algo_params.azimuth_gain_large;
    // The rows and the hand-worked 30 below rest on these gains, so the test stops here if they
    // differ.
    ASSERT_EQ(small, 0.1f);
    ASSERT_EQ(large, 1.0f / 3.0f);
    const SmoothCase cases[] = {
        {"ThroughNorthClockwise", 350.0f, 10.0f, true, 20.0f},
        {"ThroughNorthCounterClockwise", 10.0f, 350.0f, true, -20.0f},
        {"PlusHalfTurnNotFolded", 0.0f, 180.0f, true, 180.0f},
        {"MinusHalfTurnNotFolded", 180.0f, 0.0f, true, -180.0f},
        {"StepAtThresholdIsLarge", 100.0f, 102.0f, true, 2.0f},
        {"StepBelowThresholdIsSmall", 100.0f, 98.5f, false, -1.5f},
        {"FirstSampleIsPulledTowardZero", 0.0f, 90.0f, true, 90.0f},
    };
    const float prev_mag[3] = {10.0f, 20.0f, -30.0f};
    for (const SmoothCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous azimuth and field are planted anew for each row, because every call stores
        // its result as the history of the next.
        algo_state.smooth_azimuth = c.previous;
        for (int i = 0; i < 3; ++i) algo_state.smooth_mag[i] = prev_mag[i];
        Vector3 v{13.0f, 14.0f, -40.0f};
        float az = c.azimuth;
        smooth_output(v, az);

        // The size of the azimuth step alone picks the gains for both azimuth and field: a step of
        // 2 takes the large pair, one of 1.5 the small pair.
        const float ga = c.large ? large : small;
        const float gm = c.large ? algo_params.mag_gain_large : algo_params.mag_gain_small;
        float want = c.previous + c.step * ga;
        if (want < 0.0f) want = want + 360.0f;
        EXPECT_EQ(az, want);
        expect_field(v, 10.0f + (13.0f - 10.0f) * gm, 20.0f + (14.0f - 20.0f) * gm,
                     -30.0f + (-40.0f - -30.0f) * gm);
        EXPECT_EQ(algo_state.smooth_azimuth, az);
        EXPECT_EQ(algo_state.smooth_mag[0], v.x);
        EXPECT_EQ(algo_state.smooth_mag[1], v.y);
        EXPECT_EQ(algo_state.smooth_mag[2], v.z);
    }
    // The results the table above gives by hand.
    algo_state.smooth_azimuth = 0.0f;
    Vector3 v{};
    float az = 90.0f;
    smooth_output(v, az);
    EXPECT_EQ(az, 30.0f);
}

TEST_F(Conditioning, SmoothingLeavesAnUnchangedAzimuthAlone) {
    const struct {
        // From 0 to 360 and from 360 to 0 are full turns, which fold to a step of zero and count
        // as unchanged just like equal values.
        float previous, azimuth;
    } cases[] = {{0.0f, 360.0f}, {123.5f, 123.5f}, {360.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.azimuth);
        algo_state.smooth_azimuth = c.previous;
        algo_state.smooth_mag[0] = 1.0f;
        algo_state.smooth_mag[1] = 2.0f;
        algo_state.smooth_mag[2] = 3.0f;
        algo_params.mag_gain_small = 0.0f;  // clamped even though the call returns early
        Vector3 v{10.0f, 20.0f, 30.0f};
        float az = c.azimuth;
        smooth_output(v, az);
        EXPECT_EQ(az, c.azimuth);  // 360 stays 360: no wrap
        expect_field(v, 10.0f, 20.0f, 30.0f);
        // The stored azimuth also keeps its own form: after 0 then 360 it is still 0, although the
        // caller's value stays 360.
        EXPECT_EQ(algo_state.smooth_azimuth, c.previous);
        EXPECT_EQ(algo_state.smooth_mag[0], 1.0f);
        EXPECT_EQ(algo_state.smooth_mag[1], 2.0f);
        EXPECT_EQ(algo_state.smooth_mag[2], 3.0f);
        EXPECT_EQ(algo_params.mag_gain_small, 1.0f);
    }
}

TEST_F(Conditioning, SmoothingClampsGainsAndStoresThem) {
    float* gains[] = {&algo_params.mag_gain_small, &algo_params.mag_gain_large,
                      &algo_params.azimuth_gain_small, &algo_params.azimuth_gain_large};
    const struct {
        // A gain is kept only when it is above 0 and at most 1; anything else, NaN included,
        // becomes 1, which means no smoothing.
        float in, out;
    } cases[] = {
        {0.0f, 1.0f}, {-1.0f, 1.0f}, {1.5f, 1.0f}, {std::nanf(""), 1.0f},
        {1.0f, 1.0f}, {0.5f, 0.5f},  {1e-30f, 1e-30f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        for (float* g : gains) *g = c.in;
        algo_state.smooth_azimuth = 0.0f;
        Vector3 v{};
        float az = 5.0f;
        smooth_output(v, az);
        for (float* g : gains) EXPECT_EQ(*g, c.out);
    }

    // A clamped gain is the one used in the same call: 1.5 would overshoot to 135.
    algo_params.azimuth_gain_large = 1.5f;
    algo_state.smooth_azimuth = 0.0f;
    Vector3 v{};
    float az = 90.0f;
    smooth_output(v, az);
    EXPECT_EQ(az, 90.0f);

    // Until the rate is set again.
    algo_set_rate(10);
    // Setting the rate reloads the gains, replacing both the clamped 1 and the valid 1e-30 left by
    // the last row of the loop.
    EXPECT_EQ(algo_params.azimuth_gain_large, 1.0f / 3.0f);
    EXPECT_EQ(algo_params.mag_gain_small, 0.1f);
}

TEST_F(Conditioning, SmoothingWrapsIntoZeroTo360) {
    // With a gain of 1 the whole step is applied, so the sum before wrapping is simply previous
    // plus folded step.
    algo_params.azimuth_gain_large = 1.0f;
    const struct {
        float previous, azimuth, want;
    } cases[] = {
        {1.0f, 359.0f, 359.0f},  // 1 - 2 = -1
        {358.0f, 0.0f, 0.0f},    // 358 + 2 = 360
        {359.0f, 2.0f, 2.0f},    // 359 + 3 = 362
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.azimuth);
        algo_state.smooth_azimuth = c.previous;
        Vector3 v{};
        float az = c.azimuth;
        smooth_output(v, az);
        // A computed 360 becomes 0 here, unlike an unchanged azimuth of 360, which is returned as
        // it came.
        EXPECT_EQ(az, c.want);
        EXPECT_EQ(algo_state.smooth_azimuth, c.want);
    }
}

}  // namespace
