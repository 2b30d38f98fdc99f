// The calibration file on the host's real files, through the POSIX platform's file calls: what
// the loader reads (the first 128 bytes of a regular file, never through a link, never
// blocking), and the file system effects of saving (permissions, a whole new file, nothing
// written on failure, each failure with its step and errno). The record's bytes:
// tests/algo/test_cal_file.cpp; saving under power cuts and failed calls:
// test_cal_file_replace.cpp.
#include <gtest/gtest.h>

#include <cerrno>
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

#include "service/cal_store.h"
#include "tests/support/files.h"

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
    EXPECT_EQ(cal_save_to(path_.c_str(), kIdentity3, Vector3{}).step, kCalSaveNoFailure);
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

// What the loader takes and refuses: the record's rules (tests/algo/test_cal_file.cpp) on the
// first 128 bytes of the file. Each row is a whole file; the rows that load hold a first matrix
// element of 1.1, so a load is told apart from the identity fallback.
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
        ReadCase{"NoZeroBytesAtAll", kLoadable, kCalFileOk, 13},
        ReadCase{"Empty", "", kCalFileTooFewNumbers, 0},
        // 91 spaces + 37 characters end exactly at byte 128; a '7' at byte 128 would turn the
        // checksum into 31007 if the reader looked past the record.
        ReadCase{"NothingBeyond128BytesNoTerminator", std::string(91, ' ') + kLoadable + "7",
                 kCalFileOk, 13},
        ReadCase{"ThirteenthNumberPast128Bytes", std::string(100, ' ') + kLoadable,
                 kCalFileTooFewNumbers, 10},
        ReadCase{"OffsetBeyondTheRange",
                 record("1100 0 0 0 1000 0 0 0 1000 0 0 22001 25101"), kCalFileOutOfBounds,
                 13}),
    [](const auto& info) { return std::string(info.param.name); });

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

// A calibration that has no record (a value beyond 16 bits, NaN, beyond the gate's bounds:
// tests/algo/test_cal_file.cpp) is not saved: the failure says why, and the former file, or
// none, stays.
TEST_F(CalFile, UnrepresentableValueWritesNothing) {
    Matrix3 m = kIdentity3;
    m.m[4] = std::nanf("");
    for (const bool former : {false, true}) {
        SCOPED_TRACE(former ? "over a file" : "no file yet");
        std::remove(path_.c_str());
        if (former) write_file(record(kLoadable));
        const CalSaveResult r = cal_save_to(path_.c_str(), m, Vector3{});
        EXPECT_EQ(r.step, kCalSaveEncode);
        EXPECT_EQ(r.error, ERANGE);
        EXPECT_EQ(exists(), former);
        if (former) {
            EXPECT_EQ(read_file(), record(kLoadable));
        }
    }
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
    EXPECT_EQ(cal_save_to(path_.c_str(), kIdentity3, Vector3{}).step, kCalSaveNoFailure);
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

// A save that cannot be made says its step and errno, and leaves the former file.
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
        const CalSaveResult r = cal_save_to(c.path.c_str(), kIdentity3, Vector3{});
        EXPECT_EQ(r.step, c.step);
        EXPECT_EQ(r.error, c.error);
        if (c.path != path_) {
            EXPECT_NE(access((c.path + ".tmp").c_str(), F_OK), 0);
        }
    }
    EXPECT_EQ(read_file(), record(kLoadable));
    rmdir((path_ + ".tmp").c_str());
}

// No path means no file at all: the identity, nothing read, nothing written, no failure.
// (The daemon's own path is the build's setting, COMPASS_CAL_PATH; which path that is, is
// checked against Android.bp and the device's files by tests/repo/check_device_files.cmake.)
TEST_F(CalFile, NoPathIsNoFile) {
    write_file(record(kLoadable));
    Matrix3 m;
    Vector3 o;
    for (float& e : m.m) e = 99.0f;
    cal_load_from(nullptr, m, o);
    expect_identity(m, o);
    CalFileReport r;
    cal_inspect(nullptr, r);
    EXPECT_EQ(r.status, kCalFileNotOpened);
    EXPECT_EQ(r.error, 0);
    const CalSaveResult saved = cal_save_to(nullptr, kIdentity3, Vector3{});
    EXPECT_EQ(saved.step, kCalSaveNoFailure);
    EXPECT_EQ(read_file(), record(kLoadable));
}

}  // namespace
