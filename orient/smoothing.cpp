// orient/smoothing.cpp - Kalman filter and step-dependent smoothing of the published outputs.
//
// kf_filter_mag: one scalar Kalman filter shared by the three field components.
//   P' = Q + (A*A)*P          prediction (kf_p_pred)
//   K  = P' / (P' + R)        gain (kf_gain)
//   x  = A*x + K*(v - A*x)    per component, once the warm-up countdown has run out
//   P  = P' - P'*K            covariance
// The covariance steps run on every call, warm-up included, so the gain has already settled
// toward its steady value (about 0.358 with the defaults) when filtering begins. During the
// warm-up kf_state follows the raw field, so the first filtered sample starts from the last one.
//
// smooth_output: the azimuth moves toward its new value by a gain chosen by the size of the step
// (slow when the device is still, fast when it turns), and the field follows with the gain of the
// same class, so field and heading stay in step. The step is folded into [-180, 180] so a turn
// through north takes the short way.
#include "orient/smoothing.h"

#include <cmath>
#include <cstring>

#include "core/algo_records.h"
#include "core/fp.h"

namespace {

// A gain outside (0, 1] would stall the output (0), run away from it (< 0, > 1), or poison it
// (NaN); such a gain is replaced by 1, which simply passes the new value through.
void clamp_gain(float& gain) {
    if (gain > 1.0f || !(gain > 0.0f)) gain = 1.0f;
}

// prev + (next - prev) * gain, per component.
void blend_field(Vector3& v, const float prev[3], float gain) {
    v.x = prev[0] + (v.x - prev[0]) * gain;
    v.y = prev[1] + (v.y - prev[1]) * gain;
    v.z = prev[2] + (v.z - prev[2]) * gain;
}

}  // namespace

void kf_filter_mag(Vector3& field) {
    AlgoParams& p = algo_params;
    AlgoState& st = algo_state;

    // The covariance steps, from the record's cache while their inputs keep the same bits (kf_p
    // reaches a fixed point, and the other three are constants).
    uint32_t key[4];
    std::memcpy(&key[0], &p.kf_p, sizeof key[0]);
    std::memcpy(&key[1], &p.kf_q, sizeof key[1]);
    std::memcpy(&key[2], &p.kf_a, sizeof key[2]);
    std::memcpy(&key[3], &p.kf_r, sizeof key[3]);
    if (!st.cache.kf_valid || key[0] != st.cache.kf_key[0] || key[1] != st.cache.kf_key[1] ||
        key[2] != st.cache.kf_key[2] || key[3] != st.cache.kf_key[3]) {
        const float pred = p.kf_q + (p.kf_a * p.kf_a) * p.kf_p;
        const float gain = pred / (pred + p.kf_r);
        for (int i = 0; i < 4; ++i) st.cache.kf_key[i] = key[i];
        st.cache.kf_key_p_pred = pred;
        st.cache.kf_key_gain = gain;
        st.cache.kf_key_p = pred - pred * gain;
        st.cache.kf_valid = true;
    }
    st.kf_p_pred = st.cache.kf_key_p_pred;
    st.kf_gain = st.cache.kf_key_gain;

    if (st.kf_warmup != 0) st.kf_warmup = low16(static_cast<int32_t>(st.kf_warmup) - 1);

    float* x = st.kf_state;
    if (st.kf_warmup != 0) {
        x[0] = field.x;
        x[1] = field.y;
        x[2] = field.z;
    } else {
        const float v[3] = {field.x, field.y, field.z};
        for (int i = 0; i < 3; ++i) {
            const float s = p.kf_a * x[i];
            x[i] = s + st.kf_gain * (v[i] - s);
        }
        field.x = x[0];
        field.y = x[1];
        field.z = x[2];
    }

    p.kf_p = st.cache.kf_key_p;  // kf_p_pred - kf_p_pred * kf_gain
}

void smooth_output(Vector3& field, float& azimuth) {
    AlgoParams& p = algo_params;
    AlgoState& st = algo_state;

    float d = azimuth - st.smooth_azimuth;
    if (d < -180.0f) {
        d = d + 360.0f;
    } else if (d > 180.0f) {
        d = d - 360.0f;
    }

    clamp_gain(p.mag_gain_small);
    clamp_gain(p.mag_gain_large);
    clamp_gain(p.azimuth_gain_small);
    clamp_gain(p.azimuth_gain_large);

    // No change of heading: publish the new values as they are and keep the smoothing state, so
    // a still device does not drag the filter (360 meeting 0 counts as no change).
    const float step = std::fabs(d);
    if (step == 0.0f) return;

    const bool small = step < p.azimuth_step_small;
    const float azimuth_gain = small ? p.azimuth_gain_small : p.azimuth_gain_large;
    const float mag_gain = small ? p.mag_gain_small : p.mag_gain_large;
    float az = st.smooth_azimuth + d * azimuth_gain;
    blend_field(field, st.smooth_mag, mag_gain);

    if (az < 0.0f) az = az + 360.0f;
    if (az >= 360.0f) az = az - 360.0f;

    azimuth = az;
    st.smooth_azimuth = az;
    st.smooth_mag[0] = field.x;
    st.smooth_mag[1] = field.y;
    st.smooth_mag[2] = field.z;
}
