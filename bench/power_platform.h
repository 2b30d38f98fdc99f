// bench/power_platform.h - the platform seam of the power benchmark: the host's real clock and
// sleep, and the simulator's virtual driver nodes (answering at once, as the preloaded driver
// emulator of tests/sim/fake_drivers.cpp does under the real compassd).
//
// The service runs exactly as the daemon does, in real time: plat_gettimeofday is gettimeofday
// and plat_usleep is usleep, both counted; plat_ioctl hands each command to vplat::command; log
// lines are formatted (as the log library would) and counted, not written.
#pragma once

#include <cstdint>

namespace powerbench {

struct Counters {
    uint64_t clock_reads = 0;
    uint64_t sleeps = 0;
    uint64_t log_lines = 0;
    uint64_t last_clock_us = 0;  // the last reading, as a 64-bit microsecond count
};

Counters& counters();

}  // namespace powerbench
