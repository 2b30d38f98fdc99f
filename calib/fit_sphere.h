// calib/fit_sphere.h - linear least-squares sphere through the buffered samples.
#pragma once

#include "core/types.h"

// The result of fit_sphere: a 1/0 success flag.
enum SphereFit : int {
    kSphereFailed = 0,  // a singular normal matrix, or a squared radius that is not positive
    kSphereOk = 1,      // centre and radius written
};

// Fits x^2 + y^2 + z^2 = p0 x + p1 y + p2 z - p3 to samples 0..n-1 of the three columns.
// kSphereOk: the centre and the radius are written. kSphereFailed: nothing is written when the
// normal matrix is singular; the centre but not the radius when the squared radius is not
// positive.
// Side effects: overwrites the top-left 4 x 4 blocks of the solver arrays (AlgoState's
// solve_matrix with the normal matrix, solve_inverse with zeros and then its inverse); the
// rest of those arrays and every other field are left alone.
SphereFit fit_sphere(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
                     float& radius);
