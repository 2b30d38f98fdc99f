// Saving the calibration file under power cuts and failed calls, on the in-memory file system of
// tests/support/model_fs.h behind the virtual platform's file calls: whatever point a save is
// cut at, and whichever of its calls fails,
// the file loads afterwards as the former calibration or as the new one, never as a mix, never
// as the identity when a calibration was stored; and the next save after a cut succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "service/cal_store.h"
#include "tests/support/model_fs.h"

namespace {

const std::string kPath = std::string(modelfs::kDir) + "/zrn_cali";
const std::string kTemp = kPath + ".tmp";

std::string record(const std::string& text) {
    std::string r = text;
    r.resize(kCalFileBytes, '\0');
    return r;
}

struct Calibration {
    Matrix3 m = kIdentity3;
    Vector3 o{};
    bool operator==(const Calibration& c) const {
        for (int i = 0; i < 9; ++i) {
            if (m.m[i] != c.m.m[i]) return false;
        }
        return o.x == c.o.x && o.y == c.o.y && o.z == c.o.z;
    }
};

// The former file, and the calibration saved over it (in memory, before quantisation).
const std::string kOldRecord = record("1020 0 0 -15 980 0 7 3 1001 -123 456 0 3329");

Calibration new_calibration() {
    Calibration c;
    c.m = Matrix3{{0.95f, 0.0f, 0.0f, 0.02f, 1.05f, 0.0f, -0.1f, 0.2f, 0.99f}};
    c.o = Vector3{10.5f, -20.3f, 33.3f};
    return c;
}

Calibration load(modelfs::ModelFs& fs) {
    modelfs::Use use(fs);
    Calibration c;
    cal_load_from(kPath.c_str(), c.m, c.o);
    return c;
}

// The starting states of the directory.
struct Start {
    const char* name;
    bool old_file;
    bool stale_temp;  // a temporary file left by an earlier cut
};
const Start kStarts[] = {
    {"FormerFile", true, false},
    {"NoFileYet", false, false},
    {"FormerFileAndStaleTemp", true, true},
};

void prepare(modelfs::ModelFs& fs, const Start& s) {
    fs.reset();
    if (s.old_file) fs.put(kPath, kOldRecord);
    if (s.stale_temp) fs.put(kTemp, "1000 0 0 0 10");  // torn
}

class CalFileReplace : public ::testing::TestWithParam<Start> {
protected:
    void SetUp() override {
        prepare(fs_, GetParam());
        old_ = load(fs_);
        prepare(fs_, GetParam());
        // The new calibration as it loads after a clean save, and the calls such a save makes.
        {
            modelfs::Use use(fs_);
            cal_save_to(kPath.c_str(), new_calibration().m, new_calibration().o);
        }
        calls_ = fs_.log;
        stored_ = load(fs_);
        ASSERT_FALSE(stored_ == old_);
        ASSERT_FALSE(fs_.exists(kTemp));
        prepare(fs_, GetParam());
    }

    // Saves with the faults set in fs_.
    CalSaveResult save() {
        modelfs::Use use(fs_);
        return cal_save_to(kPath.c_str(), new_calibration().m, new_calibration().o);
    }

    // Every state that a cut now can leave loads as old or new; a clean save after it works.
    void expect_only_old_or_new(const std::string& where) {
        const modelfs::ModelFs after = fs_;
        for (const modelfs::Survivor& s : after.outcomes(kPath)) {
            modelfs::ModelFs booted = after;
            booted.reboot(kPath, s);
            const Calibration c = load(booted);
            EXPECT_TRUE(c == old_ || c == stored_)
                << where << ": the file can come back as " << (s.present ? s.bytes : "(absent)");

            const Calibration next{kIdentity3, Vector3{1.0f, 2.0f, 3.0f}};
            {
                modelfs::Use use(booted);
                EXPECT_EQ(cal_save_to(kPath.c_str(), next.m, next.o).step, kCalSaveNoFailure)
                    << where << ": the next save failed";
            }
            EXPECT_TRUE(load(booted) == next) << where << ": the next save did not take";
            EXPECT_FALSE(booted.exists(kTemp)) << where;
        }
    }

    // The step a failure of call i (0-based) of a clean save is reported as, or none.
    int step_of_call(size_t i) const {
        size_t rename = 0;
        while (calls_[rename] != "rename") ++rename;
        const std::string& w = calls_[i];
        if (i > rename) return w == "close" ? kCalSaveNoFailure : kCalSaveSyncDir;
        if (w == "rename") return kCalSaveRename;
        if (w == "write") return kCalSaveWrite;
        if (w == "fsync") return kCalSaveSync;
        if (w == "close") return kCalSaveClose;
        return kCalSaveCreate;  // the opens, and the removal of a stale temporary file
    }

    modelfs::ModelFs fs_;
    Calibration old_;
    Calibration stored_;
    std::vector<std::string> calls_;
};

TEST_P(CalFileReplace, ACleanSaveIsOnTheMediumWhenItReturns) {
    EXPECT_EQ(save().step, kCalSaveNoFailure);
    for (const modelfs::Survivor& s : fs_.outcomes(kPath)) {
        ASSERT_TRUE(s.present);
        EXPECT_EQ(s.bytes.size(), 128u);
    }
    EXPECT_EQ(fs_.outcomes(kPath).size(), 1u);
    EXPECT_TRUE(load(fs_) == stored_);
    EXPECT_FALSE(fs_.exists(kTemp));
}

// The power goes at the start of each call of the save, and within the write after each byte.
TEST_P(CalFileReplace, ACutAtAnyPointLeavesTheOldOrTheNewFile) {
    for (size_t call = 1; call <= calls_.size() + 1; ++call) {
        const bool is_write = call <= calls_.size() && calls_[call - 1] == "write";
        for (size_t bytes = 0; bytes <= (is_write ? 128u : 0u); ++bytes) {
            prepare(fs_, GetParam());
            fs_.cut_at = static_cast<long>(call);
            fs_.cut_bytes = bytes;
            save();
            expect_only_old_or_new("cut at call " + std::to_string(call) + " (" +
                                   (call <= calls_.size() ? calls_[call - 1] : "after") +
                                   "), byte " + std::to_string(bytes));
        }
    }
}

// Each call failing in turn: the failure is reported with its step and errno, the former file
// stands until the rename and the new one after it, and no temporary file stays behind.
TEST_P(CalFileReplace, AFailedCallLeavesTheOldFileOrTheNewAndIsNoted) {
    size_t rename = 0;
    while (calls_[rename] != "rename") ++rename;
    for (size_t i = 0; i < calls_.size(); ++i) {
        for (int e : {EIO, ENOSPC, EACCES}) {
            const std::string where = "call " + std::to_string(i + 1) + " (" + calls_[i] +
                                      ") failing with " + std::to_string(e);
            SCOPED_TRACE(where);
            prepare(fs_, GetParam());
            fs_.fail_at = static_cast<long>(i + 1);
            fs_.fail_errno = e;
            const CalSaveResult r = save();
            const int step = step_of_call(i);
            EXPECT_EQ(r.step, step);
            if (step != kCalSaveNoFailure) {
                EXPECT_EQ(r.error, e);
            }
            EXPECT_TRUE(load(fs_) == (i <= rename ? old_ : stored_));
            // Only a stale file that was not yet removed stays.
            size_t unlink = 0;
            while (unlink < calls_.size() && calls_[unlink] != "unlink") ++unlink;
            const bool stale_kept = GetParam().stale_temp && i <= unlink;
            EXPECT_EQ(fs_.exists(kTemp), stale_kept);
            expect_only_old_or_new(where);
        }
    }
}

TEST_P(CalFileReplace, ShortWritesAreCompleted) {
    fs_.write_chunk = 7;
    EXPECT_EQ(save().step, kCalSaveNoFailure);
    EXPECT_TRUE(load(fs_) == stored_);
}

INSTANTIATE_TEST_SUITE_P(CalFile, CalFileReplace, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
