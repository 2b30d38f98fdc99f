// tests/calib/plain_forms.cpp - the calibration's solvers and acceptance test as first written,
// before the speed work, kept word for word (under namespace plain) so that the tests can
// compare the fast forms with them bit for bit on any input. Their tuning values come from the
// tuning table (core/tuning.h), as the fast forms' do.
#include "tests/calib/plain_forms.h"

#include <cmath>
#include <cstdint>

#include "core/algo_records.h"
#include "core/fp.h"
#include "core/tuning.h"
#include "calib/cal_diag.h"

namespace plain {
namespace inv {

namespace {

constexpr int kMaxSize = kSolveStride;  // the solver arrays are 9 x 9

}  // namespace

int invert_matrix(const float src[81], float dst[81], uint8_t n) {
    if (n < 2 || n > kMaxSize) return 0;
    const int size = n;
    const int width = 2 * size;

    // W = [A | I]: the input block on the left, the identity on the right.
    float w[kMaxSize][2 * kMaxSize];
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            w[r][c] = src[kSolveStride * r + c];
            w[r][size + c] = (r == c) ? 1.0f : 0.0f;
        }
    }

    for (int i = 0; i < size; ++i) {
        if (w[i][i] == 0.0f) {
            // The first row below with a nonzero element in this column takes the pivot's place.
            int j = i + 1;
            while (j < size && w[j][i] == 0.0f) ++j;
            if (j == size) return 0;  // the whole column below the diagonal is zero: singular
            for (int k = 0; k < width; ++k) {
                const float t = w[i][k];
                w[i][k] = w[j][k];
                w[j][k] = t;
            }
        }
        // Clear column i in every other row: row_j -= (W[j][i] / W[i][i]) * row_i. The factor is
        // taken before the row changes; the pivot column goes through the same formula.
        for (int j = 0; j < size; ++j) {
            if (j == i) continue;
            const float f = w[j][i] / w[i][i];
            for (int k = 0; k < width; ++k) {
                w[j][k] = w[j][k] - f * w[i][k];
            }
        }
    }

    // Scale each row by its diagonal element, taken before the row changes.
    for (int i = 0; i < size; ++i) {
        const float d = w[i][i];
        if (d == 0.0f) return 0;
        for (int k = 0; k < width; ++k) {
            w[i][k] = w[i][k] / d;
        }
    }

    // Only now, with success certain, is the destination touched: exactly the n x n block.
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            dst[kSolveStride * r + c] = w[r][size + c];
        }
    }
    return 1;
}

}  // namespace inv
}  // namespace plain

namespace plain {
namespace sph {

using plain::inv::invert_matrix;
namespace {

constexpr int kSize = 4;  // unknowns: 2c (three) and |c|^2 - R^2

// Element (r, c) of a solver array.
inline float& at(float* m, int r, int c) { return m[kSolveStride * r + c]; }

}  // namespace

int fit_sphere(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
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

    for (int i = 0; i < n; ++i) {
        const float x = xs[i];
        const float y = ys[i];
        const float z = zs[i];
        at(m, 0, 0) = at(m, 0, 0) + x * x;
        at(m, 0, 1) = at(m, 0, 1) + x * y;
        at(m, 0, 2) = at(m, 0, 2) + x * z;
        at(m, 0, 3) = at(m, 0, 3) - x;
        at(m, 1, 1) = at(m, 1, 1) + y * y;
        at(m, 1, 2) = at(m, 1, 2) + y * z;
        at(m, 1, 3) = at(m, 1, 3) - y;
        at(m, 2, 2) = at(m, 2, 2) + z * z;
        at(m, 2, 3) = at(m, 2, 3) - z;
        const float s = y * y + x * x + z * z;
        b[0] = b[0] + x * s;
        b[1] = b[1] + y * s;
        b[2] = b[2] + z * s;
        b[3] = b[3] - s;
    }
    for (int r = 1; r < kSize; ++r) {
        for (int c = 0; c < r; ++c) at(m, r, c) = at(m, c, r);
    }
    at(m, 3, 3) = static_cast<float>(n);

    if (invert_matrix(m, inv, kSize) == 0) return 0;
    for (int j = 0; j < kSize; ++j) {
        for (int k = 0; k < kSize; ++k) p[j] = p[j] + at(inv, j, k) * b[k];
    }

    // The centre goes out before the radius test: a caller may look at it even when the squared
    // radius comes out non-positive.
    centre.x = 0.5f * p[0];
    centre.y = 0.5f * p[1];
    centre.z = 0.5f * p[2];
    const float q = centre.y * centre.y + centre.x * centre.x + centre.z * centre.z - p[3];
    if (q <= 0.0f) return 0;
    radius = narrow(std::sqrt(wide(q)));
    return 1;
}

}  // namespace sph
}  // namespace plain

namespace plain {
namespace ell {

using plain::inv::invert_matrix;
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

}  // namespace ell
}  // namespace plain

namespace plain {
namespace gate {

namespace {

// Running values of the calibrated radii before the first sample.
constexpr float kRadiusMaxStart = 0.0f;
constexpr float kRadiusMinStart = 10000.0f;

// Notes the first refusing check in the diagnostics and refuses (fit_level stays 0).
int refuse(uint8_t check, int element, float value, float bound) {
    CalDiagAttempt& d = cal_diag.attempt;
    d.gate_check = check;
    d.gate_element = static_cast<int8_t>(element);
    d.gate_value = value;
    d.gate_bound = bound;
    return 0;
}

// value within [lo, hi], the upper bound tested first.
int check_bound(const float* m, int element, float lo, float hi) {
    const float v = m[element];
    if (v > hi) return refuse(kGateMatrixMax, element, v, hi);
    if (v < lo) return refuse(kGateMatrixMin, element, v, lo);
    return 1;
}

}  // namespace

int octant_of(const Vector3& v) {
    // A zero of either sign counts as non-negative.
    return (v.x < 0.0f ? 4 : 0) + (v.y < 0.0f ? 2 : 0) + (v.z < 0.0f ? 1 : 0);
}

int assess_fit(const float* xs, const float* ys, const float* zs, int n, const Vector3& centre,
               const Matrix3& matrix, float radius) {
    const AlgoParams& p = algo_params;
    AlgoState& st = algo_state;
    CalDiagAttempt& d = cal_diag.attempt;
    d.gate_check = kGatePassed;
    d.gate_element = -1;
    d.grade = 0;

    st.fit_level = 0;
    if (n <= 0) return refuse(kGateCount, -1, static_cast<float>(n), 0.0f);

    // The centre must be a field the sensor can measure at all.
    const float limit = st.range_limit;
    const float c[3] = {centre.x, centre.y, centre.z};
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(c[k]) > limit) return refuse(kGateCentre, k, c[k], limit);
    }

    // A mild soft iron: diagonal near 1, small lower elements, nothing above the diagonal.
    const float* m = matrix.m;
    if (!check_bound(m, 0, p.sfi_xx_min, p.sfi_xx_max)) return 0;
    if (!check_bound(m, 4, p.sfi_yy_min, p.sfi_yy_max)) return 0;
    if (!check_bound(m, 8, p.sfi_zz_min, p.sfi_zz_max)) return 0;
    if (!check_bound(m, 3, p.sfi_yx_min, p.sfi_yx_max)) return 0;
    if (!check_bound(m, 6, p.sfi_zx_min, p.sfi_zx_max)) return 0;
    if (!check_bound(m, 7, p.sfi_zy_min, p.sfi_zy_max)) return 0;
    const int upper[3] = {1, 2, 5};
    for (int e : upper) {
        if (m[e] != 0.0f) return refuse(kGateMatrixZero, e, m[e], 0.0f);
    }

    // Calibrated radii and octant counts.
    float r_max = kRadiusMaxStart;
    float r_min = kRadiusMinStart;
    int16_t counts[8] = {};
    for (int i = 0; i < n; ++i) {
        const float dx = xs[i] - centre.x;
        const float dy = ys[i] - centre.y;
        const float dz = zs[i] - centre.z;
        Vector3 u;
        u.x = m[1] * dy + m[0] * dx + m[2] * dz;
        u.y = m[4] * dy + m[3] * dx + m[5] * dz;
        u.z = m[7] * dy + m[6] * dx + m[8] * dz;
        const float r = narrow(std::sqrt(wide(u.y * u.y + u.x * u.x + u.z * u.z)));
        if (r_max < r) r_max = r;
        if (r_min > r) r_min = r;
        const int o = octant_of(u);
        counts[o] = inc16(counts[o]);
    }
    d.radius_seen_max = r_max;
    d.radius_seen_min = r_min;
    for (int k = 0; k < 8; ++k) d.octants[k] = counts[k];

    if (r_max > p.radius_max) return refuse(kGateRadiusMax, -1, r_max, p.radius_max);
    if (r_min < p.radius_min) return refuse(kGateRadiusMin, -1, r_min, p.radius_min);
    const float spread = r_max - r_min;
    if (spread > p.radius_spread_max) {
        return refuse(kGateRadiusSpread, -1, spread, p.radius_spread_max);
    }
    if (radius > r_max) return refuse(kGateFitAboveMax, -1, radius, r_max);
    if (radius < r_min) return refuse(kGateFitBelowMin, -1, radius, r_min);

    // Octant coverage: an octant is filled when it holds at least t samples.
    const int16_t t = trunc_i16(wide(p.octant_fill_min * static_cast<float>(n)));
    int16_t largest = 0;
    int16_t second = 0;
    int16_t filled = 0;
    for (int16_t k : counts) {
        if (k > largest) {
            second = largest;
            largest = k;
        } else if (k > second) {
            second = k;
        }
        if (k >= t) filled = inc16(filled);
    }
    d.largest = largest;
    d.second = second;
    d.filled = filled;
    d.fill_threshold = t;

    // Grade: no octant (or pair of octants) may hold too large a share of the samples.
    const double big_n = static_cast<double>(n);
    const double l = wide(static_cast<float>(largest));
    const double s = wide(static_cast<float>(largest) + static_cast<float>(second));
    int16_t grade = 0;
    for (const GradeRow& row : kTuning.grades) {
        if (l < row.largest_share * big_n && s < row.pair_share * big_n &&
            filled >= row.filled_min) {
            grade = row.grade;
            break;
        }
    }
    if (grade == 0) return refuse(kGateCoverage, -1, static_cast<float>(largest), 0.0f);
    st.fit_level = grade;
    d.grade = grade;
    return 1;
}

}  // namespace gate
}  // namespace plain

namespace plain {
namespace acc {

int cal_accept_sample(const Vector3& field, const float orientation[3]) {
    AlgoState& st = algo_state;
    const float pitch = orientation[1];
    const float roll = orientation[2];

    // Tilt test: the roll term plus the pitch term.
    const float tilt = std::fabs(st.last_roll - roll) + std::fabs(st.last_pitch - pitch);
    if (tilt < algo_params.tilt_step_min) return 0;

    const float v[3] = {field.x, field.y, field.z};
    if (st.sample_count == 0) {
        for (int k = 0; k < 3; ++k) st.sample_mean[k] = v[k];
        st.last_pitch = pitch;
        st.last_roll = roll;
        return 1;
    }

    // The mean moves before the spacing test and stays moved when the sample is refused.
    for (int k = 0; k < 3; ++k) {
        const float diff = v[k] - st.sample_mean[k];
        st.sample_mean[k] =
            narrow(wide(st.sample_mean[k]) + kTuning.spacing_mean_gain * wide(diff));
    }

    // Spacing test against every buffered sample. Each buffered sample passed moves the reference
    // angles to this sample's orientation, even if a later one refuses it.
    const float spacing = algo_params.sample_spacing_min;
    for (int i = 0; i < st.sample_count; ++i) {
        const float dx = st.samples_x[i] - st.sample_mean[0];
        const float dy = st.samples_y[i] - st.sample_mean[1];
        const float dz = st.samples_z[i] - st.sample_mean[2];
        const float dist = narrow(std::sqrt(wide(dy * dy + dx * dx + dz * dz)));
        if (dist < spacing) return 0;
        st.last_pitch = pitch;
        st.last_roll = roll;
    }
    return 1;
}

}  // namespace acc
}  // namespace plain

namespace plain {

int invert_matrix(const float src[81], float dst[81], uint8_t n) {
    return inv::invert_matrix(src, dst, n);
}
int fit_sphere(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
               float& radius) {
    return sph::fit_sphere(xs, ys, zs, n, centre, radius);
}
int fit_ellipsoid(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
                  Matrix3& matrix, float& radius) {
    return ell::fit_ellipsoid(xs, ys, zs, n, centre, matrix, radius);
}
int assess_fit(const float* xs, const float* ys, const float* zs, int n, const Vector3& centre,
               const Matrix3& matrix, float radius) {
    return gate::assess_fit(xs, ys, zs, n, centre, matrix, radius);
}
int cal_accept_sample(const Vector3& field, const float orientation[3]) {
    return acc::cal_accept_sample(field, orientation);
}

}  // namespace plain
