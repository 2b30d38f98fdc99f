// calib/assess_fit.h - quality gate and grade of a candidate calibration.
#pragma once

#include "core/types.h"

// Octant index 0..7 of v: 4 if x < 0, plus 2 if y < 0, plus 1 if z < 0 (zero counts as
// non-negative).
int octant_of(const Vector3& v);

// Checks a candidate (centre, lower-triangular matrix, field radius) against the raw samples
// 0..n-1. Returns 1 and sets fit_level to 1..3 when accepted; returns 0 with fit_level 0 when
// refused.
int assess_fit(const float* xs, const float* ys, const float* zs, int n, const Vector3& centre,
               const Matrix3& matrix, float radius);
