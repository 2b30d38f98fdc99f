// orient/smoothing.h - Kalman filter and step-dependent smoothing of the published outputs.
#pragma once

#include "core/types.h"

// Filters the field in place with one scalar Kalman gain shared by the three components.
// The first kf_warmup - 1 calls after algo_init pass the field through (priming kf_state);
// the covariance evolves on every call for the life of the process.
// Side effects: writes kf_state, kf_warmup (counting down), kf_p_pred, kf_gain and the
// parameter kf_p, and the cached covariance step (AlgoCaches).
void kf_filter_mag(Vector3& field);

// Smooths the azimuth (degrees) toward its new value and the field with a matching gain; the
// gain pair is chosen by the size of the azimuth step. Leaves the azimuth in [0, 360), except
// that an unchanged azimuth returns at once, untouched.
// Side effects: clamps the four gain parameters (mag_gain_small/large, azimuth_gain_small/large)
// into (0, 1] in place, a gain outside becoming 1; writes smooth_azimuth and smooth_mag unless
// the azimuth is unchanged.
void smooth_output(Vector3& field, float& azimuth);
