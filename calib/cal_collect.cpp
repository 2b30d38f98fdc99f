// calib/cal_collect.cpp - background sample collection and the calibration attempt.
//
// Fast form of the acceptance test. Its plain reference form, written as the arithmetic reads,
// is plain::cal_accept_sample in tests/calib/plain_forms.cpp; tests/calib/test_plain_forms.cpp
// holds the two to the same bits, so a change here is made there too, in the same commit.
//
// The field samples of ordinary motion are highly redundant: a device at rest, or turning slowly,
// gives the same field many times over. A sample is therefore stored only when the device has
// tilted by tilt_step_min since the last stored one AND the sample lies at least
// sample_spacing_min from every buffered sample, measured from a running mean that leans 80 %
// toward the new sample (so a burst of near-identical samples does not slip through one by one).
//
// When the buffer holds sample_capacity samples, one attempt runs in the same call:
//   sphere fit            -> centre c, radius r          fails: thin by half, code 4
//   radius_min <= r <= radius_max                        else thin by half (all above 2 max), 4
//   ellipsoid fit of the buffer centred on c -> e, M, rho fails: thin by drop_after_fail, 5
//   quality gate on (e + c, M, rho)                      refused: thin by drop_after_fail, 6
//   success: the candidate goes out, the collection starts again, code 0.
// A failed attempt keeps an evenly spread part of the buffer, so the next attempt mixes older
// samples with fresher ones instead of starting from nothing.
#include "calib/cal_collect.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/algo_records.h"
#include "core/fp.h"
#include "core/tuning.h"
#include "calib/assess_fit.h"
#include "calib/cal_diag.h"
#include "calib/fit_ellipsoid.h"
#include "calib/fit_sphere.h"
#include "calib/lanes.h"
#include "calib/root_bounds.h"

namespace {

// Half the capacity (kTuning.thin_share), thinned after a failed sphere fit or an implausible
// radius.
int16_t half_capacity() {
    return trunc_i16(static_cast<double>(algo_params.sample_capacity) * kTuning.thin_share);
}

// The bound on a squared distance that decides the spacing test as the distance itself would:
// narrow(sqrt(wide(d2))) < sample_spacing_min exactly when d2 < bound. Worked out once per
// spacing (that is, per rate) and kept in the record's cache, keyed by the spacing's bits.
float spacing_bound() {
    AlgoState& st = algo_state;
    const float spacing = algo_params.sample_spacing_min;
    uint32_t bits = 0;
    std::memcpy(&bits, &spacing, sizeof bits);
    if (!st.cache.spacing_valid || st.cache.spacing_key != bits) {
        st.cache.spacing_bound = root_below_bound(spacing);
        st.cache.spacing_key = bits;
        st.cache.spacing_valid = true;
    }
    return st.cache.spacing_bound;
}

// The index of the first of the count buffered samples whose squared distance from sample_mean
// is below bound, or count when there is none. The squared distance of sample i is
// dy*dy + dx*dx + dz*dz with d = sample i - sample_mean, all in single precision; four samples
// are measured at a time, each lane exactly as the scalar line would.
int first_close_sample(int count, float bound) {
    const AlgoState& st = algo_state;
    const float mx = st.sample_mean[0];
    const float my = st.sample_mean[1];
    const float mz = st.sample_mean[2];
    int i = 0;
    const lanes::F4 vmx = lanes::splat(mx);
    const lanes::F4 vmy = lanes::splat(my);
    const lanes::F4 vmz = lanes::splat(mz);
    const lanes::F4 vbound = lanes::splat(bound);
    for (; i + 4 <= count; i += 4) {
        const lanes::F4 dx = lanes::sub(lanes::load(st.samples_x + i), vmx);
        const lanes::F4 dy = lanes::sub(lanes::load(st.samples_y + i), vmy);
        const lanes::F4 dz = lanes::sub(lanes::load(st.samples_z + i), vmz);
        const lanes::F4 d2 =
            lanes::add(lanes::add(lanes::mul(dy, dy), lanes::mul(dx, dx)), lanes::mul(dz, dz));
        const unsigned close = lanes::less_mask(d2, vbound);
        if (close != 0u) return i + __builtin_ctz(close);
    }
    for (; i < count; ++i) {
        const float dx = st.samples_x[i] - mx;
        const float dy = st.samples_y[i] - my;
        const float dz = st.samples_z[i] - mz;
        if (dy * dy + dx * dx + dz * dz < bound) return i;
    }
    return count;
}

// Thins the buffer, notes what is left for the diagnostics, and passes the code on.
CalResult fail_attempt(CalResult code, int16_t drop) {
    cal_thin_samples(drop);
    cal_diag.attempt.code = static_cast<int16_t>(code);
    cal_diag.attempt.kept = algo_state.sample_count;
    return code;
}

// cal_update without its diagnostics note; restarted tells whether the refusals in a row
// restarted the collection.
CalResult collect(const Vector3& field, const float orientation[3], Matrix3& sfi_out,
                  Vector3& hdi_out, bool& restarted) {
    const AlgoParams& p = algo_params;
    AlgoState& st = algo_state;

    if (cal_accept_sample(field, orientation) != kSampleAccepted) {
        const int16_t before = st.reject_count;
        st.reject_count = inc16(before);
        // A device that keeps offering nothing new (lying still, turning in place) starts a fresh
        // collection, at the (sample_capacity + 2)-th refusal in a row.
        if (before > p.sample_capacity) {
            cal_reset_collection();
            restarted = true;
        }
        return kCalRefused;
    }

    st.reject_count = 0;
    const int16_t at = st.sample_count;
    st.samples_x[at] = field.x;
    st.samples_y[at] = field.y;
    st.samples_z[at] = field.z;
    st.sample_count = inc16(at);
    if (st.sample_count < p.sample_capacity) return kCalStored;

    // The buffer is full: one attempt on its first sample_capacity samples.
    const int16_t n = p.sample_capacity;
    CalDiagAttempt& d = cal_diag.attempt;
    cal_diag_begin_attempt(n);

    Vector3 c;
    float r = 0.0f;
    const SphereFit sphere = fit_sphere(st.samples_x, st.samples_y, st.samples_z, n, c, r);
    d.sphere_result = static_cast<int8_t>(sphere);
    d.sphere_centre = c;
    d.sphere_radius = r;
    if (sphere != kSphereOk) return fail_attempt(kCalSphereFail, half_capacity());
    // The fit-quality figure of the last fit that runs, one pass over the samples per attempt.
    auto note_sphere = [&] {
        cal_diag_note_fit(kResidualSphere, st.samples_x, st.samples_y, st.samples_z, n, c,
                          kIdentity3, r);
    };

    // The radius of the earth's field as this sensor sees it must be plausible; far beyond it,
    // the buffer is worthless and goes as a whole.
    if (!(p.radius_min <= r && r <= p.radius_max)) {
        const float far = kTuning.radius_far_factor * p.radius_max;
        note_sphere();
        return fail_attempt(kCalSphereFail, r > far ? p.sample_capacity : half_capacity());
    }

    hdi_out = c;

    // Centred columns, four samples at a time (each lane the scalar subtraction).
    {
        int j = 0;
        const lanes::F4 cx = lanes::splat(c.x);
        const lanes::F4 cy = lanes::splat(c.y);
        const lanes::F4 cz = lanes::splat(c.z);
        for (; j + 4 <= n; j += 4) {
            lanes::store(st.centered_x + j, lanes::sub(lanes::load(st.samples_x + j), cx));
            lanes::store(st.centered_y + j, lanes::sub(lanes::load(st.samples_y + j), cy));
            lanes::store(st.centered_z + j, lanes::sub(lanes::load(st.samples_z + j), cz));
        }
        for (; j < n; ++j) {
            st.centered_x[j] = st.samples_x[j] - c.x;
            st.centered_y[j] = st.samples_y[j] - c.y;
            st.centered_z[j] = st.samples_z[j] - c.z;
        }
    }

    Vector3 e;
    Matrix3 m;
    float rho = 0.0f;
    const EllipsoidFit ellipsoid =
        fit_ellipsoid(st.centered_x, st.centered_y, st.centered_z, n, e, m, rho);
    d.ellipsoid_result = static_cast<int8_t>(ellipsoid);
    d.ellipsoid_centre = e;
    d.candidate_matrix = m;
    d.candidate_radius = rho;
    if (ellipsoid != kEllipsoidOk) {
        note_sphere();
        return fail_attempt(kCalEllipseFail, st.drop_after_fail);
    }

    Vector3 h;
    h.x = e.x + c.x;
    h.y = e.y + c.y;
    h.z = e.z + c.z;
    d.candidate_centre = h;
    cal_diag_note_fit(kResidualCandidate, st.samples_x, st.samples_y, st.samples_z, n, h, m, rho);
    if (assess_fit(st.samples_x, st.samples_y, st.samples_z, n, h, m, rho) != kGateAccepted) {
        return fail_attempt(kCalGateFail, st.drop_after_fail);
    }

    hdi_out = h;
    sfi_out = m;
    cal_reset_collection();
    d.code = kCalSuccess;
    d.kept = st.sample_count;
    return kCalSuccess;
}

}  // namespace

CalResult cal_update(const Vector3& field, const float orientation[3], Matrix3& sfi_out,
                     Vector3& hdi_out) {
    bool restarted = false;
    const CalResult code = collect(field, orientation, sfi_out, hdi_out, restarted);
    // For the diagnostics only: how far the collection got, and what stood in its way.
    cal_diag_note_collection(field, code != kCalRefused, restarted, algo_state.sample_count,
                             algo_params.sample_capacity, algo_params.tilt_step_min,
                             algo_params.sample_spacing_min);
    return code;
}

SampleVerdict cal_accept_sample(const Vector3& field, const float orientation[3]) {
    AlgoState& st = algo_state;
    const float pitch = orientation[1];
    const float roll = orientation[2];

    // Tilt test: the roll term plus the pitch term.
    const float tilt = std::fabs(st.last_roll - roll) + std::fabs(st.last_pitch - pitch);
    if (tilt < algo_params.tilt_step_min) {
        cal_diag_note_refusal(kRefusalTilt);
        return kSampleRefused;
    }

    const float v[3] = {field.x, field.y, field.z};
    if (st.sample_count == 0) {
        for (int k = 0; k < 3; ++k) st.sample_mean[k] = v[k];
        st.last_pitch = pitch;
        st.last_roll = roll;
        return kSampleAccepted;
    }

    // The mean moves before the spacing test and stays moved when the sample is refused.
    for (int k = 0; k < 3; ++k) {
        const float diff = v[k] - st.sample_mean[k];
        st.sample_mean[k] =
            narrow(wide(st.sample_mean[k]) + kTuning.spacing_mean_gain * wide(diff));
    }

    // Spacing test against every buffered sample, in order: the first one closer than
    // sample_spacing_min refuses. Each buffered sample passed moves the reference angles to this
    // sample's orientation, so they have moved unless the very first one refused.
    const int count = st.sample_count;
    const int close = first_close_sample(count, spacing_bound());
    if (close > 0) {
        st.last_pitch = pitch;
        st.last_roll = roll;
    }
    if (close < count) {
        cal_diag_note_refusal(kRefusalSpacing);
        return kSampleRefused;
    }
    return kSampleAccepted;
}

void cal_thin_samples(int16_t drop) {
    AlgoState& st = algo_state;
    const int32_t capacity = algo_params.sample_capacity;
    int32_t keep = low16(capacity - drop);
    if (keep <= 0) {
        st.sample_count = 0;
        return;
    }
    // A negative drop would ask to keep more than the buffer holds and spread the samples
    // beyond its end: nothing is dropped then.
    if (keep > capacity) keep = capacity;

    // Element j goes to (keep * j) / capacity <= j, so increasing j never overwrites an element
    // still to be read; of several that map to one target, the last stays.
    float* columns[3] = {st.samples_x, st.samples_y, st.samples_z};
    for (float* col : columns) {
        for (int32_t j = 0; j < capacity; ++j) col[(keep * j) / capacity] = col[j];
    }
    st.sample_count = low16(keep);
}

void cal_reset_collection() {
    algo_state.sample_count = 0;
    algo_state.reject_count = 0;
    algo_state.last_pitch = 0.0f;
    algo_state.last_roll = 0.0f;
}
