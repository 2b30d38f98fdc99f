// orient/orientation.h - tilt-compensated azimuth, pitch and roll.
//
// Gravity from the accelerometer gives roll and pitch. The azimuth comes in two forms: the
// exact heading of the device's y axis, from gravity and the field as vectors, and the
// established one, the field projected onto the horizontal plane with pitch and roll, which is
// that heading only while pitch or roll is 0. Both give the same pitch and roll. No state;
// never fails.
#pragma once

#include "core/types.h"

// The result of normalize3: a 1/0 flag.
enum NormalizeResult : int {
    kNoLength = 0,    // out is all zero
    kNormalized = 1,  // out = in / |in|
};

// out = in / |in| when in has a length. A length that is not a number counts as none, and so
// does one whose sum of squares lies below the smallest normal float, where the squares have
// lost their precision. No side effects.
NormalizeResult normalize3(Vector3& out, const Vector3& in);

// What the orientation took of sin and cos: the sines and cosines of its roll and
// pitch (radians, the floats it stores). A rotation by angles with exactly these bits (the
// snapping of the same sample step, orient/snap.h) reuses them instead of taking them again;
// the values are the same, so are the results. The defaults are those of the angle +0.
struct OrientationTrig {
    float pitch = 0.0f;
    float roll = 0.0f;
    double sin_pitch = 0.0;
    double cos_pitch = 1.0;
    double sin_roll = 0.0;
    double cos_roll = 1.0;
};

// out = azimuth in [0, 2 pi], pitch in [-pi, pi], roll in [-pi/2, pi/2], radians, and the
// sines and cosines taken on the way. Only the direction of each vector matters, and the sign
// of the raw accelerometer z. No side effects (no record is read or written).
void orientation_from_accel_mag(const Vector3& accel, const Vector3& mag, float out[3],
                                OrientationTrig& trig);

// The same angles in degrees: azimuth in [0, 360], pitch in [-180, 180], roll in [-90, 90].
// No side effects.
void compute_orientation(const Vector3& accel, const Vector3& mag, float out[3],
                         OrientationTrig& trig);

// The exact heading: out[0] = the heading of the y axis from magnetic north (degrees, [0, 360]:
// 0 with the y axis's horizontal part along the field's, 90 with it along east = north x up),
// out[1], out[2] and trig exactly as compute_orientation gives them. Returns kHeadingDefined,
// or kHeadingHeld when the y axis lies within 10 degrees of vertical, where its horizontal part
// is too short to carry one: out[0] is then noise, and the sample step holds the azimuth
// instead. A reading without length counts as lying flat, face up or face down by the sign of
// its raw z (the established form takes that sign too). No side effects.
enum HeadingResult : int {
    kHeadingHeld = 0,     // the y axis is near vertical: keep the azimuth in force
    kHeadingDefined = 1,  // out[0] is the heading
};
HeadingResult compute_orientation_exact(const Vector3& accel, const Vector3& mag, float out[3],
                                        OrientationTrig& trig);

// The forms that take every sine and cosine themselves, which only the tests call (to show that
// reusing them changes no bit) are declared in tests/orient/plain_entries.h.
