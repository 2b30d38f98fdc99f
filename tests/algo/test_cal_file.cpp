// The calibration file: its exact bytes, the conversions both ways, what a reader refuses (the
// bounds of an installed calibration and anything that is not a regular file included), and the
// file system effects of saving (permissions, a whole new file, nothing written on failure).
// Saving under power cuts and failed calls: test_cal_file_replace.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "core/fp.h"
#include "tests/support/files.h"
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
        std::remove((path_ + ".tmp").c_str());
        std::remove((dir_ + "/target").c_str());
        rmdir((dir_ + "/sub").c_str());
        rmdir(dir_.c_str());
    }

    void write_file(const std::string& bytes) const {
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    std::string read_file() const { return testfiles::read_file(path_); }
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
    in.m[3] = 0.0125f;   // 12.5 -> 12
    in.m[6] = -0.0125f;  // -12.5 -> -12
    const Vector3 offset{-5.67f, 0.0f, 0.0f};  // -56.7 -> -56
    cal_save_to(path_.c_str(), in, offset);
    EXPECT_EQ(read_file(), record("1000 0 0 12 1000 0 -12 0 1000 -56 0 0 2944"));

    Matrix3 m;
    Vector3 o;
    load(m, o);
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.m[3], 0.012f);
    EXPECT_EQ(m.m[6], -0.012f);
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

TEST_F(CalFile, OffsetBoundsRoundTrip) {
    write_file(record("1000 0 0 0 1000 0 0 0 1000 0 22000 -22000 3000"));
    Matrix3 m;
    Vector3 o;
    load(m, o);
    EXPECT_EQ(o.y, 2200.0f);
    EXPECT_EQ(o.z, -2200.0f);
}

// Every calibration the quality gate lets the service install is saved and loads back: each
// bounded element and offset component at either bound of the gate as algo_init sets it. One
// stored step beyond a bound is refused, so the stored bounds are exactly the gate's.
TEST_F(CalFile, EveryCalibrationTheGateCanPassLoadsBack) {
    fresh::reset();
    algo_init(nullptr);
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
            std::remove(path_.c_str());
            cal_save_to(path_.c_str(), m, o);
            CalFileReport r;
            cal_inspect(path_.c_str(), r);
            EXPECT_EQ(r.status, kCalFileOk);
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
            write_file(record(text));
            CalFileReport r;
            cal_inspect(path_.c_str(), r);
            EXPECT_EQ(r.status, kCalFileOutOfBounds);
            EXPECT_EQ(r.bad_index, b.index);
            EXPECT_EQ(r.bound_min, min);
            EXPECT_EQ(r.bound_max, max);
        }
    }
}

// Only a regular file is read, without following a link and without blocking: a FIFO, a link
// (even to a good file), a directory and a device all give the identity.
TEST_F(CalFile, OnlyARegularFileIsRead) {
    const std::string target = dir_ + "/target";
    {
        FILE* f = std::fopen(target.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string good = record(kLoadable);
        std::fwrite(good.data(), 1, good.size(), f);
        std::fclose(f);
    }
    struct Case {
        const char* name;
        std::string path;
        unsigned type;
    };
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    const std::string link = dir_ + "/sub";
    const Case cases[] = {
        {"Fifo", path_, S_IFIFO},
        {"Directory", dir_, S_IFDIR},
        {"CharacterDevice", "/dev/null", S_IFCHR},
        {"LinkToAGoodFile", link, S_IFLNK},
    };
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Seen {
            CalFileReport report;
            Matrix3 m;
            Vector3 o;
        };
        auto seen = std::async(std::launch::async, [&] {
            Seen s;
            cal_inspect(c.path.c_str(), s.report);
            cal_load_from(c.path.c_str(), s.m, s.o);
            return s;
        });
        // A reader that blocks is released by a writer opening the FIFO, so the test ends.
        while (seen.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the load blocks";
            const int fd = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        const Seen s = seen.get();
        EXPECT_EQ(s.report.status, kCalFileNotRegular);
        EXPECT_EQ(s.report.file_type, c.type);
        expect_identity(s.m, s.o);
    }
    unlink(link.c_str());
    std::remove(path_.c_str());
}

// The file is replaced whole: a 200-byte file becomes the 128-byte record (the reader never
// looked past byte 128).
TEST_F(CalFile, SavingReplacesALongerFileWhole) {
    write_file(std::string(200, '7'));
    cal_save_to(path_.c_str(), kIdentity3, Vector3{});
    EXPECT_EQ(read_file(), record(kIdentityText));

    Matrix3 m;
    Vector3 o;
    load(m, o);
    expect_identity(m, o);
    CalFileReport r;
    cal_inspect(path_.c_str(), r);
    EXPECT_EQ(r.status, kCalFileOk);
}

// A value that does not fit in 16 bits after scaling (or NaN) would be stored as a different
// calibration, one beyond the gate's bounds would be refused on loading; the save is dropped,
// noted as a failure, and the former file, or none, stays.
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
        std::remove(path_.c_str());
        const unsigned failures = cal_save_failures().count;
        cal_save_to(path_.c_str(), m, o);
        EXPECT_FALSE(exists());
        EXPECT_EQ(cal_save_failures().count, failures + 1);
        EXPECT_EQ(cal_save_failures().step, kCalSaveEncode);
        EXPECT_EQ(cal_save_failures().error, ERANGE);

        write_file(record(kLoadable));
        cal_save_to(path_.c_str(), m, o);
        EXPECT_EQ(read_file(), record(kLoadable));
    }
}

// Values just beyond a bound that truncate onto it are stored (-2200.09 gives -22000).
TEST_F(CalFile, ValuesThatTruncateOntoABoundAreSaved) {
    Matrix3 m = kIdentity3;
    m.m[0] = 1.1009f;  // 1100.9 -> 1100
    cal_save_to(path_.c_str(), m, Vector3{-2200.09f, 2200.0f, 0.0f});
    EXPECT_EQ(read_file(), record("1100 0 0 0 1000 0 0 0 1000 -22000 22000 0 3100"));
}

// Saving goes through path + ".tmp": a stale one from an earlier cut is replaced, even when it
// is a link, whose target stays untouched; a link at the path itself is replaced by the file,
// not written through. The new file is owner-only whatever the former one was.
TEST_F(CalFile, SavingNeverWritesThroughALink) {
    const std::string target = dir_ + "/target";
    const std::string victim = record("victim");
    {
        FILE* f = std::fopen(target.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(victim.data(), 1, victim.size(), f);
        std::fclose(f);
    }
    auto target_bytes = [&] { return testfiles::read_file(target); };
    const std::string temp = path_ + ".tmp";

    ASSERT_EQ(symlink(target.c_str(), temp.c_str()), 0);
    write_file(record(kLoadable));
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
    const unsigned failures = cal_save_failures().count;
    cal_save_to(path_.c_str(), kIdentity3, Vector3{});
    EXPECT_EQ(cal_save_failures().count, failures);
    EXPECT_EQ(read_file(), record(kIdentityText));
    EXPECT_EQ(target_bytes(), victim);
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    std::remove(path_.c_str());
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    cal_save_to(path_.c_str(), kIdentity3, Vector3{});
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(), record(kIdentityText));
    EXPECT_EQ(target_bytes(), victim);
}

// A save that cannot be made is noted with its step and errno, and leaves the former file.
TEST_F(CalFile, FailedSavesAreNotedWithTheirReason) {
    struct Case {
        const char* name;
        std::string path;
        int step;
        int error;
    };
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);  // a stale name that cannot be removed
    write_file(record(kLoadable));
    const Case cases[] = {
        {"NoSuchDirectory", dir_ + "/absent/zrn_cali", kCalSaveCreate, ENOENT},
        {"TempIsADirectory", path_, kCalSaveCreate, EISDIR},
        {"PathIsADirectory", dir_ + "/sub", kCalSaveRename, EISDIR},
        {"NameTooLong", dir_ + "/" + std::string(5000, 'x'), kCalSaveTempName, ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned failures = cal_save_failures().count;
        cal_save_to(c.path.c_str(), kIdentity3, Vector3{});
        EXPECT_EQ(cal_save_failures().count, failures + 1);
        EXPECT_EQ(cal_save_failures().step, c.step);
        EXPECT_EQ(cal_save_failures().error, c.error);
        if (c.path != path_) {
            EXPECT_NE(access((c.path + ".tmp").c_str(), F_OK), 0);
        }
    }
    EXPECT_EQ(read_file(), record(kLoadable));
    rmdir((path_ + ".tmp").c_str());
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
