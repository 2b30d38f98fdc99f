// tests/support/field_samples.h - synthetic magnetometer samples from a known distortion.
//
// A magnetometer in a constant field of strength F, turned through every direction u, measures
//
//     v = hard_iron + soft_iron * (F * u)
//
// so its samples lie on an ellipsoid about hard_iron (a sphere of radius F when soft_iron is
// the identity). These helpers build such sample sets from a chosen truth, so a test can fit
// them and compare with what it put in:
//
//     const FieldTruth truth{{10.0f, -20.0f, 5.0f}, kIdentity3, 45.0};   // a sphere
//     const SampleSet s = make_samples(truth, 300);
//     fit_sphere(s.xs(), s.ys(), s.zs(), s.size(), centre, radius);      // ~ (10, -20, 5), 45
//
// The directions are a golden-angle spiral: n points spread evenly over the whole sphere (every
// octant gets its share), the same for every n on every machine. Only +, -, *, / and sqrt are
// used (all correctly rounded), never sin or cos, whose last bit may differ between C
// libraries, so fits of these samples give the same bits on x86-64 and aarch64 and tests may
// pin them. Everything is computed in double and rounded to float once, where a value is
// stored. Header only; tests may allocate, so the sets are plain vectors.
//
// Every change of precision here goes through to_float / to_double, which pass the value
// through a volatile. That costs nothing that matters in a test and keeps the sets identical
// whatever the optimiser does: GCC 12's x86-64 SLP vectoriser at -O2 was seen to drop a
// float rounding between two double steps ((double)(float)d folded to d in paired lanes), which
// changed samples by an ulp between x86-64 and aarch64.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.h"

namespace field_samples {

// A double rounded to float, really (see the note above).
inline float to_float(double v) {
    volatile float f = static_cast<float>(v);
    return f;
}

// A float widened to double, from a value the optimiser cannot trace back to a double.
inline double to_double(float v) {
    volatile float f = v;
    return static_cast<double>(f);
}

// A unit vector, in double so that the directions themselves add no rounding.
struct Direction {
    double x;
    double y;
    double z;
};

// The field a sample set is drawn from: the centre of the ellipsoid (hard-iron offset, uT), the
// matrix that distorts the true field into the measured one (soft iron; a fitted correction
// undoes it up to a rotation and a scale), the true field strength (uT), and the peak of a
// deterministic disturbance added to each component of each sample (uT; 0 puts every sample
// exactly on the ellipsoid, up to the rounding to float).
struct FieldTruth {
    Vector3 hard_iron;
    Matrix3 soft_iron = kIdentity3;
    double field = 45.0;
    double noise = 0.0;
};

// Three parallel columns, as the fits and the calibration buffers take them.
struct SampleSet {
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;

    int size() const { return static_cast<int>(x.size()); }
    const float* xs() const { return x.data(); }
    const float* ys() const { return y.data(); }
    const float* zs() const { return z.data(); }
    Vector3 at(int i) const { return {x[i], y[i], z[i]}; }
    void add(const Vector3& v) {
        x.push_back(v.x);
        y.push_back(v.y);
        z.push_back(v.z);
    }
};

// Direction i of n (0 <= i < n) on the golden-angle spiral: heights evenly spaced in (-1, 1),
// each turned by the golden angle pi * (3 - sqrt 5) from the one before.
inline Direction spiral_direction(int i, int n) {
    // cos and sin of the golden angle 2.399963229728653 rad, as literals so no libm is involved.
    constexpr double kCosGolden = -0.7373688780783197;
    constexpr double kSinGolden = 0.6754902942615238;
    double c = 1.0;
    double s = 0.0;
    for (int k = 0; k < i; ++k) {  // rotate (c, s) by the golden angle i times
        const double c2 = c * kCosGolden - s * kSinGolden;
        s = s * kCosGolden + c * kSinGolden;
        c = c2;
    }
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double rho = std::sqrt(1.0 - z * z);
    return {rho * c, rho * s, z};
}

// All n spiral directions, in order.
inline std::vector<Direction> spiral_directions(int n) {
    std::vector<Direction> d;
    d.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) d.push_back(spiral_direction(i, n));
    return d;
}

// A repeatable stand-in for sensor noise: uniform in [-1, 1), a pure function of the sample
// index and the axis (0..2), from integer hashing only, so it is the same on every machine.
inline double noise_at(int index, int axis) {
    uint32_t h = static_cast<uint32_t>(index) * 3u + static_cast<uint32_t>(axis) + 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return static_cast<double>(h >> 8) / 8388608.0 - 1.0;  // 24 bits over 2^23, less 1
}

// What the magnetometer reads as sample `index` when the true field points along u:
// hard_iron + M (F u), plus the truth's disturbance for that index.
inline Vector3 measure(const FieldTruth& t, const Direction& u, int index = 0) {
    const float* m = t.soft_iron.m;
    const double fx = t.field * u.x;
    const double fy = t.field * u.y;
    const double fz = t.field * u.z;
    const double x = to_double(t.hard_iron.x) + (to_double(m[0]) * fx +
                                                           to_double(m[1]) * fy +
                                                           to_double(m[2]) * fz);
    const double y = to_double(t.hard_iron.y) + (to_double(m[3]) * fx +
                                                           to_double(m[4]) * fy +
                                                           to_double(m[5]) * fz);
    const double z = to_double(t.hard_iron.z) + (to_double(m[6]) * fx +
                                                           to_double(m[7]) * fy +
                                                           to_double(m[8]) * fz);
    const double nx = t.noise * noise_at(index, 0);
    const double ny = t.noise * noise_at(index, 1);
    const double nz = t.noise * noise_at(index, 2);
    return {to_float(x + nx), to_float(y + ny), to_float(z + nz)};
}

// n samples of the truth, one per spiral direction.
inline SampleSet make_samples(const FieldTruth& t, int n) {
    SampleSet s;
    for (int i = 0; i < n; ++i) s.add(measure(t, spiral_direction(i, n), i));
    return s;
}

// The same for an explicit list of directions (e.g. a path the device is turned along).
inline SampleSet make_samples(const FieldTruth& t, const std::vector<Direction>& dirs) {
    SampleSet s;
    for (int i = 0; i < static_cast<int>(dirs.size()); ++i) s.add(measure(t, dirs[static_cast<std::size_t>(i)], i));
    return s;
}

// Convenience truths.
inline FieldTruth sphere(const Vector3& centre, double radius) {
    return FieldTruth{centre, kIdentity3, radius};
}
// Semi-axes a, b, c along x, y, z: the identity-direction field of strength 1 stretched by
// diag(a, b, c).
inline FieldTruth axis_ellipsoid(const Vector3& centre, float a, float b, float c) {
    return FieldTruth{centre, Matrix3{{a, 0.0f, 0.0f, 0.0f, b, 0.0f, 0.0f, 0.0f, c}}, 1.0};
}

// The rotation of the unit quaternion (w, x, y, z) / |(w, x, y, z)|, as a row-major matrix;
// rotations from rational inputs need no trigonometry.
inline Matrix3 rotation(double w, double x, double y, double z) {
    const double k = std::sqrt(w * w + x * x + y * y + z * z);
    w /= k;
    x /= k;
    y /= k;
    z /= k;
    const double r[9] = {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z), 2.0 * (x * z + w * y),
                         2.0 * (x * y + w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x),
                         2.0 * (x * z - w * y), 2.0 * (y * z + w * x), 1.0 - 2.0 * (x * x + y * y)};
    Matrix3 m;
    for (int i = 0; i < 9; ++i) m.m[i] = to_float(r[i]);
    return m;
}

// a * b, in double, rounded once per element.
inline Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 p;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) {
                s += to_double(a.m[3 * r + k]) * to_double(b.m[3 * k + c]);
            }
            p.m[3 * r + c] = to_float(s);
        }
    }
    return p;
}

inline Matrix3 transpose(const Matrix3& a) {
    return Matrix3{{a.m[0], a.m[3], a.m[6], a.m[1], a.m[4], a.m[7], a.m[2], a.m[5], a.m[8]}};
}

// A symmetric soft-iron distortion with semi-axes a, b, c along the columns of the rotation:
// rot * diag(a, b, c) * rot^T.
inline Matrix3 rotated_axes(const Matrix3& rot, float a, float b, float c) {
    const Matrix3 d{{a, 0.0f, 0.0f, 0.0f, b, 0.0f, 0.0f, 0.0f, c}};
    return multiply(multiply(rot, d), transpose(rot));
}

// |m (v - offset)| in double: the calibrated field strength of sample v, for checking a fit.
inline double corrected_norm(const Vector3& v, const Vector3& offset, const Matrix3& m) {
    const double dx = to_double(v.x) - to_double(offset.x);
    const double dy = to_double(v.y) - to_double(offset.y);
    const double dz = to_double(v.z) - to_double(offset.z);
    double sq = 0.0;
    for (int r = 0; r < 3; ++r) {
        const double e = to_double(m.m[3 * r]) * dx +
                         to_double(m.m[3 * r + 1]) * dy +
                         to_double(m.m[3 * r + 2]) * dz;
        sq += e * e;
    }
    return std::sqrt(sq);
}

// Copies the set into caller columns (e.g. algo_state.samples_x / _y / _z), which must hold
// s.size() floats.
inline void copy_to(const SampleSet& s, float* xs, float* ys, float* zs) {
    for (int i = 0; i < s.size(); ++i) {
        xs[i] = s.x[i];
        ys[i] = s.y[i];
        zs[i] = s.z[i];
    }
}

}  // namespace field_samples
