// calib/fit_sphere.h - linear least-squares sphere through the buffered samples.
#pragma once

#include "core/types.h"

// Fits x^2 + y^2 + z^2 = p0 x + p1 y + p2 z - p3 to samples 0..n-1 of the three columns, using
// the top-left 4 x 4 blocks of solve_matrix and solve_inverse. Returns 1 with the centre and the
// radius written; 0 when the normal matrix is singular (nothing written) or the squared radius
// is not positive (the centre is written, the radius not).
int fit_sphere(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
               float& radius);
