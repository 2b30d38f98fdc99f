#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "core/fp.h"
#include "core/tuning.h"
#include "calib/assess_fit.h"
#include "calib/cal_diag.h"
#include "tests/calib/octant_samples.h"
#include "tests/support/fresh.h"

namespace {

using octant_samples::Columns;

class QualityGate : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }

    // The gate on samples with the given octant counts around centre, radii r_low/r_high.
    int gate(const int (&counts)[8], const Vector3& centre, const Matrix3& m = kIdentity3,
             float radius = 45.0f, double r_low = 44.0, double r_high = 46.0) {
        const Columns c(octant_samples::make(counts, centre, r_low, r_high));
        algo_state.fit_level = 3;  // a refusal must clear it
        return assess_fit(c.x.data(), c.y.data(), c.z.data(), c.n(), centre, m, radius);
    }
};

constexpr int kEven[8] = {3, 3, 3, 3, 2, 2, 2, 2};  // grade 3 for n = 20

TEST(OctantOf, SignsOfTheThreeComponents) {
    struct Case {
        Vector3 v;
        int want;
    };
    const Case cases[] = {
        {{0.0f, -1.0f, 0.0f}, 2},   {{-1.0f, 0.0f, -1.0f}, 5}, {{0.0f, 0.0f, 0.0f}, 0},
        {{-0.0f, -0.0f, -0.0f}, 0}, {{1.0f, 2.0f, 3.0f}, 0},   {{-1.0f, -2.0f, -3.0f}, 7},
        {{-1.0f, 2.0f, 3.0f}, 4},   {{1.0f, 2.0f, -3.0f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v.x << " " << c.v.y << " " << c.v.z);
        EXPECT_EQ(octant_of(c.v), c.want);
    }
}

// Grades for n = 20 by octant counts: largest < 0.4 N, 0.5 N, 0.6 N and largest + second below
// 0.65 N, 0.75 N, 0.85 N (all strict), with at least 3, 3, 2 octants holding t = 2 samples.
TEST_F(QualityGate, GradeByOctantCounts) {
    struct Case {
        const char* why;
        int counts[8];
        int grade;  // 0: refused
    };
    const Case cases[] = {
        {"largest 8 is not below 8", {8, 6, 2, 2, 1, 1, 0, 0}, 2},
        {"four equal octants", {5, 5, 5, 5, 0, 0, 0, 0}, 3},
        {"evenly spread", {3, 3, 3, 3, 2, 2, 2, 2}, 3},
        {"all in one octant", {20, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"largest 10 is not below 10", {10, 6, 2, 2, 0, 0, 0, 0}, 1},
        {"largest 12 is not below 12", {12, 4, 4, 0, 0, 0, 0, 0}, 0},
        {"largest + second 13 is not below 13", {7, 6, 3, 2, 2, 0, 0, 0}, 2},
        {"largest + second 17 is not below 17", {9, 8, 3, 0, 0, 0, 0, 0}, 0},
        {"exactly three filled octants", {7, 5, 5, 1, 1, 1, 0, 0}, 3},
        {"a shared largest count is also second; two filled", {7, 7, 1, 1, 1, 1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(gate(c.counts, {10.0f, -20.0f, 5.0f}), c.grade ? 1 : 0);
        EXPECT_EQ(algo_state.fit_level, c.grade);
        const CalDiagAttempt& d = cal_diag_last_attempt();
        EXPECT_EQ(d.gate_check, c.grade ? kGatePassed : kGateCoverage);
        EXPECT_EQ(d.fill_threshold, 2);
        for (int o = 0; o < 8; ++o) EXPECT_EQ(d.octants[o], c.counts[o]) << "octant " << o;
    }
}

TEST_F(QualityGate, ScanOfLargestSecondAndFilled) {
    const int counts[8] = {1, 7, 2, 7, 0, 3, 0, 0};
    ASSERT_EQ(gate(counts, {}), 1);
    const CalDiagAttempt& d = cal_diag_last_attempt();
    EXPECT_EQ(d.largest, 7);
    EXPECT_EQ(d.second, 7);
    EXPECT_EQ(d.filled, 4);
    EXPECT_EQ(algo_state.fit_level, 2);  // S = 14 is not below 13 but below 15
}

// The fill threshold scales with n: trunc(0.1 n) in single precision.
TEST_F(QualityGate, FillThresholdFollowsN) {
    const int n25[8] = {5, 5, 5, 3, 3, 2, 1, 1};  // t = 2 (2.5 truncated): filled 6
    EXPECT_EQ(gate(n25, {}), 1);
    EXPECT_EQ(cal_diag_last_attempt().fill_threshold, 2);
    EXPECT_EQ(cal_diag_last_attempt().filled, 6);
    const int n30[8] = {6, 6, 6, 3, 3, 2, 2, 2};  // t = 3: filled 5
    EXPECT_EQ(gate(n30, {}), 1);
    EXPECT_EQ(cal_diag_last_attempt().fill_threshold, 3);
    EXPECT_EQ(cal_diag_last_attempt().filled, 5);
}

// The checks run in their order, and the first that fails decides; every refusal leaves
// fit_level at 0.
TEST_F(QualityGate, FirstFailingCheckRefuses) {
    const AlgoTuning& t = kTuning;
    const float limit = algo_state.range_limit;
    auto beyond = [](float bound, float away) { return std::nextafter(bound, away); };
    auto with = [](int element, float value) {
        Matrix3 m = kIdentity3;
        m.m[element] = value;
        return m;
    };
    struct Case {
        const char* why;
        Vector3 centre;
        Matrix3 matrix;
        uint8_t check;  // kGatePassed: accepted
        int element;
    };
    const Case cases[] = {
        {"centre at +-range_limit", {limit, -limit, 0.0f}, kIdentity3, kGatePassed, -1},
        {"centre y beyond the limit", {0.0f, beyond(-limit, -1e4f), 0.0f}, kIdentity3, kGateCentre,
         1},
        {"m0 at its upper bound", {}, with(0, t.sfi_xx_max), kGatePassed, -1},
        {"m0 above its upper bound", {}, with(0, beyond(t.sfi_xx_max, 2.0f)), kGateMatrixMax, 0},
        {"m4 below its lower bound", {}, with(4, beyond(t.sfi_yy_min, 0.0f)), kGateMatrixMin, 4},
        {"m3 at its bounds", {}, with(3, t.sfi_yx_min), kGatePassed, -1},
        {"m3 beyond its bounds", {}, with(3, beyond(t.sfi_yx_max, 1.0f)), kGateMatrixMax, 3},
        {"m7 beyond its bounds", {}, with(7, beyond(t.sfi_zy_min, -1.0f)), kGateMatrixMin, 7},
        {"m1 not exactly zero", {}, with(1, 1e-9f), kGateMatrixZero, 1},
        {"m5 negative zero", {}, with(5, -0.0f), kGatePassed, -1},
        {"m2 not zero", {}, with(2, -1e-30f), kGateMatrixZero, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(gate(kEven, c.centre, c.matrix), c.check == kGatePassed ? 1 : 0);
        EXPECT_EQ(algo_state.fit_level, c.check == kGatePassed ? 3 : 0);
        EXPECT_EQ(cal_diag_last_attempt().gate_check, c.check);
        EXPECT_EQ(cal_diag_last_attempt().gate_element, c.element);
    }

    // m8 is checked before m3, m3 before the zero elements.
    Matrix3 both = with(8, 0.5f);
    both.m[3] = 0.5f;
    both.m[1] = 1.0f;
    EXPECT_EQ(gate(kEven, {}, both), 0);
    EXPECT_EQ(cal_diag_last_attempt().gate_element, 8);

    // Of a pair, the maximum is tested first: with the bounds crossed, 1.0 is above both.
    algo_params.sfi_yy_min = 1.05f;
    algo_params.sfi_yy_max = 0.95f;
    EXPECT_EQ(gate(kEven, {}), 0);
    EXPECT_EQ(cal_diag_last_attempt().gate_check, kGateMatrixMax);
    EXPECT_EQ(cal_diag_last_attempt().gate_element, 4);
}

TEST_F(QualityGate, NothingToAssess) {
    algo_state.fit_level = 2;
    EXPECT_EQ(assess_fit(nullptr, nullptr, nullptr, 0, {}, kIdentity3, 45.0f), 0);
    EXPECT_EQ(algo_state.fit_level, 0);
    EXPECT_EQ(cal_diag_last_attempt().gate_check, kGateCount);
}

TEST_F(QualityGate, CalibratedRadii) {
    struct Case {
        const char* why;
        double r_low, r_high;
        uint8_t check;
    };
    const double low = wide(kTuning.radius_min);            // 25 uT
    const double high = wide(kTuning.radius_max);           // 60 uT
    const double spread = wide(kTuning.radius_spread_max);  // 15 uT
    const Case cases[] = {
        {"smallest radius 1 below radius_min", low - 1.0, 46.0, kGateRadiusMin},
        {"largest radius 1 above radius_max", 44.0, high + 1.0, kGateRadiusMax},
        {"spread 1 above its limit", 30.0, 31.0 + spread, kGateRadiusSpread},
        {"near radius_min, spread 1 within", low + 0.5, low + spread - 0.5, kGatePassed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const float mid = static_cast<float>((c.r_low + c.r_high) / 2.0);
        EXPECT_EQ(gate(kEven, {}, kIdentity3, mid, c.r_low, c.r_high), c.check == kGatePassed);
        EXPECT_EQ(cal_diag_last_attempt().gate_check, c.check);
    }

    // The fitted radius may equal the largest or the smallest calibrated radius, not pass them.
    ASSERT_EQ(gate(kEven, {}), 1);
    const float r_max = cal_diag_last_attempt().radius_seen_max;
    const float r_min = cal_diag_last_attempt().radius_seen_min;
    EXPECT_NEAR(r_max, 46.0f, 1e-4f);
    EXPECT_NEAR(r_min, 44.0f, 1e-4f);
    EXPECT_EQ(gate(kEven, {}, kIdentity3, r_max), 1);
    EXPECT_EQ(gate(kEven, {}, kIdentity3, r_min), 1);
    EXPECT_EQ(gate(kEven, {}, kIdentity3, std::nextafter(r_max, 100.0f)), 0);
    EXPECT_EQ(cal_diag_last_attempt().gate_check, kGateFitAboveMax);
    EXPECT_EQ(gate(kEven, {}, kIdentity3, std::nextafter(r_min, 0.0f)), 0);
    EXPECT_EQ(cal_diag_last_attempt().gate_check, kGateFitBelowMin);
    EXPECT_EQ(algo_state.fit_level, 0);
}

// The radii are those of the calibrated samples M (s - h), not of the raw ones.
TEST_F(QualityGate, RadiiAreMeasuredAfterTheMatrix) {
    Matrix3 m = kIdentity3;
    m.m[0] = m.m[4] = m.m[8] = 0.9f;
    // Raw radii 44/46 become 39.6/41.4: a fitted radius of 45 lies above all of them.
    EXPECT_EQ(gate(kEven, {}, m, 45.0f), 0);
    EXPECT_EQ(cal_diag_last_attempt().gate_check, kGateFitAboveMax);
    EXPECT_EQ(gate(kEven, {}, m, 40.5f), 1);
}

}  // namespace
