// STUB: replaced by the solver work.
#include "calib/invert_matrix.h"

int invert_matrix(const float*, float*, uint8_t) { return 0; }
