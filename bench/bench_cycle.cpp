// bench/bench_cycle.cpp - one whole service cycle on the virtual platform: the clock read that
// ends the wait, the open status and delay queries, both sample reads with their parsing,
// crosstalk and layout, the sample step, the posture record (and the status block every
// odr + 2 cycles), with the drivers answering for a phone held still in a calibrated state.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "algo/algo_records.h"
#include "algo/cal_file.h"
#include "bench/bench_data.h"
#include "perf/motion_drivers.h"
#include "service/service.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"

namespace {

void BM_ServiceCycle(benchmark::State& state) {
    perf::MotionDrivers drivers;
    drivers.motion = perf::MotionDrivers::Motion::kStill;
    drivers.delay_answer = 100;  // 10 Hz
    const uint64_t period_us = 100000;

    const char* previous_path = cal_current_path();
    cal_use_path(nullptr);
    simrun::fresh_service();
    vplat::attach(&drivers, nullptr);
    if (service_start() != 0) {
        state.SkipWithError("the service did not start");
        return;
    }
    // The phone as it is most of the time: calibrated, filters settled.
    algo_state.sfi_array = bench::kTypicalSfi;
    algo_state.hdi_array = bench::kTypicalHdi;
    algo_state.accuracy = 3;
    for (int i = 0; i < 50; ++i) {
        vplat::advance(period_us);
        service_step();
    }

    const uint64_t postures = vplat::stats().postures;
    for (auto _ : state) {
        vplat::advance(period_us);
        service_step();
    }
    if (vplat::stats().postures - postures != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a step did not complete exactly one cycle");
    }
    vplat::attach(nullptr, nullptr);
    cal_use_path(previous_path);
}
BENCHMARK(BM_ServiceCycle);

}  // namespace
