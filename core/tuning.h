// core/tuning.h - the algorithm's tuning table: every limit, radius, band and threshold.
//
// One record, kTuning, holds each value the calibration, the accuracy estimate and the output
// conditioning are tuned by, with its unit and its origin ("established": the service's established
// value, which the golden tests pin; otherwise the reason for it). Nothing else
// spells these numbers: algo_init and algo_set_rate copy them into AlgoParams, the record's
// constants are initialised from them, the calibration file's stored bounds and the simulator's
// plot are derived from them, and tests/algo/test_tuning.cpp pins them. A change of a value
// here is a change of results: regenerate the golden values (docs/goldens.md) and review them.
//
// Single-precision values carry the f suffix of the value they replace, so that their bits are
// those of the literals they were; values used in a double step are doubles.
#pragma once

#include <cstdint>

// One row of the quality gate's coverage grades: an accepted candidate gets the grade of the
// first row (from grade 3 down) whose three conditions hold for its n samples.
struct GradeRow {
    int16_t grade;
    double largest_share;  // the fullest octant holds fewer than this share of n
    double pair_share;     // the two fullest octants together hold fewer than this share of n
    int16_t filled_min;    // at least this many octants are filled (octant_fill_min)
};

struct AlgoTuning {
    // ---- Input range (algo/algo.cpp, calib/assess_fit.cpp) ----
    // uT per sensor-type index 0..6: limit on each component of an incoming field sample, and on
    // each component of a fitted centre. Established.
    float range_limit[7] = {1200.0f, 1600.0f, 1600.0f, 2200.0f, 2200.0f, 2200.0f, 2200.0f};
    // uT: the limit for a sensor-type index outside 0..6. Established.
    float range_limit_default = 2200.0f;

    // ---- Sample collection (calib/cal_collect.cpp) ----
    // Seconds of samples per attempt: sample_capacity = capacity_seconds * odr (then kept
    // within the 300-sample columns). Established.
    double capacity_seconds = 2.0;
    // Share of sample_capacity thinned after a failed ellipsoid fit or a refused candidate
    // (drop_after_fail). Established.
    double drop_share = 0.2;
    // Share of sample_capacity thinned after a failed sphere fit or an implausible radius.
    // Established.
    double thin_share = 0.5;
    // A sphere radius above this multiple of radius_max empties the buffer instead. Established.
    float radius_far_factor = 2.0f;
    // Degrees: tilt (|d roll| + |d pitch|) between stored samples (tilt_step_min). Established.
    float tilt_step_min = 4.0f;
    // uT * sqrt(Hz): sample_spacing_min = spacing_scale / sqrt(odr), the distance a new sample
    // keeps from every buffered one. Established.
    double spacing_scale = 6.0;
    // Share of a candidate sample in the running mean the spacing test measures from. Established.
    double spacing_mean_gain = 0.8;

    // ---- Sphere radius (algo_set_radius_limits; calib/cal_collect.cpp, calib/assess_fit.cpp) ----
    // uT: the plausible field radius, of the sphere fit and of every calibrated sample, and the
    // largest spread of the calibrated radii. Established.
    float radius_max = 60.0f;
    float radius_min = 25.0f;
    float radius_spread_max = 15.0f;
    // uT: algo_set_radius_limits refuses a spread limit below this (a triple must also bracket
    // kNominalFieldUt). Established.
    float radius_spread_least = 5.0f;

    // ---- Quality gate: the soft-iron matrix (calib/assess_fit.cpp) ----
    // Bounds on the elements xx (0), yy (4), zz (8) and yx (3), zx (6), zy (7) of a candidate
    // sfi_array, dimensionless: a mild soft iron. Established. The calibration file's stored
    // bounds are these times 1000 (algo/cal_file.cpp).
    float sfi_xx_min = 0.9f;
    float sfi_xx_max = 1.1f;
    float sfi_yy_min = 0.9f;
    float sfi_yy_max = 1.1f;
    float sfi_zz_min = 0.9f;
    float sfi_zz_max = 1.1f;
    float sfi_yx_min = -0.085f;
    float sfi_yx_max = 0.085f;
    float sfi_zx_min = -0.25f;
    float sfi_zx_max = 0.25f;
    float sfi_zy_min = -0.25f;
    float sfi_zy_max = 0.25f;

    // ---- Quality gate: octant coverage (calib/assess_fit.cpp) ----
    // Share of n an octant needs to count as filled (octant_fill_min). Established.
    float octant_fill_min = 0.1f;
    // The grades, tried in this order. Established.
    GradeRow grades[3] = {{3, 0.4, 0.65, 3}, {2, 0.5, 0.75, 3}, {1, 0.6, 0.85, 2}};

    // ---- Accuracy estimate (calib/accuracy.cpp) ----
    // uT: a field stronger than this is no earth field (a magnet at the device): accuracy 0.
    // Established.
    float norm_max = 500.0f;
    // uT: half-widths of the bands around kNominalFieldUt outside which the accuracy is lowered
    // to 1 (band 1) and from 3 to 2 (band 2). Established.
    float norm_tol_1 = 20.0f;
    float norm_tol_2 = 30.0f;
    // Seconds (samples per Hz of odr) outside a band before the accuracy is lowered:
    // norm_hold_1 and norm_hold_2 = norm_hold_seconds * odr. Established.
    int32_t norm_hold_seconds = 3;

    // ---- Output conditioning (algo/algo.cpp, orient/smoothing.cpp) ----
    // Degrees of |pitch| strictly between which the published azimuth turns by 180 (the device
    // held upside down). Established.
    float flip_pitch_low = 90.0f;
    float flip_pitch_high = 140.0f;
    // Kalman filter of the field: state factor, process noise, measurement noise and the start
    // value of the error covariance (kf_a, kf_q, kf_r, kf_p). Established.
    float kf_a = 1.0f;
    float kf_q = 0.02f;
    float kf_r = 0.1f;
    float kf_p = 1.0f;
    // Samples after start-up before the Kalman filter engages (kf_warmup). Established.
    int16_t kf_warmup = 10;
    // Degrees: an azimuth step below this is smoothed with the small gains. Established.
    float azimuth_step_small = 2.0f;
    // Seconds: the large gains are 1 / (gain_large_seconds * odr), the small ones 1 / odr.
    // Established.
    double gain_large_seconds = 0.3;
};

inline constexpr AlgoTuning kTuning{};
