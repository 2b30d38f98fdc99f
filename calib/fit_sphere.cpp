// calib/fit_sphere.cpp - linear least-squares sphere through the buffered samples.
//
// Fast form. Its plain reference form, written as the arithmetic reads, is plain::fit_sphere in
// tests/calib/plain_forms.cpp; tests/calib/test_plain_forms.cpp holds the two to the same bits,
// so a change here is made there too, in the same commit.
//
// A point v on a sphere with centre c and radius R satisfies |v|^2 = 2c.v - (|c|^2 - R^2), which
// is linear in p = (2c, |c|^2 - R^2):  s = p0 x + p1 y + p2 z - p3  with s = x^2 + y^2 + z^2.
// Least squares over the samples gives the 4 x 4 normal equations M p = b,
//
//   M = | Sxx  Sxy  Sxz  -Sx |      b = |  Sxs |
//       | Sxy  Syy  Syz  -Sy |          |  Sys |
//       | Sxz  Syz  Szz  -Sz |          |  Szs |
//       | -Sx  -Sy  -Sz   n  |          |  -Ss |
//
// and then c = p[0..2] / 2, R^2 = |c|^2 - p3. The sums are built in the upper triangle of the
// 4 x 4 block of solve_matrix, in sample order, and mirrored once at the end; nothing outside
// the two 4 x 4 blocks of the solver arrays is touched.
#include "calib/fit_sphere.h"

#include <cmath>

#include "core/algo_records.h"
#include "core/fp.h"
#include "calib/invert_matrix.h"

namespace {

constexpr int kSize = 4;  // unknowns: 2c (three) and |c|^2 - R^2

// Element (r, c) of a solver array.
inline float& at(float* m, int r, int c) { return m[kSolveStride * r + c]; }

}  // namespace

SphereFit fit_sphere(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
                     float& radius) {
    float* const m = algo_state.solve_matrix;
    float* const inv = algo_state.solve_inverse;
    float b[kSize] = {0.0f, 0.0f, 0.0f, 0.0f};
    float p[kSize] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int r = 0; r < kSize; ++r) {
        for (int c = 0; c < kSize; ++c) {
            at(m, r, c) = 0.0f;
            at(inv, r, c) = 0.0f;
        }
    }

    // The sums run in locals (the sample columns might alias the solver array as far as the
    // compiler knows, which would keep every sum in memory) and go to the block at the end.
    {
        float sxx = 0.0f, sxy = 0.0f, sxz = 0.0f, sx = 0.0f;
        float syy = 0.0f, syz = 0.0f, sy = 0.0f;
        float szz = 0.0f, sz = 0.0f;
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float x = xs[i];
            const float y = ys[i];
            const float z = zs[i];
            sxx = sxx + x * x;
            sxy = sxy + x * y;
            sxz = sxz + x * z;
            sx = sx - x;
            syy = syy + y * y;
            syz = syz + y * z;
            sy = sy - y;
            szz = szz + z * z;
            sz = sz - z;
            const float s = y * y + x * x + z * z;
            b0 = b0 + x * s;
            b1 = b1 + y * s;
            b2 = b2 + z * s;
            b3 = b3 - s;
        }
        at(m, 0, 0) = sxx;
        at(m, 0, 1) = sxy;
        at(m, 0, 2) = sxz;
        at(m, 0, 3) = sx;
        at(m, 1, 1) = syy;
        at(m, 1, 2) = syz;
        at(m, 1, 3) = sy;
        at(m, 2, 2) = szz;
        at(m, 2, 3) = sz;
        b[0] = b0;
        b[1] = b1;
        b[2] = b2;
        b[3] = b3;
    }
    for (int r = 1; r < kSize; ++r) {
        for (int c = 0; c < r; ++c) at(m, r, c) = at(m, c, r);
    }
    at(m, 3, 3) = static_cast<float>(n);

    if (invert_matrix(m, inv, kSize) != kInvertOk) return kSphereFailed;
    for (int j = 0; j < kSize; ++j) {
        for (int k = 0; k < kSize; ++k) p[j] = p[j] + at(inv, j, k) * b[k];
    }

    // The centre goes out before the radius test: a caller may look at it even when the squared
    // radius comes out non-positive.
    centre.x = 0.5f * p[0];
    centre.y = 0.5f * p[1];
    centre.z = 0.5f * p[2];
    const float q = centre.y * centre.y + centre.x * centre.x + centre.z * centre.z - p[3];
    if (q <= 0.0f) return kSphereFailed;
    radius = narrow(std::sqrt(wide(q)));
    return kSphereOk;
}
