#include <gtest/gtest.h>

#include <string>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "calib/accuracy.h"
#include "calib/cal_diag.h"
#include "tests/support/fresh.h"

namespace {

class Accuracy : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }
    // A field of strength b exactly (b * b is exact for these values).
    static Vector3 strength(float b) { return {0.0f, b, 0.0f}; }
    static void preset(int16_t c1, int16_t c2) {
        algo_state.norm_count_1 = c1;
        algo_state.norm_count_2 = c2;
    }
};

TEST_F(Accuracy, TooStrongFieldDropsToZeroAtOnce) {
    for (int16_t a = 0; a <= 3; ++a) {
        SCOPED_TRACE(a);
        preset(5, 7);
        EXPECT_EQ(estimate_accuracy(strength(501.0f), a), 0);
        EXPECT_EQ(algo_state.norm_count_1, 0);
        EXPECT_EQ(algo_state.norm_count_2, 0);
    }
    // 500 is not above norm_max: a band-1 miss like any other.
    preset(5, 7);
    EXPECT_EQ(estimate_accuracy(strength(500.0f), 3), 3);
    EXPECT_EQ(algo_state.norm_count_1, 6);
    EXPECT_EQ(algo_state.norm_count_2, 7);
}

// Each case of the classification, in its order, with what it does to the two counters.
TEST_F(Accuracy, Classification) {
    struct Case {
        const char* why;
        float b;
        int16_t a;
        int16_t want_c1, want_c2;
    };
    const Case cases[] = {
        {"accuracy 0 clears", 300.0f, 0, 0, 0},
        {"accuracy 1 clears", 5.0f, 1, 0, 0},
        {"accuracy 3 outside band 1", 70.0f, 3, 6, 7},
        {"accuracy 2 outside band 1", 24.9f, 2, 6, 7},
        {"accuracy 2 inside band 1 clears", 45.0f, 2, 0, 0},
        {"65 lies inside band 1", 65.0f, 3, 0, 0},
        {"25 lies inside band 1", 25.0f, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        preset(5, 7);
        EXPECT_EQ(estimate_accuracy(strength(c.b), c.a), c.a);
        EXPECT_EQ(algo_state.norm_count_1, c.want_c1);
        EXPECT_EQ(algo_state.norm_count_2, c.want_c2);
    }
    EXPECT_EQ(cal_diag_event_count(), 0u);  // no level changed
}

TEST_F(Accuracy, OutsideBandOneLowersToOneOnThe31stCall) {
    for (int16_t a : {int16_t{3}, int16_t{2}}) {
        SCOPED_TRACE(a);
        preset(0, 0);
        for (int i = 1; i <= 30; ++i) ASSERT_EQ(estimate_accuracy(strength(70.0f), a), a) << i;
        EXPECT_EQ(algo_state.norm_count_1, 30);
        EXPECT_EQ(estimate_accuracy(strength(70.0f), a), 1);
        EXPECT_EQ(algo_state.norm_count_1, 0);
    }
    // One sample back inside both bands starts the count again.
    for (int i = 0; i < 20; ++i) estimate_accuracy(strength(70.0f), 3);
    EXPECT_EQ(estimate_accuracy(strength(45.0f), 3), 3);
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(estimate_accuracy(strength(70.0f), 3), 3) << i;
    EXPECT_EQ(estimate_accuracy(strength(70.0f), 3), 1);
}

// With the default tolerances band 2 contains band 1; a narrower band 2 makes the demotion of 3
// to 2 reachable.
TEST_F(Accuracy, OutsideBandTwoLowersThreeToTwo) {
    algo_params.norm_tol_2 = 10.0f;  // band 2 [35, 55], band 1 [25, 65]
    preset(4, 0);
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(estimate_accuracy(strength(60.0f), 3), 3) << i;
    EXPECT_EQ(algo_state.norm_count_1, 4);
    EXPECT_EQ(algo_state.norm_count_2, 30);
    EXPECT_EQ(estimate_accuracy(strength(60.0f), 3), 2);
    EXPECT_EQ(algo_state.norm_count_2, 0);
    // At accuracy 2 the same strength is inside band 1: both counters clear.
    preset(4, 9);
    EXPECT_EQ(estimate_accuracy(strength(60.0f), 2), 2);
    EXPECT_EQ(algo_state.norm_count_1, 0);
    EXPECT_EQ(algo_state.norm_count_2, 0);
}

TEST_F(Accuracy, EveryChangeIsAnEvent) {
    EXPECT_EQ(estimate_accuracy(strength(501.0f), 0), 0);  // no change: no event
    EXPECT_EQ(cal_diag_event_count(), 0u);

    EXPECT_EQ(estimate_accuracy(strength(501.0f), 3), 0);
    for (int i = 0; i < 31; ++i) estimate_accuracy(strength(70.0f), 2);
    ASSERT_EQ(cal_diag_event_count(), 2u);

    const CalDiagEvent* e = cal_diag_event(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, kCalDiagAccuracy);
    EXPECT_EQ(e->accuracy.before, 3);
    EXPECT_EQ(e->accuracy.after, 0);
    EXPECT_EQ(e->accuracy.cause, kAccuracyTooStrong);
    EXPECT_EQ(e->accuracy.strength, 501.0f);
    e = cal_diag_event(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->accuracy.before, 2);
    EXPECT_EQ(e->accuracy.after, 1);
    EXPECT_EQ(e->accuracy.cause, kAccuracyBand1);
    EXPECT_EQ(e->accuracy.strength, 70.0f);
    EXPECT_EQ(e->accuracy.count, 31);
}

}  // namespace
