// calib/fit_ellipsoid.h - ellipsoid fit giving the soft-iron matrix.
#pragma once

#include "core/types.h"

// The result of fit_ellipsoid, 0 for success. The values are those of the calibration events'
// "ellipsoid N" (tools/diag/cal_diag_text.h).
enum EllipsoidFit : int {
    kEllipsoidOk = 0,           // centre correction, matrix and radius written
    kEllipsoidNoSamples = 1,    // n < 1: nothing written
    kEllipsoidSingular = 2,     // an inversion failed (the centre correction is written when
                                // the 6 x 6 one failed)
    kEllipsoidNotPositive = 3,  // the shape is not positive definite (centre correction and
                                // part of the matrix written)
};

// Fits an ellipsoid to samples 0..n-1 (n <= 300) of the three columns, which the caller has
// centred on the sphere fit's centre. On success it writes the centre correction, the
// lower-triangular unit-determinant matrix and the radius of the sphere onto which that matrix
// maps the samples.
// Side effects: overwrites the solver arrays (AlgoState's solve_matrix and solve_inverse), whose
// top-left blocks carry the 9 x 9, then the 3 x 3, then the 6 x 6 system; nothing else (with
// n < 1 not even those).
EllipsoidFit fit_ellipsoid(const float* xs, const float* ys, const float* zs, int n,
                           Vector3& centre, Matrix3& matrix, float& radius);
