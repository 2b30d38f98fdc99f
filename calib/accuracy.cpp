// STUB: replaced by the background-calibration work.
#include "calib/accuracy.h"

int16_t estimate_accuracy(const Vector3&, int16_t accuracy) { return accuracy; }
