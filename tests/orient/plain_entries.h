// tests/orient/plain_entries.h - the orientation and snapping entry points that take every sine
// and cosine themselves.
//
// The sample step calls the forms of orient/orientation.h and orient/snap.h that reuse the sines
// and cosines of the step's own orientation. These plain forms compute them afresh; they are
// defined beside the others (orient/orientation.cpp, orient/snap.cpp) and only the tests call
// them, to show that the reuse changes no result bit and to test the angles one function at a
// time.
#pragma once

#include "core/types.h"

// Radians: azimuth in [0, 2 pi], pitch in [-pi, pi], roll in [-pi/2, pi/2].
void orientation_from_accel_mag(const Vector3& accel, const Vector3& mag, float out[3]);

// Degrees: azimuth in [0, 360], pitch in [-180, 180], roll in [-90, 90].
void compute_orientation(const Vector3& accel, const Vector3& mag, float out[3]);

// As snap_azimuth and rotate_by_euler of orient/snap.h, without trig.
void snap_azimuth(Vector3& field, float orientation[3]);
void rotate_by_euler(Vector3& v, float pitch, float roll, float turn);
