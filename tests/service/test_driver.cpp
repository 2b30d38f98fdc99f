/*
 * Checks the conversions at the driver boundary: command codes to names and back, sample text to
 * vectors, chip text to its first word, and computed floats to the integers of a posture record. A
 * SampleParser carries integers from one call to the next, so tests about fresh input build a new
 * one and tests about kept values reuse one. Texts go in through set_text, except where a missing
 * terminator is the point. Floats are compared exactly, so the expected values also pin down
 * rounding and truncation.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "service/driver.h"

namespace {

// ---- Command codes ---------------------------------------------------------------------------

struct CommandCase {
    uint32_t code;
    const char* name;
};
// The codes are written out as literals, so a changed constant in the header fails here. The two
// READ_SENSORDATA codes differ in a single digit, 0x80048303 against 0x80048503.
constexpr CommandCase kCommands[] = {
    {0x80048322u, "MSENSOR_LAYOUT_QUERY"},
    {0x80048302u, "MSENSOR_IOCTL_READ_CHIPINFO"},
    {0x80048320u, "ECOMPASS_IOC_GET_OPEN_STATUS"},
    {0x8004831du, "ECOMPASS_IOC_GET_DELAY"},
    {0x80048303u, "MSENSOR_IOCTL_READ_SENSORDATA"},
    {0x80048503u, "GSENSOR_IOCTL_READ_SENSORDATA"},
    {0x80048306u, "MSENSOR_REGISTER_READ"},
    {0x40048309u, "MSENSOR_IOCTL_SET_POSTURE"},
};

TEST(DriverCommands, NamesAndCodesMapBothWays) {
    std::set<uint32_t> codes;
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        codes.insert(c.code);
        ASSERT_NE(driver_command_name(c.code), nullptr);
        EXPECT_STREQ(driver_command_name(c.code), c.name);
        EXPECT_EQ(driver_command_code(c.name), c.code);
    }
    // The set drops duplicates: a row pasted twice would leave seven codes and fail.
    EXPECT_EQ(codes.size(), 8u) << "the table covers all eight commands";
    // The loop compares only with the literals above; these two lines tie the lookup to the
    // header's own constants.
    EXPECT_EQ(driver_command_code("MSENSOR_REGISTER_READ"), MSENSOR_REGISTER_READ);
    EXPECT_EQ(driver_command_code("GSENSOR_IOCTL_READ_SENSORDATA"), GSENSOR_IOCTL_READ_SENSORDATA);
}

TEST(DriverCommands, UnknownCodesAndNames) {
    EXPECT_EQ(driver_command_name(0u), nullptr);
    // This code lies between two known ones, 0x80048303 and 0x80048306, so a lookup by range would
    // be caught.
    EXPECT_EQ(driver_command_name(0x80048304u), nullptr);
    // Names must match whole and in the same case: this one is a prefix of MSENSOR_REGISTER_READ.
    // Zero means not found, so no command may have the code 0.
    EXPECT_EQ(driver_command_code("MSENSOR_REGISTER"), 0u);
    EXPECT_EQ(driver_command_code("msensor_register_read"), 0u);
    EXPECT_EQ(driver_command_code(""), 0u);
    EXPECT_EQ(driver_command_code(nullptr), 0u);
}

// ---- Sample texts ----------------------------------------------------------------------------

void set_text(char (&text)[kDriverTextSize], const char* s) {
    // The bytes after the terminator hold X instead of zeros, so a conversion cannot rely on a
    // cleared buffer.
    std::memset(text, 'X', sizeof text);
    // The copy has no bound: s and its terminator must fit in kDriverTextSize bytes.
    std::strcpy(text, s);
}

enum class Node { kMag, kAccel };

struct ConvCase {
    const char* name;
    Node node;
    const char* text;
    Vector3 want;
};

// Named rows: the test names carry the row name, not the bytes of the row.
void PrintTo(const ConvCase& c, std::ostream* os) { *os << c.name; }

class Conversion : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Conversion, FromAFreshParser) {
    const ConvCase& c = GetParam();
    // A new parser for each row, so a position missing from the text yields 0 and not a value from
    // another row.
    SampleParser parser;
    char text[kDriverTextSize];
    set_text(text, c.text);
    const Vector3 v = c.node == Node::kMag ? mag_from_text(parser, text)
                                           : accel_from_text(parser, text);
    EXPECT_EQ(v.x, c.want.x);
    EXPECT_EQ(v.y, c.want.y);
    EXPECT_EQ(v.z, c.want.z);
}

// ff9c is 65436: the accelerometer rule subtracts 65536 and gives -100, the magnetometer keeps
// 65436. 18000 is 98304, and one subtraction leaves 32768, which is not reduced again. 7fffffff
// has no exact float and rounds up to 2147483648.
INSTANTIATE_TEST_SUITE_P(
    Driver, Conversion,
    ::testing::Values(
        // The accelerometer writes 16-bit two's complement; the magnetometer has no wrap.
        ConvCase{"AccelSixteenBitNegative", Node::kAccel, "ff9c 64 0", {-100.0f, 100.0f, 0.0f}},
        ConvCase{"MagSameTextStaysPositive", Node::kMag, "ff9c 64 0", {65436.0f, 100.0f, 0.0f}},
        ConvCase{"AccelAlreadyNegative", Node::kAccel, "ffffff9c 0 0", {-100.0f, 0.0f, 0.0f}},
        ConvCase{"MagThirtyTwoBitNegative", Node::kMag, "ffffff38 c8 0", {-200.0f, 200.0f, 0.0f}},
        ConvCase{"AccelWrapEdges", Node::kAccel, "7fff 8000 ffff", {32767.0f, -32768.0f, -1.0f}},
        // More than four digits: 65536 is subtracted once, so the value may stay positive.
        ConvCase{"AccelWideValueOnce", Node::kAccel, "18000 1ffff 10000",
                       {32768.0f, 65535.0f, 0.0f}},
        ConvCase{"MinusSign", Node::kMag, "-64 -1 +a", {-100.0f, -1.0f, 10.0f}},
        ConvCase{"AccelMinusSign", Node::kAccel, "-64 -8000 0x10", {-100.0f, -32768.0f, 16.0f}},
        ConvCase{"MagInt32Extremes", Node::kMag, "80000000 7fffffff 0",
                       {-2147483648.0f, 2147483648.0f, 0.0f}},
        ConvCase{"OtherWhiteSpace", Node::kMag, "\t1\n2  \r3\n", {1.0f, 2.0f, 3.0f}},
        ConvCase{"NothingYetGivesZero", Node::kAccel, "", {0.0f, 0.0f, 0.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Conversion, MissingPositionsKeepTheLastParsedIntegers) {
    // One parser serves the whole test, so the order of the steps matters: y stays 1 until the
    // third text makes it 8, and z stays -2 to the end.
    SampleParser parser;
    char text[kDriverTextSize];
    set_text(text, "ffff 1 fffe");
    Vector3 v = accel_from_text(parser, text);
    EXPECT_EQ(v.x, -1.0f);
    EXPECT_EQ(v.z, -2.0f);

    // Only x supplied: y and z keep their integers, and the 16-bit rule applies to them again.
    set_text(text, "5");
    v = accel_from_text(parser, text);
    EXPECT_EQ(v.x, 5.0f);
    EXPECT_EQ(v.y, 1.0f);
    EXPECT_EQ(v.z, -2.0f);

    // Parsing stops at the first bad token: x and y are new, z is kept.
    set_text(text, "7 8 zz");
    v = accel_from_text(parser, text);
    EXPECT_EQ(v.x, 7.0f);
    EXPECT_EQ(v.y, 8.0f);
    EXPECT_EQ(v.z, -2.0f);

    // No number at all, or an empty text: all three kept.
    for (const char* s : {"", "   ", "garbage"}) {
        SCOPED_TRACE(s);
        set_text(text, s);
        v = accel_from_text(parser, text);
        EXPECT_EQ(v.x, 7.0f);
        EXPECT_EQ(v.y, 8.0f);
        EXPECT_EQ(v.z, -2.0f);
    }
}

TEST(Conversion, NodesKeepTheirOwnIntegers) {
    // With shared integers, the magnetometer's y and z below would come out as 2 and 3, left by
    // the accelerometer text, instead of 65535.
    SampleParser mag;
    SampleParser accel;
    char text[kDriverTextSize];
    set_text(text, "ffff ffff ffff");
    mag_from_text(mag, text);
    set_text(text, "1 2 3");
    accel_from_text(accel, text);

    // A kept magnetometer integer keeps the magnetometer rule.
    set_text(text, "0");
    const Vector3 m = mag_from_text(mag, text);
    EXPECT_EQ(m.x, 0.0f);
    EXPECT_EQ(m.y, 65535.0f);
    EXPECT_EQ(m.z, 65535.0f);
    set_text(text, "");
    const Vector3 a = accel_from_text(accel, text);
    EXPECT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 2.0f);
    EXPECT_EQ(a.z, 3.0f);
}

// A driver that fills all 128 bytes without a terminator: the bytes behind the buffer must not
// be read as part of the text.
TEST(Conversion, UnterminatedTextIsCutAtItsLastByte) {
    // Both members are char arrays, so behind begins right after the last byte of text.
    struct {
        char text[kDriverTextSize];
        char behind[8];
    } memory;
    // Blanks, not zeros: a parser running past the end would skip them and take the 7 behind the
    // buffer as z.
    std::memset(memory.text, ' ', sizeof memory.text);
    std::memcpy(memory.text, "1 2", 3);
    // The literal spells seven bytes; its own terminator is the eighth.
    std::memcpy(memory.behind, "7\0\0\0\0\0\0", 8);

    SampleParser parser;
    // Seeds the kept z with a value that differs from both the 7 behind the buffer and the 0 of a
    // new parser.
    parser.last[2] = 42;
    const Vector3 v = mag_from_text(parser, memory.text);
    // The conversion writes the terminator into the caller's buffer, so the text passed in must be
    // writable.
    EXPECT_EQ(memory.text[kDriverTextSize - 1], '\0');
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 42.0f) << "z came from behind the buffer";

    // Refilling removes the terminator written by the first call, so the accelerometer path meets
    // an unterminated text too.
    std::memset(memory.text, ' ', sizeof memory.text);
    std::memcpy(memory.text, "3", 1);
    const Vector3 a = accel_from_text(parser, memory.text);
    EXPECT_EQ(a.x, 3.0f);
    EXPECT_EQ(a.z, 42.0f);
}

// ---- Chip text -------------------------------------------------------------------------------

TEST(ChipInfo, FirstWordOfTheText) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"QMC-7 rev2 2017", "QMC-7"},
        {"  \tword\n", "word"},
        {"single", "single"},
        {"", "previous"},       // no word: left as it was
        {" \t\n ", "previous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[kDriverTextSize];
        set_text(text, c.text);
        char chip_info[kDriverTextSize];
        // A preset word tells a buffer left alone from one that was emptied.
        std::strcpy(chip_info, "previous");
        chip_info_from_text(text, chip_info);
        EXPECT_STREQ(chip_info, c.want);
    }
}

TEST(ChipInfo, UnterminatedWordGivesAtMost127Characters) {
    struct {
        char text[kDriverTextSize];
        char behind[8];
    } memory;
    std::memset(memory.text, 'a', sizeof memory.text);
    // A different letter behind the buffer makes an overrun visible in the content as well as in
    // the length.
    std::memset(memory.behind, 'b', sizeof memory.behind);
    char chip_info[kDriverTextSize];
    chip_info_from_text(memory.text, chip_info);
    // 127 characters and the terminator exactly fill the 128 bytes of chip_info.
    EXPECT_EQ(std::strlen(chip_info), 127u);
    EXPECT_EQ(std::string(chip_info), std::string(127, 'a'));
}

// ---- Posture record --------------------------------------------------------------------------

struct PostureCase {
    const char* name;
    float orientation[3];
    Vector3 field;
    Vector3 accel;
    // In the order azimuth, pitch, roll, mag x, y, z, acc x, y, z; the got array in the test must
    // list the fields the same way.
    int32_t want[9];
};

// Named rows: the test names carry the row name, not the bytes of the row.
void PrintTo(const PostureCase& c, std::ostream* os) { *os << c.name; }

class Posture : public ::testing::TestWithParam<PostureCase> {};

TEST_P(Posture, TruncatedTowardZeroAndSaturated) {
    const PostureCase& c = GetParam();
    const PostureRecord r = make_posture(c.orientation, c.field, c.accel, 3);
    const int32_t got[9] = {r.azimuth, r.pitch, r.roll,  r.mag_x, r.mag_y,
                            r.mag_z,   r.acc_x, r.acc_y, r.acc_z};
    // EXPECT lets all nine fields report; the index names the culprit, for example 4 is mag_y.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], c.want[i]) << "field " << i;
    EXPECT_EQ(r.status, 3);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Driver, Posture,
    ::testing::Values(
        PostureCase{"Typical",
                    {90.0f, -0.004f, 45.5f},
                    {0.036f, 45.0f, -45.0f},
                    {0.999f, -1.5f, 1.0f},
                    {18000, 0, 9100, 1, 1250, -1250, 0, -1, 1}},
        // 359.99997 * 200 rounds to 71999.992 in single precision: never 72000.
        PostureCase{"AzimuthJustBelow360",
                    {std::nextafter(360.0f, 0.0f), -179.99998f, -89.99999f},
                    {0.0f, 0.0f, 0.0f},
                    {0.0f, 0.0f, 0.0f},
                    {71999, -35999, -17999, 0, 0, 0, 0, 0, 0}},
        // 0.323999971 (the float just below 9 * 0.036f) divided by 0.036f rounds to exactly 9;
        // the product with the reciprocal gives 8.999999, a division by the double constant
        // 8.9999992. Likewise 0.395999968 and 11.
        PostureCase{"TrueSinglePrecisionDivision",
                    {0.0f, 0.0f, 0.0f},
                    {0.323999971f, -0.323999971f, 0.395999968f},
                    {0.0f, 0.0f, 0.0f},
                    {0, 0, 0, 9, -9, 11, 0, 0, 0}},
        PostureCase{"BeyondRangeAndNaN",
                    {kNaN, 1e10f, -1e10f},
                    {1e9f, -kInf, kNaN},
                    {3e9f, -3e9f, kNaN},
                    {0, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MIN, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Posture, StatusIsPassedThrough) {
    const float o[3] = {};
    for (int32_t status : {0, 1, 2, 3}) {
        EXPECT_EQ(make_posture(o, Vector3{}, Vector3{}, status).status, status);
    }
}

}  // namespace
