// algo/algo.h - start-up, rate configuration and the per-sample step of the algorithm.
//
// Calling order: algo_init once, then algo_set_rate(10); after that algo_set_rate may be called
// between any two sample steps. None of these operations fails, logs or reports an error: bad
// input falls back to a defined default (unchanged parameters, a refused sample).
#pragma once

#include <cstdint>

#include "core/types.h"

// Loads the stored calibration from cal_path (identity and zero offset when there is none) and
// sets the parameters and outputs to their start values. Leaves accuracy, counters, filters and
// buffers as they are: it runs once, on the zeroed records. The sample step saves every full
// installation to the same path; nullptr means no file at all (nothing loaded, nothing saved),
// which is what tests and tools without a calibration file pass. The daemon passes
// kCalibrationPath (algo/cal_file.h).
void algo_init(const char* cal_path);

// Sets odr and every rate-derived field, and restarts the calibration sample collection.
// sample_capacity is 2 * rate kept within 1..300, the size of the calibration buffers; with
// rate <= 0 the gains, sample_spacing_min and tilt_step_min keep their values.
void algo_set_rate(int16_t rate);

// Sets radius_max, radius_min and radius_spread_max together, or nothing when the triple is
// implausible (max < 45, min > 45, min < 0 or spread < 5).
void algo_set_radius_limits(float radius_max, float radius_min, float spread_max);

// range_limit = range_limit_table[index] for index 0..6, else 2200.
void algo_select_range(int index);

// One step for an accelerometer sample (any scale) and a magnetometer sample in uT. The
// magnetometer vector receives the sample after the mount_matrix product, also when it is then
// refused. Returns 1 when the sample was processed, 0 when a component lay beyond
// +-range_limit (nothing else changes then).
int algo_process(const Vector3& accel, Vector3& mag);

// The published calibrated field (uT) and accuracy 0..3.
void algo_get_mag(Vector3& field, int16_t& accuracy);

// The published azimuth, pitch, roll (degrees) and accuracy 0..3.
void algo_get_orientation(float orientation[3], int16_t& accuracy);

// Turns x and y by theta radians (positive from +x toward +y) in double precision; z unchanged.
void rotate_xy(Vector3& v, float theta);

// The azimuth flip of the sample step: for 90 < |pitch| < 140 the azimuth turns by -180, and a
// negative result is moved up by 360 once.
float algo_flip_azimuth(float azimuth, float pitch);
