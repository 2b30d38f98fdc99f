// core/algo_records.h - the two process-wide records that hold every piece of algorithm data.
//
// The algorithm is plain procedural code over these two records: every operation reads and
// writes the fields it needs directly. Constants carry their value as a default member
// initialiser, taken from the tuning table (core/tuning.h) where they are tuning; every other
// field starts at zero and is given its start value by algo_init or algo_set_rate, again from
// the tuning table. Both records are constant-initialised (no static constructor runs), and
// tests/support/fresh.h restores a fresh process with `algo_params = {}; algo_state = {};`.
// The golden hashes fold the fields by name (tests/support/golden_hash.h), so the order of the
// fields is free; a new field goes into the hash's list too (heading_form and symmetric_sfi
// excepted: each golden run names the form it was taken in).
#pragma once

#include <cstdint>

#include "core/tuning.h"
#include "core/types.h"

// Capacity of each calibration sample column; sample_capacity never exceeds it.
inline constexpr int kSampleColumns = 300;
// The solver arrays are 9 x 9, row-major, row stride 9 whatever the size of the system.
inline constexpr int kSolveStride = 9;

struct AlgoParams {
    float mount_matrix[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};  // constant
    float norm_max = 0.0f;            // uT; kTuning.norm_max after algo_init
    int16_t norm_hold_2 = 0;          // samples; kTuning.norm_hold_seconds * odr
    int16_t norm_hold_1 = 0;          // samples; kTuning.norm_hold_seconds * odr
    float norm_tol_2 = 0.0f;          // uT around 45; kTuning.norm_tol_2 after algo_init
    float norm_tol_1 = 0.0f;          // uT around 45; kTuning.norm_tol_1 after algo_init
    float range_limit_table[7] = {kTuning.range_limit[0], kTuning.range_limit[1],
                                  kTuning.range_limit[2], kTuning.range_limit[3],
                                  kTuning.range_limit[4], kTuning.range_limit[5],
                                  kTuning.range_limit[6]};  // uT per sensor type, constant
    float tilt_step_min = 0.0f;       // degrees; kTuning's after algo_set_rate
    float sfi_xx_min = 0.0f;          // kTuning's bound after algo_init, as every sfi_* field
    float radius_spread_max = 0.0f;   // uT; kTuning.radius_spread_max after algo_init
    float octant_fill_min = kTuning.octant_fill_min;  // share of n, constant
    int16_t odr = 0;                  // Hz; written by algo_set_rate
    float sfi_xx_max = 0.0f;
    int16_t sample_capacity = 0;      // samples per attempt: capacity_seconds * odr, in 1..300
    float sfi_yy_max = 0.0f;
    float radius_max = 0.0f;          // uT; kTuning.radius_max after algo_init
    float sfi_yx_max = 0.0f;
    float sfi_yy_min = 0.0f;
    float radius_min = 0.0f;          // uT; kTuning.radius_min after algo_init
    float sfi_yx_min = 0.0f;
    float sfi_zz_max = 0.0f;
    float sfi_zx_max = 0.0f;
    float sample_spacing_min = 0.0f;  // uT; spacing_scale / sqrt(odr)
    float sfi_zy_max = 0.0f;
    float sfi_zz_min = 0.0f;
    float sfi_zx_min = 0.0f;
    float sfi_zy_min = 0.0f;
    float kf_a = kTuning.kf_a;        // Kalman state factor, constant
    float azimuth_step_small = 0.0f;  // degrees; kTuning's after algo_init
    float azimuth_gain_large = 0.0f;  // 1 / (odr * gain_large_seconds)
    float mag_gain_large = 0.0f;      // 1 / (odr * gain_large_seconds)
    float kf_q = kTuning.kf_q;        // Kalman process noise, constant
    float kf_r = kTuning.kf_r;        // Kalman measurement noise, constant
    float kf_p = kTuning.kf_p;        // Kalman error covariance; rewritten on every sample
    float snap_table_a[23] = {0.286f, 0.286f, 0.286f, 0.286f, 0.286f, 0.286f, 0.286f, 0.286f,
                              0.235f, 0.195f, 0.163f, 0.137f, 0.115f, 0.096f, 0.08f,  0.067f,
                              0.055f, 0.044f, 0.035f, 0.026f, 0.019f, 0.012f, 0.006f};  // constant
    float azimuth_gain_small = 0.0f;  // 1 / odr
    float snap_table[23] = {};        // copy of snap_table_a made by algo_init
    float mag_gain_small = 0.0f;      // 1 / odr
    // The azimuth's formula (HeadingForm, core/types.h): exact in a zeroed record; start-up
    // (service/service.h) and the tools set it after algo_init (algo_set_heading_form).
    HeadingForm heading_form = HeadingForm::kExact;
    // Correct the field with the symmetric factor of sfi_array (calib/symmetric_factor.h)
    // instead of sfi_array and its skew rotation: off in a zeroed record; set like heading_form
    // (algo_set_symmetric_sfi).
    bool symmetric_sfi = false;
};

// Derived caches: values that follow from fields of AlgoState and AlgoParams, kept to save work.
// Nothing outside the code that fills them reads them, and a zeroed record (`= {}`) holds none:
// each carries a valid flag that is false then, and the exact bits of its input.
struct AlgoCaches {
    // The cosine and sine of the sample step's x/y skew angle, which depends on sfi_array.m[3]
    // alone: recomputed whenever the bits of that element differ from skew_key (a new
    // calibration, or one written straight into sfi_array), otherwise reused.
    bool skew_valid = false;
    uint32_t skew_key = 0;        // bits of sfi_array.m[3] that skew_cos and skew_sin belong to
    double skew_cos = 0.0;
    double skew_sin = 0.0;
    // The spacing test's bound on a squared distance (calib/root_bounds.h): a buffered sample is
    // too close exactly when its squared distance is below spacing_bound, as it is when its
    // distance is below sample_spacing_min. Recomputed whenever the bits of sample_spacing_min
    // differ from spacing_key.
    bool spacing_valid = false;
    uint32_t spacing_key = 0;     // bits of sample_spacing_min that spacing_bound belongs to
    float spacing_bound = 0.0f;   // uT^2
    // The Kalman filter's covariance steps depend on kf_p, kf_q, kf_a and kf_r alone, and kf_p
    // settles on a fixed point within a few dozen samples: the step's results for the inputs
    // of kf_key are kept and reused while the inputs keep those bits.
    bool kf_valid = false;
    uint32_t kf_key[4] = {};      // bits of kf_p, kf_q, kf_a, kf_r
    float kf_key_p_pred = 0.0f;   // kf_p_pred, kf_gain and the new kf_p for those inputs
    float kf_key_gain = 0.0f;
    float kf_key_p = 0.0f;
    // The accuracy estimate's bounds on the squared field strength (calib/root_bounds.h) for
    // norm_max and the two bands, recomputed whenever the bits of norm_max, norm_tol_1 or
    // norm_tol_2 differ from band_key.
    bool band_valid = false;
    uint32_t band_key[3] = {};    // bits of norm_max, norm_tol_1, norm_tol_2
    float band_max_sq = 0.0f;     // strength > norm_max exactly when squared strength > this
    float band_hi1_sq = 0.0f;     // ... above band 1
    float band_lo1_sq = 0.0f;     // ... below band 1 (strength < lower bound when below this)
    float band_hi2_sq = 0.0f;
    float band_lo2_sq = 0.0f;
    // With symmetric_sfi, the symmetric factor of sfi_array, recomputed whenever the bits of
    // sfi_array differ from sym_key (an installation, a load, a matrix written straight in);
    // sym_ok is false when the matrix has none, and sfi_array is then used as it is.
    bool sym_valid = false;
    bool sym_ok = false;
    uint32_t sym_key[9] = {};     // bits of sfi_array that sym_factor belongs to
    Matrix3 sym_factor = {};
};

struct AlgoState {
    int16_t accuracy = 0;         // reported calibration accuracy 0..3
    int16_t norm_count_2 = 0;     // samples outside band 2 while accuracy is 3
    int16_t norm_count_1 = 0;     // samples in a row outside band 1 while accuracy is 2 or 3
    int16_t reject_count = 0;     // calibration samples refused in a row
    int16_t fit_level = 0;        // grade of the last quality gate, 0 after a refusal
    int16_t sample_count = 0;     // samples in the calibration buffer
    int16_t drop_after_fail = 0;  // samples thinned after a failed ellipsoid fit or gate
    float last_roll = 0.0f;       // degrees; reference of the tilt test
    float last_pitch = 0.0f;      // degrees; reference of the tilt test
    int16_t kf_warmup = 0;        // samples before the Kalman filter engages; kTuning's after init
    float kf_state[3] = {};       // uT; Kalman-filtered field
    float smooth_mag[3] = {};     // uT; last smoothed field
    float smooth_azimuth = 0.0f;  // degrees; last smoothed azimuth
    float samples_x[kSampleColumns] = {};  // uT; calibration buffer, one column per axis
    float samples_y[kSampleColumns] = {};
    float samples_z[kSampleColumns] = {};
    float centered_x[kSampleColumns] = {};  // uT; buffer minus the sphere centre
    float centered_y[kSampleColumns] = {};
    float centered_z[kSampleColumns] = {};
    float solve_matrix[kSolveStride * kSolveStride] = {};   // normal-equation matrix
    float solve_inverse[kSolveStride * kSolveStride] = {};  // its inverse
    Matrix3 sfi_array = {};       // soft-iron correction; from the calibration file, else identity
    float sample_mean[3] = {};    // uT; smoothed position of recent candidate samples
    Vector3 hdi_array = {};       // uT; hard-iron offset
    Vector3 out_mag = {};         // uT; published calibrated field
    float out_azimuth = 0.0f;     // degrees; published orientation ...
    float out_pitch = 0.0f;
    float out_roll = 0.0f;
    float kf_gain = 0.0f;         // Kalman gain of the last sample
    float kf_p_pred = 0.0f;       // predicted Kalman covariance of the last sample
    float range_limit = 0.0f;     // uT; limit of each incoming field component (algo_select_range)

    // Derived caches (AlgoCaches), apart from the fields above: they hold nothing that is not
    // already there.
    AlgoCaches cache;
};

extern AlgoParams algo_params;
extern AlgoState algo_state;
