// calib/assess_fit.cpp - the last gate of a calibration attempt.
//
// Fast form. Its plain reference form, written as the arithmetic reads, is plain::assess_fit in
// tests/calib/plain_forms.cpp; tests/calib/test_plain_forms.cpp holds the two to the same bits,
// so a change here is made there too, in the same commit.
//
// A candidate (centre h, lower-triangular matrix M, field radius rho) is plausible when
//   - every component of h lies within the sensor's range,
//   - the diagonal of M is near 1 and its lower elements are small (a mild soft iron),
//   - the calibrated samples u_i = M (s_i - h) all have a radius in [radius_min, radius_max],
//     within radius_spread_max of each other, and rho lies between the smallest and largest,
// and the grade 1..3 says how evenly the u_i fill the eight octants around the centre: a buffer
// taken while the device turned through a small arc fills few octants, and its fit is poorly
// constrained in the directions it never saw. The cheap checks come first.
#include "calib/assess_fit.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/algo_records.h"
#include "core/fp.h"
#include "core/tuning.h"
#include "calib/cal_diag.h"
#include "calib/lanes.h"

namespace {

// Running values of the calibrated radii before the first sample.
constexpr float kRadiusMaxStart = 0.0f;
constexpr float kRadiusMinStart = 10000.0f;

// Below every squared radius (they are >= 0): the running maximum before the first sample.
constexpr float kNoSum = -1.0f;

// The largest and smallest squared radius seen, a NaN passed over as the running radii pass
// over it (a comparison with NaN is false).
struct Extremes {
    float s_max = kNoSum;
    float s_min = std::numeric_limits<float>::infinity();
    void add(float for_max, float for_min) {
        if (s_max < for_max) s_max = for_max;
        if (s_min > for_min) s_min = for_min;
    }
};

// Notes the first refusing check in the diagnostics and refuses (fit_level stays 0).
GateVerdict refuse(uint8_t check, int element, float value, float bound) {
    CalDiagAttempt& d = cal_diag.attempt;
    d.gate_check = check;
    d.gate_element = static_cast<int8_t>(element);
    d.gate_value = value;
    d.gate_bound = bound;
    return kGateRefused;
}

// value within [lo, hi], the upper bound tested first.
GateVerdict check_bound(const float* m, int element, float lo, float hi) {
    const float v = m[element];
    if (v > hi) return refuse(kGateMatrixMax, element, v, hi);
    if (v < lo) return refuse(kGateMatrixMin, element, v, lo);
    return kGateAccepted;
}

}  // namespace

int octant_of(const Vector3& v) {
    // A zero of either sign counts as non-negative.
    return (v.x < 0.0f ? 4 : 0) + (v.y < 0.0f ? 2 : 0) + (v.z < 0.0f ? 1 : 0);
}

GateVerdict assess_fit(const float* xs, const float* ys, const float* zs, int n,
                       const Vector3& centre, const Matrix3& matrix, float radius) {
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
    if (!check_bound(m, 0, p.sfi_xx_min, p.sfi_xx_max)) return kGateRefused;
    if (!check_bound(m, 4, p.sfi_yy_min, p.sfi_yy_max)) return kGateRefused;
    if (!check_bound(m, 8, p.sfi_zz_min, p.sfi_zz_max)) return kGateRefused;
    if (!check_bound(m, 3, p.sfi_yx_min, p.sfi_yx_max)) return kGateRefused;
    if (!check_bound(m, 6, p.sfi_zx_min, p.sfi_zx_max)) return kGateRefused;
    if (!check_bound(m, 7, p.sfi_zy_min, p.sfi_zy_max)) return kGateRefused;
    const int upper[3] = {1, 2, 5};
    for (int e : upper) {
        if (m[e] != 0.0f) return refuse(kGateMatrixZero, e, m[e], 0.0f);
    }

    // Calibrated radii and octant counts. The radius of sample i is r_i = narrow(sqrt(wide(s_i)))
    // of its squared radius s_i; the running maximum and minimum start at 0 and 10000 and pass
    // over a NaN. The rounded root is monotonic, so the largest r_i is the root of the largest
    // s_i and the smallest the root of the smallest: only those two roots are taken.
    int16_t counts[8] = {};
    Extremes e;
    int i = 0;
    {
        // Four samples at a time, each lane exactly the scalar line of its sample.
        using lanes::F4;
        const F4 cx = lanes::splat(centre.x);
        const F4 cy = lanes::splat(centre.y);
        const F4 cz = lanes::splat(centre.z);
        F4 mm[9];
        for (int k = 0; k < 9; ++k) mm[k] = lanes::splat(m[k]);
        F4 s_max = lanes::splat(kNoSum);
        F4 s_min = lanes::splat(std::numeric_limits<float>::infinity());
        const F4 zero = lanes::splat(0.0f);
        for (; i + 4 <= n; i += 4) {
            const F4 dx = lanes::sub(lanes::load(xs + i), cx);
            const F4 dy = lanes::sub(lanes::load(ys + i), cy);
            const F4 dz = lanes::sub(lanes::load(zs + i), cz);
            const F4 ux = lanes::add(lanes::add(lanes::mul(mm[1], dy), lanes::mul(mm[0], dx)),
                                     lanes::mul(mm[2], dz));
            const F4 uy = lanes::add(lanes::add(lanes::mul(mm[4], dy), lanes::mul(mm[3], dx)),
                                     lanes::mul(mm[5], dz));
            const F4 uz = lanes::add(lanes::add(lanes::mul(mm[7], dy), lanes::mul(mm[6], dx)),
                                     lanes::mul(mm[8], dz));
            const F4 sq = lanes::add(lanes::add(lanes::mul(uy, uy), lanes::mul(ux, ux)),
                                     lanes::mul(uz, uz));
            s_max = lanes::keep_greater(s_max, sq);
            s_min = lanes::keep_smaller(s_min, sq);
            // octant_of, lane by lane: 4 if x < 0, plus 2 if y < 0, plus 1 if z < 0.
            const unsigned neg_x = lanes::less_mask(ux, zero);
            const unsigned neg_y = lanes::less_mask(uy, zero);
            const unsigned neg_z = lanes::less_mask(uz, zero);
            for (unsigned l = 0; l < 4; ++l) {
                const int o = static_cast<int>(((neg_x >> l) & 1u) * 4u + ((neg_y >> l) & 1u) * 2u +
                                               ((neg_z >> l) & 1u));
                counts[o] = inc16(counts[o]);
            }
        }
        alignas(16) float lane_max[4];
        alignas(16) float lane_min[4];
        lanes::store(lane_max, s_max);
        lanes::store(lane_min, s_min);
        for (int l = 0; l < 4; ++l) e.add(lane_max[l], lane_min[l]);
    }
    for (; i < n; ++i) {
        const float dx = xs[i] - centre.x;
        const float dy = ys[i] - centre.y;
        const float dz = zs[i] - centre.z;
        Vector3 u;
        u.x = m[1] * dy + m[0] * dx + m[2] * dz;
        u.y = m[4] * dy + m[3] * dx + m[5] * dz;
        u.z = m[7] * dy + m[6] * dx + m[8] * dz;
        const float sq = u.y * u.y + u.x * u.x + u.z * u.z;
        e.add(sq, sq);
        const int o = octant_of(u);
        counts[o] = inc16(counts[o]);
    }
    float r_max = kRadiusMaxStart;
    float r_min = kRadiusMinStart;
    if (e.s_max >= 0.0f) {
        const float r = narrow(std::sqrt(wide(e.s_max)));
        if (r_max < r) r_max = r;
    }
    if (e.s_min >= 0.0f) {
        const float r = narrow(std::sqrt(wide(e.s_min)));
        if (r_min > r) r_min = r;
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

    // Grade: no octant (or pair of octants) may hold too large a share of the samples; the rows
    // of kTuning.grades are tried from grade 3 down.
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
    return kGateAccepted;
}
