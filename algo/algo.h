// algo/algo.h - start-up, rate configuration and the per-sample step of the algorithm.
//
// Calling order: algo_init once, then algo_set_rate(10); after that algo_set_rate may be called
// between any two sample steps. None of these operations fails, logs or reports an error: bad
// input falls back to a defined default (unchanged parameters, a refused sample).
#pragma once

#include <cstdint>

#include "core/types.h"

// Sets the parameters and outputs to their start values, with matrix and offset as the
// calibration in force: the one the service loaded from its calibration file, or the identity
// and a zero offset when there is none. Leaves accuracy, counters, filters and buffers as they
// are: it runs once, on the zeroed records. Touches no file: the service owns the calibration
// file (service/cal_store.h).
void algo_init(const Matrix3& matrix, const Vector3& offset);

// Sets odr and every rate-derived field, and restarts the calibration sample collection.
// sample_capacity is 2 * rate kept within 1..300, the size of the calibration buffers; with
// rate <= 0 the gains, sample_spacing_min and tilt_step_min keep their values.
void algo_set_rate(int16_t rate);

// Sets radius_max, radius_min and radius_spread_max together, or nothing when the triple is
// implausible (max < 45, min > 45, min < 0 or spread < 5).
void algo_set_radius_limits(float radius_max, float radius_min, float spread_max);

// range_limit = range_limit_table[index] for index 0..6, else 2200.
void algo_select_range(int index);

// What one sample step did with its sample.
enum class AlgoStep {
    kRefused,    // a component lay beyond +-range_limit: nothing else changed
    kProcessed,  // processed; no full calibration was installed (an offset alone may have been)
    kInstalled,  // processed, and a full calibration (matrix and offset) became the one in
                 // force: the one the service saves to its calibration file
};

// One step for an accelerometer sample (any scale) and a magnetometer sample in uT. The
// magnetometer vector receives the sample after the mount_matrix product, also when it is then
// refused. Touches no file: an installation is reported, and saving it is the caller's.
AlgoStep algo_process(const Vector3& accel, Vector3& mag);

// The calibration in force: the soft-iron matrix and the hard-iron offset (uT) that the sample
// step applies.
void algo_get_calibration(Matrix3& matrix, Vector3& offset);

// The published calibrated field (uT) and accuracy 0..3.
void algo_get_mag(Vector3& field, int16_t& accuracy);

// The published azimuth, pitch, roll (degrees) and accuracy 0..3.
void algo_get_orientation(float orientation[3], int16_t& accuracy);

// Turns x and y by theta radians (positive from +x toward +y) in double precision; z unchanged.
void rotate_xy(Vector3& v, float theta);

// The azimuth flip of the sample step: for 90 < |pitch| < 140 the azimuth turns by -180, and a
// negative result is moved up by 360 once.
float algo_flip_azimuth(float azimuth, float pitch);
