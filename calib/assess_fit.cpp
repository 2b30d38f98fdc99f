// STUB: replaced by the background-calibration work.
#include "calib/assess_fit.h"

int octant_of(const Vector3&) { return 0; }
int assess_fit(const float*, const float*, const float*, int, const Vector3&, const Matrix3&,
               float) {
    return 0;
}
