// STUB: replaced by the output-conditioning work.
#include "orient/snap.h"

void snap_azimuth(Vector3&, float*) {}
void rotate_by_euler(Vector3&, float, float, float) {}
