// tests/support/pose.h - gravity and field readings of a device held still in a given pose.
//
// A pose is composed as the simulator composes one (tools/sim/model/device_model.h):
// device-to-world = Rz(-A) Rx(-P) Ry(-R), the heading A of the y axis (degrees east of magnetic
// north), the pitch P about x, then the roll R about the device's own y axis, which leaves the
// y axis where it is: the true heading of the y axis is A whatever R is (and A + 180 once the
// pitch has taken the y axis past vertical, |P| > 90). The world is east-north-up; the field has
// strength F and dips I degrees below the horizontal.
#pragma once

#include <cmath>

#include "core/types.h"

namespace pose {

struct Readings {
    Vector3 accel;  // the gravity reading, 1 g
    Vector3 field;  // uT
};

inline Readings readings(double heading_deg, double pitch_deg, double roll_deg,
                         double field_ut = 44.7, double dip_deg = 63.0) {
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    const double a = -heading_deg * kRad;
    const double p = -pitch_deg * kRad;
    const double r = -roll_deg * kRad;
    // m = Rz(a) Rx(p) Ry(r), row-major; the device sees world vectors through m^T.
    const double rz[9] = {std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0};
    const double rx[9] = {1.0, 0.0, 0.0, 0.0, std::cos(p), -std::sin(p), 0.0, std::sin(p), std::cos(p)};
    const double ry[9] = {std::cos(r), 0.0, std::sin(r), 0.0, 1.0, 0.0, -std::sin(r), 0.0, std::cos(r)};
    double t[9];
    double m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[3 * i + j] = rz[3 * i] * rx[j] + rz[3 * i + 1] * rx[3 + j] + rz[3 * i + 2] * rx[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = t[3 * i] * ry[j] + t[3 * i + 1] * ry[3 + j] + t[3 * i + 2] * ry[6 + j];
    const double up[3] = {0.0, 0.0, 1.0};
    const double world[3] = {0.0, field_ut * std::cos(dip_deg * kRad),
                             -field_ut * std::sin(dip_deg * kRad)};
    double u[3];
    double b[3];
    for (int c = 0; c < 3; ++c) {
        u[c] = m[c] * up[0] + m[3 + c] * up[1] + m[6 + c] * up[2];
        b[c] = m[c] * world[0] + m[3 + c] * world[1] + m[6 + c] * world[2];
    }
    return {{static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2])},
            {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2])}};
}

// |a - b| folded into [0, 180], degrees.
inline double angle_between(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}
inline double angle_between(float a, double b) { return angle_between(static_cast<double>(a), b); }
inline double angle_between(float a, float b) {
    return angle_between(static_cast<double>(a), static_cast<double>(b));
}

}  // namespace pose
