// tests/support/motion.h - attitudes and repeatable noise for trajectories made by tests.
//
// Everything here is double precision and correctly rounded, so a trajectory is the same bits on
// every architecture; tests narrow to float where a sample enters the service.
#pragma once

#include <cmath>
#include <cstdint>

namespace motion {

// A rotation as a quaternion (w, x, y, z).
struct Quat {
    double w, x, y, z;
};

inline Quat product(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline Quat unit(const Quat& q) {
    const double k = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / k, q.x / k, q.y / k, q.z / k};
}

// A world vector seen from a device whose attitude (device to world) is q.
inline void to_device(const Quat& q, const double world[3], double dev[3]) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                         2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; ++c) dev[c] = r[c] * world[0] + r[3 + c] * world[1] + r[6 + c] * world[2];
}

// A repeatable uniform [-1, 1) from integer hashing.
inline double uniform(uint32_t i) {
    uint32_t h = i * 0x9E3779B9u + 0x7F4A7C15u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return static_cast<double>(h >> 8) / 8388608.0 - 1.0;
}

}  // namespace motion
