// The symmetric factor p of a soft-iron matrix s = R p: symmetric to the bit, the same shape
// (p^T p = s^T s), what remains a rotation, and no factor for a matrix that mirrors or is broken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calib/symmetric_factor.h"

namespace {

void multiply(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

void transpose(const double a[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = a[3 * c + r];
}

double det(const double m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

TEST(SymmetricFactor, SameShapeNoRotation) {
    const Matrix3 cases[] = {
        kIdentity3,
        // What a fit installs: lower-triangular.
        Matrix3{{0.975f, 0.0f, 0.0f, 0.067f, 1.05f, 0.0f, -0.044f, -0.068f, 0.975f}},
        // The quality gate's extremes.
        Matrix3{{0.9f, 0.0f, 0.0f, 0.085f, 1.1f, 0.0f, -0.25f, 0.25f, 0.9f}},
        Matrix3{{1.1f, 0.0f, 0.0f, -0.085f, 0.9f, 0.0f, 0.25f, -0.25f, 1.1f}},
        // Not triangular, not symmetric.
        Matrix3{{1.02f, 0.05f, -0.03f, 0.01f, 0.97f, 0.04f, -0.06f, 0.02f, 1.01f}},
    };
    for (const Matrix3& s : cases) {
        SCOPED_TRACE(testing::Message() << s.m[3] << " " << s.m[6]);
        Matrix3 p;
        ASSERT_EQ(symmetric_factor(s, p), 1);
        double sd[9], pd[9];
        for (int i = 0; i < 9; ++i) {
            sd[i] = static_cast<double>(s.m[i]);
            pd[i] = static_cast<double>(p.m[i]);
        }
        EXPECT_EQ(p.m[1], p.m[3]);
        EXPECT_EQ(p.m[2], p.m[6]);
        EXPECT_EQ(p.m[5], p.m[7]);
        EXPECT_GT(det(pd), 0.0);
        EXPECT_GT(pd[0], 0.0);
        // p^T p = s^T s: the same ellipsoid is made a sphere.
        double st[9], sts[9], ptp[9];
        transpose(sd, st);
        multiply(st, sd, sts);
        multiply(pd, pd, ptp);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(ptp[i], sts[i], 2e-6) << i;
        // R = s p^-1 is a rotation: R R^T = I, det R = 1.
        double inv[9];
        const double d = det(pd);
        inv[0] = (pd[4] * pd[8] - pd[5] * pd[7]) / d;
        inv[1] = (pd[2] * pd[7] - pd[1] * pd[8]) / d;
        inv[2] = (pd[1] * pd[5] - pd[2] * pd[4]) / d;
        inv[3] = (pd[5] * pd[6] - pd[3] * pd[8]) / d;
        inv[4] = (pd[0] * pd[8] - pd[2] * pd[6]) / d;
        inv[5] = (pd[2] * pd[3] - pd[0] * pd[5]) / d;
        inv[6] = (pd[3] * pd[7] - pd[4] * pd[6]) / d;
        inv[7] = (pd[1] * pd[6] - pd[0] * pd[7]) / d;
        inv[8] = (pd[0] * pd[4] - pd[1] * pd[3]) / d;
        double r[9], rt[9], rrt[9];
        multiply(sd, inv, r);
        transpose(r, rt);
        multiply(r, rt, rrt);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(rrt[i], i % 4 == 0 ? 1.0 : 0.0, 1e-6) << i;
        EXPECT_NEAR(det(r), 1.0, 1e-6);
    }
}

// A symmetric positive-definite matrix is its own factor; the identity to the bit.
TEST(SymmetricFactor, SymmetricMatrixIsItsOwnFactor) {
    const Matrix3 s{{1.04f, 0.03f, -0.02f, 0.03f, 0.95f, 0.02f, -0.02f, 0.02f, 1.02f}};
    Matrix3 p;
    ASSERT_EQ(symmetric_factor(s, p), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p.m[i], s.m[i], 2e-7f) << i;
    ASSERT_EQ(symmetric_factor(kIdentity3, p), 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.m[i], kIdentity3.m[i]) << i;
}

// The scale of s does not matter to R.
TEST(SymmetricFactor, AnyScale) {
    for (float k : {1e-30f, 1e30f}) {
        const Matrix3 s{{k, 0.0f, 0.0f, 0.0f, k, 0.0f, 0.0f, 0.0f, k}};
        Matrix3 p;
        ASSERT_EQ(symmetric_factor(s, p), 1) << k;
        for (int i = 0; i < 9; ++i) EXPECT_EQ(p.m[i], s.m[i]) << k << " " << i;
    }
}

TEST(SymmetricFactor, NoFactorForAMirrorOrABrokenMatrix) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Matrix3 cases[] = {
        Matrix3{{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f}},  // mirrors
        Matrix3{},                                                          // all zero
        Matrix3{{1.0f, 0.0f, 0.0f, nan, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
        Matrix3{{1e6f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1e-6f}},  // ten steps are not enough
    };
    for (const Matrix3& s : cases) {
        Matrix3 p{{7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f}};
        EXPECT_EQ(symmetric_factor(s, p), 0);
        for (float v : p.m) EXPECT_EQ(v, 7.0f);
    }
}

}  // namespace
