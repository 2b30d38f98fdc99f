// orient/orientation.cpp - tilt-compensated orientation.
//
// With n the unit gravity reading:
//   roll  = asin(nx)
//   pitch = atan2(-ny, s*nx*sin(roll) + nz*cos(roll)),      s = sign of nz
// Every expression of the angles is evaluated in double from single-precision operands and
// rounded where a named quantity is stored; the 12-digit decimal constants are part of the
// results.
//
// The established azimuth projects the field onto the horizontal plane with those angles
// (t = sign of the raw accelerometer z):
//   hx = t*mx*cos(roll) - mz*sin(roll)
//   hy = t*my*cos(pitch) + mx*sin(pitch)*sin(roll) + t*mz*sin(pitch)*cos(roll)
//   azimuth = atan2(-hx, hy), moved into [0, 2 pi]
// which is the heading of the y axis only while pitch or roll is 0: with the device tilted
// both ways it is off by tens of degrees.
//
// The exact azimuth is the heading of the y axis from the vectors themselves, with u = n (up):
//   north = m - (u.m) u          the field's horizontal part
//   east  = north x u
//   azimuth = atan2(y.east, y.north) = atan2(north_z*ux - north_x*uz, north_y)
// in single precision (each product rounded before it is added, the terms in the order
// written), the atan2 in double, and moved into [0, 2 pi] as the established one is.
#include "orient/orientation.h"

#include <cmath>
#include <limits>

#include "core/constants.h"
#include "core/fp.h"

namespace {

constexpr double kTwoPiDecimal = 6.28318530718;
constexpr double kMinusHalfPiSingle = -1.5707963705062866;  // float(-pi/2), widened
constexpr float kHalfPiSingle = 1.57079637f;                // float(pi/2)
constexpr float kSmallestNormalSum = std::numeric_limits<float>::min();  // 2^-126

}  // namespace

NormalizeResult normalize3(Vector3& out, const Vector3& in) {
    const float sum = in.y * in.y + in.x * in.x + in.z * in.z;
    const float len = narrow(std::sqrt(wide(sum)));
    // A sum below the smallest normal float is made of squares that lost their precision
    // (denormal, or vanished): its root can come out shorter than a component, so the "unit"
    // vector would exceed 1 and asin of it would be no number. Such a vector has no usable
    // length, like one whose squares vanish altogether. Any sum of normal squares passes.
    if (len > 0.0f && sum >= kSmallestNormalSum) {
        out.x = in.x / len;
        out.y = in.y / len;
        out.z = in.z / len;
        return kNormalized;
    }
    out = Vector3{};
    return kNoLength;
}

// The plain entry points (declared in tests/orient/plain_entries.h, for the tests) take their
// sines and cosines afresh.
void orientation_from_accel_mag(const Vector3& accel, const Vector3& mag, float out[3]) {
    OrientationTrig trig;
    orientation_from_accel_mag(accel, mag, out, trig);
}

namespace {

// cos^2 of 10 degrees: the y axis is within 10 degrees of vertical when uy^2 exceeds it. Its
// horizontal part is then shorter than sin(10 deg) = 0.17 of its length, so a tenth of a degree
// of error in the gravity reading turns its heading by more than half a degree, and at vertical
// no heading exists. The simulator's truth leaves out the same poses.
constexpr float kVerticalYCos2 = 0.969846310f;

// The unit gravity reading n, roll and pitch, and their sines and cosines into trig. Returns
// what normalize3 returned: kNoLength when the reading had none (n, roll and pitch are then 0).
[[gnu::always_inline]] inline NormalizeResult tilt(const Vector3& accel, Vector3& n, OrientationTrig& trig) {
    float roll = 0.0f;
    float pitch = 0.0f;
    const NormalizeResult have_n = normalize3(n, accel);
    if (have_n == kNormalized) {
        roll = narrow(std::asin(wide(n.x)));
        const double s = (n.z < 0.0f) ? -1.0 : 1.0;
        const double r = wide(roll);
        const float d = narrow((s * wide(n.x)) * std::sin(r) + wide(n.z) * std::cos(r));
        pitch = narrow(std::atan2(-wide(n.y), wide(d)));
    }
    trig.pitch = pitch;
    trig.roll = roll;
    trig.sin_roll = std::sin(wide(roll));
    trig.cos_roll = std::cos(wide(roll));
    trig.sin_pitch = std::sin(wide(pitch));
    trig.cos_pitch = std::cos(wide(pitch));
    return have_n;
}

// The established azimuth, radians in [0, 2 pi], from the horizontal field of the tilt angles.
[[gnu::always_inline]] inline float established_azimuth(const Vector3& accel, const Vector3& mag,
                                                        const OrientationTrig& trig) {
    const double t = (accel.z < 0.0f) ? -1.0 : 1.0;
    const double mx = wide(mag.x);
    const double my = wide(mag.y);
    const double mz = wide(mag.z);
    const double sr = trig.sin_roll;
    const double cr = trig.cos_roll;
    const double sp = trig.sin_pitch;
    const double cp = trig.cos_pitch;
    const float hx = narrow((t * mx) * cr - mz * sr);
    const float hy = narrow((t * my) * cp + mx * sp * sr + (t * mz) * sp * cr);

    float az;
    if (hy != 0.0f) {
        az = narrow(std::atan2(-wide(hx), wide(hy)));
        if (az < 0.0f) az = narrow(wide(az) + kTwoPiDecimal);
    } else if (hx > 0.0f) {
        az = narrow(kMinusHalfPiSingle + kTwoPiDecimal);
    } else {
        az = kHalfPiSingle;
    }
    return az;
}

// The exact azimuth, radians in [0, 2 pi], into az. Up is n, or when the reading had no length
// (have_n kNoLength) the z axis on the side of the raw z reading, as the established form takes
// the device to lie then. Returns kHeadingHeld when the y axis lies within 10 degrees of
// vertical (az is then what the formula gives, which is noise), else kHeadingDefined.
[[gnu::always_inline]] inline HeadingResult exact_azimuth(const Vector3& accel, const Vector3& n,
                                                          NormalizeResult have_n,
                                                          const Vector3& m, float& az) {
    Vector3 u = n;
    if (have_n != kNormalized) u = Vector3{0.0f, 0.0f, (accel.z < 0.0f) ? -1.0f : 1.0f};
    const float v = u.x * m.x + u.y * m.y + u.z * m.z;
    const float north_x = m.x - v * u.x;
    const float north_y = m.y - v * u.y;
    const float north_z = m.z - v * u.z;
    const float east_y = north_z * u.x - north_x * u.z;
    az = narrow(std::atan2(wide(east_y), wide(north_y)));
    if (az < 0.0f) az = narrow(wide(az) + kTwoPiDecimal);
    return (u.y * u.y > kVerticalYCos2) ? kHeadingHeld : kHeadingDefined;
}

// The body of orientation_from_accel_mag, inlined into compute_orientation as well: the sample
// step pays no call for it.
[[gnu::always_inline]] inline void orientation(const Vector3& accel, const Vector3& mag,
                                               float out[3], OrientationTrig& trig) {
    Vector3 n;
    tilt(accel, n, trig);
    out[0] = established_azimuth(accel, mag, trig);
    out[1] = trig.pitch;
    out[2] = trig.roll;
}

// Radians to degrees: times 180 in single precision, divided by the 12-digit pi in double.
void to_degrees(float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = narrow(wide(out[i] * 180.0f) / kPiDecimal);
}

}  // namespace

void orientation_from_accel_mag(const Vector3& accel, const Vector3& mag, float out[3],
                                OrientationTrig& trig) {
    orientation(accel, mag, out, trig);
}

void compute_orientation(const Vector3& accel, const Vector3& mag, float out[3]) {
    OrientationTrig trig;
    compute_orientation(accel, mag, out, trig);
}

void compute_orientation(const Vector3& accel, const Vector3& mag, float out[3],
                         OrientationTrig& trig) {
    orientation(accel, mag, out, trig);
    to_degrees(out);
}

HeadingResult compute_orientation_exact(const Vector3& accel, const Vector3& mag, float out[3],
                                        OrientationTrig& trig) {
    Vector3 n;
    const NormalizeResult have_n = tilt(accel, n, trig);
    float az = 0.0f;
    const HeadingResult defined = exact_azimuth(accel, n, have_n, mag, az);
    out[0] = az;
    out[1] = trig.pitch;
    out[2] = trig.roll;
    to_degrees(out);
    return defined;
}
