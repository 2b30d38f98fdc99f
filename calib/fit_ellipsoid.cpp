// calib/fit_ellipsoid.cpp - ellipsoid fit giving the soft-iron matrix.
//
// Fast form. Its plain reference form, written as the arithmetic reads, is plain::fit_ellipsoid in
// tests/calib/plain_forms.cpp; tests/calib/test_plain_forms.cpp holds the two to the same bits,
// so a change here is made there too, in the same commit.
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
//
// The loops over the samples work on four independent sums at a time (four columns of the normal
// matrix, or four rows of a solution) in vector lanes (calib/lanes.h); each lane performs exactly
// the operations of its scalar sum, in the same order.
#include "calib/fit_ellipsoid.h"

#include <cmath>
#include <utility>

#include "core/algo_records.h"
#include "core/fp.h"
#include "calib/invert_matrix.h"
#include "calib/lanes.h"

namespace {

constexpr int kQuadricTerms = 9;  // stage 1: six quadratic and three linear terms
constexpr int kShapeTerms = 6;    // stage 3: the quadratic terms only
constexpr int kCentreSize = 3;
constexpr double kOneThird = 0.3333333333333333;  // the double nearest 1/3, for the cube root

inline float& at(float* m, int r, int c) { return m[kSolveStride * r + c]; }

// The regressor of one sample in lanes of four, zero past its last term:
//   stage 1, nine terms:  x^2, y^2, z^2, 2xy | 2xz, 2yz, 2x, 2y | 2z
//   stage 3, six terms:   x^2, y^2, z^2, 2xy | 2xz, 2yz
// each formed as the table of the fit has it: x*x, (x + x)*y, x + x, ...
inline void quadric_terms(float x, float y, float z, lanes::F4 (&r)[3]) {
    const float x2 = x + x;
    const float y2 = y + y;
    const float z2 = z + z;
    r[0] = lanes::mul(lanes::set(x, y, z, x2), lanes::set(x, y, z, y));
    r[1] = lanes::set(x2 * z, y2 * z, x2, y2);
    r[2] = lanes::set(z2, 0.0f, 0.0f, 0.0f);
}

inline void shape_terms(float x, float y, float z, lanes::F4 (&r)[2]) {
    const float x2 = x + x;
    const float y2 = y + y;
    r[0] = lanes::mul(lanes::set(x, y, z, x2), lanes::set(x, y, z, y));
    r[1] = lanes::set(x2 * z, y2 * z, 0.0f, 0.0f);
}

// The normal matrix Sum r r^T of a T-term regressor, summed sample by sample four columns at a
// time: acc[a][g] holds columns 4g .. 4g + 3 of row a, for the groups g that reach the diagonal
// or beyond (the upper triangle, with a few elements left of the diagonal along). Every element
// is the sum over the samples, in sample order, of r_a * r_b, exactly the scalar sum.
template <int T>
struct NormalSums {
    static constexpr int kGroups = (T + 3) / 4;
    lanes::F4 acc[T][kGroups];

    NormalSums() {
        for (auto& row : acc) {
            for (lanes::F4& v : row) v = lanes::splat(0.0f);
        }
    }

    template <int A>
    void add_row(const lanes::F4 (&r)[kGroups]) {
        const lanes::F4 ra = lanes::broadcast<A % 4>(r[A / 4]);
        for (int g = A / 4; g < kGroups; ++g) acc[A][g] = lanes::add(acc[A][g], lanes::mul(ra, r[g]));
    }

    template <int... A>
    void add_rows(const lanes::F4 (&r)[kGroups], std::integer_sequence<int, A...>) {
        (add_row<A>(r), ...);
    }

    // Adds r r^T of one sample.
    void add(const lanes::F4 (&r)[kGroups]) { add_rows(r, std::make_integer_sequence<int, T>{}); }

    // Writes the T x T block: the upper triangle as summed, the lower one its mirror
    // (r_a r_b == r_b r_a, so each mirrored element is what summing it would have given).
    void write(float* m) const {
        for (int a = 0; a < T; ++a) {
            alignas(16) float row[4 * kGroups];
            for (int g = a / 4; g < kGroups; ++g) lanes::store(row + 4 * g, acc[a][g]);
            for (int b = a; b < T; ++b) {
                at(m, a, b) = row[b];
                at(m, b, a) = row[b];
            }
        }
    }
};

// Rows j0 .. j0 + 3 of an inverse as columns of lanes: w[k] holds element (j0 + lane, k) for
// the rows that exist (rows past the last one are zero and their sums unused), d[k] the doubled
// coefficient w[k] + w[k] (used for k >= 3), formed once per row as the scalar form does.
struct RowLanes {
    lanes::F4 w[kQuadricTerms];
    lanes::F4 d[kQuadricTerms];
};

RowLanes row_lanes(const float* inv, int j0, int rows, int terms) {
    RowLanes r;
    for (int k = 0; k < terms; ++k) {
        alignas(16) float col[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int l = 0; l < 4 && j0 + l < rows; ++l) col[l] = inv[kSolveStride * (j0 + l) + k];
        r.w[k] = lanes::load(col);
        r.d[k] = lanes::add(r.w[k], r.w[k]);
    }
    return r;
}

// One row j of an inverse in every lane, for its dot products with four consecutive samples
// at once (one sample per lane).
RowLanes row_splat(const float* inv, int j, int terms) {
    RowLanes r;
    for (int k = 0; k < terms; ++k) {
        const float w = inv[kSolveStride * j + k];
        r.w[k] = lanes::splat(w);
        r.d[k] = lanes::splat(w + w);
    }
    return r;
}

// Adds the lanes of s to sum one by one, lane 0 first: four consecutive samples' dot products
// joining a row's sum in sample order.
inline float add_in_lane_order(float sum, lanes::F4 s) {
    alignas(16) float v[4];
    lanes::store(v, s);
    sum = sum + v[0];
    sum = sum + v[1];
    sum = sum + v[2];
    sum = sum + v[3];
    return sum;
}

// Lane 0 of s.
inline float first_lane(lanes::F4 s) {
    alignas(16) float v[4];
    lanes::store(v, s);
    return v[0];
}

// Four rows' dot products with the quadratic part of a sample's regressor, term by term in the
// order y^2, x^2, z^2, xy, xz, yz: (w1 y) y + (w0 x) x + (w2 z) z + ((w3 + w3) x) y + ...
inline lanes::F4 shape_dot(const RowLanes& r, lanes::F4 x, lanes::F4 y, lanes::F4 z) {
    using lanes::add;
    using lanes::mul;
    lanes::F4 s = mul(mul(r.w[1], y), y);
    s = add(s, mul(mul(r.w[0], x), x));
    s = add(s, mul(mul(r.w[2], z), z));
    s = add(s, mul(mul(r.d[3], x), y));
    s = add(s, mul(mul(r.d[4], x), z));
    s = add(s, mul(mul(r.d[5], y), z));
    return s;
}

// ... and with the whole nine-term regressor: the linear terms (w6 + w6) x, (w7 + w7) y,
// (w8 + w8) z follow.
inline lanes::F4 quadric_dot(const RowLanes& r, lanes::F4 x, lanes::F4 y, lanes::F4 z) {
    lanes::F4 s = shape_dot(r, x, y, z);
    s = lanes::add(s, lanes::mul(r.d[6], x));
    s = lanes::add(s, lanes::mul(r.d[7], y));
    s = lanes::add(s, lanes::mul(r.d[8], z));
    return s;
}

// Sample K of the four held in x4, y4, z4 (one per lane), its dot product with each group of
// rows in g added to that group's sums.
template <int K, int Groups>
inline void add_sample(const RowLanes (&g)[Groups], lanes::F4 (&sum)[Groups], lanes::F4 x4,
                       lanes::F4 y4, lanes::F4 z4, bool quadric) {
    const lanes::F4 x = lanes::broadcast<K>(x4);
    const lanes::F4 y = lanes::broadcast<K>(y4);
    const lanes::F4 z = lanes::broadcast<K>(z4);
    for (int q = 0; q < Groups; ++q) {
        sum[q] = lanes::add(sum[q], quadric ? quadric_dot(g[q], x, y, z) : shape_dot(g[q], x, y, z));
    }
}

}  // namespace

EllipsoidFit fit_ellipsoid(const float* xs, const float* ys, const float* zs, int n,
                           Vector3& centre, Matrix3& matrix, float& radius) {
    if (n < 1) return kEllipsoidNoSamples;
    float* const m = algo_state.solve_matrix;
    float* const inv = algo_state.solve_inverse;

    // Stage 1: the nine-parameter quadric.
    {
        NormalSums<kQuadricTerms> sums;
        for (int i = 0; i < n; ++i) {
            lanes::F4 r[3];
            quadric_terms(xs[i], ys[i], zs[i], r);
            sums.add(r);
        }
        sums.write(m);
    }
    if (invert_matrix(m, inv, kQuadricTerms) != kInvertOk) return kEllipsoidSingular;

    // p = inverse * Sum r, summed sample by sample: each sample's dot product with a row is
    // complete before it joins that row's sum. All nine rows go in one pass over the samples:
    // rows 0..7 four to a group of lanes, one sample at a time; row 8 four samples at a time,
    // one per lane, their dot products added to its sum in sample order.
    alignas(16) float p[kQuadricTerms];
    {
        const RowLanes g[2] = {row_lanes(inv, 0, kQuadricTerms, kQuadricTerms),
                               row_lanes(inv, 4, kQuadricTerms, kQuadricTerms)};
        const RowLanes g8 = row_splat(inv, 8, kQuadricTerms);
        lanes::F4 sum[2] = {lanes::splat(0.0f), lanes::splat(0.0f)};
        float sum8 = 0.0f;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const lanes::F4 x4 = lanes::load(xs + i);
            const lanes::F4 y4 = lanes::load(ys + i);
            const lanes::F4 z4 = lanes::load(zs + i);
            add_sample<0>(g, sum, x4, y4, z4, true);
            add_sample<1>(g, sum, x4, y4, z4, true);
            add_sample<2>(g, sum, x4, y4, z4, true);
            add_sample<3>(g, sum, x4, y4, z4, true);
            sum8 = add_in_lane_order(sum8, quadric_dot(g8, x4, y4, z4));
        }
        for (; i < n; ++i) {
            const lanes::F4 x = lanes::splat(xs[i]);
            const lanes::F4 y = lanes::splat(ys[i]);
            const lanes::F4 z = lanes::splat(zs[i]);
            add_sample<0>(g, sum, x, y, z, true);
            sum8 = sum8 + first_lane(quadric_dot(g8, x, y, z));
        }
        alignas(16) float lo[8];
        lanes::store(lo, sum[0]);
        lanes::store(lo + 4, sum[1]);
        for (int j = 0; j < 8; ++j) p[j] = lo[j];
        p[8] = sum8;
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
    if (invert_matrix(m, inv, kCentreSize) != kInvertOk) return kEllipsoidSingular;
    float* const c[kCentreSize] = {&centre.x, &centre.y, &centre.z};
    for (int j = 0; j < kCentreSize; ++j) {
        *c[j] = 0.0f;
        for (int k = 0; k < kCentreSize; ++k) *c[j] = *c[j] - at(inv, j, k) * p[6 + k];
    }

    // Stage 3: the shape about the corrected centre.
    const float c0 = centre.x;
    const float c1 = centre.y;
    const float c2 = centre.z;
    {
        NormalSums<kShapeTerms> sums;
        for (int i = 0; i < n; ++i) {
            lanes::F4 r[2];
            shape_terms(xs[i] - c0, ys[i] - c1, zs[i] - c2, r);
            sums.add(r);
        }
        sums.write(m);
    }
    if (invert_matrix(m, inv, kShapeTerms) != kInvertOk) return kEllipsoidSingular;

    // u = inverse * Sum r, the six rows in one pass, as for p: rows 0..3 in lanes, rows 4 and 5
    // four samples at a time.
    float u[kShapeTerms];
    {
        const RowLanes g[1] = {row_lanes(inv, 0, kShapeTerms, kShapeTerms)};
        const RowLanes g4 = row_splat(inv, 4, kShapeTerms);
        const RowLanes g5 = row_splat(inv, 5, kShapeTerms);
        lanes::F4 sum[1] = {lanes::splat(0.0f)};
        float sum4 = 0.0f;
        float sum5 = 0.0f;
        const lanes::F4 vc0 = lanes::splat(c0);
        const lanes::F4 vc1 = lanes::splat(c1);
        const lanes::F4 vc2 = lanes::splat(c2);
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const lanes::F4 x4 = lanes::sub(lanes::load(xs + i), vc0);
            const lanes::F4 y4 = lanes::sub(lanes::load(ys + i), vc1);
            const lanes::F4 z4 = lanes::sub(lanes::load(zs + i), vc2);
            add_sample<0>(g, sum, x4, y4, z4, false);
            add_sample<1>(g, sum, x4, y4, z4, false);
            add_sample<2>(g, sum, x4, y4, z4, false);
            add_sample<3>(g, sum, x4, y4, z4, false);
            sum4 = add_in_lane_order(sum4, shape_dot(g4, x4, y4, z4));
            sum5 = add_in_lane_order(sum5, shape_dot(g5, x4, y4, z4));
        }
        for (; i < n; ++i) {
            const lanes::F4 x = lanes::sub(lanes::splat(xs[i]), vc0);
            const lanes::F4 y = lanes::sub(lanes::splat(ys[i]), vc1);
            const lanes::F4 z = lanes::sub(lanes::splat(zs[i]), vc2);
            add_sample<0>(g, sum, x, y, z, false);
            sum4 = sum4 + first_lane(shape_dot(g4, x, y, z));
            sum5 = sum5 + first_lane(shape_dot(g5, x, y, z));
        }
        alignas(16) float lo[4];
        lanes::store(lo, sum[0]);
        for (int j = 0; j < 4; ++j) u[j] = lo[j];
        u[4] = sum4;
        u[5] = sum5;
    }

    // Stage 4: U = L^T L with L = (m0 0 0; m3 m4 0; m6 m7 m8), bottom row first:
    //   u2 = m8^2, u4 = m6 m8, u5 = m7 m8, u1 = m4^2 + m7^2, u3 = m3 m4 + m6 m7,
    //   u0 = m0^2 + m3^2 + m6^2.
    float* const out = matrix.m;
    out[1] = 0.0f;
    out[2] = 0.0f;
    out[5] = 0.0f;
    if (u[2] <= 0.0f) return kEllipsoidNotPositive;
    const double root_u2 = std::sqrt(wide(u[2]));
    out[6] = narrow(wide(u[4]) / root_u2);
    out[7] = narrow(wide(u[5]) / root_u2);
    out[8] = narrow(root_u2);
    float t = u[1] - (u[5] * u[5]) / u[2];  // m4^2 = u1 - m7^2
    if (t <= 0.0f) return kEllipsoidNotPositive;
    out[4] = narrow(std::sqrt(wide(t)));
    out[3] = (u[3] - (u[4] * u[5]) / u[2]) / out[4];
    t = (u[0] - (u[4] * u[4]) / u[2]) - out[3] * out[3];  // m0^2 = u0 - m6^2 - m3^2
    if (t <= 0.0f) return kEllipsoidNotPositive;
    out[0] = narrow(std::sqrt(wide(t)));

    // det L is the product of the diagonal; scaling by det^(-1/3) makes it 1.
    const float d = (out[0] * out[4]) * out[8];
    if (d <= 0.0f) return kEllipsoidNotPositive;
    const float scale = narrow(std::pow(1.0 / wide(d), kOneThird));
    radius = scale;
    for (int k = 0; k < 9; ++k) out[k] = out[k] * scale;
    return kEllipsoidOk;
}
