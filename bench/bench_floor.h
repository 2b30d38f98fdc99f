// bench/bench_floor.h - the floor the sample step is measured against.
//
// Whatever else a sample step does, it has to call these double-precision math functions, each
// on an argument that comes out of the one before:
//
//   sqrt   the length of the accelerometer vector (normalisation)
//   asin   roll, from the normalised x
//   sin, cos of roll
//   atan2  pitch, from the normalised y and z, sin and cos of roll
//   sin, cos of pitch
//   atan2  azimuth, from the field projected with those four
//   sin, cos of the snapping's pitch, roll and turn (degrees converted back to radians; the
//          turn from the azimuth's deviation from the nearest compass point)
//   sqrt   the field strength of the accuracy estimate, of the field turned by the snapping
//
// floor_step() makes exactly these calls, forming each argument with the step's own formulas
// (the normalising divisions, the degree conversions, the snapping's deviation and table
// factor) and no more arithmetic than that; the field strength is taken of the field turned
// about the vertical by the turn. The calls of the skew correction (acos, sin, cos) are not part
// of it: they depend only on the installed calibration. Its cost, measured in the same run as
// the step, is the unit of the benchmark figures: it moves with the machine and its math
// library, the ratio much less.
#pragma once

#include "core/types.h"

namespace bench {

// accel: the accelerometer sample; field: the calibrated field (uT). Returns a value that
// depends on every call, so that none can be left out.
float floor_step(const Vector3& accel, const Vector3& field);

}  // namespace bench
