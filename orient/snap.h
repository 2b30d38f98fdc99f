// orient/snap.h - pull of the azimuth toward the nearest multiple of 45 degrees.
#pragma once

#include "core/types.h"
#include "orient/orientation.h"

// orientation = azimuth (degrees, in place), pitch, roll (degrees, read only). Moves the azimuth
// part of the way toward the nearest compass point by snap_table and turns the field about the
// vertical by the same angle; an exact half-way azimuth is left alone. trig holds the sines and
// cosines the orientation of the same step took: where the radian pitch or roll has exactly the
// bits of the orientation's, those are reused instead of taking sin and cos again, which gives
// the same values and so the same results.
// Side effects: none beyond its arguments (it reads snap_table).
void snap_azimuth(Vector3& field, float orientation[3], const OrientationTrig& trig);

// Turns v about the vertical of the frame given by pitch and roll (radians) by turn radians,
// reusing trig as snap_azimuth does. No side effects.
void rotate_by_euler(Vector3& v, float pitch, float roll, float turn, const OrientationTrig& trig);

// The forms without trig, which only the tests call, are declared in
// tests/orient/plain_entries.h.
