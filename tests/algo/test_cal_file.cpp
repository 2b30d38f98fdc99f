// The calibration file: its exact bytes, the conversions both ways, what a reader refuses, and
// the file system effects of saving (permissions, no truncation, nothing written on failure).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "tests/support/fresh.h"

namespace {

const std::string kIdentityText = "1000 0 0 0 1000 0 0 0 1000 0 0 0 3000";

// A record as the writer lays it out: the text, then zero bytes up to 128.
std::string record(const std::string& text) {
    std::string r = text;
    r.resize(kCalFileBytes, '\0');
    return r;
}

class CalFile : public ::testing::Test {
protected:
    void SetUp() override {
        // TempDir() rather than /tmp: a device running the tests has no /tmp.
        std::string tmpl = ::testing::TempDir() + "cal_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/zrn_cali";
    }
    void TearDown() override {
        std::remove(path_.c_str());
        rmdir((dir_ + "/sub").c_str());
        rmdir(dir_.c_str());
    }

    void write_file(const std::string& bytes) const {
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    std::string read_file() const {
        std::string out;
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (f == nullptr) return out;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }
    bool exists() const { return access(path_.c_str(), F_OK) == 0; }

    // Loads into deliberately poisoned outputs, so that "always fills both" is checked too.
    void load(Matrix3& m, Vector3& o) const {
        for (float& e : m.m) e = 99.0f;
        o = Vector3{99.0f, 99.0f, 99.0f};
        cal_load_from(path_.c_str(), m, o);
    }

    static void expect_identity(const Matrix3& m, const Vector3& o) {
        for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i], kIdentity3.m[i]) << "element " << i;
        EXPECT_EQ(o.x, 0.0f);
        EXPECT_EQ(o.y, 0.0f);
        EXPECT_EQ(o.z, 0.0f);
    }

    std::string dir_;
    std::string path_;
};

TEST_F(CalFile, MissingFileGivesIdentityAndCreatesNothing) {
    Matrix3 m;
    Vector3 o;
    load(m, o);
    expect_identity(m, o);
    EXPECT_FALSE(exists());

    CalFileReport r;
    cal_inspect(path_.c_str(), r);
    EXPECT_EQ(r.status, kCalFileNotOpened);
    EXPECT_EQ(r.error, ENOENT);
}

TEST_F(CalFile, IdentityRecordIsExactBytesWithOwnerOnlyPermission) {
    const mode_t old_mask = umask(0);  // so the mode seen is the one open was given
    cal_save_to(path_.c_str(), kIdentity3, Vector3{});
    umask(old_mask);

    EXPECT_EQ(read_file(), record(kIdentityText));
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Matrix3 m;
    Vector3 o;
    load(m, o);
    expect_identity(m, o);
}

// Saving truncates toward zero (never rounds), negative values included, and reading divides.
TEST_F(CalFile, RoundTripTruncatesTowardZero) {
    Matrix3 in = kIdentity3;
    in.m[1] = 0.0125f;   // 12.5 -> 12
    in.m[3] = -0.0125f;  // -12.5 -> -12
    const Vector3 offset{-5.67f, 0.0f, 0.0f};  // -56.7 -> -56
    cal_save_to(path_.c_str(), in, offset);
    EXPECT_EQ(read_file(), record("1000 12 0 -12 1000 0 0 0 1000 -56 0 0 2944"));

    Matrix3 m;
    Vector3 o;
    load(m, o);
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.m[1], 0.012f);
    EXPECT_EQ(m.m[3], -0.012f);
    EXPECT_EQ(o.x, -5.6f);
    EXPECT_EQ(o.y, 0.0f);
}

// 1000 * 3 + 15000 + 15000 = 33000 is written as 33000 - 65536 = -32536 and still checks.
TEST_F(CalFile, SumAbove32767IsWrittenNegativeAndLoads) {
    cal_save_to(path_.c_str(), kIdentity3, Vector3{1500.0f, 1500.0f, 0.0f});
    EXPECT_EQ(read_file(), record("1000 0 0 0 1000 0 0 0 1000 15000 15000 0 -32536"));

    Matrix3 m;
    Vector3 o;
    load(m, o);
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(o.x, 1500.0f);
    EXPECT_EQ(o.y, 1500.0f);
    EXPECT_EQ(o.z, 0.0f);
}

// What a reader takes and refuses. Each row is a whole file; the rows that load hold a first
// matrix element of 1.1, so a load is told apart from the identity fallback.
struct ReadCase {
    const char* name;
    std::string bytes;
    CalFileStatus status;
    int count;
};

// Rows show as their names in test output.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const std::string kLoadable = "1100 0 0 0 1000 0 0 0 1000 0 0 0 3100";

class CalFileRead : public CalFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CalFileRead, TakesOrRefuses) {
    const ReadCase& c = GetParam();
    write_file(c.bytes);
    const std::string before = read_file();

    CalFileReport r;
    cal_inspect(path_.c_str(), r);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.count, c.count);

    Matrix3 m;
    Vector3 o;
    load(m, o);
    if (c.status == kCalFileOk) {
        EXPECT_EQ(m.m[0], 1.1f);
        EXPECT_EQ(m.m[4], 1.0f);
        EXPECT_EQ(o.x, 0.0f);
    } else {
        expect_identity(m, o);
    }
    EXPECT_EQ(read_file(), before);  // loading never changes the file
}

INSTANTIATE_TEST_SUITE_P(
    CalFile, CalFileRead,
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
        // checksum into 31007 if the reader looked past the record.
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
        ReadCase{"SixteenBitLimitsLoad",
                 record("1100 0 0 0 1000 0 0 0 1000 0 32767 -32768 3099"), kCalFileOk,
                 13}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalFile, LimitsOfTheOffsetRoundTrip) {
    write_file(record("1000 0 0 0 1000 0 0 0 1000 0 32767 -32768 2999"));
    Matrix3 m;
    Vector3 o;
    load(m, o);
    EXPECT_EQ(o.y, 3276.7f);
    EXPECT_EQ(o.z, -3276.8f);
}

TEST_F(CalFile, DirectoryCannotBeRead) {
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    CalFileReport r;
    cal_inspect((dir_ + "/sub").c_str(), r);
    EXPECT_EQ(r.status, kCalFileNotRead);
    EXPECT_EQ(r.error, EISDIR);
    Matrix3 m;
    Vector3 o;
    cal_load_from((dir_ + "/sub").c_str(), m, o);
    expect_identity(m, o);
}

// The file is not truncated: a 200-byte file keeps 200 bytes, the first 128 the new record,
// the old tail untouched, and it loads.
TEST_F(CalFile, SavingOverALongerFileKeepsItsTail) {
    write_file(std::string(200, '7'));
    cal_save_to(path_.c_str(), kIdentity3, Vector3{});
    const std::string after = read_file();
    ASSERT_EQ(after.size(), 200u);
    EXPECT_EQ(after.substr(0, 128), record(kIdentityText));
    EXPECT_EQ(after.substr(128), std::string(72, '7'));

    Matrix3 m;
    Vector3 o;
    load(m, o);
    expect_identity(m, o);
    CalFileReport r;
    cal_inspect(path_.c_str(), r);
    EXPECT_EQ(r.status, kCalFileOk);
}

// A value that does not fit in 16 bits after scaling (or NaN) would be stored as a different
// calibration; the save is dropped and the former file, or none, stays.
TEST_F(CalFile, UnrepresentableValueWritesNothing) {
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
        std::remove(path_.c_str());
        cal_save_to(path_.c_str(), m, o);
        EXPECT_FALSE(exists());

        write_file(record(kLoadable));
        cal_save_to(path_.c_str(), m, o);
        EXPECT_EQ(read_file(), record(kLoadable));
    }
}

// The extremes that still fit are stored, truncated toward zero (-32768.9 gives -32768).
TEST_F(CalFile, ExtremesThatFitAreSaved) {
    Matrix3 m = kIdentity3;
    m.m[2] = 32.7679f;  // 32767.9 -> 32767
    cal_save_to(path_.c_str(), m, Vector3{-3276.89f, 3276.7f, 0.0f});
    EXPECT_EQ(read_file(), record("1000 0 32767 0 1000 0 0 0 1000 -32768 32767 0 -29770"));
}

// The path is handed to start-up, never left behind: a fresh record chooses no file, algo_init
// loads from the path it is given and keeps it for the saves, and no path means no file at all.
// (The daemon's own path is the build's setting, COMPASS_CAL_PATH; which path that is, is
// checked against Android.bp and the device's files by tests/repo/check_device_files.cmake.)
TEST_F(CalFile, PathIsPassedToStartUp) {
    write_file(record("1020 0 0 -15 980 0 7 3 1001 -123 456 0 3329"));

    fresh::reset();
    EXPECT_EQ(algo_params.cal_path, nullptr);
    algo_init(path_.c_str());
    EXPECT_EQ(algo_params.cal_path, path_.c_str());
    const float want[9] = {1.02f, 0.0f, 0.0f, -0.015f, 0.98f, 0.0f, 0.007f, 0.003f, 1.001f};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(algo_state.sfi_array.m[i], want[i]) << "element " << i;
    EXPECT_EQ(algo_state.hdi_array.x, -12.3f);
    EXPECT_EQ(algo_state.hdi_array.y, 45.6f);
    EXPECT_EQ(algo_state.hdi_array.z, 0.0f);

    // No file at all: start-up gives the identity although a file exists, and saving to no
    // path leaves that file alone.
    fresh::reset();
    algo_init(nullptr);
    expect_identity(algo_state.sfi_array, algo_state.hdi_array);
    cal_save_to(nullptr, kIdentity3, Vector3{});
    EXPECT_EQ(read_file(), record("1020 0 0 -15 980 0 7 3 1001 -123 456 0 3329"));
}

}  // namespace
