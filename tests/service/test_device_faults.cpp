// Faults of the device rather than of its drivers, on the virtual platform with the real service
// loop: a magnetometer stuck beyond its range, a calibration file that cannot be saved, and a
// calibration file that is not a file at all or holds values no installation produces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "core/algo_records.h"
#include "core/fp.h"
#include "calib/cal_diag.h"
#include "tests/support/motion_drivers.h"
#include "service/cal_store.h"
#include "service/pipeline.h"
#include "service/platform.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"
#include "tests/support/fresh_machine.h"

namespace {

// A tumbling phone whose magnetometer can be made to read a value beyond its range (a chip
// saturated by a magnet, or stuck): 0x10000 counts on every axis, 2359 uT against 2200.
class StuckMagnet : public perf::MotionDrivers {
public:
    bool stuck = false;
    void mag_text(uint64_t t, char (&text)[vplat::kTextSize]) override {
        if (stuck) {
            std::snprintf(text, sizeof text, "10000 10000 10000");
            return;
        }
        perf::MotionDrivers::mag_text(t, text);
    }
};

struct Watch : vplat::Observer {
    std::vector<PostureRecord> records;
    std::vector<std::string> errors;  // log lines at error priority
    std::vector<std::string> lines;
    void on_posture(uint64_t, const PostureRecord& r) override { records.push_back(r); }
    void on_log(uint64_t, int priority, const char* message) override {
        lines.push_back(message);
        if (priority == kLogError) errors.push_back(message);
    }
};

class DeviceFaults : public ::testing::Test {
protected:
    void TearDown() override { vplat::attach(nullptr, nullptr); }

    // A fresh service on the drivers, with the calibration file at path (nullptr: a private
    // one that starts absent).
    void start(const char* path) {
        std::string error;
        ASSERT_TRUE(calibration_.open(path, error)) << error;
        fresh::machine();
        vplat::attach(&drivers_, &watch_);
        ASSERT_EQ(service_start(calibration_.path()), 0);
    }
    // Steps until n more records went out.
    void records(size_t n) {
        const size_t want = watch_.records.size() + n;
        for (int i = 0; i < 10000000 && watch_.records.size() < want; ++i) service_step();
        ASSERT_EQ(watch_.records.size(), want);
    }
    // Tumbles until the accuracy reaches 3 (at most ten minutes of virtual time).
    void calibrate() {
        const uint64_t end = vplat::now_us() + 600000000u;
        while (algo_state.accuracy < 3 && vplat::now_us() < end) service_step();
        ASSERT_EQ(algo_state.accuracy, 3);
        drivers_.motion = perf::MotionDrivers::Motion::kStill;
        records(5);
        ASSERT_EQ(watch_.records.back().status, 3);
    }

    StuckMagnet drivers_;
    Watch watch_;
    simrun::CalibrationFile calibration_;
};

// While the range test refuses samples the algorithm republishes its last outputs at its
// accuracy. The record says unreliable (0) instead while most samples of about the last second
// were refused, and the accuracy again once most are in range; the algorithm's accuracy itself
// is left alone. Each case runs on from the one before, after enough samples in range to fill
// the window, on a device calibrated to accuracy 3.
TEST_F(DeviceFaults, MostlyRefusedSamplesOfTheLastSecondReadUnreliable) {
    // Records in a row, sample i refused when i % every < refused; their statuses: `from` up
    // to the first `to`, which comes at record first_lo..first_hi of the phase (from 0), then
    // `to` to the end.
    struct Phase {
        int records;
        int every;
        int refused;
        int from;
        int to;
        int first_lo;
        int first_hi;
    };
    const Phase kInRange = {100, 1, 0, 3, 3, 0, 0};
    const struct {
        const char* name;
        int32_t delay_ms;
        std::vector<Phase> phases;
    } cases[] = {
        // Every sample refused: unreliable after about half a second, and as long again
        // before the accuracy is back (the first sample in range no longer ends it).
        {"sustained at 50 Hz, then in range", 20,
         {kInRange, {150, 1, 1, 3, 0, 20, 30}, {100, 1, 0, 0, 3, 20, 30}}},
        {"sustained at 10 Hz", 100, {{20, 1, 0, 3, 3, 0, 0}, {30, 1, 1, 3, 0, 4, 6},
                                     {30, 1, 0, 0, 3, 4, 6}}},
        {"sustained at 1 kHz", 1, {{1500, 1, 0, 3, 3, 0, 0}, {1500, 1, 1, 3, 0, 400, 600},
                                   {1500, 1, 0, 0, 3, 400, 600}}},
        // A flickering magnet, one sample in range in 50: unreliable throughout, where the run
        // of refusals in a row that the status once waited for never came.
        {"49 of 50 refused at 50 Hz", 20,
         {kInRange, {500, 50, 49, 3, 0, 20, 30}, {100, 1, 0, 0, 3, 20, 30}}},
        {"3 of 5 refused at 50 Hz", 20,
         {kInRange, {500, 5, 3, 3, 0, 35, 50}, {100, 1, 0, 0, 3, 5, 15}}},
        // A stray refusal, once a second, changes nothing.
        {"1 of 50 refused at 50 Hz", 20, {kInRange, {500, 50, 1, 3, 3, 0, 0}}},
        // A period of a second or more: the window holds the current sample alone, so each
        // record says what the range test made of its own sample (at the odr of 50 Hz that
        // such delays keep, the run of odr refusals once took 50 s, and 50 minutes at 60 s).
        {"a period of 1 s", 1000, {{3, 1, 0, 3, 3, 0, 0}, {3, 1, 1, 0, 0, 0, 0},
                                   {3, 1, 0, 3, 3, 0, 0}}},
        {"a period of 60 s", 60000, {{2, 1, 0, 3, 3, 0, 0}, {2, 1, 1, 0, 0, 0, 0},
                                     {2, 1, 0, 3, 3, 0, 0}}},
    };
    start(nullptr);
    calibrate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drivers_.delay_answer = c.delay_ms;
        for (size_t p = 0; p < c.phases.size(); ++p) {
            SCOPED_TRACE("phase " + std::to_string(p));
            const Phase& ph = c.phases[p];
            std::vector<int> status;
            for (int i = 0; i < ph.records; ++i) {
                drivers_.stuck = i % ph.every < ph.refused;
                records(1);
                status.push_back(watch_.records.back().status);
            }
            int first = 0;
            while (first < ph.records && status[first] == ph.from && ph.from != ph.to) ++first;
            EXPECT_GE(first, ph.first_lo);
            EXPECT_LE(first, ph.first_hi);
            for (int i = first; i < ph.records; ++i) {
                ASSERT_EQ(status[i], ph.to) << "record " << i << " of the phase";
            }
            EXPECT_EQ(algo_state.accuracy, 3);
        }
    }
    EXPECT_EQ(algo_params.odr, 50);
}

// Every calibration the service installs is saved, and the file holds it: it loads back as the
// calibration in memory, truncated to the file's resolution.
TEST_F(DeviceFaults, EveryInstalledCalibrationIsSavedAndLoadsBack) {
    start(nullptr);
    int installations = 0;
    uint32_t seen = cal_diag_event_count();
    const uint64_t end = vplat::now_us() + 300000000u;
    while (vplat::now_us() < end) {
        service_step();
        for (; seen != cal_diag_event_count(); ++seen) {
            const CalDiagEvent* e = cal_diag_event(seen);
            if (e == nullptr || e->kind != kCalDiagAttempt) continue;
            if (e->attempt.change != kCalChangeFull) continue;
            ++installations;
            CalFileReport r;
            cal_inspect(calibration_.path(), r);
            ASSERT_EQ(r.status, kCalFileOk) << "installation " << installations;
            for (int i = 0; i < 9; ++i) {
                const float want = static_cast<float>(trunc_i16(
                                       wide(algo_state.sfi_array.m[i] * 1000.0f))) / 1000.0f;
                EXPECT_EQ(r.matrix.m[i], want) << "element " << i;
            }
            const float h[3] = {algo_state.hdi_array.x, algo_state.hdi_array.y,
                                algo_state.hdi_array.z};
            const float got[3] = {r.offset.x, r.offset.y, r.offset.z};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(got[i], static_cast<float>(trunc_i16(wide(h[i] * 10.0f))) / 10.0f);
            }
        }
    }
    EXPECT_GT(installations, 2);
    EXPECT_TRUE(watch_.errors.empty());
    EXPECT_NE(access((std::string(calibration_.path()) + ".tmp").c_str(), F_OK), 0);
}

// A save that cannot be made (here: the file's directory does not exist) is logged once, with
// its reason, however many installations fail after it; the calibration stays in force.
TEST_F(DeviceFaults, TheFirstFailedSaveIsLoggedOnceWithItsReason) {
    char dir[] = "/tmp/compass-faults.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/absent/zrn_cali";
    start(path.c_str());
    const unsigned before = service_save_failures().count;
    const uint64_t end = vplat::now_us() + 300000000u;
    while (vplat::now_us() < end) service_step();
    EXPECT_GE(service_save_failures().count, before + 2) << "installations whose save failed";
    EXPECT_GT(algo_state.accuracy, 0);
    EXPECT_NE(algo_state.sfi_array.m[0], 1.0f);
    ASSERT_EQ(watch_.errors.size(), 1u);
    EXPECT_EQ(watch_.errors[0],
              "[tq5046w] Cannot save calibration (create the temporary file): No such file or "
              "directory!!!\n");
    rmdir(dir);
}

// Start-up with a calibration file that is no file, or that holds values no installation makes:
// the service starts at once, with the identity calibration, and calibrates from there.
TEST_F(DeviceFaults, ACalibrationFileThatIsNoFileOrOutOfBoundsStartsFromTheIdentity) {
    char dir[] = "/tmp/compass-faults.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    auto write = [](const std::string& p, const std::string& text) {
        std::string bytes = text;
        bytes.resize(kCalFileBytes, '\0');
        FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    const std::string good = d + "/good";
    write(good, "1020 0 0 -15 980 0 7 3 1001 -123 456 0 3329");
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(good.c_str(), (d + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((d + "/dir").c_str(), 0700), 0);
    write(d + "/zero", "0 0 0 0 0 0 0 0 0 0 0 0 0");
    write(d + "/big", "32767 0 0 0 1000 0 0 0 1000 0 0 0 -30769");

    for (const char* name : {"fifo", "link", "dir", "zero", "big"}) {
        SCOPED_TRACE(name);
        const std::string path = d + "/" + name;
        watch_ = Watch{};
        {
            simrun::CalibrationFile cal;
            std::string error;
            ASSERT_TRUE(cal.open(path.c_str(), error)) << error;
            fresh::machine();
            vplat::attach(&drivers_, &watch_);
            const char* cal_path = cal.path();
            auto started =
                std::async(std::launch::async, [cal_path] { return service_start(cal_path); });
            while (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ADD_FAILURE() << "start-up blocks";
                const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // releases a FIFO
                if (fd >= 0) close(fd);
            }
            ASSERT_EQ(started.get(), 0);
            for (int i = 0; i < 9; ++i) EXPECT_EQ(algo_state.sfi_array.m[i], kIdentity3.m[i]);
            EXPECT_EQ(algo_state.hdi_array.x, 0.0f);
            EXPECT_EQ(algo_state.hdi_array.y, 0.0f);
            EXPECT_EQ(algo_state.hdi_array.z, 0.0f);
            records(12);
            bool identity_shown = false;
            for (const std::string& l : watch_.lines) {
                identity_shown |= l == "[tq5046w] sfi_array [x]: 1.000000 0.000000 0.000000\n";
            }
            EXPECT_TRUE(identity_shown);
            EXPECT_TRUE(watch_.errors.empty());
        }
        vplat::attach(nullptr, nullptr);
    }
    // The good file behind the link is untouched.
    CalFileReport r;
    cal_inspect(good.c_str(), r);
    EXPECT_EQ(r.status, kCalFileOk);
    EXPECT_EQ(r.values[0], 1020);
    for (const char* name : {"fifo", "link", "zero", "big", "good"}) {
        unlink((d + "/" + name).c_str());
    }
    rmdir((d + "/dir").c_str());
    rmdir(dir);
}

}  // namespace
