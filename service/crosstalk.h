// service/crosstalk.h - the magnetometer's axis crosstalk, from the chip's registers.
#pragma once

#include <cstdint>

#include "core/types.h"

struct CrosstalkCoefficients {
    float xy = 0.0f;  // share of the raw y count added to x
    float yx = 0.0f;  // share of the raw x count added to y
    float zx = 0.0f;  // share of the raw x count added to z
    float zy = 0.0f;  // share of the raw y count added to z
};

// The coefficients that registers 60, 61, 62 holding a, b, c (0..255) give.
CrosstalkCoefficients crosstalk_from_registers(int32_t a, int32_t b, int32_t c);

// Reads the identity register (94 or 96 go on) and registers 60, 61, 62 through
// MSENSOR_REGISTER_READ on fd. Returns 0 with all four coefficients written, -1 with the
// record untouched on any failed command or another identity.
int read_crosstalk(int fd, CrosstalkCoefficients& coefficients);

// The corrected raw sample, every term from the uncorrected x, y, z.
Vector3 apply_crosstalk(const CrosstalkCoefficients& coefficients, const Vector3& raw);
