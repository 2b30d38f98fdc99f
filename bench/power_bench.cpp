// bench/power_bench.cpp - compass_power_bench: what the daemon's loop costs in real time while
// it waits, with the 100 us steps and with the low-power wait, side by side in one run.
//
// The real service code (service_start, then service_step as the daemon's main calls it) runs
// against the host's real clock and sleep, with driver nodes that answer at once
// (power_platform.h). For the sensor open at delays of 10, 20, 66 and 200 ms, and closed (at
// the start delay of 10 ms), each form runs for a few seconds of wall time, and the figures
// are per second of wall time:
//   wakeups      usleep calls
//   clock reads  gettimeofday calls
//   CPU          user + system time of the process (getrusage), in ms per second
//   log lines    lines the service logged
//   lag          how long after its deadline (the last cycle start plus the period) each cycle
//                started, by the service's own clock reading: median, 99th percentile, maximum
//
//   compass_power_bench [--seconds S]     S per form and setting (default 5: about a minute)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/cal_file.h"
#include "bench/power_platform.h"
#include "service/driver.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "tools/sim/virtual_platform.h"

namespace {

constexpr int32_t kClosed = -1;  // a setting with the sensor closed
constexpr uint64_t kStartPeriodUs = 10000;

uint64_t monotonic_us() {
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

double cpu_seconds() {
    struct rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Notes each cycle's start (its first command comes right after the clock reading that ended
// the wait) and its lag behind the deadline.
class CycleWatch : public vplat::Observer {
public:
    uint64_t period_us = kStartPeriodUs;
    uint64_t cycles = 0;
    std::vector<int64_t> lags;

    void on_command(uint64_t, vplat::Node, uint32_t code, int) override {
        if (code != ECOMPASS_IOC_GET_OPEN_STATUS) return;
        const uint64_t start = powerbench::counters().last_clock_us;
        if (cycles >= 2) {  // the first wait compares the clock value itself
            const uint64_t deadline = previous_ + period_us;
            lags.push_back(static_cast<int64_t>(start) - static_cast<int64_t>(deadline));
        }
        previous_ = start;
        cycles += 1;
    }

private:
    uint64_t previous_ = 0;
};

struct Result {
    double wall_s = 0.0;
    double cpu_s = 0.0;
    uint64_t sleeps = 0;
    uint64_t reads = 0;
    uint64_t lines = 0;
    uint64_t cycles = 0;
    std::vector<int64_t> lags;
};

Result run(int32_t delay_ms, WaitForm form, double seconds) {
    vplat::reset();
    vplat::FixedDrivers& d = vplat::builtin_drivers();
    vplat::FixedDrivers::set_text(d.mag, "ffffff38 c8 fffffc18");
    vplat::FixedDrivers::set_text(d.accel, "0 0 3e8");
    d.open_answer = delay_ms == kClosed ? 0 : 1;
    d.delay_answer = delay_ms == kClosed ? 10 : delay_ms;
    CycleWatch watch;
    watch.period_us =
        delay_ms == kClosed ? kStartPeriodUs : static_cast<uint64_t>(delay_ms) * 1000u;
    watch.lags.reserve(static_cast<size_t>(seconds * 1000.0) + 16);
    vplat::attach(nullptr, &watch);
    service_reset_for_test();  // a new process: loop, records and diagnostics (no file)
    service_use_wait_form(form);
    Result r;
    if (service_start(nullptr) != 0) {
        std::fprintf(stderr, "compass_power_bench: the service did not start\n");
        std::exit(1);
    }
    powerbench::Counters& c = powerbench::counters();
    const powerbench::Counters before = c;
    const double cpu0 = cpu_seconds();
    const uint64_t t0 = monotonic_us();
    const uint64_t end = t0 + static_cast<uint64_t>(seconds * 1e6);
    uint64_t now = t0;
    while (now < end) {
        service_step();
        now = monotonic_us();
    }
    r.cpu_s = cpu_seconds() - cpu0;
    r.wall_s = static_cast<double>(now - t0) * 1e-6;
    r.sleeps = c.sleeps - before.sleeps;
    r.reads = c.clock_reads - before.clock_reads;
    r.lines = c.log_lines - before.log_lines;
    r.cycles = watch.cycles;
    r.lags = watch.lags;
    vplat::attach(nullptr, nullptr);
    return r;
}

int64_t quantile(const std::vector<int64_t>& sorted, double q) {
    if (sorted.empty()) return 0;
    size_t i = static_cast<size_t>(q * static_cast<double>(sorted.size()));
    if (i >= sorted.size()) i = sorted.size() - 1;
    return sorted[i];
}

void print_row(const char* setting, const char* form, const Result& r) {
    std::vector<int64_t> lags = r.lags;
    std::sort(lags.begin(), lags.end());
    const double per_s = 1.0 / r.wall_s;
    std::printf("%-11s %-12s %9.0f %9.0f %8.2f %8.1f %7.2f %7lld %7lld %7lld\n", setting, form,
                static_cast<double>(r.sleeps) * per_s, static_cast<double>(r.reads) * per_s,
                r.cpu_s * 1000.0 * per_s, static_cast<double>(r.lines) * per_s,
                r.cycles > 0 ? static_cast<double>(r.sleeps) / static_cast<double>(r.cycles) : 0.0,
                static_cast<long long>(quantile(lags, 0.5)),
                static_cast<long long>(quantile(lags, 0.99)),
                static_cast<long long>(lags.empty() ? 0 : lags.back()));
}

int usage(const char* message) {
    std::fprintf(stderr, "compass_power_bench: %s\nusage: compass_power_bench [--seconds S]\n",
                 message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "usage: compass_power_bench [--seconds S]\n\n"
                "Runs the service loop in real time with both forms of the wait, the sensor\n"
                "open at 10, 20, 66 and 200 ms and closed, S seconds each (default 5).\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(seconds >= 0.5 && seconds <= 3600.0)) {
                return usage("--seconds: expected a number of seconds from 0.5 to 3600");
            }
            continue;
        }
        return usage((std::string("unknown option: ") + argv[i]).c_str());
    }

    const int slack_ns = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    std::printf("Service loop in real time, %.1f s per form and setting (timer slack %d us)\n\n",
                seconds, slack_ns / 1000);
    std::printf("%-11s %-12s %9s %9s %8s %8s %7s %7s %7s %7s\n", "setting", "wait", "wakeups",
                "clock", "CPU", "log", "wakeups", "lag", "lag", "lag");
    std::printf("%-11s %-12s %9s %9s %8s %8s %7s %7s %7s %7s\n", "", "", "per s", "reads/s",
                "ms per s", "lines/s", "/cycle", "median", "p99", "max us");
    const int32_t settings[] = {10, 20, 66, 200, kClosed};
    for (const int32_t delay : settings) {
        char name[32];
        if (delay == kClosed) {
            std::snprintf(name, sizeof name, "closed");
        } else {
            std::snprintf(name, sizeof name, "open %d ms", delay);
        }
        const Result steps = run(delay, WaitForm::kSteps, seconds);
        const Result low = run(delay, WaitForm::kLowPower, seconds);
        print_row(name, "100 us steps", steps);
        print_row("", "low-power", low);
        std::printf("%-11s %-12s %9.1fx less CPU\n", "", "",
                    low.cpu_s > 0.0 ? steps.cpu_s / low.cpu_s : 0.0);
    }
    return 0;
}
