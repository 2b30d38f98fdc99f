// calib/cal_collect.h - background sample collection and the calibration attempt.
#pragma once

#include <cstdint>

#include "core/types.h"

// Result codes of cal_update. 0, 4, 5 and 6 end an attempt: they are the attempt outcomes of the
// calibration diagnostics (calib/cal_diag.h counts attempts by them, and the events print them
// as "attempt code N"), so their values never change.
enum CalResult : int {
    kCalSuccess = 0,      // a graded candidate: sfi_out, hdi_out and fit_level hold it
    kCalStored = 1,       // sample stored, buffer not yet full
    kCalRefused = 2,      // sample refused
    kCalSphereFail = 4,   // sphere fit failed or its radius is implausible; buffer thinned
    kCalEllipseFail = 5,  // ellipsoid fit failed; buffer thinned; hdi_out = sphere centre
    kCalGateFail = 6,     // quality gate refused the candidate; buffer thinned; hdi_out = centre
};

// One more than the largest CalResult: the size of a table indexed by it.
inline constexpr int kCalResultCodes = 7;

// True for the codes that end an attempt (success and the three refusals).
constexpr bool cal_result_is_attempt(int code) {
    return code == kCalSuccess || code == kCalSphereFail || code == kCalEllipseFail ||
           code == kCalGateFail;
}

// Offers one raw field sample (uT, after mount_matrix, before calibration) with the orientation
// (azimuth, pitch, roll in degrees). Runs an attempt in the call that fills the buffer.
// sfi_out and hdi_out are written only as the codes above say.
// Side effects: the collection (the sample columns, sample_count, reject_count, sample_mean and
// the reference angles, through cal_accept_sample); an attempt also writes the centred columns,
// the solver arrays (the fits), fit_level (the gate) and thins or empties the buffer. For the
// diagnostics it counts the sample (cal_diag_note_collection) and fills the working record of an
// attempt; it publishes nothing (the sample step does, calib/cal_diag.h).
CalResult cal_update(const Vector3& field, const float orientation[3], Matrix3& sfi_out,
                     Vector3& hdi_out);

// The result of cal_accept_sample: a 1/0 flag.
enum SampleVerdict : int {
    kSampleRefused = 0,   // by the tilt test or the spacing test
    kSampleAccepted = 1,
};

// Tilt and spacing tests of a new sample.
// Side effects: moves the running mean (sample_mean) and the reference angles (last_pitch,
// last_roll; calib/cal_collect.cpp says when), and counts a refusal in the diagnostics
// (cal_diag_note_refusal). It stores nothing: cal_update does.
SampleVerdict cal_accept_sample(const Vector3& field, const float orientation[3]);

// Keeps an evenly spread subset of sample_capacity - drop buffered samples in their order.
// Side effects: rewrites the sample columns in place and sets sample_count.
void cal_thin_samples(int16_t drop);

// Empties the collection: sample_count, reject_count, last_pitch and last_roll become 0 (the
// columns keep their values, unread until overwritten).
void cal_reset_collection();
