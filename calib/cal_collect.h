// calib/cal_collect.h - background sample collection and the calibration attempt.
#pragma once

#include <cstdint>

#include "core/types.h"

// Result codes of cal_update.
enum CalResult : int {
    kCalSuccess = 0,      // a graded candidate: sfi_out, hdi_out and fit_level hold it
    kCalStored = 1,       // sample stored, buffer not yet full
    kCalRefused = 2,      // sample refused
    kCalSphereFail = 4,   // sphere fit failed or its radius is implausible; buffer thinned
    kCalEllipseFail = 5,  // ellipsoid fit failed; buffer thinned; hdi_out = sphere centre
    kCalGateFail = 6,     // quality gate refused the candidate; buffer thinned; hdi_out = centre
};

// Offers one raw field sample (uT, after mount_matrix, before calibration) with the orientation
// (azimuth, pitch, roll in degrees). Runs an attempt in the call that fills the buffer.
int cal_update(const Vector3& field, const float orientation[3], Matrix3& sfi_out,
               Vector3& hdi_out);

// Tilt and spacing tests of a new sample; 1 accept, 0 refuse. Updates the running mean and the
// reference angles (calib/cal_collect.cpp says when).
int cal_accept_sample(const Vector3& field, const float orientation[3]);

// Keeps an evenly spread subset of sample_capacity - drop buffered samples in their order.
void cal_thin_samples(int16_t drop);

// Empties the collection: sample_count, reject_count, last_pitch and last_roll become 0.
void cal_reset_collection();
