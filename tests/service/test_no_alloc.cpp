// Nothing is allocated once the service loop runs: the real service on the virtual platform,
// driven through thousands of cycles of motion that calibrates the compass (attempts at
// capacities 20, 100 and 300, installations and saves of the calibration file), rate changes,
// pauses, a closed sensor, failed driver commands and status blocks, with every call of the
// allocation functions counted.
//
// This executable replaces malloc, calloc, realloc, the aligned allocators and every form of
// operator new with counting versions that hand over to the C library's own allocator, so an
// allocation anywhere in the process (the service, the algorithm, the C library underneath)
// counts. Counting is switched on from the loop's first cycle to its last; the set-up and gtest
// itself may allocate.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/algo_records.h"
#include "calib/cal_diag.h"
#include "tests/support/motion_drivers.h"
#include "service/cal_store.h"
#include "service/driver.h"
#include "service/platform.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"
#include "tests/support/fresh_machine.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

bool g_counting = false;
uint64_t g_allocations = 0;

void note() {
    if (g_counting) ++g_allocations;
}

void* checked(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    note();
    return __libc_realloc(p, size);
}
void free(void* p) noexcept { __libc_free(p); }
void* memalign(size_t alignment, size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

}  // extern "C"

void* operator new(size_t size) {
    note();
    return checked(__libc_malloc(size == 0 ? 1 : size));
}
void* operator new[](size_t size) {
    note();
    return checked(__libc_malloc(size == 0 ? 1 : size));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t a) {
    note();
    return checked(__libc_memalign(static_cast<size_t>(a), size == 0 ? 1 : size));
}
void* operator new[](size_t size, std::align_val_t a) {
    note();
    return checked(__libc_memalign(static_cast<size_t>(a), size == 0 ? 1 : size));
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace {

// Counts what leaves the service, without allocating.
class Counts : public vplat::Observer {
public:
    uint64_t postures = 0;
    uint64_t logs = 0;
    uint64_t errors = 0;
    void on_log(uint64_t, int priority, const char*) override {
        ++logs;
        if (priority == kLogError) ++errors;
    }
    void on_posture(uint64_t, const PostureRecord&) override { ++postures; }
};

struct Phase {
    const char* name;
    double seconds;
    perf::MotionDrivers::Motion motion;
    int32_t delay_ms;
    int32_t open;
    uint64_t pause_us;  // a gap in the cycles before the phase (> 200 ms re-asserts the rate)
    double magnet;      // uT added to the field's x while the phase lasts
    uint32_t fail_code; // a driver command that fails a few times during the phase, or 0
};

constexpr auto kTumble = perf::MotionDrivers::Motion::kTumble;
constexpr auto kStill = perf::MotionDrivers::Motion::kStill;

const Phase kPhases[] = {
    {"tumble at 10 Hz", 90.0, kTumble, 100, 1, 0, 0.0, 0},
    {"held still", 20.0, kStill, 100, 1, 0, 0.0, 0},
    {"magnet nearby", 20.0, kTumble, 100, 1, 0, 60.0, 0},
    {"tumble at 50 Hz", 30.0, kTumble, 20, 1, 0, 0.0, MSENSOR_IOCTL_READ_SENSORDATA},
    {"sensor closed", 5.0, kStill, 20, 0, 0, 0.0, 0},
    {"after a pause", 10.0, kTumble, 20, 1, 500000, 0.0, ECOMPASS_IOC_GET_DELAY},
    {"tumble at 166 Hz", 16.0, kTumble, 6, 1, 0, 0.0, MSENSOR_IOCTL_SET_POSTURE},
    {"back to 10 Hz", 30.0, kTumble, 100, 1, 300000, 0.0, GSENSOR_IOCTL_READ_SENSORDATA},
};

// The counter sees every way of allocating (the test below means nothing otherwise).
void* volatile g_escape = nullptr;

TEST(NoAllocation, EveryAllocationFunctionIsCounted) {
    g_allocations = 0;
    g_counting = true;
    g_escape = std::malloc(16);
    std::free(g_escape);
    g_escape = std::calloc(2, 8);
    g_escape = std::realloc(g_escape, 64);
    std::free(g_escape);
    g_escape = new int(1);
    delete static_cast<int*>(g_escape);
    g_escape = new char[10];
    delete[] static_cast<char*>(g_escape);
    {
        std::string text(100, 'x');
        g_escape = &text;
    }
    g_counting = false;
    EXPECT_EQ(g_allocations, 6u);
}

// The loop through calibration attempts, saves, rate changes, a closed sensor and failures.
void loop_through_calibration_saves_and_rate_changes() {
    simrun::CalibrationFile cal;
    std::string error;
    ASSERT_TRUE(cal.open(nullptr, error)) << error;  // a private file that starts absent
    fresh::machine();
    perf::MotionDrivers drivers;
    Counts counts;
    vplat::attach(&drivers, &counts);
    ASSERT_EQ(service_start(cal.path()), 0);

    // Counted from the first cycle on (start-up may allocate; it does not, as it happens).
    g_allocations = 0;
    g_counting = true;
    const uint64_t warm_end = vplat::now_us() + 20000000u;
    while (vplat::now_us() < warm_end) service_step();

    const uint32_t events_before = cal_diag_event_count();
    const uint64_t postures_before = counts.postures;
    uint32_t attempts[7] = {};
    uint32_t installed = 0;
    uint32_t seen = events_before;
    uint64_t cycles = 0;
    int16_t capacity_max = 0;

    for (const Phase& phase : kPhases) {
        drivers.motion = phase.motion;
        drivers.delay_answer = phase.delay_ms;
        drivers.open_answer = phase.open;
        drivers.hard_iron[0] = 12.0 + phase.magnet;
        if (phase.pause_us > 0) vplat::advance(phase.pause_us);
        if (phase.fail_code != 0) vplat::fail(phase.fail_code, 3);
        const uint64_t end = vplat::now_us() + static_cast<uint64_t>(phase.seconds * 1e6);
        while (vplat::now_us() < end) {
            service_step();
            ++cycles;
            if (algo_params.sample_capacity > capacity_max) capacity_max = algo_params.sample_capacity;
            for (; seen != cal_diag_event_count(); ++seen) {
                const CalDiagEvent* e = cal_diag_event(seen);
                if (e == nullptr || e->kind != kCalDiagAttempt) continue;
                if (e->attempt.code >= 0 && e->attempt.code < 7) ++attempts[e->attempt.code];
                if (e->attempt.change == kCalChangeFull) ++installed;
            }
        }
    }
    g_counting = false;
    vplat::attach(nullptr, nullptr);

    EXPECT_EQ(g_allocations, 0u) << "allocations while the loop ran";

    // The run did what it is meant to cover.
    const uint64_t postures = counts.postures - postures_before;
    EXPECT_GT(postures, 5000u);
    EXPECT_GT(attempts[0], 3u) << "successful attempts";
    EXPECT_GT(attempts[4] + attempts[5] + attempts[6], 0u) << "failed attempts";
    EXPECT_GT(installed, 1u) << "installations, each saved to the file";
    EXPECT_EQ(capacity_max, 300) << "an attempt rate at the largest capacity";
    EXPECT_GT(counts.logs, 50u);
    std::printf("%llu service steps, %llu records, %u attempts (%u ok, %u sphere, %u ellipsoid, "
                "%u gate), %u installed and saved, accuracy %d\n",
                static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(postures),
                attempts[0] + attempts[4] + attempts[5] + attempts[6], attempts[0], attempts[4],
                attempts[5], attempts[6], installed, algo_state.accuracy);

    // The saves reached the file: it holds a calibration (a missing or damaged one loads as
    // the identity and a zero offset).
    Matrix3 m;
    Vector3 h;
    cal_load_from(cal.path(), m, h);
    EXPECT_NE(h.x, 0.0f);
    EXPECT_NE(m.m[0], 1.0f);
}

// Saves that fail, and the log line of the first: the path is a directory, so every save runs
// the whole sequence (temporary file created, written, synced, closed) up to the rename, which
// fails, and removes its temporary file again; the first failure is logged with strerror.
TEST(NoAllocation, FailedSavesAndTheirLogLine) {
    char dir[] = "/tmp/compass-noalloc.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/zrn_cali";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    {
        simrun::CalibrationFile cal;
        std::string error;
        ASSERT_TRUE(cal.open(path.c_str(), error)) << error;
        fresh::machine();
        perf::MotionDrivers drivers;
        Counts counts;
        vplat::attach(&drivers, &counts);
        ASSERT_EQ(service_start(cal.path()), 0);
        const unsigned failures_before = service_save_failures().count;

        g_allocations = 0;
        g_counting = true;
        const uint64_t end = vplat::now_us() + 120000000u;
        while (vplat::now_us() < end) service_step();
        g_counting = false;
        vplat::attach(nullptr, nullptr);

        EXPECT_EQ(g_allocations, 0u) << "allocations while the loop ran";
        EXPECT_GE(service_save_failures().count, failures_before + 2) << "failed saves";
        EXPECT_EQ(service_save_failures().step, kCalSaveRename);
        EXPECT_EQ(counts.errors, 1u) << "the first failed save, logged once";
    }
    rmdir(path.c_str());
    rmdir(dir);
}

TEST(NoAllocation, ServiceLoopThroughCalibrationSavesAndRateChanges) {
    const WaitForm wait = service_wait_form();
    const bool quiet = service_quiet_log();
    service_use_wait_form(WaitForm::kSteps);
    service_use_quiet_log(false);
    loop_through_calibration_saves_and_rate_changes();
    service_use_wait_form(wait);
    service_use_quiet_log(quiet);
}

TEST(NoAllocation, ServiceLoopWithTheLowPowerWaitAndTheQuietLog) {
    const WaitForm wait = service_wait_form();
    const bool quiet = service_quiet_log();
    service_use_wait_form(WaitForm::kLowPower);
    service_use_quiet_log(true);
    loop_through_calibration_saves_and_rate_changes();
    service_use_wait_form(wait);
    service_use_quiet_log(quiet);
}

}  // namespace
