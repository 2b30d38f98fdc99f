// orient/orientation.cpp - tilt-compensated orientation.
//
// With n the unit gravity reading:
//   roll  = asin(nx)
//   pitch = atan2(-ny, s*nx*sin(roll) + nz*cos(roll)),      s = sign of nz
// The field is projected onto the horizontal plane (t = sign of the raw accelerometer z):
//   hx = t*mx*cos(roll) - mz*sin(roll)
//   hy = t*my*cos(pitch) + mx*sin(pitch)*sin(roll) + t*mz*sin(pitch)*cos(roll)
//   azimuth = atan2(-hx, hy), moved into [0, 2 pi]
// Every expression is evaluated in double from single-precision operands and rounded where a
// named quantity is stored; the 12-digit decimal constants are part of the results.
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

// The body of orientation_from_accel_mag, inlined into compute_orientation as well: the sample
// step pays no call for it.
[[gnu::always_inline]] inline void orientation(const Vector3& accel, const Vector3& mag,
                                               float out[3], OrientationTrig& trig) {
    Vector3 n;
    float roll = 0.0f;
    float pitch = 0.0f;
    if (normalize3(n, accel) == kNormalized) {
        roll = narrow(std::asin(wide(n.x)));
        const double s = (n.z < 0.0f) ? -1.0 : 1.0;
        const double r = wide(roll);
        const float d = narrow((s * wide(n.x)) * std::sin(r) + wide(n.z) * std::cos(r));
        pitch = narrow(std::atan2(-wide(n.y), wide(d)));
    }

    const double t = (accel.z < 0.0f) ? -1.0 : 1.0;
    const double mx = wide(mag.x);
    const double my = wide(mag.y);
    const double mz = wide(mag.z);
    const double sr = std::sin(wide(roll));
    const double cr = std::cos(wide(roll));
    const double sp = std::sin(wide(pitch));
    const double cp = std::cos(wide(pitch));
    trig.pitch = pitch;
    trig.roll = roll;
    trig.sin_pitch = sp;
    trig.cos_pitch = cp;
    trig.sin_roll = sr;
    trig.cos_roll = cr;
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
    out[0] = az;
    out[1] = pitch;
    out[2] = roll;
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
    for (int i = 0; i < 3; ++i) out[i] = narrow(wide(out[i] * 180.0f) / kPiDecimal);
}
