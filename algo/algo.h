// algo/algo.h - start-up, rate configuration and the per-sample step of the algorithm.
//
// Calling order: algo_init once, then algo_set_rate(10); after that algo_set_rate may be called
// between any two sample steps. None of these operations fails, logs or reports an error: bad
// input falls back to a defined default (unchanged parameters, a refused sample).
//
// The algorithm's data lives in its two records (core/algo_records.h), which the algorithm's
// own floors read and write directly. The floors above (the service, the tools) reach it only
// through the functions here: the getters at the end are what they may read.
#pragma once

#include <cstdint>

#include "core/types.h"

// Sets the parameters and outputs to their start values, with matrix and offset as the
// calibration in force: the one the service loaded from its calibration file, or the identity
// and a zero offset when there is none. Leaves accuracy, counters, filters and buffers as they
// are: it runs once, on the zeroed records. Touches no file: the service owns the calibration
// file (service/cal_store.h).
// Side effects: besides the parameters and outputs, selects the magnetometer's range
// (algo_select_range).
void algo_init(const Matrix3& matrix, const Vector3& offset);

// Sets odr and every rate-derived field, and restarts the calibration sample collection.
// sample_capacity is 2 * rate kept within 1..300, the size of the calibration buffers; with
// rate <= 0 the gains, sample_spacing_min and tilt_step_min keep their values.
// Side effects: also sets drop_after_fail and the two accuracy holds (norm_hold_1, norm_hold_2,
// 3 * rate), and empties the collection (cal_reset_collection): every call restarts it.
void algo_set_rate(int16_t rate);

// Sets radius_max, radius_min and radius_spread_max together, or nothing when the triple is
// implausible (max < 45, min > 45, min < 0 or spread < 5).
void algo_set_radius_limits(float radius_max, float radius_min, float spread_max);

// range_limit = range_limit_table[index] for index 0..6, else 2200. Writes nothing else.
void algo_select_range(int index);

// What one sample step did with its sample.
enum AlgoStep : int {
    kStepRefused = 0,    // a component lay beyond +-range_limit: nothing else changed
    kStepProcessed = 1,  // processed; no full calibration was installed (an offset alone may
                         // have been)
    kStepInstalled = 2,  // processed, and a full calibration (matrix and offset) became the one
                         // in force: the one the service saves to its calibration file
};

// How the sample steps from now on compute: the azimuth's formula (HeadingForm, core/types.h)
// and whether the field is corrected by the symmetric factor of the soft-iron matrix
// (calib/symmetric_factor.h) instead of the matrix and its skew rotation. The zeroed records
// hold the exact heading and the matrix as stored, and algo_init leaves both as they are: the
// service's start-up and the tools set them after it, from a build option or a command line.
// Side effects: heading_form or symmetric_sfi of the parameters, nothing else.
void algo_set_heading_form(HeadingForm form);
void algo_set_symmetric_sfi(bool symmetric);

// One step for an accelerometer sample (any scale) and a magnetometer sample in uT. The
// magnetometer vector receives the sample after the mount_matrix product, also when it is then
// refused. Touches no file: an installation is reported (kStepInstalled), and saving it is the
// caller's.
// Side effects of a processed sample: the collection and an attempt (cal_update), the
// calibration in force and the accuracy when a candidate is installed, the outputs, the
// filters' and the smoothing's state. For the diagnostics (calib/cal_diag.h) it publishes each
// attempt's event, and it counts a refused sample (cal_diag_note_range).
AlgoStep algo_process(const Vector3& accel, Vector3& mag);

// The published calibrated field (uT) and accuracy 0..3.
void algo_get_mag(Vector3& field, int16_t& accuracy);

// The published azimuth, pitch, roll (degrees) and accuracy 0..3.
void algo_get_orientation(float orientation[3], int16_t& accuracy);

// The calibration in force: the soft-iron matrix (sfi_array) and the hard-iron offset in uT
// (hdi_array), as given to algo_init or last installed.
void algo_get_calibration(Matrix3& sfi, Vector3& hdi);

// The accuracy 0..3 in force (also between two sample steps, where the getters above give it
// with the outputs).
int16_t algo_get_accuracy();

// The rate in Hz as last given to algo_set_rate (0 before the first call).
int16_t algo_get_rate();

// The calibration collection's fill: the samples held now (sample_count) and the samples an
// attempt needs (sample_capacity).
void algo_get_collection(int16_t& held, int16_t& capacity);

// The mount matrix the sample step applies to every field sample (row-major).
void algo_get_mount_matrix(Matrix3& mount);

// The azimuth's formula and the soft-iron correction in force (algo_set_heading_form,
// algo_set_symmetric_sfi).
HeadingForm algo_get_heading_form();
bool algo_get_symmetric_sfi();

// Both records back to zero, as a new process has them before algo_init: for programs that run
// many services one after another in one process (the simulator, the tests).
void algo_reset_records();

// Turns x and y by theta radians (positive from +x toward +y) in double precision; z unchanged.
// No side effects (as algo_flip_azimuth).
void rotate_xy(Vector3& v, float theta);

// The azimuth flip of the sample step: for 90 < |pitch| < 140 the azimuth turns by -180, and a
// negative result is moved up by 360 once.
float algo_flip_azimuth(float azimuth, float pitch);
