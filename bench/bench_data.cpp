// bench/bench_data.cpp - the inputs and algorithm states the benchmarks run on.
#include "bench/bench_data.h"

#include <cmath>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "calib/fit_sphere.h"
#include "tests/support/field_samples.h"
#include "tests/support/fresh.h"

namespace bench {

// Stored row by row. inverse_lower reads only the entries on and below the diagonal, so m[1], m[2]
// and m[5] must stay zero; otherwise still_samples would build a distortion that this calibration
// does not undo.
const Matrix3 kTypicalSfi{{1.012f, 0.0f, 0.0f, 0.021f, 0.987f, 0.0f, -0.013f, 0.017f, 1.003f}};
const Vector3 kTypicalHdi{12.0f, -25.0f, 8.0f};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// The axes are those of the up vector in still_samples: z points up, so the downward dip makes z
// negative. 45 cos 60 = 22.5 and -45 sin 60 = -38.97.
const double kEarth[3] = {0.0, 22.5, -38.97114317029974};  // uT, 45 uT at 60 degrees dip

// Device-to-world rotation for heading psi (about z), pitch theta (about x), roll phi (about y).
void rotation(double psi, double theta, double phi, double r[9]) {
    const double cz = std::cos(psi), sz = std::sin(psi);
    const double cx = std::cos(theta), sx = std::sin(theta);
    const double cy = std::cos(phi), sy = std::sin(phi);
    const double rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
    const double rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
    const double ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    double t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[3 * i + j] = 0.0;
            for (int k = 0; k < 3; ++k) t[3 * i + j] += rz[3 * i + k] * rx[3 * k + j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[3 * i + j] = 0.0;
            for (int k = 0; k < 3; ++k) r[3 * i + j] += t[3 * i + k] * ry[3 * k + j];
        }
}

// World vector w in device axes: R^T w.
void to_device(const double r[9], const double w[3], double d[3]) {
    // The inverse of a rotation is its transpose, so r is read down its columns.
    for (int c = 0; c < 3; ++c) d[c] = r[c] * w[0] + r[3 + c] * w[1] + r[6 + c] * w[2];
}

// The inverse of the lower-triangular calibration matrix, so that the raw field is
// kTypicalSfi^-1 * b + hdi and the calibration gives b back.
void inverse_lower(const Matrix3& m, double inv[9]) {
    const double a = static_cast<double>(m.m[0]), d = static_cast<double>(m.m[3]),
                 e = static_cast<double>(m.m[4]), f = static_cast<double>(m.m[6]),
                 g = static_cast<double>(m.m[7]), h = static_cast<double>(m.m[8]);
    // Forward substitution: inv[3] needs inv[0], inv[7] needs inv[4], and inv[6] needs both inv[0]
    // and inv[3], so the order of these lines counts. The diagonal entries must not be zero. For
    // kTypicalSfi, inv[0] = 1 / 1.012 = 0.988 and inv[3] = -0.021 * 0.988 / 0.987 = -0.021.
    inv[0] = 1.0 / a;
    inv[1] = 0.0;
    inv[2] = 0.0;
    inv[4] = 1.0 / e;
    inv[3] = -d * inv[0] / e;
    inv[5] = 0.0;
    inv[8] = 1.0 / h;
    inv[7] = -g * inv[4] / h;
    inv[6] = -(f * inv[0] + g * inv[3]) / h;
}

// The offset equals kTypicalHdi, but the matrix is symmetric and matches neither kTypicalSfi nor
// its inverse, which are both lower-triangular.
const field_samples::FieldTruth kAttemptTruth{
    {12.0f, -25.0f, 8.0f},
    Matrix3{{1.04f, 0.02f, -0.01f, 0.02f, 0.97f, 0.015f, -0.01f, 0.015f, 1.0f}},
    45.0,
    0.2};

}  // namespace

std::vector<SamplePair> still_samples(int n) {
    std::vector<SamplePair> out;
    out.reserve(static_cast<size_t>(n));
    double inv[9];
    inverse_lower(kTypicalSfi, inv);
    for (int i = 0; i < n; ++i) {
        // The tremor terms below use whole multiples of t, so each completes whole cycles over the
        // sequence and the last sample leads back to the first. A fractional multiple would put a
        // jump at the wrap.
        const double t = 2.0 * kPi * i / n;  // one period over the sequence
        // A slow turn through 120 degrees and back, and a tremor of a few tenths of a degree.
        const double psi = (40.0 + 60.0 * std::sin(t)) * kDeg;
        const double theta = (-30.0 + 0.5 * std::sin(7.0 * t) + 0.2 * std::sin(53.0 * t)) * kDeg;
        const double phi = (8.0 + 0.5 * std::cos(11.0 * t) + 0.2 * std::cos(61.0 * t)) * kDeg;
        double r[9], b[3], g[3];
        rotation(psi, theta, phi, r);
        const double up[3] = {0.0, 0.0, 1.0};
        to_device(r, kEarth, b);
        to_device(r, up, g);
        SamplePair p;
        p.accel = {static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2])};
        const double noise = 0.15;
        double raw[3];
        for (int k = 0; k < 3; ++k) {
            // The calibration subtracts the offset and then multiplies, so its inverse multiplies
            // here and adds the offset afterwards. The noise enters after the inverse, as an error
            // of the raw reading.
            raw[k] = inv[3 * k] * b[0] + inv[3 * k + 1] * b[1] + inv[3 * k + 2] * b[2] +
                     noise * field_samples::noise_at(i, k);
        }
        p.mag = {static_cast<float>(raw[0] + static_cast<double>(kTypicalHdi.x)),
                 static_cast<float>(raw[1] + static_cast<double>(kTypicalHdi.y)),
                 static_cast<float>(raw[2] + static_cast<double>(kTypicalHdi.z))};
        out.push_back(p);
    }
    return out;
}

void set_steady_state(const std::vector<SamplePair>& samples) {
    fresh::algorithm();
    algo_state.sfi_array = kTypicalSfi;
    algo_state.hdi_array = kTypicalHdi;
    algo_state.accuracy = 3;
    // Fewer than 40 samples shorten the warm-up, and an empty vector skips it. Each step gets a
    // copy of the field, so the caller's samples stay unchanged for the replay.
    for (int i = 0; i < 40 && i < static_cast<int>(samples.size()); ++i) {
        Vector3 m = samples[static_cast<size_t>(i)].mag;
        algo_process(samples[static_cast<size_t>(i)].accel, m);
    }
}

Columns attempt_samples(int capacity) {
    const field_samples::SampleSet s = field_samples::make_samples(kAttemptTruth, capacity);
    return Columns{s.x, s.y, s.z};
}

Columns centred_samples(int capacity) {
    Columns c = attempt_samples(capacity);
    Vector3 centre;
    float radius = 0.0f;
    fit_sphere(c.x.data(), c.y.data(), c.z.data(), capacity, centre, radius);
    // Results of an ellipsoid fit on these columns are relative to this centre; BM_AssessFit300
    // adds the sphere centre back to get the full offset.
    for (int i = 0; i < capacity; ++i) {
        c.x[static_cast<size_t>(i)] -= centre.x;
        c.y[static_cast<size_t>(i)] -= centre.y;
        c.z[static_cast<size_t>(i)] -= centre.z;
    }
    return c;
}

AttemptSetup prepare_attempt(int capacity) {
    fresh::algorithm();
    // The capacity must be even, since the division drops a remainder: 101 would give rate 50,
    // just as 100 does.
    algo_set_rate(static_cast<int16_t>(capacity / 2));
    algo_state.sfi_array = kTypicalSfi;
    algo_state.hdi_array = kTypicalHdi;
    algo_state.accuracy = 3;
    algo_state.kf_warmup = 0;

    const Columns c = attempt_samples(capacity);
    // All capacity slots are filled, including the one the timed step completes; restore sets the
    // count to one less, so that last slot does not yet count as buffered.
    for (int i = 0; i < capacity; ++i) {
        algo_state.samples_x[i] = c.x[static_cast<size_t>(i)];
        algo_state.samples_y[i] = c.y[static_cast<size_t>(i)];
        algo_state.samples_z[i] = c.z[static_cast<size_t>(i)];
    }
    AttemptSetup a;
    a.capacity = capacity;
    const size_t last = static_cast<size_t>(capacity - 1);
    a.last.mag = {c.x[last], c.y[last], c.z[last]};
    // By the formulas of floor_step this is a roll of about 17.5 and a pitch of about -11.6
    // degrees, measured against the zero angles that restore sets.
    a.last.accel = {0.3f, 0.2f, 0.93f};  // tilted by far more than the tilt step from level
    a.accuracy = 3;
    a.sfi = kTypicalSfi;
    a.hdi = kTypicalHdi;
    // Holds the field of the last sample itself, not an average over the buffer.
    a.sample_mean[0] = a.last.mag.x;
    a.sample_mean[1] = a.last.mag.y;
    a.sample_mean[2] = a.last.mag.z;
    for (int k = 0; k < 3; ++k) {
        a.kf_state[k] = 40.0f;
        a.smooth_mag[k] = 40.0f;
    }
    a.smooth_azimuth = 100.0f;
    a.kf_p = 0.0358f;
    // Also sets sample_count and the last angles, which are not written above, so the first
    // attempt starts exactly as the later ones do.
    restore(a);
    return a;
}

// BM_StepAttempt calls this inside its timed loop, so its cost is part of the figure; it is kept
// to plain assignments and leaves the buffer columns alone. A field that an attempt changes and
// later reads must be put back here, or iterations would differ.
void restore(const AttemptSetup& a) {
    AlgoState& st = algo_state;
    // One short of full, so the next accepted sample triggers the attempt: 19 for a capacity of
    // 20.
    st.sample_count = static_cast<int16_t>(a.capacity - 1);
    st.reject_count = 0;
    st.last_pitch = 0.0f;
    st.last_roll = 0.0f;
    for (int k = 0; k < 3; ++k) {
        st.sample_mean[k] = a.sample_mean[k];
        st.kf_state[k] = a.kf_state[k];
        st.smooth_mag[k] = a.smooth_mag[k];
    }
    st.smooth_azimuth = a.smooth_azimuth;
    st.kf_warmup = 0;
    st.accuracy = a.accuracy;
    // A successful attempt installs its own fit, so without these two lines the next iteration
    // would start from that result.
    st.sfi_array = a.sfi;
    st.hdi_array = a.hdi;
    st.norm_count_1 = 0;
    st.norm_count_2 = 0;
    algo_params.kf_p = a.kf_p;
}

}  // namespace bench
