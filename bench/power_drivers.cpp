// bench/power_drivers.cpp - a preloaded library that measures the real compassd in real time:
// the driver nodes answer at once from the simulator's fixed drivers, while the clock and the
// sleeps are the host's own, so the daemon waits between its cycles exactly as it does on a
// device whose drivers answer at once.
//
//   LD_PRELOAD=libcompass_power_drivers.so COMPASS_POWER_DELAY=MS|closed
//   COMPASS_POWER_SECONDS=S COMPASS_POWER_REPORT=FILE compassd
//
// It interposes open, close and ioctl for /dev/gsensor and /dev/msensor (a descriptor of
// /dev/null stands for each node; the commands go to vplat::command), and counts gettimeofday
// and usleep on their way to the C library. The sensor is open at the delay MS, or closed (the
// daemon then keeps its start delay of 10 ms). After one second of warm-up it measures S
// seconds of whole cycles, from one cycle start to another, then writes one line to FILE and
// ends the process with status 0:
//
//   cycles SLEEPS CLOCK_READS VOLUNTARY INVOLUNTARY CPU_US WALL_US LAG_MEDIAN LAG_P99 LAG_MAX
//
// (VOLUNTARY and INVOLUNTARY are the process's context switches, CPU_US its user and system
// time, both from getrusage; a lag is how long after its deadline, the last cycle start plus
// the period, a cycle started by the daemon's own clock reading, in microseconds.)
// compass_power_bench runs it; everything it needs is allocated before the daemon starts.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "service/driver.h"
#include "tools/sim/virtual_platform.h"

namespace {

using OpenFn = int (*)(const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using GettimeofdayFn = int (*)(struct timeval*, void*);
using UsleepFn = int (*)(useconds_t);

template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

constexpr uint64_t kWarmUpUs = 1000000;
constexpr int32_t kStartDelayMs = 10;  // the daemon's period while no delay has been read

struct Meter {
    bool active = false;
    uint64_t period_us = 0;
    uint64_t seconds_us = 0;
    const char* report = nullptr;
    uint64_t first_read_us = 0;      // the daemon's first clock reading
    uint64_t last_read_us = 0;       // its latest one
    uint64_t last_start_us = 0;      // the latest cycle start
    bool measuring = false;
    uint64_t window_start_us = 0;
    uint64_t sleeps = 0;
    uint64_t reads = 0;
    uint64_t cycles = 0;
    struct rusage usage_at_start = {};
    std::vector<int64_t> lags;
};

// Made by the library's constructor, before any static object of the daemon runs.
Meter* meter = nullptr;

uint64_t micros(const struct timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t micros(const struct timeval& user, const struct timeval& system) {
    return micros(user) + micros(system);
}

__attribute__((constructor)) void meter_start() {
    const char* delay = std::getenv("COMPASS_POWER_DELAY");
    const char* seconds = std::getenv("COMPASS_POWER_SECONDS");
    const char* report = std::getenv("COMPASS_POWER_REPORT");
    if (delay == nullptr || seconds == nullptr || report == nullptr) return;
    meter = new Meter;
    const bool closed = std::strcmp(delay, "closed") == 0;
    const int32_t ms = closed ? kStartDelayMs : std::atoi(delay);
    meter->period_us = static_cast<uint64_t>(ms) * 1000u;
    meter->seconds_us = static_cast<uint64_t>(std::atof(seconds) * 1e6);
    meter->report = report;
    meter->lags.reserve(meter->seconds_us / meter->period_us + 16);
    vplat::reset();
    vplat::FixedDrivers& d = vplat::builtin_drivers();
    vplat::FixedDrivers::set_text(d.mag, "ffffff38 c8 fffffc18");
    vplat::FixedDrivers::set_text(d.accel, "0 0 3e8");
    d.open_answer = closed ? 0 : 1;
    d.delay_answer = ms;
    meter->active = true;
}

void finish() {
    struct rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    const struct rusage& s = meter->usage_at_start;
    std::vector<int64_t>& lags = meter->lags;
    std::sort(lags.begin(), lags.end());
    auto at = [&](double q) -> long long {
        if (lags.empty()) return 0;
        size_t i = static_cast<size_t>(q * static_cast<double>(lags.size()));
        return static_cast<long long>(lags[std::min(i, lags.size() - 1)]);
    };
    FILE* f = std::fopen(meter->report, "w");
    if (f != nullptr) {
        std::fprintf(f, "%llu %llu %llu %ld %ld %llu %llu %lld %lld %lld\n",
                     static_cast<unsigned long long>(meter->cycles),
                     static_cast<unsigned long long>(meter->sleeps),
                     static_cast<unsigned long long>(meter->reads), u.ru_nvcsw - s.ru_nvcsw,
                     u.ru_nivcsw - s.ru_nivcsw,
                     static_cast<unsigned long long>(micros(u.ru_utime, u.ru_stime) -
                                                     micros(s.ru_utime, s.ru_stime)),
                     static_cast<unsigned long long>(meter->last_start_us - meter->window_start_us),
                     at(0.5), at(0.99), lags.empty() ? 0ll : static_cast<long long>(lags.back()));
        std::fclose(f);
    }
    _exit(f != nullptr ? 0 : 1);
}

// A cycle starts with its first command, right after the clock reading that ended the wait.
void cycle_started() {
    Meter& m = *meter;
    const uint64_t start = m.last_read_us;
    if (!m.measuring) {
        if (start - m.first_read_us >= kWarmUpUs && m.last_start_us != 0) {
            m.measuring = true;
            m.window_start_us = start;
            getrusage(RUSAGE_SELF, &m.usage_at_start);
            m.sleeps = m.reads = m.cycles = 0;
        }
    } else {
        m.cycles += 1;
        m.lags.push_back(static_cast<int64_t>(start) -
                         static_cast<int64_t>(m.last_start_us + m.period_us));
        if (start - m.window_start_us >= m.seconds_us) {
            m.last_start_us = start;
            finish();
        }
    }
    m.last_start_us = start;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static OpenFn real = next_symbol<OpenFn>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, unsigned int)) : 0;
    va_end(args);
    const vplat::Node node =
        meter != nullptr ? vplat::node_for_path(path) : vplat::Node::kNone;
    if (node == vplat::Node::kNone) return real(path, flags, mode);
    int result = vplat::open_node(node, flags);
    if (result == 0) {
        result = real("/dev/null", O_RDWR, 0);
        if (result >= 0) vplat::bind_descriptor(node, result);
    }
    return result;
}

int close(int fd) {
    static CloseFn real = next_symbol<CloseFn>("close");
    if (meter != nullptr && vplat::node_of_descriptor(fd) != vplat::Node::kNone) {
        vplat::unbind_descriptor(fd);
    }
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    static IoctlFn real = next_symbol<IoctlFn>("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const vplat::Node node = meter != nullptr ? vplat::node_of_descriptor(fd) : vplat::Node::kNone;
    if (node == vplat::Node::kNone) return real(fd, request, arg);
    if (request == ECOMPASS_IOC_GET_OPEN_STATUS) cycle_started();
    return vplat::command(node, static_cast<uint32_t>(request), arg);
}

int gettimeofday(struct timeval* tv, void* tz) noexcept {
    static GettimeofdayFn real = next_symbol<GettimeofdayFn>("gettimeofday");
    const int rc = real(tv, tz);
    if (meter != nullptr && meter->active) {
        meter->reads += 1;
        meter->last_read_us = micros(*tv);
        if (meter->first_read_us == 0) meter->first_read_us = meter->last_read_us;
    }
    return rc;
}

int usleep(useconds_t microseconds) {
    static UsleepFn real = next_symbol<UsleepFn>("usleep");
    if (meter != nullptr) meter->sleeps += 1;
    return real(microseconds);
}

}  // extern "C"
