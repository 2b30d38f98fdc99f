// bench/power_platform.cpp - the platform seam over the real clock and sleep and the virtual
// driver nodes (power_platform.h).
#include "bench/power_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "service/platform.h"
#include "tools/sim/virtual_platform.h"

namespace powerbench {

// The one set of counts is built on first call, so it is ready even for a static object's
// constructor, and callers get a reference to the live values.
Counters& counters() {
    static Counters c;
    return c;
}

}  // namespace powerbench

namespace {

// Descriptor numbers that stand for the two nodes; no real file is behind them.
constexpr int kNodeDescriptorBase = 900;

}  // namespace

int plat_open(const char* path, int flags) {
    const vplat::Node node = vplat::node_for_path(path);
    int result = vplat::open_node(node, flags);
    if (result == 0) {
        // The number follows from the node alone: a node of value 1 gets 901, and opening it twice
        // gives 901 both times. A nonzero answer from open_node skips this and goes back to the
        // caller unchanged.
        result = kNodeDescriptorBase + static_cast<int>(node);
        vplat::bind_descriptor(node, result);
    }
    vplat::report_open(node, flags, result);
    return result;
}

int plat_close(int fd) {
    vplat::unbind_descriptor(fd);
    return 0;
}

int plat_ioctl(int fd, uint32_t request, void* arg) {
    const vplat::Node node = vplat::node_of_descriptor(fd);
    // A descriptor bound to no node gets its answer from refuse_command; the host's ioctl is never
    // called.
    if (node == vplat::Node::kNone) return vplat::refuse_command(request);
    return vplat::command(node, request, arg);
}

int plat_gettimeofday(struct timeval* tv) {
    powerbench::Counters& c = powerbench::counters();
    c.clock_reads += 1;
    const int rc = ::gettimeofday(tv, nullptr);
    // Widening before the multiplication keeps a 32-bit time_t from overflowing: 3000 s and 5 us
    // give 3000000005.
    c.last_clock_us =
        static_cast<uint64_t>(tv->tv_sec) * 1000000u + static_cast<uint64_t>(tv->tv_usec);
    return rc;
}

int plat_usleep(uint32_t microseconds) {
    // Counted per call, whatever its length or result, so ten waits of 100 us add 10 and one of
    // 1000 us adds 1.
    powerbench::counters().sleeps += 1;
    return ::usleep(microseconds);
}

void plat_log(int, const char* format, ...) {
    static char line[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut, and the next call overwrites the buffer.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    powerbench::counters().log_lines += 1;
}

// A capture's file or a calibration file, if a benchmark ever takes one: the host's own files.
int plat_open_file(const char* path, int flags, uint32_t mode) {
    // The host uses the mode only when the flags create a file.
    return ::open(path, flags, static_cast<mode_t>(mode));
}

long plat_read(int fd, void* data, size_t size) {
    return static_cast<long>(::read(fd, data, size));
}

long plat_write(int fd, const void* data, size_t size) {
    return static_cast<long>(::write(fd, data, size));
}

int plat_fsync(int fd) { return ::fsync(fd); }

int plat_rename(const char* from, const char* to) { return ::rename(from, to); }

int plat_unlink(const char* path) { return ::unlink(path); }

int plat_stat(const char* path, struct stat* st) { return ::stat(path, st); }

int plat_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

// Unlike plat_stat, this describes a symbolic link itself, not its target.
int plat_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }

int plat_fcntl(int fd, int command, int arg) { return ::fcntl(fd, command, arg); }

int plat_ftruncate(int fd, int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }
