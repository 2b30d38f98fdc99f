#include <gtest/gtest.h>

#include <cstring>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "calib/cal_collect.h"
#include "tests/support/fresh.h"

namespace {

class Collection : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }
    static void buffer(int i, const Vector3& v) {
        algo_state.samples_x[i] = v.x;
        algo_state.samples_y[i] = v.y;
        algo_state.samples_z[i] = v.z;
    }
    static Vector3 mean() {
        return {algo_state.sample_mean[0], algo_state.sample_mean[1], algo_state.sample_mean[2]};
    }
};

// The tilt test: |last_roll - roll| + |last_pitch - pitch| must reach tilt_step_min (4).
TEST_F(Collection, TiltTest) {
    struct Case {
        const char* why;
        float last_pitch, last_roll, pitch, roll;
        int accepted;
    };
    const Case cases[] = {
        {"pitch 3, roll -1 after a reset", 0.0f, 0.0f, 3.0f, -1.0f, 1},
        {"pitch 3, roll 0.5 after a reset", 0.0f, 0.0f, 3.0f, 0.5f, 0},
        {"exactly 4 in roll", 0.0f, 0.0f, 0.0f, 4.0f, 1},
        {"lying flat", 0.0f, 0.0f, 0.0f, 0.0f, 0},
        {"2 + 2 from the last sample", 10.0f, -5.0f, 12.0f, -3.0f, 1},
        {"1.9 + 2 from the last sample", 10.0f, -5.0f, 11.9f, -3.0f, 0},
    };
    const Vector3 v{10.0f, 20.0f, 30.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        algo_state.last_pitch = c.last_pitch;
        algo_state.last_roll = c.last_roll;
        algo_state.sample_mean[0] = -1.0f;
        const float o[3] = {123.0f, c.pitch, c.roll};
        EXPECT_EQ(cal_accept_sample(v, o), c.accepted);
        if (c.accepted) {
            // The first sample of a collection starts the mean and the reference angles.
            EXPECT_EQ(mean().x, 10.0f);
            EXPECT_EQ(mean().z, 30.0f);
            EXPECT_EQ(algo_state.last_pitch, c.pitch);
            EXPECT_EQ(algo_state.last_roll, c.roll);
        } else {
            EXPECT_EQ(mean().x, -1.0f);  // nothing changes
            EXPECT_EQ(algo_state.last_pitch, c.last_pitch);
        }
        EXPECT_EQ(algo_state.sample_count, 0);  // storing is cal_update's job
    }
}

// The mean moves 80 % toward the new sample before the spacing test, in double precision, and
// stays moved when the sample is then refused.
TEST_F(Collection, MeanIsKeptOnRefusal) {
    buffer(0, {7.2f, 0.0f, 0.0f});
    algo_state.sample_count = 1;
    algo_state.sample_mean[0] = 33.3f;
    const float o[3] = {0.0f, 10.0f, 0.0f};
    EXPECT_EQ(cal_accept_sample({0.7f, 0.0f, 0.0f}, o), 0);  // 0.02 from the buffered sample
    // 33.3 + 0.8 (0.7 - 33.3) with the product and sum in double; in float it would be
    // 7.21999931.
    EXPECT_EQ(mean().x, 7.22000027f);
    EXPECT_EQ(mean().y, 0.0f);
    // Refused by buffered sample 0: the reference angles have not moved.
    EXPECT_EQ(algo_state.last_pitch, 0.0f);
}

// Every buffered sample the new one clears moves the reference angles to its orientation, even
// when a later one refuses it.
TEST_F(Collection, PassedSamplesMoveTheReferenceAngles) {
    const Vector3 s0{0.0f, 0.0f, 45.0f};
    const Vector3 s1{45.0f, 0.0f, 0.0f};
    buffer(0, s0);
    buffer(1, s1);
    algo_state.sample_count = 2;
    const float o[3] = {0.0f, 10.0f, -2.0f};

    // Close to sample 1: sample 0 is cleared first.
    algo_state.sample_mean[0] = 45.0f;
    algo_state.sample_mean[2] = 0.0f;
    EXPECT_EQ(cal_accept_sample({45.0f, 0.5f, 0.0f}, o), 0);
    EXPECT_EQ(algo_state.last_pitch, 10.0f);
    EXPECT_EQ(algo_state.last_roll, -2.0f);

    // Close to sample 0: refused before any sample was cleared.
    algo_state.last_pitch = 0.0f;
    algo_state.last_roll = 0.0f;
    algo_state.sample_mean[0] = 0.0f;
    algo_state.sample_mean[1] = 0.0f;
    algo_state.sample_mean[2] = 45.0f;
    EXPECT_EQ(cal_accept_sample({0.0f, 0.5f, 45.0f}, o), 0);
    EXPECT_EQ(algo_state.last_pitch, 0.0f);
    EXPECT_EQ(algo_state.last_roll, 0.0f);

    // Far from both: accepted, the buffer itself is not touched.
    EXPECT_EQ(cal_accept_sample({-45.0f, 0.0f, 0.0f}, o), 1);
    EXPECT_EQ(algo_state.last_pitch, 10.0f);
    EXPECT_EQ(algo_state.sample_count, 2);
}

// The spacing limit itself: a distance equal to sample_spacing_min passes.
TEST_F(Collection, SpacingLimit) {
    algo_params.sample_spacing_min = 2.0f;
    buffer(0, {0.0f, 0.0f, 0.0f});
    algo_state.sample_count = 1;
    const float o[3] = {0.0f, 10.0f, 0.0f};
    // The mean lands on (0, 2, 0) (from (0, -6, 0) toward (0, 4, 0)): exactly 2 away.
    algo_state.sample_mean[1] = -6.0f;
    EXPECT_EQ(cal_accept_sample({0.0f, 4.0f, 0.0f}, o), 1);
    algo_state.last_pitch = 0.0f;
    algo_state.sample_mean[1] = -6.0f;
    EXPECT_EQ(cal_accept_sample({0.0f, 3.9f, 0.0f}, o), 0);
}

// The collection is discarded at the (sample_capacity + 2)-th refusal in a row, the 22nd at 10 Hz.
TEST_F(Collection, TooManyRefusalsRestartTheCollection) {
    algo_state.sample_count = 3;
    algo_state.last_pitch = 0.0f;
    const float flat[3] = {0.0f, 0.0f, 0.0f};
    Matrix3 sfi = kIdentity3;
    Vector3 hdi{1.0f, 2.0f, 3.0f};
    algo_state.last_roll = 0.5f;  // kept until the reset
    for (int i = 1; i <= 21; ++i) {
        ASSERT_EQ(cal_update({1.0f, 1.0f, 1.0f}, flat, sfi, hdi), kCalRefused) << i;
    }
    EXPECT_EQ(algo_state.sample_count, 3);
    EXPECT_EQ(algo_state.reject_count, 21);
    EXPECT_EQ(algo_state.last_roll, 0.5f);
    EXPECT_EQ(cal_update({1.0f, 1.0f, 1.0f}, flat, sfi, hdi), kCalRefused);
    EXPECT_EQ(algo_state.sample_count, 0);
    EXPECT_EQ(algo_state.reject_count, 0);
    EXPECT_EQ(algo_state.last_roll, 0.0f);
    // Refusals leave the outputs alone.
    EXPECT_EQ(hdi.x, 1.0f);
    EXPECT_EQ(std::memcmp(&sfi, &kIdentity3, sizeof sfi), 0);
}

// Thinning keeps an evenly spread subset in order: element j goes to (keep * j) / capacity.
TEST_F(Collection, ThinningKeepsAnEvenSpread) {
    struct Case {
        int16_t drop;
        int16_t count;
        int kept[20];  // former indexes now at 0 .. count - 1
    };
    const Case cases[] = {
        {4, 16, {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19}},
        {10, 10, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}},
        {0, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {19, 1, {19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        for (int j = 0; j < 20; ++j) buffer(j, {1.0f * j, 100.0f + j, 200.0f + j});
        algo_state.sample_count = 20;
        cal_thin_samples(c.drop);
        ASSERT_EQ(algo_state.sample_count, c.count);
        for (int k = 0; k < c.count; ++k) {
            const float j = static_cast<float>(c.kept[k]);
            EXPECT_EQ(algo_state.samples_x[k], j) << k;
            EXPECT_EQ(algo_state.samples_y[k], 100.0f + j) << k;
            EXPECT_EQ(algo_state.samples_z[k], 200.0f + j) << k;
        }
    }
}

TEST_F(Collection, ThinningEverythingOrNothing) {
    for (int j = 0; j < 20; ++j) buffer(j, {1.0f * j, 0.0f, 0.0f});
    for (int16_t drop : {int16_t{20}, int16_t{25}}) {
        algo_state.sample_count = 20;
        cal_thin_samples(drop);
        EXPECT_EQ(algo_state.sample_count, 0);
        for (int j = 0; j < 20; ++j) EXPECT_EQ(algo_state.samples_x[j], 1.0f * j);  // untouched
    }
}

// A negative drop would keep more samples than the buffer holds and spread them past its end;
// nothing is dropped instead.
TEST_F(Collection, NegativeDropKeepsTheBufferAsItIs) {
    algo_set_rate(150);
    ASSERT_EQ(algo_params.sample_capacity, 300);
    for (int j = 0; j < 300; ++j) buffer(j, {1.0f * j, 0.0f, 0.0f});
    algo_state.centered_x[0] = -7.0f;  // the column after the buffer
    algo_state.sample_count = 300;
    cal_thin_samples(-300);
    EXPECT_EQ(algo_state.sample_count, 300);
    EXPECT_EQ(algo_state.samples_x[299], 299.0f);
    EXPECT_EQ(algo_state.centered_x[0], -7.0f);
}

}  // namespace
