// core/fp.h - the only place where precision changes and float-to-integer conversions happen.
//
// Every value of the algorithm is a 32-bit float unless its step runs in double. These
// helpers make each change of precision visible at the line where it happens, and give the one
// checked float-to-integer conversion that everything else uses: a plain cast of NaN or of an
// out-of-range value is undefined behaviour in C++, and x86-64 and aarch64 disagree on what it
// produces in practice.
#pragma once

#include <cmath>
#include <cstdint>

// A double step starts here.
constexpr double wide(float x) { return static_cast<double>(x); }

// ... and is rounded to single precision where it is stored.
constexpr float narrow(double x) { return static_cast<float>(x); }

// Truncates toward zero. NaN gives 0; values beyond the 32-bit range give the nearest limit.
// Usable in a constant expression (x != x is the test for NaN that one allows).
constexpr int32_t trunc_i32(double x) {
    if (x != x) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The low 16 bits of an integer as a signed value, defined for every input (the plain narrowing
// cast is implementation-defined before C++20).
inline int16_t low16(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v) & 0xFFFFu;
    return static_cast<int16_t>(u < 0x8000u ? static_cast<int32_t>(u)
                                            : static_cast<int32_t>(u) - 0x10000);
}

// The low 8 bits of an integer as a signed value.
inline int8_t low8(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v) & 0xFFu;
    return static_cast<int8_t>(u < 0x80u ? static_cast<int32_t>(u) : static_cast<int32_t>(u) - 0x100);
}

// Truncates toward zero and keeps the low 16 bits, as a 16-bit field stores an integer result.
inline int16_t trunc_i16(double x) { return low16(trunc_i32(x)); }

// A 16-bit counter incremented with wrap-around (32767 + 1 gives -32768).
inline int16_t inc16(int16_t v) { return low16(static_cast<int32_t>(v) + 1); }
