// service/crosstalk.cpp - the magnetometer's axis crosstalk: coefficients from the chip's
// registers and the correction of a raw sample.
//
// The chip reports how far each sensing axis leans toward another as an angle in half degrees;
// the share of the other axis's count that leaks in is the sine of that angle:
//   register 60 bits 0..3: xy, bits 4..7: yx (4-bit two's complement, -8..7)
//   register 61: zx, register 62: zy (8-bit two's complement, -128..127)
// The register read itself (read_crosstalk) lives in crosstalk_read.cpp, so that the host tools
// that only decode and correct link without any platform.
#include "service/crosstalk.h"

#include <cmath>

#include "core/fp.h"

namespace {

// Degrees to radians as the chip's documentation rounds it; not the exact value of pi / 180.
constexpr float kRadPerDeg = 0.0174533f;

// The share for a count of half degrees: sin(count * 0.5 deg), the angle in single precision,
// the sine in double.
float share(int32_t half_degrees) {
    const float angle = static_cast<float>(half_degrees) * 0.5f;
    return narrow(std::sin(wide(angle * kRadPerDeg)));
}

}  // namespace

CrosstalkCoefficients crosstalk_from_registers(int32_t a, int32_t b, int32_t c) {
    int32_t a0 = a & 0xF;
    if ((a & 0x8) != 0) a0 -= 16;
    int32_t a1 = (a & 0xF0) >> 4;
    if ((a & 0x80) != 0) a1 -= 16;
    // Registers 61 and 62 are taken whole, not masked to 8 bits: a driver answers one byte.
    int32_t a2 = b;
    if ((b & 0x80) != 0) a2 -= 256;
    int32_t a3 = c;
    if ((c & 0x80) != 0) a3 -= 256;

    CrosstalkCoefficients k;
    k.xy = share(a0);
    k.yx = share(a1);
    k.zx = share(a2);
    k.zy = share(a3);
    return k;
}

Vector3 apply_crosstalk(const CrosstalkCoefficients& coefficients, const Vector3& raw) {
    const CrosstalkCoefficients& k = coefficients;
    Vector3 out;
    out.x = raw.x + k.xy * raw.y;
    out.y = raw.y + k.yx * raw.x;
    out.z = (k.zy * raw.y + k.zx * raw.x) + raw.z;
    return out;
}
