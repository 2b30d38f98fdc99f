// orient/smoothing.h - Kalman filter and step-dependent smoothing of the published outputs.
#pragma once

#include "core/types.h"

// Filters the field in place with one scalar Kalman gain shared by the three components.
// The first kf_warmup - 1 calls after algo_init pass the field through (priming kf_state);
// the covariance evolves on every call for the life of the process.
void kf_filter_mag(Vector3& field);

// Smooths the azimuth (degrees) toward its new value and the field with a matching gain; the
// gain pair is chosen by the size of the azimuth step. Leaves the azimuth in [0, 360), except
// that an unchanged azimuth returns at once, untouched. Clamps the four gains into (0, 1].
void smooth_output(Vector3& field, float& azimuth);
