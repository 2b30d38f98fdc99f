// The calibration record: its exact bytes, the conversions both ways, and what the decoder
// refuses (the bounds of an installed calibration included). The file that holds it (reading,
// replacing, what is not a regular file): tests/service/test_cal_store.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "algo/algo.h"
#include "algo/cal_file.h"
#include "core/algo_records.h"
#include "core/fp.h"
#include "tests/support/fresh.h"

namespace {

const std::string kIdentityText = "1000 0 0 0 1000 0 0 0 1000 0 0 0 3000";

// A record as the writer lays it out: the text, then zero bytes up to 128.
std::string record(const std::string& text) {
    std::string r = text;
    r.resize(kCalFileBytes, '\0');
    return r;
}

// The record cal_encode makes, as a string ("" when it refuses).
std::string encoded(const Matrix3& m, const Vector3& o) {
    char bytes[kCalFileBytes];
    std::memset(bytes, 'x', sizeof bytes);
    if (!cal_encode(m, o, bytes)) return "";
    return std::string(bytes, sizeof bytes);
}

// At most the first 128 bytes of text, as a reader gives them to the decoder.
CalFileReport decoded(const std::string& text) {
    CalFileReport r;
    const int size = static_cast<int>(std::min<size_t>(text.size(), kCalFileBytes));
    cal_decode(text.data(), size, r);
    return r;
}

void expect_identity(const Matrix3& m, const Vector3& o) {
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i], kIdentity3.m[i]) << "element " << i;
    EXPECT_EQ(o.x, 0.0f);
    EXPECT_EQ(o.y, 0.0f);
    EXPECT_EQ(o.z, 0.0f);
}

TEST(CalRecord, IdentityRecordIsExactBytes) {
    EXPECT_EQ(encoded(kIdentity3, Vector3{}), record(kIdentityText));
    const CalFileReport r = decoded(record(kIdentityText));
    EXPECT_EQ(r.status, kCalFileOk);
    EXPECT_EQ(r.bytes_read, 128);
    EXPECT_EQ(r.text_length, static_cast<int>(kIdentityText.size()));
    expect_identity(r.matrix, r.offset);
}

// Encoding truncates toward zero (never rounds), negative values included, and decoding divides.
TEST(CalRecord, RoundTripTruncatesTowardZero) {
    Matrix3 in = kIdentity3;
    in.m[3] = 0.0125f;   // 12.5 -> 12
    in.m[6] = -0.0125f;  // -12.5 -> -12
    const Vector3 offset{-5.67f, 0.0f, 0.0f};  // -56.7 -> -56
    const std::string bytes = encoded(in, offset);
    EXPECT_EQ(bytes, record("1000 0 0 12 1000 0 -12 0 1000 -56 0 0 2944"));

    const CalFileReport r = decoded(bytes);
    ASSERT_EQ(r.status, kCalFileOk);
    EXPECT_EQ(r.matrix.m[0], 1.0f);
    EXPECT_EQ(r.matrix.m[3], 0.012f);
    EXPECT_EQ(r.matrix.m[6], -0.012f);
    EXPECT_EQ(r.offset.x, -5.6f);
    EXPECT_EQ(r.offset.y, 0.0f);
}

// 1000 * 3 + 15000 + 15000 = 33000 is written as 33000 - 65536 = -32536 and still checks.
TEST(CalRecord, SumAbove32767IsWrittenNegativeAndDecodes) {
    const std::string bytes = encoded(kIdentity3, Vector3{1500.0f, 1500.0f, 0.0f});
    EXPECT_EQ(bytes, record("1000 0 0 0 1000 0 0 0 1000 15000 15000 0 -32536"));
    const CalFileReport r = decoded(bytes);
    ASSERT_EQ(r.status, kCalFileOk);
    EXPECT_EQ(r.offset.x, 1500.0f);
    EXPECT_EQ(r.offset.y, 1500.0f);
}

// What the decoder takes and refuses. Each row is a whole file; the rows that load hold a first
// matrix element of 1.1, so a load is told apart from the identity.
struct ReadCase {
    const char* name;
    std::string bytes;
    CalFileStatus status;
    int count;
};

// Rows show as their names in test output.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const std::string kLoadable = "1100 0 0 0 1000 0 0 0 1000 0 0 0 3100";

class CalRecordRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CalRecordRead, TakesOrRefuses) {
    const ReadCase& c = GetParam();
    const CalFileReport r = decoded(c.bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.count, c.count);
    if (c.status == kCalFileOk) {
        EXPECT_EQ(r.matrix.m[0], 1.1f);
        EXPECT_EQ(r.matrix.m[4], 1.0f);
        EXPECT_EQ(r.offset.x, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CalRecord, CalRecordRead,
    ::testing::Values(
        ReadCase{"AsWritten", record(kLoadable), kCalFileOk, 13},
        ReadCase{"LastNumberChangedByOne",
                 record("1100 0 0 0 1000 0 0 0 1000 0 0 0 3101"), kCalFileChecksumMismatch,
                 13},
        ReadCase{"TabsAndLineEnds",
                 record("1100\t0\t0\n0 1000\r\n0\n\n0 0\t 1000\n0\n0\n0\n3100\n"),
                 kCalFileOk, 13},
        ReadCase{"NoZeroBytesAtAll", kLoadable, kCalFileOk, 13},
        ReadCase{"TwelveNumbers", record("1100 0 0 0 1000 0 0 0 1000 0 0 0"),
                 kCalFileTooFewNumbers, 12},
        ReadCase{"Empty", "", kCalFileTooFewNumbers, 0},
        ReadCase{"GarbageEndsTheNumbers", record("1100 0 0 0 1000 0 x 0 1000 0 0 0 3100"),
                 kCalFileTooFewNumbers, 6},
        ReadCase{"AnythingAfterTheThirteenthIgnored", record(kLoadable + " junk 99999"),
                 kCalFileOk, 13},
        // The text ends at the first zero byte even when numbers follow it.
        ReadCase{"ZeroByteEndsTheText",
                 std::string("1100 0 0 0 1000 0 0 0 1000 0 0 0") + '\0' + " 3100",
                 kCalFileTooFewNumbers, 12},
        // 91 spaces + 37 characters end exactly at byte 128; a '7' at byte 128 would turn the
        // checksum into 31007 if the decoder looked past the record.
        ReadCase{"NothingBeyond128BytesNoTerminator", std::string(91, ' ') + kLoadable + "7",
                 kCalFileOk, 13},
        ReadCase{"ThirteenthNumberPast128Bytes", std::string(100, ' ') + kLoadable,
                 kCalFileTooFewNumbers, 10},
        // Numbers that do not fit in 16 bits: refused, although reducing them to 16 bits would
        // give a matching checksum (32768 -> -32768, and 68636 -> 3100).
        ReadCase{"ValueBeyond16Bits",
                 record("1000 0 0 0 1000 0 0 0 1000 0 0 32768 -29768"),
                 kCalFileOutOfRange, 13},
        ReadCase{"ChecksumBeyond16Bits",
                 record("1100 0 0 0 1000 0 0 0 1000 0 0 0 68636"), kCalFileOutOfRange,
                 13},
        ReadCase{"HugeNumber",
                 record("1100 0 0 0 1000 0 0 0 1000 0 0 0 99999999999999999999999"),
                 kCalFileOutOfRange, 13},
        // Within 16 bits and checksum-valid, but beyond what the quality gate lets the service
        // install: damaged. The gate's own bounds load.
        ReadCase{"GateBoundsLoad",
                 record("1100 0 0 -85 1000 0 250 -250 900 0 22000 -22000 2915"), kCalFileOk,
                 13},
        ReadCase{"SixteenBitLimits",
                 record("1100 0 0 0 1000 0 0 0 1000 0 32767 -32768 3099"),
                 kCalFileOutOfBounds, 13},
        ReadCase{"ZeroMatrix", record("0 0 0 0 0 0 0 0 0 0 0 0 0"), kCalFileOutOfBounds, 13},
        ReadCase{"Element32767",
                 record("32767 0 0 0 1000 0 0 0 1000 0 0 0 -30769"), kCalFileOutOfBounds,
                 13},
        ReadCase{"AboveTheDiagonal",
                 record("1100 1 0 0 1000 0 0 0 1000 0 0 0 3101"), kCalFileOutOfBounds, 13},
        ReadCase{"SkewBeyondTheGate",
                 record("1100 0 0 86 1000 0 0 0 1000 0 0 0 3186"), kCalFileOutOfBounds, 13},
        ReadCase{"OffsetBeyondTheRange",
                 record("1100 0 0 0 1000 0 0 0 1000 0 0 22001 25101"), kCalFileOutOfBounds,
                 13}),
    [](const auto& info) { return std::string(info.param.name); });

// A report decoded afresh: nothing of an earlier decode stays, the reader's fields do.
TEST(CalRecord, DecodingStartsAfresh) {
    CalFileReport r = decoded(record("1100 0 0 0 1000 0 0 0 1000 0 0 0 3101"));
    r.error = 5;
    r.file_type = 7;
    cal_decode(kLoadable.data(), 4, r);
    EXPECT_EQ(r.status, kCalFileTooFewNumbers);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.values[1], 0);
    EXPECT_EQ(r.bytes_read, 4);
    EXPECT_EQ(r.checksum_sum, 0u);
    expect_identity(r.matrix, r.offset);
    EXPECT_EQ(r.error, 5);
    EXPECT_EQ(r.file_type, 7u);
}

TEST(CalRecord, OffsetBoundsRoundTrip) {
    const CalFileReport r = decoded(record("1000 0 0 0 1000 0 0 0 1000 0 22000 -22000 3000"));
    ASSERT_EQ(r.status, kCalFileOk);
    EXPECT_EQ(r.offset.y, 2200.0f);
    EXPECT_EQ(r.offset.z, -2200.0f);
}

// Every calibration the quality gate lets the service install is encoded and decodes back: each
// bounded element and offset component at either bound of the gate as algo_init sets it. One
// stored step beyond a bound is refused, so the stored bounds are exactly the gate's.
TEST(CalRecord, EveryCalibrationTheGateCanPassDecodesBack) {
    fresh::reset();
    algo_init(kIdentity3, Vector3{});
    const AlgoParams& p = algo_params;
    const float limit = algo_state.range_limit;
    struct Bound {
        int index;  // 0..8 matrix, 9..11 offset
        float lo, hi;
    };
    const Bound bounds[] = {
        {0, p.sfi_xx_min, p.sfi_xx_max}, {4, p.sfi_yy_min, p.sfi_yy_max},
        {8, p.sfi_zz_min, p.sfi_zz_max}, {3, p.sfi_yx_min, p.sfi_yx_max},
        {6, p.sfi_zx_min, p.sfi_zx_max}, {7, p.sfi_zy_min, p.sfi_zy_max},
        {1, 0.0f, 0.0f},                 {2, 0.0f, 0.0f},
        {5, 0.0f, 0.0f},                 {9, -limit, limit},
        {10, -limit, limit},             {11, -limit, limit},
    };
    for (const Bound& b : bounds) {
        const float scale = b.index < 9 ? 1000.0f : 10.0f;
        int min = 0;
        int max = 0;
        cal_stored_bounds(b.index, min, max);
        EXPECT_EQ(min, trunc_i32(wide(b.lo * scale))) << "value " << b.index;
        EXPECT_EQ(max, trunc_i32(wide(b.hi * scale))) << "value " << b.index;
        for (const float v : {b.lo, b.hi}) {
            SCOPED_TRACE("value " + std::to_string(b.index) + " = " + std::to_string(v));
            Matrix3 m = kIdentity3;
            Vector3 o{};
            if (b.index < 9) {
                m.m[b.index] = v;
            } else {
                (b.index == 9 ? o.x : b.index == 10 ? o.y : o.z) = v;
            }
            const std::string bytes = encoded(m, o);
            ASSERT_FALSE(bytes.empty());
            EXPECT_EQ(decoded(bytes).status, kCalFileOk);
        }
        // One stored step beyond each bound, with a checksum that holds.
        for (const int beyond : {min - 1, max + 1}) {
            SCOPED_TRACE("stored value " + std::to_string(b.index) + " = " + std::to_string(beyond));
            int v[12] = {1000, 0, 0, 0, 1000, 0, 0, 0, 1000, 0, 0, 0};
            v[b.index] = beyond;
            std::string text;
            uint32_t sum = 0;
            for (int x : v) {
                text += std::to_string(x) + " ";
                sum = (sum + static_cast<uint16_t>(x)) & 0xFFFFu;
            }
            text += std::to_string(low16(static_cast<int32_t>(sum)));
            const CalFileReport r = decoded(record(text));
            EXPECT_EQ(r.status, kCalFileOutOfBounds);
            EXPECT_EQ(r.bad_index, b.index);
            EXPECT_EQ(r.bound_min, min);
            EXPECT_EQ(r.bound_max, max);
        }
    }
}

// A value that does not fit in 16 bits after scaling (or NaN) would be stored as a different
// calibration, one beyond the gate's bounds would be refused on loading: no record at all.
TEST(CalRecord, UnrepresentableValueGivesNoRecord) {
    struct Bad {
        const char* name;
        int index;  // 0..8 matrix, 9..11 offset
        float value;
    };
    const Bad bad[] = {
        {"MatrixAbove", 0, 32.768f},    // 32768
        {"MatrixBelow", 8, -32.769f},   // -32769
        {"OffsetAbove", 9, 3276.8f},    // 32768
        {"OffsetBelow", 11, -3277.0f},  // -32770
        {"NaN", 4, std::nanf("")},
        {"Infinity", 10, HUGE_VALF},
        {"DiagonalAboveTheGate", 0, 1.101f},
        {"AboveTheDiagonal", 5, 0.001f},
        {"OffsetBeyondTheRange", 11, -2200.1f},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        Matrix3 m = kIdentity3;
        Vector3 o{};
        if (b.index < 9) {
            m.m[b.index] = b.value;
        } else {
            (b.index == 9 ? o.x : b.index == 10 ? o.y : o.z) = b.value;
        }
        EXPECT_EQ(encoded(m, o), "");
    }
}

// Values just beyond a bound that truncate onto it are stored (-2200.09 gives -22000).
TEST(CalRecord, ValuesThatTruncateOntoABoundAreEncoded) {
    Matrix3 m = kIdentity3;
    m.m[0] = 1.1009f;  // 1100.9 -> 1100
    EXPECT_EQ(encoded(m, Vector3{-2200.09f, 2200.0f, 0.0f}),
              record("1100 0 0 0 1000 0 0 0 1000 -22000 22000 0 3100"));
}

// The algorithm starts from the calibration it is given, touches no file, and gives that
// calibration back as the one in force.
TEST(CalRecord, StartUpTakesTheCalibrationItIsGiven) {
    const CalFileReport r = decoded(record("1020 0 0 -15 980 0 7 3 1001 -123 456 0 3329"));
    ASSERT_EQ(r.status, kCalFileOk);
    fresh::reset();
    algo_init(r.matrix, r.offset);
    const float want[9] = {1.02f, 0.0f, 0.0f, -0.015f, 0.98f, 0.0f, 0.007f, 0.003f, 1.001f};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(algo_state.sfi_array.m[i], want[i]) << "element " << i;
    EXPECT_EQ(algo_state.hdi_array.x, -12.3f);
    EXPECT_EQ(algo_state.hdi_array.y, 45.6f);
    EXPECT_EQ(algo_state.hdi_array.z, 0.0f);
    Matrix3 m;
    Vector3 o;
    algo_get_calibration(m, o);
    EXPECT_EQ(std::memcmp(&m, &algo_state.sfi_array, sizeof m), 0);
    EXPECT_EQ(std::memcmp(&o, &algo_state.hdi_array, sizeof o), 0);
}

}  // namespace
