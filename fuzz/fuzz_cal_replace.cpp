// fuzz/fuzz_cal_replace.cpp - saving the calibration file under power cuts, failed calls and
// short writes, save after save, on the in-memory file system of tests/support/model_fs.h behind
// the virtual platform's file calls.
//
// Input: a start byte (bit 0: a former file, bit 1: a stale temporary file, bit 2: the former
// file is a torn record), then rounds of
//   calibration  12 x u16, mapped into what the quality gate passes (or, when the round's mode
//                bit 0 is set, any float bit pattern for one element of it);
//   mode         u8; bits 1..2 choose the faults: none, a cut, a failed call, both;
//   cut_at, cut_bytes, fail_at, errno choice, write_chunk, survivor   u8 each.
// After each save every state a cut can leave the file in must load as the calibration the
// file held before the round or as the one saved (the identity when none was held or the new
// one cannot be stored), the save must report a failure exactly when it did not complete,
// and the round ends by rebooting into one of those states, chosen by the survivor byte.
#include <cerrno>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "service/cal_store.h"
#include "tests/support/model_fs.h"

namespace {

const std::string kPath = std::string(modelfs::kDir) + "/zrn_cali";

struct Calibration {
    Matrix3 m = kIdentity3;
    Vector3 o{};
};

bool same(const Calibration& a, const Calibration& b) {
    for (int i = 0; i < 9; ++i) {
        if (std::memcmp(&a.m.m[i], &b.m.m[i], sizeof(float)) != 0) return false;
    }
    return std::memcmp(&a.o, &b.o, sizeof a.o) == 0;
}

Calibration load(modelfs::ModelFs& fs) {
    modelfs::Use use(fs);
    Calibration c;
    cal_load_from(kPath.c_str(), c.m, c.o);
    return c;
}

Calibration plausible(fuzz::Input& in) {
    const float lo[9] = {0.9f, 0.0f, 0.0f, -0.085f, 0.9f, 0.0f, -0.25f, -0.25f, 0.9f};
    const float hi[9] = {1.1f, 0.0f, 0.0f, 0.085f, 1.1f, 0.0f, 0.25f, 0.25f, 1.1f};
    Calibration c;
    for (int i = 0; i < 9; ++i) {
        const float t = static_cast<float>(in.u16()) / 65535.0f;
        c.m.m[i] = lo[i] + (hi[i] - lo[i]) * t;
    }
    float* h[3] = {&c.o.x, &c.o.y, &c.o.z};
    for (float* v : h) *v = static_cast<float>(in.i16()) * (2200.0f / 32768.0f);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::Input in(data, size);
    static modelfs::ModelFs fs;
    fs.reset();
    const uint8_t start = in.u8();
    if ((start & 1u) != 0) {
        std::string old = (start & 4u) != 0 ? "1020 0 0 -15 98" : "1020 0 0 -15 980 0 7 3 1001 -123 456 0 3329";
        old.resize((start & 4u) != 0 ? old.size() : kCalFileBytes, '\0');
        fs.put(kPath, old);
    }
    if ((start & 2u) != 0) fs.put(kPath + ".tmp", "1000 0 0");
    Calibration held = load(fs);

    const int errors[] = {EIO, ENOSPC, EACCES, EROFS, EDQUOT, EPERM, EINTR, ENOENT};
    for (int round = 0; round < 8 && !in.done(); ++round) {
        Calibration saved = plausible(in);
        const uint8_t mode = in.u8();
        if ((mode & 1u) != 0) {
            const uint8_t which = in.u8() % 12;
            const float v = in.bits();
            if (which < 9) {
                saved.m.m[which] = v;
            } else {
                (which == 9 ? saved.o.x : which == 10 ? saved.o.y : saved.o.z) = v;
            }
        }
        const int faults = (mode >> 1) & 3;
        fs.calls = 0;
        fs.log.clear();
        fs.cut_at = (faults & 1) != 0 ? 1 + in.u8() % 12 : -1;
        fs.cut_bytes = in.u8() % 129;
        fs.fail_at = (faults & 2) != 0 ? 1 + in.u8() % 12 : -1;
        fs.fail_errno = errors[in.u8() % 8];
        fs.write_chunk = in.u8() % 4 == 0 ? 1 + in.u8() % 128 : 0;
        const uint8_t survivor = in.u8();

        // What loads when the save takes: the new calibration as the file stores it, found on a
        // clean copy of the file system (the identity stands in when it cannot be stored).
        Calibration stored;
        bool storable = false;
        {
            modelfs::ModelFs clean;
            modelfs::Use use(clean);
            const CalSaveResult r = cal_save_to(kPath.c_str(), saved.m, saved.o);
            storable = r.step == kCalSaveNoFailure;
            FUZZ_CHECK(storable == clean.exists(kPath), "a clean save reported %d and left %s",
                       r.step, clean.exists(kPath) ? "a file" : "none");
            cal_load_from(kPath.c_str(), stored.m, stored.o);
        }

        CalSaveResult result;
        {
            modelfs::Use use(fs);
            result = cal_save_to(kPath.c_str(), saved.m, saved.o);
        }
        // The faults were for the save: what follows looks at its result (after a cut the
        // process is gone, and only the states a restart can find are looked at).
        const bool cut = fs.cut_happened;
        const bool failed_call = fs.fail_at >= 0 && fs.fail_at <= fs.calls;
        fs.fail_at = -1;
        fs.cut_at = -1;
        const bool complete = result.step == kCalSaveNoFailure;
        FUZZ_CHECK(!complete || storable, "an unstorable calibration was saved");
        if (complete && !cut) {
            FUZZ_CHECK(same(load(fs), stored), "a completed save does not load as the new one");
            FUZZ_CHECK(!fs.exists(kPath + ".tmp"), "a completed save left its temporary file");
        }
        if (!cut && !failed_call) {
            FUZZ_CHECK(complete == storable, "a save without faults: step %d, errno %d",
                       result.step, result.error);
        }

        const std::vector<modelfs::Survivor> outcomes = fs.outcomes(kPath);
        for (const modelfs::Survivor& s : outcomes) {
            modelfs::ModelFs booted = fs;
            booted.reboot(kPath, s);
            const Calibration c = load(booted);
            FUZZ_CHECK(same(c, held) || (storable && same(c, stored)),
                       "after round %d the file can come back as '%s', neither calibration",
                       round, s.present ? s.bytes.c_str() : "(absent)");
        }
        FUZZ_CHECK(!outcomes.empty(), "no outcome");
        fs.reboot(kPath, outcomes[survivor % outcomes.size()]);
        fs.cut_happened = false;
        held = load(fs);
    }
    return 0;
}
