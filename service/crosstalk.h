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

// The coefficients that registers 60, 61, 62 holding a, b, c (0..255) give. No side effects.
CrosstalkCoefficients crosstalk_from_registers(int32_t a, int32_t b, int32_t c);

// The result of read_crosstalk: 0 or -1, as the platform's calls answer.
enum CrosstalkRead : int {
    kCrosstalkRead = 0,    // all four coefficients written
    kCrosstalkFailed = -1, // a failed command or another identity: the record untouched
};

// Reads the identity register (94 or 96 go on) and registers 60, 61, 62 through
// MSENSOR_REGISTER_READ on fd.
// Side effects: the register reads, through recorded_ioctl (a running field capture records
// their answers, service/capture.h).
CrosstalkRead read_crosstalk(int fd, CrosstalkCoefficients& coefficients);

// The corrected raw sample, every term from the uncorrected x, y, z. No side effects.
Vector3 apply_crosstalk(const CrosstalkCoefficients& coefficients, const Vector3& raw);
