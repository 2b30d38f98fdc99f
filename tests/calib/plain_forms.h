// tests/calib/plain_forms.h - the calibration's solvers and acceptance test as first written.
//
// The same contracts as calib/invert_matrix.h, fit_sphere.h, fit_ellipsoid.h, assess_fit.h and
// cal_accept_sample of calib/cal_collect.h, in their plain scalar form: one square root per
// sample, one sum at a time. They read and write the same records (solver arrays, fit_level, the
// diagnostics), so a test can run both forms from the same state and compare everything.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace plain {

int invert_matrix(const float src[81], float dst[81], uint8_t n);
int fit_sphere(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
               float& radius);
int fit_ellipsoid(const float* xs, const float* ys, const float* zs, int n, Vector3& centre,
                  Matrix3& matrix, float& radius);
int assess_fit(const float* xs, const float* ys, const float* zs, int n, const Vector3& centre,
               const Matrix3& matrix, float radius);
int cal_accept_sample(const Vector3& field, const float orientation[3]);

}  // namespace plain
