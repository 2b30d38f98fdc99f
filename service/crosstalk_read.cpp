// service/crosstalk_read.cpp - reading the crosstalk registers from the magnetometer driver.
//
// Kept apart from the decoding in crosstalk.cpp: this is the one piece of the sensor pipeline
// that reaches the platform (through recorded_ioctl, so that a field capture sees the
// registers), and a binary without a platform must be able to link the rest.
#include "service/capture.h"
#include "service/crosstalk.h"
#include "service/driver.h"
#include "service/platform.h"

namespace {

constexpr int32_t kRegIdentity = 0;
constexpr int32_t kIdentityA = 94;  // the two chips that carry crosstalk registers
constexpr int32_t kIdentityB = 96;
constexpr int32_t kRegXyYx = 60;
constexpr int32_t kRegZx = 61;
constexpr int32_t kRegZy = 62;

// One MSENSOR_REGISTER_READ: the int holds the address on entry and the value on return.
bool read_register(int fd, int32_t address, int32_t& value) {
    int32_t reg = address;
    if (recorded_ioctl(fd, MSENSOR_REGISTER_READ, &reg) < 0) return false;
    value = reg;
    return true;
}

}  // namespace

CrosstalkRead read_crosstalk(int fd, CrosstalkCoefficients& coefficients) {
    int32_t identity = 0;
    if (!read_register(fd, kRegIdentity, identity)) return kCrosstalkFailed;
    if (identity != kIdentityA && identity != kIdentityB) return kCrosstalkFailed;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    if (!read_register(fd, kRegXyYx, a)) return kCrosstalkFailed;
    if (!read_register(fd, kRegZx, b)) return kCrosstalkFailed;
    if (!read_register(fd, kRegZy, c)) return kCrosstalkFailed;
    coefficients = crosstalk_from_registers(a, b, c);
    return kCrosstalkRead;
}
