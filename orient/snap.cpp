// orient/snap.cpp - pull of the azimuth toward the nearest compass point.
//
// With k the nearest multiple of 45 degrees (an exact half-way azimuth keeps the lower point,
// and 360 is north) and e = 45*k - az the deviation:
//   az += e * snap_table[trunc(|e|)]
// The factors shrink as the deviation grows, so a heading close to a compass point is drawn
// firmly onto it while one far from every point is left nearly alone. Exact half-way azimuths
// (22.5 + 45*j) have no nearest point and are not moved.
//
// The field is turned by the same angle about the vertical, so that an azimuth recomputed from
// the published field agrees with the published azimuth:
//   v' = T^T * Rz(turn) * T * v,  T = rows (cR, 0, -sR), (sP*sR, cP, sP*cR), (cP*sR, -sP, cP*cR)
// T takes the field into the horizontal frame of the tilt compensation; being orthonormal, T^T
// takes it back, and the length of the field is kept.
//
// The pitch and roll come back from degrees to radians here; in about three samples of four the
// float they give is the very float the orientation computed, whose sine and cosine it has
// already taken. The sample step hands those on, and they are reused where the bits agree.
#include "orient/snap.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/algo_records.h"
#include "core/constants.h"
#include "core/fp.h"

namespace {

constexpr float kPointStep = 45.0f;  // degrees between compass points
constexpr float kHalfStep = 22.5f;   // degrees; farthest a heading can be from its nearest point
constexpr int16_t kLastPoint = 7;    // 315 degrees; point 8 (360) is north again

float to_radians(float degrees) { return narrow((wide(degrees) * kPiDecimal) / 180.0); }

// The nearest compass point k of an azimuth in [0, 360], as the division and the remainder
// give it: k = trunc(az / 45), plus 1 when narrow(az - 45 k) > 22.5, and 8 is north (0) again.
// On [0, 360] that is simply the number of half-way azimuths 22.5 + 45 j (j = 0..7) below az:
// the quotient rounds below j exactly below 45 j, and the remainder is exact there. The two
// forms agree for every float in [0, 360] (each one was checked); the comparisons spare the
// sample step's critical path a division and four conversions.
int16_t nearest_point(float az) {
    static constexpr float kHalfWay[8] = {22.5f, 67.5f, 112.5f, 157.5f,
                                          202.5f, 247.5f, 292.5f, 337.5f};
    int16_t k = 0;
    for (float h : kHalfWay) k = static_cast<int16_t>(k + (az > h ? 1 : 0));
    return k > kLastPoint ? 0 : k;
}

bool same_bits(float a, float b) {
    uint32_t x = 0;
    uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// s = sin(x), c = cos(x) in double: those known for the angle `known` when x has its bits (as
// the snapping's radian pitch and roll mostly do, converted to degrees and back), else taken.
void sin_cos(float x, float known, double known_sin, double known_cos, double& s, double& c) {
    if (same_bits(x, known)) {
        s = known_sin;
        c = known_cos;
    } else {
        s = std::sin(wide(x));
        c = std::cos(wide(x));
    }
}

// (Inlined into both its callers: the sample step's snapping pays no call for it.)
[[gnu::always_inline]] inline void rotate(Vector3& v, float pitch, float roll, float turn,
                                          const OrientationTrig* trig);

void snap(Vector3& field, float orientation[3], const OrientationTrig* trig) {
    const float az = orientation[0];

    int16_t k = 0;
    if (az >= 0.0f && az <= 360.0f) {
        k = nearest_point(az);
    } else {
        k = trunc_i16(wide(az / kPointStep));
        const float rem = narrow(wide(az) - 45.0 * static_cast<double>(k));
        if (rem > kHalfStep) k = inc16(k);
        if (k > kLastPoint) k = 0;
    }

    float e = kPointStep * static_cast<float>(k) - az;
    if (e < -180.0f) e = e + 360.0f;  // k went from 8 back to 0

    // Also refuses a deviation that is not a number, so the table index below stays in 0..22.
    const float deviation = std::fabs(e);
    if (!(deviation < kHalfStep)) return;

    const int32_t idx = trunc_i32(wide(deviation));
    const float turn = e * algo_params.snap_table[idx];
    orientation[0] = az + turn;

    rotate(field, to_radians(orientation[1]), to_radians(orientation[2]), to_radians(turn), trig);
}

inline void rotate(Vector3& v, float pitch, float roll, float turn, const OrientationTrig* trig) {
    const double vx = wide(v.x);
    const double vy = wide(v.y);
    const double vz = wide(v.z);
    double sp = 0.0;
    double cp = 0.0;
    double sr = 0.0;
    double cr = 0.0;
    if (trig != nullptr) {
        sin_cos(pitch, trig->pitch, trig->sin_pitch, trig->cos_pitch, sp, cp);
        sin_cos(roll, trig->roll, trig->sin_roll, trig->cos_roll, sr, cr);
    } else {
        sp = std::sin(wide(pitch));
        cp = std::cos(wide(pitch));
        sr = std::sin(wide(roll));
        cr = std::cos(wide(roll));
    }
    const double sd = std::sin(wide(turn));
    const double cd = std::cos(wide(turn));

    // Into the horizontal frame.
    const double x1 = wide(narrow(vx * cr - vz * sr));
    const double y1 = wide(narrow(vy * cp + vx * sp * sr + vz * sp * cr));
    const double z1 = wide(narrow(-vy * sp + vx * cp * sr + vz * cp * cr));

    // Turn about the vertical.
    const double x2 = wide(narrow(cd * x1 - sd * y1));
    const double y2 = wide(narrow(sd * x1 + cd * y1));

    // Back into the device frame.
    v.x = narrow(x2 * cr + y2 * sp * sr + z1 * cp * sr);
    v.y = narrow(y2 * cp - z1 * sp);
    v.z = narrow(-x2 * sr + y2 * sp * cr + z1 * cp * cr);
}

}  // namespace

// The plain entry points (declared in tests/orient/plain_entries.h, for the tests) take their
// sines and cosines afresh.
void snap_azimuth(Vector3& field, float orientation[3]) { snap(field, orientation, nullptr); }

void snap_azimuth(Vector3& field, float orientation[3], const OrientationTrig& trig) {
    snap(field, orientation, &trig);
}

void rotate_by_euler(Vector3& v, float pitch, float roll, float turn) {
    rotate(v, pitch, roll, turn, nullptr);
}

void rotate_by_euler(Vector3& v, float pitch, float roll, float turn, const OrientationTrig& trig) {
    rotate(v, pitch, roll, turn, &trig);
}
