// service/driver.cpp - command names, sample texts, the chip text and the posture record.
//
// The drivers deliver each sample as a text of three hexadecimal integers. The two nodes write
// negative counts differently: the accelerometer as 16-bit two's complement in four digits
// (ffff is -1), the magnetometer only as a full 32-bit two's complement number or with a minus
// sign, so the two conversions differ in one rule only.
#include "service/driver.h"

#include <cstdio>
#include <cstring>

#include "core/constants.h"
#include "core/fp.h"

namespace {

// "%x" stores into an unsigned int; both targets have 32 of them.
static_assert(sizeof(unsigned int) == sizeof(uint32_t), "sample integers are 32 bits");

constexpr int32_t kAccelWrapAbove = 32767;  // a 16-bit count above this is negative
constexpr int32_t kAccelWrap = 65536;

struct CommandName {
    uint32_t code;
    const char* name;
};

constexpr CommandName kCommands[] = {
    {MSENSOR_LAYOUT_QUERY, "MSENSOR_LAYOUT_QUERY"},
    {MSENSOR_IOCTL_READ_CHIPINFO, "MSENSOR_IOCTL_READ_CHIPINFO"},
    {ECOMPASS_IOC_GET_OPEN_STATUS, "ECOMPASS_IOC_GET_OPEN_STATUS"},
    {ECOMPASS_IOC_GET_DELAY, "ECOMPASS_IOC_GET_DELAY"},
    {MSENSOR_IOCTL_READ_SENSORDATA, "MSENSOR_IOCTL_READ_SENSORDATA"},
    {GSENSOR_IOCTL_READ_SENSORDATA, "GSENSOR_IOCTL_READ_SENSORDATA"},
    {MSENSOR_REGISTER_READ, "MSENSOR_REGISTER_READ"},
    {MSENSOR_IOCTL_SET_POSTURE, "MSENSOR_IOCTL_SET_POSTURE"},
};

// The unsigned integer read as two's complement, without the implementation-defined cast.
int32_t as_signed(uint32_t u) {
    if (u <= static_cast<uint32_t>(INT32_MAX)) return static_cast<int32_t>(u);
    return static_cast<int32_t>(u - 0x80000000u) + INT32_MIN;
}

// Parses "%x %x %x" into the parser's integers. Positions the text does not supply keep the
// value last parsed there: sscanf leaves their destinations alone. The last byte is cleared
// first, as a driver that fills all 128 bytes would otherwise let sscanf run past the buffer.
void parse_sample(SampleParser& parser, char (&text)[kDriverTextSize]) {
    text[kDriverTextSize - 1] = '\0';
    unsigned int v[3];
    for (int i = 0; i < 3; ++i) v[i] = static_cast<uint32_t>(parser.last[i]);
    // The count of values found is deliberately not checked (see above).
    static_cast<void>(std::sscanf(text, "%x %x %x", &v[0], &v[1], &v[2]));
    for (int i = 0; i < 3; ++i) parser.last[i] = as_signed(v[i]);
}

float accel_count(int32_t v) {
    // Subtracted once only: a value above 98303, written with more digits, stays positive.
    if (v > kAccelWrapAbove) v -= kAccelWrap;
    return static_cast<float>(v);
}

}  // namespace

const char* driver_command_name(uint32_t code) {
    for (const CommandName& c : kCommands) {
        if (c.code == code) return c.name;
    }
    return nullptr;
}

uint32_t driver_command_code(const char* name) {
    if (name == nullptr) return 0;
    for (const CommandName& c : kCommands) {
        if (std::strcmp(c.name, name) == 0) return c.code;
    }
    return 0;
}

Vector3 mag_from_text(SampleParser& parser, char (&text)[kDriverTextSize]) {
    parse_sample(parser, text);
    return Vector3{static_cast<float>(parser.last[0]), static_cast<float>(parser.last[1]),
                   static_cast<float>(parser.last[2])};
}

Vector3 accel_from_text(SampleParser& parser, char (&text)[kDriverTextSize]) {
    parse_sample(parser, text);
    return Vector3{accel_count(parser.last[0]), accel_count(parser.last[1]),
                   accel_count(parser.last[2])};
}

void chip_info_from_text(char (&text)[kDriverTextSize], char (&chip_info)[kDriverTextSize]) {
    text[kDriverTextSize - 1] = '\0';
    // At most 127 characters and the terminator; with no word at all sscanf stores nothing.
    static_cast<void>(std::sscanf(text, "%127s", chip_info));
}

PostureRecord make_posture(const float orientation[3], const Vector3& field, const Vector3& accel,
                           int32_t status) {
    PostureRecord r;
    r.azimuth = trunc_i32(wide(orientation[0] * 200.0f));
    r.pitch = trunc_i32(wide(orientation[1] * 200.0f));
    r.roll = trunc_i32(wide(orientation[2] * 200.0f));
    // A true division by the single-precision constant: its reciprocal is not exact.
    r.mag_x = trunc_i32(wide(field.x / kMagUtPerCount));
    r.mag_y = trunc_i32(wide(field.y / kMagUtPerCount));
    r.mag_z = trunc_i32(wide(field.z / kMagUtPerCount));
    r.acc_x = trunc_i32(wide(accel.x));
    r.acc_y = trunc_i32(wide(accel.y));
    r.acc_z = trunc_i32(wide(accel.z));
    r.status = status;
    return r;
}
