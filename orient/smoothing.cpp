// STUB: replaced by the output-conditioning work.
#include "orient/smoothing.h"

void kf_filter_mag(Vector3&) {}
void smooth_output(Vector3&, float&) {}
