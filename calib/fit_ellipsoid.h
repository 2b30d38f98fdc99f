// calib/fit_ellipsoid.h - ellipsoid fit giving the soft-iron matrix.
#pragma once

#include "core/types.h"

// Fits an ellipsoid to samples 0..n-1 (n <= 300) of the three columns, which the caller has
// centred on the sphere fit's centre. Results:
//   0  success: centre correction, the lower-triangular unit-determinant matrix and the radius
//      of the sphere onto which it maps the samples are written;
//   1  n < 1, nothing written;
//   2  an inversion failed (the centre correction is written when the 6 x 6 one failed);
//   3  the shape is not positive definite (centre correction and part of the matrix written).
int fit_ellipsoid(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
                  Matrix3& matrix, float& radius);
