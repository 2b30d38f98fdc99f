#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>

#include "tests/service/fake_platform.h"
#include "service/crosstalk.h"
#include "service/driver.h"

namespace {

// Coefficients pinned as the decoding must give them: the half-degree count times 0.5 and then
// times 0.0174533 in single precision, the sine in double, stored as float. (The exact pi / 180
// gives other bits for the larger angles: sin(-64 deg) would be -0.898794055.)
constexpr float kSinMinus0p5 = -0.00872653909f;
constexpr float kSin0p5 = 0.00872653909f;
constexpr float kSinMinus3p5 = -0.0610485673f;
constexpr float kSin3p5 = 0.0610485673f;
constexpr float kSinMinus4 = -0.0697565004f;
constexpr float kSinMinus64 = -0.898794234f;
constexpr float kSin63p5 = 0.894934595f;
constexpr float kSin56 = 0.829037786f;
constexpr float kSin191p5 = -0.199369237f;

struct DecodeCase {
    const char* name;
    int32_t a, b, c;
    CrosstalkCoefficients want;
};

// Named rows: the test names carry the row name, not the bytes of the row.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, RegistersToCoefficients) {
    const DecodeCase& c = GetParam();
    const CrosstalkCoefficients k = crosstalk_from_registers(c.a, c.b, c.c);
    EXPECT_EQ(k.xy, c.want.xy);
    EXPECT_EQ(k.yx, c.want.yx);
    EXPECT_EQ(k.zx, c.want.zx);
    EXPECT_EQ(k.zy, c.want.zy);
}

INSTANTIATE_TEST_SUITE_P(
    Crosstalk, Decode,
    ::testing::Values(
        // 0x9F: low nibble 0xF is -1 half degree, high nibble 0x9 is -7; 0x80 is -128, 0x7F 127.
        DecodeCase{"NegativeNibblesAndByteEdges", 0x9F, 0x80, 0x7F,
                   {kSinMinus0p5, kSinMinus3p5, kSinMinus64, kSin63p5}},
        DecodeCase{"AllZero", 0, 0, 0, {0.0f, 0.0f, 0.0f, 0.0f}},
        DecodeCase{"NibbleEdges", 0x78, 0x70, 0x01, {kSinMinus4, kSin3p5, kSin56, kSin0p5}},
        // Registers 61 and 62 are not masked to a byte: 0x17F has bit 7 clear and stays 383.
        DecodeCase{"WideByteNotMasked", 0x07, 0x17F, 0xFF,
                   {kSin3p5, 0.0f, kSin191p5, kSinMinus0p5}}),
    [](const auto& info) { return std::string(info.param.name); });

class ReadCrosstalk : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::Platform& p = fake::platform();
        p.registers[0] = 94;
        p.registers[60] = 0x9F;
        p.registers[61] = 0x80;
        p.registers[62] = 0x7F;
    }
    static constexpr int kFd = 7;
    // A record that no decoding produces, to show it untouched.
    const CrosstalkCoefficients sentinel_{1.5f, 2.5f, 3.5f, 4.5f};

    void expect_untouched(const CrosstalkCoefficients& k) {
        EXPECT_EQ(k.xy, sentinel_.xy);
        EXPECT_EQ(k.yx, sentinel_.yx);
        EXPECT_EQ(k.zx, sentinel_.zx);
        EXPECT_EQ(k.zy, sentinel_.zy);
    }
};

TEST_F(ReadCrosstalk, ReadsIdentityThenTheThreeRegisters) {
    for (int32_t identity : {94, 96}) {
        SCOPED_TRACE(identity);
        fake::platform().calls.clear();
        fake::platform().registers[0] = identity;
        CrosstalkCoefficients k = sentinel_;
        ASSERT_EQ(read_crosstalk(kFd, k), 0);
        EXPECT_EQ(k.xy, kSinMinus0p5);
        EXPECT_EQ(k.yx, kSinMinus3p5);
        EXPECT_EQ(k.zx, kSinMinus64);
        EXPECT_EQ(k.zy, kSin63p5);

        const std::vector<fake::IoctlCall>& calls = fake::platform().calls;
        ASSERT_EQ(calls.size(), 4u);
        const int32_t addresses[4] = {0, 60, 61, 62};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(calls[i].fd, kFd);
            EXPECT_EQ(calls[i].request, MSENSOR_REGISTER_READ);
            EXPECT_EQ(calls[i].argument, addresses[i]);
        }
    }
}

TEST_F(ReadCrosstalk, OtherIdentityFailsWithoutFurtherReads) {
    for (int32_t identity : {95, 0, 93, 97, 0x15E}) {
        SCOPED_TRACE(identity);
        fake::platform().calls.clear();
        fake::platform().registers[0] = identity;
        CrosstalkCoefficients k = sentinel_;
        EXPECT_EQ(read_crosstalk(kFd, k), -1);
        expect_untouched(k);
        EXPECT_EQ(fake::platform().calls.size(), 1u);
    }
}

TEST_F(ReadCrosstalk, AnyFailedReadStoresNothing) {
    const int32_t addresses[4] = {0, 60, 61, 62};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(addresses[i]);
        fake::platform().calls.clear();
        fake::platform().fail_address = addresses[i];
        CrosstalkCoefficients k = sentinel_;
        EXPECT_EQ(read_crosstalk(kFd, k), -1);
        expect_untouched(k);
        // Nothing is read after the failed command.
        EXPECT_EQ(fake::platform().calls.size(), static_cast<size_t>(i + 1));
    }
}

TEST(ApplyCrosstalk, ZeroCoefficientsAreTheIdentity) {
    const CrosstalkCoefficients zero;
    const Vector3 in{65436.0f, -200.0f, 7.0f};
    const Vector3 out = apply_crosstalk(zero, in);
    EXPECT_EQ(out.x, in.x);
    EXPECT_EQ(out.y, in.y);
    EXPECT_EQ(out.z, in.z);
}

TEST(ApplyCrosstalk, EveryTermFromTheUncorrectedSample) {
    const CrosstalkCoefficients k{0.5f, 0.25f, -0.125f, 2.0f};
    const Vector3 out = apply_crosstalk(k, Vector3{8.0f, 16.0f, 1.0f});
    EXPECT_EQ(out.x, 16.0f);   // 8 + 0.5 * 16
    EXPECT_EQ(out.y, 18.0f);   // 16 + 0.25 * 8 (not the corrected x)
    EXPECT_EQ(out.z, 32.0f);   // (2 * 16 + -0.125 * 8) + 1
}

TEST(ApplyCrosstalk, TermOrderOfZ) {
    // (zy*y + zx*x) + z: the two large terms cancel first, so z survives. Adding z to either
    // of them first would lose it in the rounding.
    const CrosstalkCoefficients k{0.0f, 0.0f, 0.5f, 0.5f};
    const Vector3 out = apply_crosstalk(k, Vector3{-2e8f, 2e8f, 1.0f});
    EXPECT_EQ(out.z, 1.0f);
}

TEST(ApplyCrosstalk, ProductsRoundedBeforeTheSum) {
    // 3 * sin(1 deg) rounds to exactly the negated x; a fused multiply-add would keep the
    // product's rounding error (about -1.9e-9) instead of 0.
    const CrosstalkCoefficients k{0.0174524058f, 0.0f, 0.0f, 0.0f};
    const Vector3 out = apply_crosstalk(k, Vector3{-0.0523572192f, 3.0f, 0.0f});
    EXPECT_EQ(out.x, 0.0f);
}

}  // namespace
