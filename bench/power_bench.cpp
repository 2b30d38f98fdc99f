// bench/power_bench.cpp - compass_power_bench: what the real daemon costs in real time while it
// waits between cycles, with the 100 us steps and with the low-power wait, beside an ideal loop.
//
// For the sensor open at delays of 10, 20, 66 and 200 ms, and closed (at the start delay of
// 10 ms), it runs, one after the other:
//   ideal        a loop in this process that sleeps once per period to an absolute deadline
//                (clock_nanosleep on CLOCK_MONOTONIC, TIMER_ABSTIME) and does nothing else: the
//                least any periodic loop can cost on this machine
//   100 us steps compassd built with the established wait (COMPASS_LOW_POWER_WAIT=0)
//   low-power    compassd built with the low-power wait (COMPASS_LOW_POWER_WAIT=1)
// Both daemons are the real compassd (service/main.cpp and daemon.cpp, the POSIX platform,
// Android's log library writing to /dev/null), built with the full log so that only the wait
// differs, under the preloaded power_drivers.cpp: driver nodes that answer at once, the host's
// real clock and sleep. Each run measures S seconds of whole cycles after one second of warm-up:
//   wakeups/cycle  sleeps per cycle (usleep calls; one clock_nanosleep for the ideal loop)
//   switches/s     the process's voluntary context switches per second of wall time
//   CPU            user + system time, in ms per second of wall time
//   lag            how long after its deadline (the last cycle start plus the period) each
//                  cycle started, by the daemon's own clock reading: median and 99th percentile
//
//   compass_power_bench [--seconds S] [--rounds N]
// S per run (default 20), N rounds of every run (default 1); with several rounds each figure is
// the median of its rounds, and the runs of a setting are interleaved round by round.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kClosed = -1;  // a setting with the sensor closed
constexpr int32_t kStartDelayMs = 10;

struct Figures {
    double wakeups_per_cycle = 0.0;
    double switches_per_s = 0.0;
    double cpu_ms_per_s = 0.0;
    double lag_median = 0.0;
    double lag_p99 = 0.0;
    bool ok = false;
};

uint64_t monotonic_us() {
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t cpu_us(const struct rusage& u) {
    return static_cast<uint64_t>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000u +
           static_cast<uint64_t>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

int64_t quantile(std::vector<int64_t>& v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size()));
    return v[std::min(i, v.size() - 1)];
}

// The ideal loop: one absolute sleep per period, the lag read right after it.
Figures ideal(int32_t delay_ms, double seconds) {
    const uint64_t period_ns = static_cast<uint64_t>(delay_ms) * 1000000u;
    std::vector<int64_t> lags;
    lags.reserve(static_cast<size_t>(seconds * 1000.0) + 16);
    struct timespec deadline = {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    auto advance = [&]() {
        uint64_t ns = static_cast<uint64_t>(deadline.tv_nsec) + period_ns;
        deadline.tv_sec += static_cast<time_t>(ns / 1000000000u);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000u);
    };
    // One second of warm-up, as for the daemons.
    const uint64_t warm_end = monotonic_us() + 1000000u;
    while (monotonic_us() < warm_end) {
        advance();
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
    struct rusage u0 = {};
    getrusage(RUSAGE_SELF, &u0);
    const uint64_t t0 = monotonic_us();
    const uint64_t end = t0 + static_cast<uint64_t>(seconds * 1e6);
    uint64_t cycles = 0;
    uint64_t now = t0;
    while (now < end) {
        advance();
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        now = monotonic_us();
        const uint64_t due = static_cast<uint64_t>(deadline.tv_sec) * 1000000u +
                             static_cast<uint64_t>(deadline.tv_nsec) / 1000u;
        lags.push_back(static_cast<int64_t>(now) - static_cast<int64_t>(due));
        cycles += 1;
    }
    struct rusage u1 = {};
    getrusage(RUSAGE_SELF, &u1);
    const double wall = static_cast<double>(now - t0) * 1e-6;
    Figures f;
    f.wakeups_per_cycle = 1.0;
    f.switches_per_s = static_cast<double>(u1.ru_nvcsw - u0.ru_nvcsw) / wall;
    f.cpu_ms_per_s = static_cast<double>(cpu_us(u1) - cpu_us(u0)) * 1e-3 / wall;
    f.lag_median = static_cast<double>(quantile(lags, 0.5));
    f.lag_p99 = static_cast<double>(quantile(lags, 0.99));
    f.ok = cycles > 0;
    return f;
}

// One daemon run under the preloaded drivers; its figures from the library's report line.
Figures daemon(const char* path, int32_t delay_ms, double seconds) {
    Figures f;
    char report[] = "/tmp/compass_power_XXXXXX";
    const int fd = mkstemp(report);
    if (fd < 0) {
        std::fprintf(stderr, "compass_power_bench: cannot create a report file: %s\n",
                     std::strerror(errno));
        return f;
    }
    close(fd);
    const std::string delay = delay_ms == kClosed ? "closed" : std::to_string(delay_ms);
    char seconds_text[32];
    std::snprintf(seconds_text, sizeof seconds_text, "%g", seconds);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("LD_PRELOAD", COMPASS_POWER_DRIVERS, 1);
        setenv("COMPASS_POWER_DELAY", delay.c_str(), 1);
        setenv("COMPASS_POWER_SECONDS", seconds_text, 1);
        setenv("COMPASS_POWER_REPORT", report, 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(path, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The run ends itself after the warm-up and S seconds; a hung one is ended after twice that.
    const uint64_t give_up = monotonic_us() + static_cast<uint64_t>((seconds * 2.0 + 10.0) * 1e6);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (monotonic_us() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::fprintf(stderr, "compass_power_bench: %s did not end its run\n", path);
            unlink(report);
            return f;
        }
        usleep(100000);
    }
    FILE* in = std::fopen(report, "r");
    unsigned long long cycles = 0, sleeps = 0, reads = 0, cpu = 0, wall = 0;
    long voluntary = 0, involuntary = 0;
    long long median = 0, p99 = 0, max = 0;
    const int n = in != nullptr ? std::fscanf(in, "%llu %llu %llu %ld %ld %llu %llu %lld %lld %lld",
                                              &cycles, &sleeps, &reads, &voluntary, &involuntary,
                                              &cpu, &wall, &median, &p99, &max)
                                : 0;
    if (in != nullptr) std::fclose(in);
    unlink(report);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n != 10 || cycles == 0 || wall == 0) {
        std::fprintf(stderr, "compass_power_bench: %s gave no figures (status %d)\n", path, status);
        return f;
    }
    const double wall_s = static_cast<double>(wall) * 1e-6;
    f.wakeups_per_cycle = static_cast<double>(sleeps) / static_cast<double>(cycles);
    f.switches_per_s = static_cast<double>(voluntary) / wall_s;
    f.cpu_ms_per_s = static_cast<double>(cpu) * 1e-3 / wall_s;
    f.lag_median = static_cast<double>(median);
    f.lag_p99 = static_cast<double>(p99);
    f.ok = true;
    return f;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

Figures median(const std::vector<Figures>& rounds) {
    Figures m;
    std::vector<double> a, b, c, d, e;
    for (const Figures& f : rounds) {
        if (!f.ok) continue;
        a.push_back(f.wakeups_per_cycle);
        b.push_back(f.switches_per_s);
        c.push_back(f.cpu_ms_per_s);
        d.push_back(f.lag_median);
        e.push_back(f.lag_p99);
    }
    m.ok = !a.empty();
    m.wakeups_per_cycle = median_of(a);
    m.switches_per_s = median_of(b);
    m.cpu_ms_per_s = median_of(c);
    m.lag_median = median_of(d);
    m.lag_p99 = median_of(e);
    return m;
}

void print_row(const char* setting, const char* form, const Figures& f, const Figures& ideal) {
    if (!f.ok) {
        std::printf("| %s | %s | failed | | | | | |\n", setting, form);
        return;
    }
    std::printf("| %s | %s | %.2f | %.0f | %.2f | %.1fx | %.0f | %.0f |\n", setting, form,
                f.wakeups_per_cycle, f.switches_per_s, f.cpu_ms_per_s,
                ideal.cpu_ms_per_s > 0.0 ? f.cpu_ms_per_s / ideal.cpu_ms_per_s : 0.0,
                f.lag_median, f.lag_p99);
}

int usage(const char* message) {
    std::fprintf(stderr,
                 "compass_power_bench: %s\nusage: compass_power_bench [--seconds S] [--rounds N]\n",
                 message);
    return 2;
}

bool number(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= lo && out <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20.0;
    double rounds = 1.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "usage: compass_power_bench [--seconds S] [--rounds N]\n\n"
                "Runs the real compassd in real time, with the 100 us steps and with the\n"
                "low-power wait, and an ideal loop, the sensor open at 10, 20, 66 and 200 ms and\n"
                "closed: S seconds each after one second of warm-up (default 20), N rounds\n"
                "(default 1; several give the median of each figure).\n");
            return 0;
        }
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && has_value) {
            if (!number(argv[++i], 1.0, 3600.0, seconds)) {
                return usage("--seconds: expected a number of seconds from 1 to 3600");
            }
            continue;
        }
        if (std::strcmp(argv[i], "--rounds") == 0 && has_value) {
            if (!number(argv[++i], 1.0, 99.0, rounds) || rounds != static_cast<int>(rounds)) {
                return usage("--rounds: expected a whole number from 1 to 99");
            }
            continue;
        }
        return usage((std::string("unknown option: ") + argv[i]).c_str());
    }

    const int slack_ns = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("compassd in real time: %.0f s per run after 1 s of warm-up, %d round(s); timer "
                "slack %d us, %ld cores, load %.1f at the start\n\n",
                seconds, static_cast<int>(rounds), slack_ns / 1000, cores, load[0]);
    std::printf("| setting | wait | wakeups/cycle | switches/s | CPU ms/s | CPU vs ideal | "
                "lag median us | lag p99 us |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    const int32_t settings[] = {10, 20, 66, 200, kClosed};
    for (const int32_t delay : settings) {
        const int32_t period_ms = delay == kClosed ? kStartDelayMs : delay;
        std::vector<Figures> r_ideal, r_steps, r_low;
        for (int k = 0; k < static_cast<int>(rounds); ++k) {
            r_ideal.push_back(ideal(period_ms, seconds));
            r_steps.push_back(daemon(COMPASS_POWER_DAEMON_STEPS, delay, seconds));
            r_low.push_back(daemon(COMPASS_POWER_DAEMON_LOW_POWER, delay, seconds));
        }
        char name[32];
        if (delay == kClosed) {
            std::snprintf(name, sizeof name, "closed (10 ms)");
        } else {
            std::snprintf(name, sizeof name, "open, %d ms", delay);
        }
        const Figures i = median(r_ideal);
        print_row(name, "ideal loop", i, i);
        print_row("", "100 us steps", median(r_steps), i);
        print_row("", "low-power", median(r_low), i);
        std::fflush(stdout);
    }
    getloadavg(load, 3);
    std::printf("\nload %.1f at the end\n", load[0]);
    return 0;
}
