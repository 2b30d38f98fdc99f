// STUB: replaced by the solver work.
#include "calib/fit_ellipsoid.h"

int fit_ellipsoid(const float*, const float*, const float*, int, Vector3&, Matrix3&, float&) {
    return 1;
}
