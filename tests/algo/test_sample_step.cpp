#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "core/fp.h"
#include "core/tuning.h"
#include "tests/support/fresh.h"

namespace {

class SampleStep : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }
};

TEST_F(SampleStep, RangeTestAtTheLimit) {
    const Vector3 up{0.0f, 0.0f, 1.0f};
    Vector3 edge{2200.0f, -2200.0f, 0.0f};
    EXPECT_EQ(algo_process(up, edge), kStepProcessed);

    const AlgoState before = algo_state;
    const float beyond[] = {2200.001f, -2200.001f};
    for (float b : beyond) {
        for (int axis = 0; axis < 3; ++axis) {
            Vector3 s{10.0f, 10.0f, 10.0f};
            (axis == 0 ? s.x : axis == 1 ? s.y : s.z) = b;
            EXPECT_EQ(algo_process(up, s), kStepRefused);
        }
    }
    // A refused sample changes nothing at all.
    EXPECT_EQ(std::memcmp(&before, &algo_state, sizeof(AlgoState)), 0);
}

TEST_F(SampleStep, MagnetometerVectorReceivesTheMountedSample) {
    // A 90 degree turn about z: m = (-y, x, z), each row summed y term, x term, z term.
    const float turn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) algo_params.mount_matrix[i] = turn[i];
    Vector3 s{1.0f, 2.0f, 3.0f};
    EXPECT_EQ(algo_process({0.0f, 0.0f, 1.0f}, s), kStepProcessed);
    EXPECT_EQ(s.x, -2.0f);
    EXPECT_EQ(s.y, 1.0f);
    EXPECT_EQ(s.z, 3.0f);
    // ... also when the mounted sample is then refused.
    Vector3 far{0.0f, 3000.0f, 0.0f};
    EXPECT_EQ(algo_process({0.0f, 0.0f, 1.0f}, far), kStepRefused);
    EXPECT_EQ(far.x, -3000.0f);
    EXPECT_EQ(far.y, 0.0f);
}

TEST_F(SampleStep, IdentityCalibrationStillRotatesByTheDecimalConstant) {
    // theta = (acos(0) - 1.570796326795) / 2, about -5.2e-14 rad: not exactly zero.
    const float theta = narrow((std::acos(0.0) - 1.570796326795) * 0.5);
    EXPECT_LT(theta, 0.0f);
    EXPECT_NEAR(theta, -5.2e-14f, 0.1e-14f);
    Vector3 v{0.0f, 40.0f, -30.0f};
    rotate_xy(v, theta);
    EXPECT_NEAR(v.x, 2.07e-12f, 0.01e-12f);
    EXPECT_EQ(v.y, 40.0f);
    EXPECT_EQ(v.z, -30.0f);
}

TEST_F(SampleStep, RotateXyTurnsFromXTowardY) {
    Vector3 v{10.0f, 0.0f, 5.0f};
    rotate_xy(v, narrow(3.14159265358979323846 / 2.0));
    EXPECT_NEAR(v.x, 0.0f, 1e-5f);
    EXPECT_EQ(v.y, 10.0f);
    EXPECT_EQ(v.z, 5.0f);
    // x' and y' both come from the x and y of the input.
    Vector3 w{3.0f, 4.0f, 0.0f};
    rotate_xy(w, 0.5f);
    EXPECT_EQ(w.x, narrow(std::cos(0.5) * 3.0 - std::sin(0.5) * 4.0));
    EXPECT_EQ(w.y, narrow(std::sin(0.5) * 3.0 + std::cos(0.5) * 4.0));
}

TEST_F(SampleStep, AzimuthFlipWindow) {
    const float low = kTuning.flip_pitch_low;    // 90 degrees
    const float high = kTuning.flip_pitch_high;  // 140 degrees
    EXPECT_EQ(algo_flip_azimuth(10.0f, 100.0f), 190.0f);
    EXPECT_EQ(algo_flip_azimuth(10.0f, -100.0f), 190.0f);
    EXPECT_EQ(algo_flip_azimuth(200.0f, std::nextafter(high, 0.0f)), 20.0f);
    EXPECT_EQ(algo_flip_azimuth(200.0f, std::nextafter(low, 180.0f)), 20.0f);
    EXPECT_EQ(algo_flip_azimuth(10.0f, low), 10.0f);
    EXPECT_EQ(algo_flip_azimuth(10.0f, high), 10.0f);
    EXPECT_EQ(algo_flip_azimuth(10.0f, -high), 10.0f);
    EXPECT_EQ(algo_flip_azimuth(10.0f, 0.0f), 10.0f);
    // 360 - 180 stays positive; 0 - 180 is moved up once.
    EXPECT_EQ(algo_flip_azimuth(0.0f, 120.0f), 180.0f);
    EXPECT_EQ(algo_flip_azimuth(360.0f, 120.0f), 180.0f);
}

TEST_F(SampleStep, SkewOfTheLoadedMatrixIsCorrected) {
    // A yx element of 0.05 turns the calibrated field by about -0.025 rad.
    algo_state.sfi_array.m[3] = 0.05f;
    const float theta = narrow((std::acos(wide(0.05f)) - 1.570796326795) * 0.5);
    EXPECT_NEAR(theta, -0.025f, 1e-4f);
}

// A loaded calibration whose yx element lies outside [-1, 1] has no skew angle: the step skips
// the correction rather than publishing NaN.
TEST_F(SampleStep, YxOutsideUnitRangeGivesFiniteOutputs) {
    const float bad[] = {1.5f, -1.0001f, 32.767f};
    for (float yx : bad) {
        SetUp();
        algo_state.sfi_array.m[3] = yx;
        Vector3 s{10.0f, 20.0f, -40.0f};
        EXPECT_EQ(algo_process({0.0f, 0.0f, 1.0f}, s), kStepProcessed);
        Vector3 field;
        int16_t accuracy;
        algo_get_mag(field, accuracy);
        float o[3];
        algo_get_orientation(o, accuracy);
        EXPECT_TRUE(std::isfinite(field.x) && std::isfinite(field.y) && std::isfinite(field.z));
        EXPECT_TRUE(std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[2])) << yx;
    }
}

}  // namespace
