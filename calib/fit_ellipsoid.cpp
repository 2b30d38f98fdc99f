// calib/fit_ellipsoid.cpp - ellipsoid fit giving the soft-iron matrix.
//
// The samples arrive already centred on the sphere fit's centre. Four stages turn them into a
// centre correction c, a lower-triangular matrix L with det L = 1 and a radius R such that
// |L (v - c)| is close to R for every sample v:
//
//   1. A general quadric  p0 x^2 + p1 y^2 + p2 z^2 + 2 p3 xy + 2 p4 xz + 2 p5 yz
//                         + 2 p6 x + 2 p7 y + 2 p8 z = 1
//      is fitted by least squares: normal matrix Sum r r^T (9 x 9), right side Sum r, with the
//      regressor r = (x^2, y^2, z^2, 2xy, 2xz, 2yz, 2x, 2y, 2z).
//   2. Its centre solves Q c = -(p6, p7, p8), Q the symmetric 3 x 3 matrix of the quadratic part.
//   3. The shape alone, u0 X^2 + u1 Y^2 + u2 Z^2 + 2 u3 XY + 2 u4 XZ + 2 u5 YZ = 1, is fitted
//      again about the corrected centre (X = x - c0, ...), so the linear terms cannot pull it.
//   4. U = (u0 u3 u4; u3 u1 u5; u4 u5 u2) is factored as U = L^T L, filling L from its bottom
//      row up (m8 = sqrt(u2) first), and L is scaled by R = det(L)^(-1/3) to unit determinant.
//      Every v on the fitted ellipsoid has |L v| = 1 before the scaling, hence R after it.
//
// All sums run in sample order in single precision with each product rounded before it is
// added; the regressor terms of a sample are formed once and reused for all its products. The
// solver arrays solve_matrix / solve_inverse carry all three systems (9, then 3, then 6).
#include "calib/fit_ellipsoid.h"

#include <cmath>

#include "algo/algo_records.h"
#include "algo/fp.h"
#include "calib/invert_matrix.h"

namespace {

constexpr int kQuadricTerms = 9;  // stage 1: six quadratic and three linear terms
constexpr int kShapeTerms = 6;    // stage 3: the quadratic terms only
constexpr int kCentreSize = 3;
constexpr double kOneThird = 0.3333333333333333;  // the double nearest 1/3, for the cube root

// Result codes.
constexpr int kOk = 0;
constexpr int kNoSamples = 1;
constexpr int kSingular = 2;
constexpr int kNotPositive = 3;

inline float& at(float* m, int r, int c) { return m[kSolveStride * r + c]; }

// The quadratic regressor terms x^2, y^2, z^2, 2xy, 2xz, 2yz (stage 3 uses only these).
inline void shape_terms(float x, float y, float z, float* r) {
    r[0] = x * x;
    r[1] = y * y;
    r[2] = z * z;
    r[3] = (x + x) * y;
    r[4] = (x + x) * z;
    r[5] = (y + y) * z;
}

// Adds r r^T of one sample to the upper triangle of the size x size block of m.
inline void add_outer_upper(float* m, const float* r, int size) {
    for (int a = 0; a < size; ++a) {
        for (int b = a; b < size; ++b) at(m, a, b) = at(m, a, b) + r[a] * r[b];
    }
}

// Copies the upper triangle of the block onto the lower one. Each element was summed over the
// same products in the same order as its mirror would be (r_a r_b == r_b r_a), so the matrix is
// exactly what summing every element would give.
inline void mirror_upper(float* m, int size) {
    for (int a = 1; a < size; ++a) {
        for (int b = 0; b < a; ++b) at(m, a, b) = at(m, b, a);
    }
}

// One row w of an inverse applied to the quadratic part of a sample's regressor, term by term
// in the order y^2, x^2, z^2, xy, xz, yz; w3d..w5d are the row's doubled coefficients.
inline float shape_dot(const float* w, float w3d, float w4d, float w5d, float x, float y,
                       float z) {
    float s = (w[1] * y) * y;
    s = s + (w[0] * x) * x;
    s = s + (w[2] * z) * z;
    s = s + (w3d * x) * y;
    s = s + (w4d * x) * z;
    s = s + (w5d * y) * z;
    return s;
}

}  // namespace

int fit_ellipsoid(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
                  Matrix3& matrix, float& radius) {
    if (n < 1) return kNoSamples;
    float* const m = algo_state.solve_matrix;
    float* const inv = algo_state.solve_inverse;
    float r[kQuadricTerms];

    // Stage 1: the nine-parameter quadric.
    for (int k = 0; k < kSolveStride * kSolveStride; ++k) m[k] = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float x = xs[i];
        const float y = ys[i];
        const float z = zs[i];
        shape_terms(x, y, z, r);
        r[6] = x + x;
        r[7] = y + y;
        r[8] = z + z;
        add_outer_upper(m, r, kQuadricTerms);
    }
    mirror_upper(m, kQuadricTerms);
    if (invert_matrix(m, inv, kQuadricTerms) == 0) return kSingular;

    // p = inverse * Sum r, summed sample by sample: each sample's dot product with the row is
    // complete before it joins the sum.
    float p[kQuadricTerms];
    for (int j = 0; j < kQuadricTerms; ++j) {
        const float* const w = &inv[kSolveStride * j];
        const float w3d = w[3] + w[3];
        const float w4d = w[4] + w[4];
        const float w5d = w[5] + w[5];
        const float w6d = w[6] + w[6];
        const float w7d = w[7] + w[7];
        const float w8d = w[8] + w[8];
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float x = xs[i];
            const float y = ys[i];
            const float z = zs[i];
            float s = shape_dot(w, w3d, w4d, w5d, x, y, z);
            s = s + w6d * x;
            s = s + w7d * y;
            s = s + w8d * z;
            sum = sum + s;
        }
        p[j] = sum;
    }

    // Stage 2: the quadric's centre, c = -Q^-1 (p6, p7, p8), accumulated in the output.
    at(m, 0, 0) = p[0];
    at(m, 0, 1) = p[3];
    at(m, 0, 2) = p[4];
    at(m, 1, 0) = p[3];
    at(m, 1, 1) = p[1];
    at(m, 1, 2) = p[5];
    at(m, 2, 0) = p[4];
    at(m, 2, 1) = p[5];
    at(m, 2, 2) = p[2];
    if (invert_matrix(m, inv, kCentreSize) == 0) return kSingular;
    float* const c[kCentreSize] = {&centre.x, &centre.y, &centre.z};
    for (int j = 0; j < kCentreSize; ++j) {
        *c[j] = 0.0f;
        for (int k = 0; k < kCentreSize; ++k) *c[j] = *c[j] - at(inv, j, k) * p[6 + k];
    }

    // Stage 3: the shape about the corrected centre.
    for (int a = 0; a < kShapeTerms; ++a) {
        for (int b = 0; b < kShapeTerms; ++b) at(m, a, b) = 0.0f;
    }
    for (int i = 0; i < n; ++i) {
        shape_terms(xs[i] - centre.x, ys[i] - centre.y, zs[i] - centre.z, r);
        add_outer_upper(m, r, kShapeTerms);
    }
    mirror_upper(m, kShapeTerms);
    if (invert_matrix(m, inv, kShapeTerms) == 0) return kSingular;

    float u[kShapeTerms];
    for (int j = 0; j < kShapeTerms; ++j) {
        const float* const w = &inv[kSolveStride * j];
        const float w3d = w[3] + w[3];
        const float w4d = w[4] + w[4];
        const float w5d = w[5] + w[5];
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) {
            sum = sum + shape_dot(w, w3d, w4d, w5d, xs[i] - centre.x, ys[i] - centre.y,
                                  zs[i] - centre.z);
        }
        u[j] = sum;
    }

    // Stage 4: U = L^T L with L = (m0 0 0; m3 m4 0; m6 m7 m8), bottom row first:
    //   u2 = m8^2, u4 = m6 m8, u5 = m7 m8, u1 = m4^2 + m7^2, u3 = m3 m4 + m6 m7,
    //   u0 = m0^2 + m3^2 + m6^2.
    float* const out = matrix.m;
    out[1] = 0.0f;
    out[2] = 0.0f;
    out[5] = 0.0f;
    if (u[2] <= 0.0f) return kNotPositive;
    const double root_u2 = std::sqrt(wide(u[2]));
    out[6] = narrow(wide(u[4]) / root_u2);
    out[7] = narrow(wide(u[5]) / root_u2);
    out[8] = narrow(root_u2);
    float t = u[1] - (u[5] * u[5]) / u[2];  // m4^2 = u1 - m7^2
    if (t <= 0.0f) return kNotPositive;
    out[4] = narrow(std::sqrt(wide(t)));
    out[3] = (u[3] - (u[4] * u[5]) / u[2]) / out[4];
    t = (u[0] - (u[4] * u[4]) / u[2]) - out[3] * out[3];  // m0^2 = u0 - m6^2 - m3^2
    if (t <= 0.0f) return kNotPositive;
    out[0] = narrow(std::sqrt(wide(t)));

    // det L is the product of the diagonal; scaling by det^(-1/3) makes it 1.
    const float d = (out[0] * out[4]) * out[8];
    if (d <= 0.0f) return kNotPositive;
    const float scale = narrow(std::pow(1.0 / wide(d), kOneThird));
    radius = scale;
    for (int k = 0; k < 9; ++k) out[k] = out[k] * scale;
    return kOk;
}
