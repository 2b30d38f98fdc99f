// algo/algo.cpp - start-up, rate configuration and the sample step.
//
// The sample step, for one accelerometer sample a and one field sample s (uT):
//   m = mount_matrix * s                    refused when a component is beyond +-range_limit
//   c = sfi_array * (m - hdi_array)         hard- and soft-iron correction
//   c = rotate_xy(c, theta)                 half the residual x/y skew of sfi_array
//                                           (with symmetric_sfi: c = P * (m - hdi_array), P
//                                           the symmetric factor of sfi_array, no rotation)
//   o = orientation(a, c)                   azimuth, pitch, roll in degrees, the azimuth exact
//                                           or established (heading_form)
//   cal_update(m, o, ...)                   background calibration on the uncorrected field
//   install the candidate when it is at least as good as the current accuracy (a full
//   installation is reported to the caller, which saves it),
//   publish, flip the azimuth in the 90..140 degree pitch window, filter, smooth, snap,
//   and let the field strength lower the accuracy when nothing was installed.
// Where the exact heading is undefined (the y axis within 10 degrees of vertical) the azimuth
// is held: the last smoothed azimuth goes into the conditioning, which smoothing then returns
// unchanged, and the published azimuth stays what it was.
#include "algo/algo.h"

#include <cmath>
#include <cstring>

#include "core/algo_records.h"
#include "core/constants.h"
#include "core/tuning.h"
#include "core/fp.h"
#include "calib/accuracy.h"
#include "calib/cal_collect.h"
#include "calib/cal_diag.h"
#include "calib/symmetric_factor.h"
#include "orient/orientation.h"
#include "orient/smoothing.h"
#include "orient/snap.h"

namespace {

constexpr double kHalfPiDecimal = 1.570796326795;  // decimal constant of the skew angle, not M_PI_2

// sample_capacity indexes the 300-sample calibration columns, so it is kept within 1..300
// whatever rate arrives (capacity_seconds * rate, that is 2 * rate for rates 1..150, where the
// columns need no limit).
constexpr int32_t kCapacityMin = 1;
constexpr int32_t kCapacityMax = kSampleColumns;

enum class Change { kNone, kFull, kOffset };

// c = sfi * (m - hdi), each row summed y term, x term, z term, with sfi the correction matrix
// (correction_matrix). Always inlined: it is on the path of every sample, and a call would
// spill the field around it.
[[gnu::always_inline]] inline Vector3 apply_calibration(const Vector3& m, const float* sfi) {
    const Vector3& h = algo_state.hdi_array;
    const float dx = m.x - h.x;
    const float dy = m.y - h.y;
    const float dz = m.z - h.z;
    Vector3 c;
    c.x = sfi[1] * dy + sfi[0] * dx + sfi[2] * dz;
    c.y = sfi[4] * dy + sfi[3] * dx + sfi[5] * dz;
    c.z = sfi[7] * dy + sfi[6] * dx + sfi[8] * dz;
    return c;
}

// The matrix that corrects the field: sfi_array, or with symmetric_sfi its symmetric factor,
// worked out once per calibration and kept in the record's cache, keyed by the bits of
// sfi_array. skew says whether the skew rotation of step 4 follows: only after sfi_array
// itself, since the symmetric factor has no rotation left to undo.
const float* correction_matrix(bool& skew) {
    AlgoState& st = algo_state;
    skew = true;
    if (!algo_params.symmetric_sfi) return st.sfi_array.m;
    if (!st.cache.sym_valid ||
        std::memcmp(st.cache.sym_key, st.sfi_array.m, sizeof st.cache.sym_key) != 0) {
        st.cache.sym_ok = symmetric_factor(st.sfi_array, st.cache.sym_factor) == kSymmetricFactorOk;
        std::memcpy(st.cache.sym_key, st.sfi_array.m, sizeof st.cache.sym_key);
        st.cache.sym_valid = true;
    }
    if (!st.cache.sym_ok) return st.sfi_array.m;
    skew = false;
    return st.cache.sym_factor.m;
}

// Half the angle by which the calibrated y axis leans toward x: (acos(yx) - pi/2) / 2. A loaded
// matrix can hold a yx element outside [-1, 1] (no fit produces one); acos has no value there,
// so such a calibration gets no skew correction instead of poisoning every output with NaN.
float skew_angle(float yx) {
    if (!(yx >= -1.0f && yx <= 1.0f)) return 0.0f;
    return narrow((std::acos(wide(yx)) - kHalfPiDecimal) * 0.5);
}

// v turned by the angle whose cosine and sine are c and s, in double precision:
// x' = c x - s y, y' = s x + c y, each product rounded before the sum; z unchanged.
void turn_xy(Vector3& v, double c, double s) {
    const double x = wide(v.x);
    const double y = wide(v.y);
    const double xr = c * x - s * y;
    const double yr = s * x + c * y;
    v.x = narrow(xr);
    v.y = narrow(yr);
}

// The cosine and sine of the skew angle of the installed sfi_array. The angle depends on the yx
// element alone, so they are worked out once per calibration (an acos, a cos and a sin) and
// kept in the record's cache, keyed by that element's bits.
void skew_rotation(double& c, double& s) {
    AlgoState& st = algo_state;
    const float yx = st.sfi_array.m[3];
    uint32_t bits = 0;
    std::memcpy(&bits, &yx, sizeof bits);
    if (!st.cache.skew_valid || st.cache.skew_key != bits) {
        const double t = wide(skew_angle(yx));
        st.cache.skew_cos = std::cos(t);
        st.cache.skew_sin = std::sin(t);
        st.cache.skew_key = bits;
        st.cache.skew_valid = true;
    }
    c = st.cache.skew_cos;
    s = st.cache.skew_sin;
}

}  // namespace

void algo_init(const Matrix3& matrix, const Vector3& offset) {
    algo_select_range(kSensorTypeMagnetometer);
    algo_state.sfi_array = matrix;
    algo_state.hdi_array = offset;
    algo_state.out_mag = Vector3{};
    algo_state.out_azimuth = 0.0f;
    algo_state.out_pitch = 0.0f;
    algo_state.out_roll = 0.0f;
    const AlgoTuning& t = kTuning;
    algo_state.kf_warmup = t.kf_warmup;
    AlgoParams& p = algo_params;
    p.azimuth_step_small = t.azimuth_step_small;
    p.norm_max = t.norm_max;
    p.norm_tol_2 = t.norm_tol_2;
    p.norm_tol_1 = t.norm_tol_1;
    p.sfi_xx_max = t.sfi_xx_max;
    p.sfi_xx_min = t.sfi_xx_min;
    p.sfi_yy_max = t.sfi_yy_max;
    p.sfi_yy_min = t.sfi_yy_min;
    p.sfi_zz_max = t.sfi_zz_max;
    p.sfi_zz_min = t.sfi_zz_min;
    p.sfi_yx_max = t.sfi_yx_max;
    p.sfi_yx_min = t.sfi_yx_min;
    p.sfi_zx_max = t.sfi_zx_max;
    p.sfi_zx_min = t.sfi_zx_min;
    p.sfi_zy_max = t.sfi_zy_max;
    p.sfi_zy_min = t.sfi_zy_min;
    algo_set_radius_limits(t.radius_max, t.radius_min, t.radius_spread_max);
    for (int i = 0; i < 23; ++i) algo_params.snap_table[i] = algo_params.snap_table_a[i];
}

void algo_set_rate(int16_t rate) {
    AlgoParams& p = algo_params;
    p.odr = rate;
    int32_t capacity = trunc_i32(kTuning.capacity_seconds * static_cast<double>(rate));
    if (capacity < kCapacityMin) capacity = kCapacityMin;
    if (capacity > kCapacityMax) capacity = kCapacityMax;
    p.sample_capacity = low16(capacity);
    algo_state.drop_after_fail =
        trunc_i16(static_cast<double>(p.sample_capacity) * kTuning.drop_share);
    cal_reset_collection();
    if (p.odr > 0) {
        const double odr = static_cast<double>(p.odr);
        p.mag_gain_large = narrow(1.0 / (odr * kTuning.gain_large_seconds));
        p.azimuth_gain_large = p.mag_gain_large;
        p.mag_gain_small = narrow(1.0 / odr);
        p.azimuth_gain_small = p.mag_gain_small;
        p.sample_spacing_min = narrow(kTuning.spacing_scale / std::sqrt(odr));
        p.tilt_step_min = kTuning.tilt_step_min;
    }
    const int32_t hold =
        static_cast<int32_t>(static_cast<uint16_t>(p.odr)) * kTuning.norm_hold_seconds;
    p.norm_hold_1 = low16(hold);
    p.norm_hold_2 = low16(hold);
}

void algo_set_radius_limits(float radius_max, float radius_min, float spread_max) {
    // 45 uT is the nominal field: an accepted triple always brackets it.
    if (radius_max < kNominalFieldUt || radius_min > kNominalFieldUt || radius_min < 0.0f ||
        spread_max < kTuning.radius_spread_least) {
        return;
    }
    algo_params.radius_max = radius_max;
    algo_params.radius_min = radius_min;
    algo_params.radius_spread_max = spread_max;
}

void algo_select_range(int index) {
    algo_state.range_limit = (index >= 0 && index <= 6) ? algo_params.range_limit_table[index]
                                                        : kTuning.range_limit_default;
}

void rotate_xy(Vector3& v, float theta) {
    const double t = wide(theta);
    turn_xy(v, std::cos(t), std::sin(t));
}

float algo_flip_azimuth(float azimuth, float pitch) {
    const float p = std::fabs(pitch);
    if (p > kTuning.flip_pitch_low && p < kTuning.flip_pitch_high) azimuth = azimuth - 180.0f;
    if (azimuth < 0.0f) azimuth = azimuth + 360.0f;
    return azimuth;
}

void algo_set_heading_form(HeadingForm form) { algo_params.heading_form = form; }

void algo_set_symmetric_sfi(bool symmetric) { algo_params.symmetric_sfi = symmetric; }

AlgoStep algo_process(const Vector3& accel, Vector3& mag) {
    AlgoState& st = algo_state;

    // 1. Mounting, each row summed y term, x term, z term.
    const float* mm = algo_params.mount_matrix;
    const Vector3 s = mag;
    Vector3 m;
    m.x = mm[1] * s.y + mm[0] * s.x + mm[2] * s.z;
    m.y = mm[4] * s.y + mm[3] * s.x + mm[5] * s.z;
    m.z = mm[7] * s.y + mm[6] * s.x + mm[8] * s.z;
    mag = m;

    // 2. Range test; a component equal to the limit passes.
    const float limit = st.range_limit;
    if (m.x > limit || m.x < -limit || m.y > limit || m.y < -limit || m.z > limit ||
        m.z < -limit) {
        cal_diag_note_range(limit);  // for the diagnostics only
        return kStepRefused;
    }

    // 3-5. Corrected field, skew correction, orientation.
    bool skew = true;
    Vector3 c = apply_calibration(m, correction_matrix(skew));
    if (skew) {
        double skew_cos = 0.0;
        double skew_sin = 0.0;
        skew_rotation(skew_cos, skew_sin);
        turn_xy(c, skew_cos, skew_sin);  // rotate_xy(c, skew angle), its cosine and sine cached
    }
    float o[3];
    OrientationTrig trig;  // its sines and cosines, for the snapping of step 11 to reuse
    HeadingResult heading = kHeadingDefined;
    if (algo_params.heading_form == HeadingForm::kEstablished) {
        compute_orientation(accel, c, o, trig);
    } else {
        heading = compute_orientation_exact(accel, c, o, trig);
    }

    // 6. Background calibration on the uncorrected field.
    Matrix3 sfi_candidate = st.sfi_array;
    Vector3 hdi_candidate = st.hdi_array;
    const CalResult code = cal_update(m, o, sfi_candidate, hdi_candidate);

    // 7. Installation: a full candidate at least as good as the current accuracy, or while
    // uncalibrated the centre of a sphere whose ellipsoid or gate failed.
    const int16_t accuracy_before = st.accuracy;
    Change change = Change::kNone;
    if (code == kCalSuccess && st.accuracy <= st.fit_level) {
        st.sfi_array = sfi_candidate;
        st.hdi_array = hdi_candidate;
        st.accuracy = st.fit_level;
        change = Change::kFull;
    } else if (st.accuracy <= 0 && (code == kCalEllipseFail || code == kCalGateFail)) {
        st.hdi_array = hdi_candidate;
        st.accuracy = 1;
        change = Change::kOffset;
    }
    // For the diagnostics only (nothing reads them back): what became of an attempt.
    if (cal_result_is_attempt(code)) {
        const uint8_t what = change == Change::kFull     ? kCalChangeFull
                             : change == Change::kOffset ? kCalChangeOffset
                                                         : kCalChangeNone;
        cal_diag_publish_attempt(what, accuracy_before, st.accuracy);
    }

    // 8. Continue the filters from the field under the new calibration (without the skew
    // rotation); the angles of this step stay those of the previous calibration.
    if (change != Change::kNone) {
        c = apply_calibration(m, correction_matrix(skew));
        st.kf_state[0] = c.x;
        st.kf_state[1] = c.y;
        st.kf_state[2] = c.z;
        st.smooth_mag[0] = c.x;
        st.smooth_mag[1] = c.y;
        st.smooth_mag[2] = c.z;
    }

    // 9-10. Publish, with the azimuth flip.
    st.out_mag = c;
    st.out_azimuth = o[0];
    st.out_pitch = o[1];
    st.out_roll = o[2];
    st.out_azimuth = algo_flip_azimuth(st.out_azimuth, st.out_pitch);
    // No heading of the y axis: the azimuth is held where the smoothing left it.
    if (heading == kHeadingHeld) st.out_azimuth = st.smooth_azimuth;

    // 11. Conditioning.
    kf_filter_mag(st.out_mag);
    smooth_output(st.out_mag, st.out_azimuth);
    float orientation[3] = {st.out_azimuth, st.out_pitch, st.out_roll};
    snap_azimuth(st.out_mag, orientation, trig);
    st.out_azimuth = orientation[0];

    // 12. Accuracy from the field strength when nothing was installed.
    const int16_t level =
        (change == Change::kNone) ? estimate_accuracy(st.out_mag, st.accuracy) : st.accuracy;
    if (level != st.accuracy || change == Change::kFull) {
        cal_reset_collection();
        st.accuracy = level;
    }
    return change == Change::kFull ? kStepInstalled : kStepProcessed;
}

void algo_get_mag(Vector3& field, int16_t& accuracy) {
    field = algo_state.out_mag;
    accuracy = algo_state.accuracy;
}

void algo_get_orientation(float orientation[3], int16_t& accuracy) {
    orientation[0] = algo_state.out_azimuth;
    orientation[1] = algo_state.out_pitch;
    orientation[2] = algo_state.out_roll;
    accuracy = algo_state.accuracy;
}

void algo_get_calibration(Matrix3& sfi, Vector3& hdi) {
    sfi = algo_state.sfi_array;
    hdi = algo_state.hdi_array;
}

int16_t algo_get_accuracy() { return algo_state.accuracy; }

int16_t algo_get_rate() { return algo_params.odr; }

void algo_get_collection(int16_t& held, int16_t& capacity) {
    held = algo_state.sample_count;
    capacity = algo_params.sample_capacity;
}

void algo_get_mount_matrix(Matrix3& mount) {
    for (int i = 0; i < 9; ++i) mount.m[i] = algo_params.mount_matrix[i];
}

HeadingForm algo_get_heading_form() { return algo_params.heading_form; }

bool algo_get_symmetric_sfi() { return algo_params.symmetric_sfi; }

void algo_reset_records() {
    algo_params = {};
    algo_state = {};
}
