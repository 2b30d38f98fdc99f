// STUB: replaced by the solver work.
#include "calib/fit_sphere.h"

int fit_sphere(const float*, const float*, const float*, int, Vector3&, float&) { return 0; }
