// bench/bench_algo.cpp - the sample step, a calibration attempt, the acceptance test of a new
// calibration sample, the solvers, and the math-library floor they are measured against.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "bench/bench_data.h"
#include "bench/bench_floor.h"
#include "calib/assess_fit.h"
#include "calib/cal_collect.h"
#include "calib/cal_diag.h"
#include "calib/fit_ellipsoid.h"
#include "calib/fit_sphere.h"
#include "calib/invert_matrix.h"
#include "tests/support/fresh.h"

namespace {

constexpr int kStillSamples = 4096;

const std::vector<bench::SamplePair>& still() {
    static const std::vector<bench::SamplePair> s = bench::still_samples(kStillSamples);
    return s;
}

// The calibrated field of each still sample, as the step's orientation receives it.
const std::vector<Vector3>& still_calibrated() {
    static const std::vector<Vector3> c = [] {
        std::vector<Vector3> out;
        const float* s = bench::kTypicalSfi.m;
        const Vector3& h = bench::kTypicalHdi;
        for (const bench::SamplePair& p : still()) {
            const float dx = p.mag.x - h.x, dy = p.mag.y - h.y, dz = p.mag.z - h.z;
            out.push_back({s[1] * dy + s[0] * dx + s[2] * dz, s[4] * dy + s[3] * dx + s[5] * dz,
                           s[7] * dy + s[6] * dx + s[8] * dz});
        }
        return out;
    }();
    return c;
}

void BM_Floor(benchmark::State& state) {
    const std::vector<bench::SamplePair>& s = still();
    const std::vector<Vector3>& c = still_calibrated();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench::floor_step(s[i].accel, c[i]));
        i = (i + 1) % s.size();
    }
}
BENCHMARK(BM_Floor);

// The steady step with the algorithm computing as heading and symmetric say (the default: the
// exact heading, the matrix as stored).
void step_steady(benchmark::State& state, HeadingForm heading, bool symmetric) {
    const std::vector<bench::SamplePair>& s = still();
    bench::set_steady_state(s);
    algo_params.heading_form = heading;
    algo_params.symmetric_sfi = symmetric;
    const uint32_t events = cal_diag_event_count();
    size_t i = 0;
    for (auto _ : state) {
        Vector3 m = s[i].mag;
        benchmark::DoNotOptimize(algo_process(s[i].accel, m));
        i = (i + 1) % s.size();
    }
    // Steady state means no attempt and no change of accuracy.
    if (cal_diag_event_count() != events || algo_state.accuracy != 3) {
        state.SkipWithError("the steady state ran an attempt or changed the accuracy");
    }
}

void BM_StepSteady(benchmark::State& state) { step_steady(state, HeadingForm::kExact, false); }
BENCHMARK(BM_StepSteady);

void BM_StepSteadyEstablished(benchmark::State& state) {
    step_steady(state, HeadingForm::kEstablished, false);
}
BENCHMARK(BM_StepSteadyEstablished);

void BM_StepSteadySymmetricSfi(benchmark::State& state) {
    step_steady(state, HeadingForm::kExact, true);
}
BENCHMARK(BM_StepSteadySymmetricSfi);

// The steady step and the floor in alternating blocks of samples, each block timed on its own,
// so that both are measured under the same conditions of a shared machine; the counters give
// the time per sample of each and their ratio.
void BM_StepOverFloor(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr size_t kBlock = 256;
    const std::vector<bench::SamplePair>& s = still();
    const std::vector<Vector3>& c = still_calibrated();
    bench::set_steady_state(s);
    size_t i = 0;
    double floor_ns = 0.0;
    double step_ns = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (size_t k = 0; k < kBlock; ++k) {
            benchmark::DoNotOptimize(bench::floor_step(s[(i + k) % s.size()].accel,
                                                       c[(i + k) % s.size()]));
        }
        const auto t1 = Clock::now();
        for (size_t k = 0; k < kBlock; ++k) {
            const bench::SamplePair& p = s[(i + k) % s.size()];
            Vector3 m = p.mag;
            benchmark::DoNotOptimize(algo_process(p.accel, m));
        }
        const auto t2 = Clock::now();
        i = (i + kBlock) % s.size();
        floor_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        step_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.counters["floor_ns"] = floor_ns / samples;
    state.counters["step_ns"] = step_ns / samples;
    state.counters["ratio"] = step_ns / floor_ns;
}
BENCHMARK(BM_StepOverFloor);

void BM_StepAttempt(benchmark::State& state) {
    const int capacity = static_cast<int>(state.range(0));
    const bench::AttemptSetup a = bench::prepare_attempt(capacity);
    {
        // The attempt must run and succeed, or this measures something else.
        const uint32_t events = cal_diag_event_count();
        Vector3 m = a.last.mag;
        algo_process(a.last.accel, m);
        const CalDiagAttempt& d = cal_diag_last_attempt();
        if (cal_diag_event_count() == events || d.code != kCalSuccess || d.n != capacity ||
            d.change != kCalChangeFull) {
            state.SkipWithError("the prepared step did not run a successful attempt");
            return;
        }
    }
    for (auto _ : state) {
        bench::restore(a);
        Vector3 m = a.last.mag;
        benchmark::DoNotOptimize(algo_process(a.last.accel, m));
    }
}
BENCHMARK(BM_StepAttempt)->Arg(20)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// cal_accept_sample over capacity - 1 buffered samples, every one of which the new sample
// clears, so the spacing test runs to the end of the buffer.
void BM_AcceptSample(benchmark::State& state) {
    const int capacity = static_cast<int>(state.range(0));
    bench::prepare_attempt(capacity);
    const Vector3 far{500.0f, 500.0f, 500.0f};
    const float tilts[2][3] = {{0.0f, 10.0f, 0.0f}, {0.0f, 0.0f, 10.0f}};
    int flip = 0;
    int accepted = 0;
    for (auto _ : state) {
        accepted += cal_accept_sample(far, tilts[flip]);
        flip ^= 1;
    }
    if (accepted != static_cast<int>(state.iterations())) {
        state.SkipWithError("a sample was refused: the spacing test did not run through");
    }
    state.counters["buffered"] = capacity - 1;
}
BENCHMARK(BM_AcceptSample)->Arg(20)->Arg(100)->Arg(300);

void BM_InvertMatrix9(benchmark::State& state) {
    // The stage-1 normal matrix of the ellipsoid fit of 300 samples.
    const bench::Columns c = bench::centred_samples(300);
    float m[81] = {};
    for (size_t i = 0; i < c.x.size(); ++i) {
        const float x = c.x[i], y = c.y[i], z = c.z[i];
        const float r[9] = {x * x, y * y, z * z, (x + x) * y, (x + x) * z, (y + y) * z,
                            x + x, y + y, z + z};
        for (int a = 0; a < 9; ++a)
            for (int b = 0; b < 9; ++b) m[9 * a + b] = m[9 * a + b] + r[a] * r[b];
    }
    float inv[81] = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(invert_matrix(m, inv, 9));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InvertMatrix9);

void BM_FitSphere300(benchmark::State& state) {
    const bench::Columns c = bench::attempt_samples(300);
    fresh::reset();
    for (auto _ : state) {
        Vector3 centre;
        float radius = 0.0f;
        benchmark::DoNotOptimize(fit_sphere(c.x.data(), c.y.data(), c.z.data(), 300, centre, radius));
        benchmark::DoNotOptimize(radius);
    }
}
BENCHMARK(BM_FitSphere300);

void BM_FitEllipsoid300(benchmark::State& state) {
    const bench::Columns c = bench::centred_samples(300);
    fresh::reset();
    for (auto _ : state) {
        Vector3 centre;
        Matrix3 matrix;
        float radius = 0.0f;
        benchmark::DoNotOptimize(
            fit_ellipsoid(c.x.data(), c.y.data(), c.z.data(), 300, centre, matrix, radius));
        benchmark::DoNotOptimize(radius);
    }
}
BENCHMARK(BM_FitEllipsoid300)->Unit(benchmark::kMicrosecond);

void BM_AssessFit300(benchmark::State& state) {
    const bench::AttemptSetup a = bench::prepare_attempt(300);
    static_cast<void>(a);
    const bench::Columns c = bench::attempt_samples(300);
    const bench::Columns d = bench::centred_samples(300);
    Vector3 sc;
    float sr = 0.0f;
    fit_sphere(c.x.data(), c.y.data(), c.z.data(), 300, sc, sr);
    Vector3 e;
    Matrix3 m;
    float rho = 0.0f;
    fit_ellipsoid(d.x.data(), d.y.data(), d.z.data(), 300, e, m, rho);
    const Vector3 h{e.x + sc.x, e.y + sc.y, e.z + sc.z};
    for (auto _ : state) {
        benchmark::DoNotOptimize(assess_fit(c.x.data(), c.y.data(), c.z.data(), 300, h, m, rho));
    }
    if (algo_state.fit_level == 0) state.SkipWithError("the gate refused the candidate");
}
BENCHMARK(BM_AssessFit300);

}  // namespace
