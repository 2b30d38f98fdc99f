// tests/calib/octant_samples.h - buffers with a chosen number of samples per octant.
//
// The quality gate grades a candidate by how its calibrated samples fill the eight octants around
// the centre. These helpers build raw samples around a centre with given counts per octant and
// radii alternating between two values, in an order that visits the octants in turn, so that the
// collection's spacing test lets every one of them in and the gate sees exactly those counts
// under the identity matrix.
#pragma once

#include <cmath>
#include <vector>

#include "core/types.h"

namespace octant_samples {

// Sample k of an octant: a direction on a grid strictly inside the octant (never on an axis
// plane), so octant_of gives the intended index.
inline Vector3 in_octant(int octant, int k, double radius, const Vector3& centre) {
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    const double polar = (20.0 + 20.0 * (k % 4)) * kDeg;        // 20, 40, 60, 80 degrees from +z
    const double around = (10.0 + 17.5 * ((k / 4) % 5)) * kDeg;  // 10 .. 80 degrees from +x
    const double sx = (octant & 4) ? -1.0 : 1.0;
    const double sy = (octant & 2) ? -1.0 : 1.0;
    const double sz = (octant & 1) ? -1.0 : 1.0;
    const double x = sx * radius * std::sin(polar) * std::cos(around);
    const double y = sy * radius * std::sin(polar) * std::sin(around);
    const double z = sz * radius * std::cos(polar);
    return {static_cast<float>(x + static_cast<double>(centre.x)),
            static_cast<float>(y + static_cast<double>(centre.y)),
            static_cast<float>(z + static_cast<double>(centre.z))};
}

// counts[o] samples in octant o (at most 20 each), taken round-robin over the octants; radii
// alternate r_low, r_high.
inline std::vector<Vector3> make(const int (&counts)[8], const Vector3& centre,
                                 double r_low = 44.0, double r_high = 46.0) {
    std::vector<Vector3> out;
    int used[8] = {};
    for (bool more = true; more;) {
        more = false;
        for (int o = 0; o < 8; ++o) {
            if (used[o] >= counts[o]) continue;
            const double r = (out.size() % 2 == 0) ? r_low : r_high;
            out.push_back(in_octant(o, used[o], r, centre));
            ++used[o];
            more = true;
        }
    }
    return out;
}

// The same samples as three columns, as the gate takes them.
struct Columns {
    std::vector<float> x, y, z;
    explicit Columns(const std::vector<Vector3>& v) {
        for (const Vector3& s : v) {
            x.push_back(s.x);
            y.push_back(s.y);
            z.push_back(s.z);
        }
    }
    int n() const { return static_cast<int>(x.size()); }
};

}  // namespace octant_samples
