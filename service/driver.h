// service/driver.h - the boundary to the two kernel drivers: command codes, sample texts,
// the chip text and the posture record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

inline constexpr const char* kGsensorPath = "/dev/gsensor";
inline constexpr const char* kMsensorPath = "/dev/msensor";
inline constexpr int kOpenReadWrite = 2;  // O_RDWR, as both nodes are opened
inline constexpr int kDriverTextSize = 128;

// Linux ioctl encoding: direction (2 bits) | size (14 bits) | type (8 bits) | number (8 bits).
constexpr uint32_t ioc_code(uint32_t direction, uint32_t type, uint32_t number, uint32_t size) {
    return (direction << 30) | (size << 16) | (type << 8) | number;
}
inline constexpr uint32_t kIocWrite = 1;
inline constexpr uint32_t kIocRead = 2;

inline constexpr uint32_t MSENSOR_LAYOUT_QUERY = 0x80048322u;
inline constexpr uint32_t MSENSOR_IOCTL_READ_CHIPINFO = 0x80048302u;
inline constexpr uint32_t ECOMPASS_IOC_GET_OPEN_STATUS = 0x80048320u;
inline constexpr uint32_t ECOMPASS_IOC_GET_DELAY = 0x8004831du;
inline constexpr uint32_t MSENSOR_IOCTL_READ_SENSORDATA = 0x80048303u;
inline constexpr uint32_t GSENSOR_IOCTL_READ_SENSORDATA = 0x80048503u;
inline constexpr uint32_t MSENSOR_REGISTER_READ = 0x80048306u;
inline constexpr uint32_t MSENSOR_IOCTL_SET_POSTURE = 0x40048309u;

// Each code is the ioctl encoding of its driver's type (0x83 magnetometer, 0x85 accelerometer),
// its command number and direction, with a size field of 4 in every code. The size field does
// not give the length of the data: the text commands pass a 128-byte buffer and
// MSENSOR_IOCTL_SET_POSTURE the 40-byte record.
inline constexpr uint32_t kIocMsensor = 0x83;
inline constexpr uint32_t kIocGsensor = 0x85;
inline constexpr uint32_t kIocSize = 4;
static_assert(MSENSOR_LAYOUT_QUERY == ioc_code(kIocRead, kIocMsensor, 34, kIocSize));
static_assert(MSENSOR_IOCTL_READ_CHIPINFO == ioc_code(kIocRead, kIocMsensor, 2, kIocSize));
static_assert(ECOMPASS_IOC_GET_OPEN_STATUS == ioc_code(kIocRead, kIocMsensor, 32, kIocSize));
static_assert(ECOMPASS_IOC_GET_DELAY == ioc_code(kIocRead, kIocMsensor, 29, kIocSize));
static_assert(MSENSOR_IOCTL_READ_SENSORDATA == ioc_code(kIocRead, kIocMsensor, 3, kIocSize));
static_assert(GSENSOR_IOCTL_READ_SENSORDATA == ioc_code(kIocRead, kIocGsensor, 3, kIocSize));
static_assert(MSENSOR_REGISTER_READ == ioc_code(kIocRead, kIocMsensor, 6, kIocSize));
static_assert(MSENSOR_IOCTL_SET_POSTURE == ioc_code(kIocWrite, kIocMsensor, 9, kIocSize));

// Command name for logs and scripts ("MSENSOR_LAYOUT_QUERY", ...), nullptr for an unknown code.
// No side effects, like every function of this header but the two parsers' updates below.
const char* driver_command_name(uint32_t code);
// The code of a command name, 0 for an unknown name.
uint32_t driver_command_code(const char* name);

// Per node: the three integers last parsed, kept for positions a text does not supply.
struct SampleParser {
    int32_t last[3] = {0, 0, 0};
};

// Sample text "%x %x %x" to raw counts. The text buffer is terminated at its last byte first,
// so a driver that leaves it unterminated cannot make the parser read past it.
// Side effects: that terminator in text, and the integers parsed into parser.last.
// Magnetometer: each integer converted to float unchanged.
Vector3 mag_from_text(SampleParser& parser, char (&text)[kDriverTextSize]);
// Accelerometer: a value above 32767 has 65536 subtracted once.
Vector3 accel_from_text(SampleParser& parser, char (&text)[kDriverTextSize]);

// chip_info = first white-space-delimited word of the chip text (at most 127 characters);
// left as it was when the text holds no word. The text is terminated at its last byte first.
void chip_info_from_text(char (&text)[kDriverTextSize], char (&chip_info)[kDriverTextSize]);

// The driver reads the record as ten consecutive 32-bit integers in field order.
static_assert(offsetof(PostureRecord, azimuth) == 0 && offsetof(PostureRecord, mag_x) == 12 &&
                  offsetof(PostureRecord, acc_x) == 24 && offsetof(PostureRecord, status) == 36,
              "PostureRecord must have no padding");

// The record from the orientation (degrees), the calibrated field (uT), the scaled
// accelerometer sample and the status value; every truncation is the checked one.
PostureRecord make_posture(const float orientation[3], const Vector3& field, const Vector3& accel,
                           int32_t status);
