// fuzz/fuzz_fits.cpp - the sphere fit, the ellipsoid fit, the quality gate and a whole
// calibration attempt on any set of samples, and the gate on any candidate.
//
// Input: n (uint16 % 301), a mode byte, the samples, then a candidate for the gate.
//   mode % 3 == 0: every coordinate a float bit pattern;
//              1: int16 counts x 2300 / 32768 uT (the range limit is 2200);
//              2: points of an ellipsoid: centre, axes and tilt from the next bytes, each
//                 point from two uint16 angles and one noise byte.
//   the candidate: 3 + 9 + 1 float bit patterns (centre, matrix, radius), or with the first
//   byte odd a small change of the fit's own candidate.
// Checks:
//   - fit_sphere writes nothing outside the 4 x 4 blocks of the solver arrays, and its radius is
//     positive when it succeeds (or NaN, which the attempt's radius gate refuses);
//   - fit_ellipsoid returns 0..3 (1 exactly for n < 1), and a success gives zeros above the
//     diagonal whenever its radius is a number;
//   - whenever the gate accepts the fit's candidate, or any other whose radius is a number, the
//     grade is 1..3 and the candidate is finite, within range_limit and within every matrix
//     bound, with zeros above the diagonal: no NaN or infinity passes it, and nothing that
//     cal_save cannot store;
//   - a calibration attempt through cal_update on the same samples (the last one arriving far
//     from the running mean and tilted, so that it is taken) leaves sample_count within
//     sample_capacity, and a success (or the sphere centre of a failed ellipsoid or gate, which
//     the sample step installs while uncalibrated) is finite.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/fp.h"
#include "calib/assess_fit.h"
#include "calib/cal_collect.h"
#include "calib/fit_ellipsoid.h"
#include "calib/fit_sphere.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kSentinel = 0x7FA5A5A5u;

void fill_sentinel(float* v, int n) {
    for (int i = 0; i < n; ++i) std::memcpy(&v[i], &kSentinel, sizeof(float));
}

bool is_sentinel(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u == kSentinel;
}

bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

void check_accepted(const char* what, const Vector3& c, const Matrix3& m, float radius) {
    const AlgoParams& p = algo_params;
    const float* e = m.m;
    FUZZ_CHECK(algo_state.fit_level >= 1 && algo_state.fit_level <= 3, "%s: grade %d", what,
               algo_state.fit_level);
    FUZZ_CHECK(fuzz::finite3(c.x, c.y, c.z) && fuzz::all_finite(e, 9) && std::isfinite(radius),
               "%s: the gate accepted a candidate that is not finite: centre %g %g %g, matrix %g %g "
               "%g / %g %g %g / %g %g %g, radius %g",
               what, wide(c.x), wide(c.y), wide(c.z), wide(e[0]), wide(e[1]), wide(e[2]),
               wide(e[3]), wide(e[4]), wide(e[5]), wide(e[6]), wide(e[7]), wide(e[8]),
               wide(radius));
    const float limit = algo_state.range_limit;
    FUZZ_CHECK(std::fabs(c.x) <= limit && std::fabs(c.y) <= limit && std::fabs(c.z) <= limit,
               "%s: centre beyond the range", what);
    FUZZ_CHECK(within(e[0], p.sfi_xx_min, p.sfi_xx_max) && within(e[4], p.sfi_yy_min, p.sfi_yy_max) &&
                   within(e[8], p.sfi_zz_min, p.sfi_zz_max) &&
                   within(e[3], p.sfi_yx_min, p.sfi_yx_max) &&
                   within(e[6], p.sfi_zx_min, p.sfi_zx_max) &&
                   within(e[7], p.sfi_zy_min, p.sfi_zy_max) && e[1] == 0.0f && e[2] == 0.0f &&
                   e[5] == 0.0f,
               "%s: matrix outside the bounds", what);
    FUZZ_CHECK(radius >= p.radius_min && radius <= p.radius_max, "%s: radius %g", what,
               wide(radius));
}

struct Ellipsoid {
    float centre[3];
    float axis[3];
    float tilt;  // radians, about z
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::fresh_algorithm();
    algo_set_rate(150);  // capacity 300: every n fits the buffers
    AlgoState& st = algo_state;

    const int n = in.u16() % (kSampleColumns + 1);
    const uint8_t mode = in.u8() % 3;
    float* xs = st.samples_x;
    float* ys = st.samples_y;
    float* zs = st.samples_z;
    Ellipsoid el{};
    if (mode == 2) {
        for (float& c : el.centre) c = static_cast<float>(in.i16()) * (2200.0f / 32768.0f);
        for (float& a : el.axis) a = 20.0f + static_cast<float>(in.u8()) * 0.25f;
        el.tilt = static_cast<float>(in.u8()) * 0.01f;
    }
    for (int i = 0; i < n; ++i) {
        if (mode == 0) {
            xs[i] = in.bits();
            ys[i] = in.bits();
            zs[i] = in.bits();
        } else if (mode == 1) {
            xs[i] = static_cast<float>(in.i16()) * (2300.0f / 32768.0f);
            ys[i] = static_cast<float>(in.i16()) * (2300.0f / 32768.0f);
            zs[i] = static_cast<float>(in.i16()) * (2300.0f / 32768.0f);
        } else {
            const double az = static_cast<double>(in.u16()) * (6.283185307179586 / 65536.0);
            const double up = (static_cast<double>(in.u16()) / 65535.0 - 0.5) * 3.141592653589793;
            const double noise = (static_cast<double>(in.u8()) - 127.5) * 0.004;
            const double u = wide(el.axis[0]) * std::cos(up) * std::cos(az) + noise;
            const double v = wide(el.axis[1]) * std::cos(up) * std::sin(az);
            const double w = wide(el.axis[2]) * std::sin(up);
            const double t = wide(el.tilt);
            xs[i] = el.centre[0] + narrow(std::cos(t) * u - std::sin(t) * v);
            ys[i] = el.centre[1] + narrow(std::sin(t) * u + std::cos(t) * v);
            zs[i] = el.centre[2] + narrow(w);
        }
    }

    // Sphere fit: the 4 x 4 blocks only.
    fill_sentinel(st.solve_matrix, 81);
    fill_sentinel(st.solve_inverse, 81);
    Vector3 c{};
    float r = 0.0f;
    const int sphere = fit_sphere(xs, ys, zs, n, c, r);
    for (int i = 0; i < 81; ++i) {
        if (i / 9 < 4 && i % 9 < 4) continue;
        FUZZ_CHECK(is_sentinel(st.solve_matrix[i]) && is_sentinel(st.solve_inverse[i]),
                   "fit_sphere wrote element (%d, %d)", i / 9, i % 9);
    }
    // Its q <= 0 test lets a NaN through as a success (a near-singular system of samples that
    // are all alike gives one); the attempt's radius gate refuses it, so that it counts as the
    // failed fit it is.
    if (sphere == 1) FUZZ_CHECK(r > 0.0f || std::isnan(r), "sphere radius %g", wide(r));

    // Ellipsoid fit of the samples centred on the sphere, as the attempt does it.
    for (int i = 0; i < n; ++i) {
        st.centered_x[i] = xs[i] - c.x;
        st.centered_y[i] = ys[i] - c.y;
        st.centered_z[i] = zs[i] - c.z;
    }
    Vector3 e{};
    Matrix3 m{};
    float rho = 0.0f;
    const int ellipsoid = fit_ellipsoid(st.centered_x, st.centered_y, st.centered_z, n, e, m, rho);
    FUZZ_CHECK(ellipsoid >= 0 && ellipsoid <= 3, "fit_ellipsoid result %d", ellipsoid);
    if (n < 1) FUZZ_CHECK(ellipsoid == 1, "n %d gives %d", n, ellipsoid);
    if (ellipsoid == 0 && !std::isnan(rho)) {
        FUZZ_CHECK(m.m[1] == 0.0f && m.m[2] == 0.0f && m.m[5] == 0.0f,
                   "ellipsoid matrix not lower-triangular: %g %g %g", wide(m.m[1]), wide(m.m[2]),
                   wide(m.m[5]));
    }

    // The gate on the fit's own candidate.
    Vector3 h{e.x + c.x, e.y + c.y, e.z + c.z};
    if (ellipsoid == 0 && assess_fit(xs, ys, zs, n, h, m, rho)) {
        check_accepted("fit candidate", h, m, rho);
    } else {
        FUZZ_CHECK(st.fit_level == 0 || ellipsoid != 0, "refused with grade %d", st.fit_level);
    }

    // The gate on any candidate: an arbitrary one, or a nudge of the fit's own.
    const uint8_t which = in.u8();
    Vector3 hc;
    Matrix3 mc;
    float rc;
    if (which & 1u) {
        hc = h;
        mc = m;
        rc = rho;
        const int k = (which >> 1) % 13;
        const float v = in.bits();
        if (k < 3) {
            (k == 0 ? hc.x : k == 1 ? hc.y : hc.z) = v;
        } else if (k < 12) {
            mc.m[k - 3] = v;
        } else {
            rc = v;
        }
    } else {
        hc = Vector3{in.bits(), in.bits(), in.bits()};
        for (float& v : mc.m) v = in.bits();
        rc = in.bits();
    }
    // The gate's comparisons let a NaN radius through, and with it NaN matrix elements (every
    // calibrated radius is then NaN, and the octants come from the other components). No fit
    // hands it such a candidate: fit_ellipsoid scales its zeros above the diagonal by the
    // radius, so a NaN radius makes them NaN, and the gate refuses those. With a radius that
    // is a number nothing that is not finite passes.
    if (assess_fit(xs, ys, zs, n, hc, mc, rc) && !std::isnan(rc)) {
        check_accepted("any candidate", hc, mc, rc);
    }
    FUZZ_CHECK(st.fit_level >= 0 && st.fit_level <= 3, "grade %d", st.fit_level);

    // A whole attempt: the buffer holds n - 1 samples and sample n - 1 arrives tilted away.
    if (n >= 1 && n <= kSampleColumns) {
        algo_params.sample_capacity = static_cast<int16_t>(n);
        st.drop_after_fail = trunc_i16(static_cast<double>(n) * 0.2);
        st.sample_count = static_cast<int16_t>(n - 1);
        st.last_pitch = 0.0f;
        st.last_roll = 0.0f;
        // A mean far away, so that the spacing test lets the sample in.
        for (float& v : st.sample_mean) v = 1e6f;
        const Vector3 field{xs[n - 1], ys[n - 1], zs[n - 1]};
        const float o[3] = {0.0f, 90.0f, 45.0f};
        Matrix3 sfi = kIdentity3;
        Vector3 hdi{};
        const int code = cal_update(field, o, sfi, hdi);
        FUZZ_CHECK(st.sample_count >= 0 && st.sample_count <= algo_params.sample_capacity,
                   "sample_count %d, capacity %d after code %d", st.sample_count,
                   algo_params.sample_capacity, code);
        if (code == kCalSuccess) {
            check_accepted("attempt", hdi, sfi, cal_diag_last_attempt().candidate_radius);
        }
        if (code == kCalEllipseFail || code == kCalGateFail) {
            FUZZ_CHECK(fuzz::finite3(hdi.x, hdi.y, hdi.z), "sphere centre %g %g %g after code %d",
                       wide(hdi.x), wide(hdi.y), wide(hdi.z), code);
        }
    }
    return 0;
}
