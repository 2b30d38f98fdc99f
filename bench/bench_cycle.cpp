// bench/bench_cycle.cpp - one whole service cycle on the virtual platform: the clock read that
// ends the wait, the open status and delay queries, both sample reads with their parsing,
// crosstalk and layout, the sample step, the posture record (and the status block every
// odr + 2 cycles), with the drivers answering for a phone held still in a calibrated state
// from texts made beforehand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "bench/bench_data.h"
#include "service/capture.h"
#include "tests/support/motion_drivers.h"
#include "service/service.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"
#include "tests/support/fresh_machine.h"

namespace {

// The drivers of a phone held still, answering from texts made beforehand (the steady-state
// samples of bench_data.h in counts), so that the cycle's cost is the service's alone and not
// that of formatting the drivers' answers.
class ReplayDrivers : public perf::MotionDrivers {
public:
    ReplayDrivers() {
        const std::vector<bench::SamplePair> s = bench::still_samples(kTexts);
        for (int i = 0; i < kTexts; ++i) {
            format(mag_[i], s[static_cast<size_t>(i)].mag, 0.036);
            format(accel_[i], s[static_cast<size_t>(i)].accel, 0.001);
        }
    }
    void mag_text(uint64_t, char (&text)[vplat::kTextSize]) override {
        next_ = (next_ + 1) % kTexts;
        std::memcpy(text, mag_[next_], sizeof text);
    }
    void accel_text(uint64_t, char (&text)[vplat::kTextSize]) override {
        std::memcpy(text, accel_[next_], sizeof text);
    }

private:
    static constexpr int kTexts = 1024;
    static void format(char (&text)[vplat::kTextSize], const Vector3& v, double unit) {
        const double c[3] = {static_cast<double>(v.x), static_cast<double>(v.y),
                             static_cast<double>(v.z)};
        uint32_t n[3];
        for (int k = 0; k < 3; ++k) {
            n[k] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(c[k] / unit)));
        }
        std::snprintf(text, sizeof text, "%x %x %x", n[0], n[1], n[2]);
    }
    char mag_[kTexts][vplat::kTextSize] = {};
    char accel_[kTexts][vplat::kTextSize] = {};
    int next_ = 0;
};

constexpr uint64_t kPeriodUs = 100000;  // the drivers' delay of 100 ms: 10 Hz

// A fresh service on the drivers, as the phone is most of the time: calibrated, filters settled.
// False (with the benchmark marked skipped) when it does not start.
bool start_settled_service(benchmark::State& state, ReplayDrivers& drivers) {
    drivers.delay_answer = 100;
    fresh::machine();
    vplat::attach(&drivers, nullptr);
    if (service_start(nullptr) != 0) {
        state.SkipWithError("the service did not start");
        return false;
    }
    algo_state.sfi_array = bench::kTypicalSfi;
    algo_state.hdi_array = bench::kTypicalHdi;
    algo_state.accuracy = 3;
    for (int i = 0; i < 50; ++i) {
        vplat::advance(kPeriodUs);
        service_step();
    }
    return true;
}

void BM_ServiceCycle(benchmark::State& state) {
    static ReplayDrivers drivers;  // 256 kB of texts: not on the stack
    if (!start_settled_service(state, drivers)) return;
    const uint64_t period_us = kPeriodUs;

    const uint64_t postures = vplat::stats().postures;
    for (auto _ : state) {
        vplat::advance(period_us);
        service_step();
    }
    if (vplat::stats().postures - postures != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a step did not complete exactly one cycle");
    }
    vplat::attach(nullptr, nullptr);
}
BENCHMARK(BM_ServiceCycle);

// The same cycle with a field capture running (service/capture.h), into /dev/null so that the
// batched write is a real system call that costs what a write costs, not what a disk does.
// Beside the time per captured cycle it reports plain_ns, the time of the uncaptured cycle
// measured in the same run, and ratio, the captured cycle's cost over the plain one's (the goal
// is at most 1.5).
void BM_ServiceCycleCaptured(benchmark::State& state) {
    static ReplayDrivers drivers;
    if (!start_settled_service(state, drivers)) return;  // 10 Hz: a batch every 10 cycles
    const uint64_t period_us = kPeriodUs;
    using Clock = std::chrono::steady_clock;
    constexpr int kPlainCycles = 20000;
    const Clock::time_point p0 = Clock::now();
    for (int i = 0; i < kPlainCycles; ++i) {
        vplat::advance(period_us);
        service_step();
    }
    const double plain_ns =
        std::chrono::duration<double, std::nano>(Clock::now() - p0).count() / kPlainCycles;

    CaptureOptions options;
    options.path = "/dev/null";
    options.overwrite = true;
    options.limit = kCaptureMaxLimit;
    if (capture_start(options, nullptr) != 0) {
        state.SkipWithError("no capture into /dev/null");
        return;
    }
    const uint64_t writes = vplat::stats().file_writes;
    const Clock::time_point c0 = Clock::now();
    for (auto _ : state) {
        vplat::advance(period_us);
        service_step();
    }
    const double captured_ns = std::chrono::duration<double, std::nano>(Clock::now() - c0).count() /
                               static_cast<double>(state.iterations());
    state.counters["plain_ns"] = plain_ns;
    state.counters["ratio"] = captured_ns / plain_ns;
    state.counters["writes_per_cycle"] =
        static_cast<double>(vplat::stats().file_writes - writes) / static_cast<double>(state.iterations());
    capture_finish();
    vplat::attach(nullptr, nullptr);
}
BENCHMARK(BM_ServiceCycleCaptured);

}  // namespace
