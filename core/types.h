// core/types.h - value types shared by every subsystem.
#pragma once

#include <cstdint>

// Three single-precision components, always in the order x, y, z.
struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Row-major 3 x 3 matrix: xx, xy, xz, yx, yy, yz, zx, zy, zz. The soft-iron matrix is applied as
// sfi_array * (field - hdi_array); fitted matrices are lower-triangular (elements 1, 2, 5 zero).
struct Matrix3 {
    float m[9] = {};
};

inline constexpr Matrix3 kIdentity3{{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};

// How the sample step turns gravity and the corrected field into an azimuth
// (orient/orientation.h). kExact, the zero value, is the heading of the device's y axis in every
// pose; kEstablished is the service's established tilt compensation, exact only with the device
// level about one of its axes, kept so that outputs can be compared bit for bit with those of
// the established service. The algorithm keeps it in AlgoParams::heading_form; the floors above
// set it through algo_set_heading_form (algo/algo.h).
enum class HeadingForm : uint8_t { kExact = 0, kEstablished = 1 };

// The record written to the magnetometer driver once per cycle: ten signed 32-bit integers in
// the machine's byte order, 40 bytes, no padding. Angles in 1/200 degree, field in calibrated
// counts (uT / 0.036), accelerometer in g (truncated), status = reported accuracy 0..3.
struct PostureRecord {
    int32_t azimuth;
    int32_t pitch;
    int32_t roll;
    int32_t mag_x;
    int32_t mag_y;
    int32_t mag_z;
    int32_t acc_x;
    int32_t acc_y;
    int32_t acc_z;
    int32_t status;
};
static_assert(sizeof(PostureRecord) == 40, "the driver takes exactly 40 bytes");
