/*
 * Checks that trunc_i32 cuts a double toward zero, gives 0 for NaN and clamps to the ends of
 * int32_t what does not fit, and that low16, inc16 and low8 keep the low bits and read them as a
 * signed number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/fp.h"

namespace {

struct TruncCase {
    const char* name;
    double in;
    int32_t want;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const TruncCase& c, std::ostream* os) { *os << c.name; }

class TruncTest : public ::testing::TestWithParam<TruncCase> {};

TEST_P(TruncTest, TowardZeroAndNeverUndefined) { EXPECT_EQ(GetParam().want, trunc_i32(GetParam().in)); }

INSTANTIATE_TEST_SUITE_P(
    Fp, TruncTest,
    ::testing::Values(TruncCase{"PosFrac", 2.9, 2}, TruncCase{"NegFrac", -2.9, -2},
                      TruncCase{"NegSmall", -0.004 * 200.0, 0}, TruncCase{"NaN", std::nan(""), 0},
                      TruncCase{"PosInf", std::numeric_limits<double>::infinity(), INT32_MAX},
                      TruncCase{"NegInf", -std::numeric_limits<double>::infinity(), INT32_MIN},
                      TruncCase{"Huge", 1e12, INT32_MAX}, TruncCase{"Tiny", -1e12, INT32_MIN},
                      TruncCase{"JustBelowMax", 2147483646.5, 2147483646},
                      TruncCase{"JustAboveMin", -2147483647.5, -2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fp, Low16KeepsTheLowBitsAsSigned) {
    EXPECT_EQ(low16(0), 0);
    EXPECT_EQ(low16(32767), 32767);
    // 32768 is 0x8000: its top bit of 16 is the sign bit, so it reads as 32768 - 65536 = -32768.
    // Likewise 255 in 8 bits is 255 - 256 = -1.
    EXPECT_EQ(low16(32768), -32768);
    EXPECT_EQ(low16(65535), -1);
    EXPECT_EQ(low16(65536), 0);
    EXPECT_EQ(low16(-1), -1);
    EXPECT_EQ(low16(302), 302);
    EXPECT_EQ(inc16(32767), -32768);
    EXPECT_EQ(low8(9), 9);
    EXPECT_EQ(low8(-1), -1);
    EXPECT_EQ(low8(255), -1);
    EXPECT_EQ(low8(128), -128);
}

}  // namespace
