#include <gtest/gtest.h>

#include <cstring>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "service/crosstalk.h"
#include "service/pipeline.h"
#include "tests/support/fresh.h"

namespace {

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
        pipeline_set_layout(state_, 6);
    }

    Vector3 mag(const char* s) {
        char text[kDriverTextSize];
        std::strcpy(text, s);
        return pipeline_mag(state_, text);
    }
    Vector3 accel(const char* s) {
        char text[kDriverTextSize];
        std::strcpy(text, s);
        return pipeline_accel(state_, text);
    }
    PostureRecord cycle(const char* accel_text, const char* mag_text) {
        const Vector3 m = mag(mag_text);
        const Vector3 a = accel(accel_text);
        t_us_ += 20000;  // 50 Hz
        return pipeline_process(state_, a, m, t_us_, out_);
    }

    uint64_t t_us_ = 0;
    PipelineState state_;
    CycleOutputs out_;
};

TEST_F(Pipeline, LayoutReplacesValuesAboveSeven) {
    const int32_t cases[][2] = {{0, 0}, {6, 6}, {7, 7}, {8, 0}, {9, 0}, {-1, -1}, {1000, 0}};
    for (const auto& c : cases) {
        pipeline_set_layout(state_, c[0]);
        EXPECT_EQ(state_.layout, c[1]) << "driver layout " << c[0];
    }
}

TEST_F(Pipeline, MagnetometerTextThenCrosstalkThenLayout) {
    // Register 60 low nibble 1: xy = sin(0.5 deg), so x picks up a share of y. Layout 3 swaps
    // x and y afterwards; the other order would leave the share on the wrong axis.
    state_.crosstalk = crosstalk_from_registers(0x01, 0, 0);
    pipeline_set_layout(state_, 3);
    algo_state.range_limit = 0.0f;
    const Vector3 v = mag("0 3e8 ffffff9c");  // (0, 1000, -100)
    EXPECT_EQ(v.x, 1000.0f);
    EXPECT_EQ(v.y, 1000.0f * state_.crosstalk.xy);
    EXPECT_EQ(v.z, 100.0f);
    EXPECT_EQ(algo_state.range_limit, 2200.0f) << "the magnetometer's range is selected";
}

TEST_F(Pipeline, LayoutAsDriverReportedIt) {
    pipeline_set_layout(state_, 9);  // becomes 0
    Vector3 v = mag("1 2 3");
    EXPECT_EQ(v.x, -2.0f);
    EXPECT_EQ(v.y, -1.0f);
    EXPECT_EQ(v.z, -3.0f);
    pipeline_set_layout(state_, -1);  // no remap
    v = mag("1 2 3");
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);
    // 256 is above 7 and becomes 0; -256 has the low 8 bits 0 and so remaps as layout 0 too.
    pipeline_set_layout(state_, -256);
    v = mag("1 2 3");
    EXPECT_EQ(v.x, -2.0f);
}

TEST_F(Pipeline, NodesKeepSeparateIntegers) {
    mag("10 20 30");
    accel("ffff ffff ffff");
    const Vector3 m = mag("1");
    const Vector3 a = accel("2");
    EXPECT_EQ(m.y, 32.0f);
    EXPECT_EQ(a.y, -1.0f);
}

TEST_F(Pipeline, ProcessScalesCallsTheStepAndBuildsTheRecord) {
    const PostureRecord r = cycle("3e8 fa24 3e7", "0 4e2 0");  // (1000, -1500, 999), (0, 1250, 0)

    // The outputs are the getters' values.
    Vector3 field;
    int16_t accuracy = -1;
    algo_get_mag(field, accuracy);
    float o[3];
    algo_get_orientation(o, accuracy);
    EXPECT_EQ(out_.field.x, field.x);
    EXPECT_EQ(out_.field.y, field.y);
    EXPECT_EQ(out_.field.z, field.z);
    EXPECT_EQ(out_.orientation[0], o[0]);
    EXPECT_EQ(out_.orientation[1], o[1]);
    EXPECT_EQ(out_.orientation[2], o[2]);
    EXPECT_EQ(out_.accuracy, accuracy);

    // The record holds the scaled accelerometer sample: 1000 * 0.001 = 1, 999 * 0.001 = 0.999.
    EXPECT_EQ(r.acc_x, 1);
    EXPECT_EQ(r.acc_y, -1);
    EXPECT_EQ(r.acc_z, 0);
    const float scaled[3] = {1000.0f * 0.001f, -1500.0f * 0.001f, 999.0f * 0.001f};
    const PostureRecord want =
        make_posture(o, field, Vector3{scaled[0], scaled[1], scaled[2]}, 1);
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    EXPECT_EQ(r.status, 1) << "accuracy 0 from the start reads 1";
}

TEST_F(Pipeline, MagnetometerIsScaledToMicrotesla) {
    // A refused sample leaves the published field alone; the range test is on the scaled
    // sample: 61111 counts are 2199.996 uT (accepted), 61112 counts 2200.032 uT (refused).
    cycle("0 0 3e8", "eeb7 0 0");
    const float accepted = algo_state.out_mag.x;
    EXPECT_NE(accepted, 0.0f);
    const AlgoState before = algo_state;
    cycle("0 0 3e8", "eeb8 0 0");
    EXPECT_EQ(std::memcmp(&before, &algo_state, sizeof before), 0);
    EXPECT_EQ(out_.field.x, accepted);
}

TEST_F(Pipeline, AccuracyLatch) {
    // Status 1 until the accuracy has once been nonzero; afterwards the accuracy itself, 0
    // included.
    PostureRecord r = cycle("0 0 3e8", "0 4e2 0");
    EXPECT_EQ(out_.accuracy, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(state_.accuracy_seen);

    algo_state.accuracy = 2;
    r = cycle("0 0 3e8", "0 4e2 0");
    ASSERT_EQ(out_.accuracy, 2);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(state_.accuracy_seen);

    algo_state.accuracy = 0;
    r = cycle("0 0 3e8", "0 4e2 0");
    ASSERT_EQ(out_.accuracy, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(state_.accuracy_seen);
}

}  // namespace
