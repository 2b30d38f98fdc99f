// bench/bench_main.cpp - runs the benchmarks and prints their figures as ratios to the floor.
//
// Google Benchmark's own table comes first (with --benchmark_repetitions=N it holds the mean,
// median and spread of N runs). Then the figures the targets are stated in, from the medians
// (or the single run's time without repetitions):
//
//   steady step / floor                 the cost of a sample step in steady state, from the two
//                                       benchmarks, and from blocks of both timed in turn
//   acceptance, ns per buffered sample  cal_accept_sample over a full buffer of 300
//   attempt step at n / floor           the step that runs the calibration attempt, n = 20, 100,
//                                       300, in floor-samples
//   service cycle / floor               one whole cycle on the virtual platform
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Keeps the console output and notes each benchmark's time per iteration in nanoseconds.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colours: the output goes to logs

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string key = r.run_name.function_name +
                                    (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            const double ns = r.GetAdjustedRealTime() * to_ns(r.time_unit);
            const bool take = r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median"
                                                              : r.repetitions <= 1;
            if (!take) continue;
            median_[key] = ns;
            for (const auto& c : r.counters) median_[key + ":" + c.first] = c.second.value;
        }
    }

    bool has(const std::string& key) const { return median_.count(key) != 0; }
    double ns(const std::string& key) const { return median_.at(key); }

private:
    static double to_ns(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1.0;
        }
    }
    std::map<std::string, double> median_;
};

void ratio_line(const RatioReporter& rep, const char* label, const std::string& key,
                const char* target) {
    if (!rep.has(key) || !rep.has("BM_Floor")) return;
    std::printf("  %-34s %10.1f ns  %8.2f floor   %s\n", label, rep.ns(key),
                rep.ns(key) / rep.ns("BM_Floor"), target);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    if (!rep.has("BM_Floor") && !rep.has("BM_StepOverFloor:ratio")) return 0;
    std::printf("\nFigures (medians; 1 floor = the math-library calls of one sample step");
    if (rep.has("BM_Floor")) std::printf(", %.1f ns", rep.ns("BM_Floor"));
    std::printf(")\n");
    ratio_line(rep, "steady sample step", "BM_StepSteady", "target <= 1.25 (stretch 1.1)");
    ratio_line(rep, "  with the established heading", "BM_StepSteadyEstablished", "");
    ratio_line(rep, "  with the symmetric sfi factor", "BM_StepSteadySymmetricSfi", "");
    if (rep.has("BM_StepOverFloor:ratio")) {
        std::printf("  %-34s %10.1f ns  %8.2f floor   (blocks of step and floor in turn; floor %.1f ns)\n",
                    "steady sample step, paired", rep.ns("BM_StepOverFloor:step_ns"),
                    rep.ns("BM_StepOverFloor:ratio"), rep.ns("BM_StepOverFloor:floor_ns"));
    }
    ratio_line(rep, "step with attempt, 20 samples", "BM_StepAttempt/20", "target <= 15");
    ratio_line(rep, "step with attempt, 100 samples", "BM_StepAttempt/100", "");
    ratio_line(rep, "step with attempt, 300 samples", "BM_StepAttempt/300",
               "target <= 90 (stretch 60)");
    ratio_line(rep, "whole service cycle", "BM_ServiceCycle", "");
    ratio_line(rep, "invert_matrix, 9 x 9", "BM_InvertMatrix9", "");
    ratio_line(rep, "fit_sphere, 300 samples", "BM_FitSphere300", "");
    ratio_line(rep, "fit_ellipsoid, 300 samples", "BM_FitEllipsoid300", "");
    ratio_line(rep, "assess_fit, 300 samples", "BM_AssessFit300", "");
    for (int n : {20, 100, 300}) {
        const std::string key = "BM_AcceptSample/" + std::to_string(n);
        if (!rep.has(key)) continue;
        std::printf("  acceptance test, %3d buffered       %10.1f ns  %8.3f ns per buffered sample%s\n",
                    n - 1, rep.ns(key), rep.ns(key) / (n - 1),
                    n == 300 ? "   target well under 1 ns" : "");
    }
    return 0;
}
