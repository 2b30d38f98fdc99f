// calib/assess_fit.h - quality gate and grade of a candidate calibration.
#pragma once

#include "core/types.h"

// Octant index 0..7 of v: 4 if x < 0, plus 2 if y < 0, plus 1 if z < 0 (zero counts as
// non-negative). No side effects.
int octant_of(const Vector3& v);

// The result of assess_fit: a 1/0 flag.
enum GateVerdict : int {
    kGateRefused = 0,   // a check refused the candidate; fit_level is 0
    kGateAccepted = 1,  // every check held; fit_level is the grade 1..3
};

// Checks a candidate (centre, lower-triangular matrix, field radius) against the raw samples
// 0..n-1, the checks in the order of CalDiagGateCheck (calib/cal_diag.h), and grades it.
// Side effects: writes fit_level (the grade, or 0 when refused) and the gate's part of the
// diagnostics' working record (cal_diag.attempt: the first refusing check with its element,
// value and bound, the calibrated radii, the octant counts and the grade). Reads range_limit
// and the parameters of the bounds.
GateVerdict assess_fit(const float* xs, const float* ys, const float* zs, int n,
                       const Vector3& centre, const Matrix3& matrix, float radius);
