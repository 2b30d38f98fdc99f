// tests/tools/sim/fake_drivers.cpp - a preloaded library that plays the kernel drivers and the clock
// for the real compassd, so that a test runs the daemon's POSIX platform end to end.
//
//   LD_PRELOAD=libcompass_fake_drivers.so COMPASS_FAKE_SCRIPT=script.txt
//   COMPASS_FAKE_CALIBRATION=cal.txt compassd
//
// It interposes the C library's open, close, ioctl, gettimeofday, usleep, stat and write. Opens of
// /dev/gsensor and /dev/msensor get a real descriptor (of /dev/null) that stands for the node;
// ioctl on such a descriptor goes to the simulator's virtual machine (tools/sim), whose answers
// a compass-sim driver script sets; gettimeofday reads the virtual clock and usleep advances it.
// Every other path, descriptor and call goes to the real function. The calibration file's
// compiled-in path is redirected to COMPASS_FAKE_CALIBRATION (without it, the file cannot be
// opened), and with it the temporary file beside it and the folder that holds both (opened to
// sync it), in open, stat, rename and unlink, so the daemon never touches the host's /data.
// COMPASS_FAKE_FULL_FILE names a file on a full file system: every write to a descriptor opened
// on that path fails with ENOSPC (a regular file that cannot take a capture).
//
// The script is played exactly as compass-sim plays it: the commands up to the first run before
// the daemon starts, and whenever the daemon reads the clock (the first thing each step of its
// loop does) at or after the end of a run, the commands up to the next run. When none is left the
// library ends the process with status 0.
//
// Everything it sees goes to standard error, interleaved in order with the log library's own
// lines there, each line starting "fakedrv T " (T the virtual time in microseconds):
//   fakedrv T start                             the daemon is about to start
//   fakedrv T open PATH flags=F result=R        an open of a node (R: descriptor or -1)
//   fakedrv T close NODE                        a node's descriptor closed
//   fakedrv T ioctl NODE CODE addr=A span=S result=R
//                                               a command on a node's descriptor: CODE in hex,
//                                               S the bytes writable from the argument onward
//                                               within its memory mapping (at most 4096)
//   fakedrv T posture r0 ... r9                 a record the magnetometer driver accepted
//   fakedrv T end                               the script is done; the process exits with 0
//   fakedrv T violation TEXT                    the daemon did something no driver would take
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/cal_store.h"
#include "tools/sim/script.h"
#include "tools/sim/virtual_platform.h"

namespace {

using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using GettimeofdayFn = int (*)(struct timeval*, void*);
using UsleepFn = int (*)(useconds_t);

constexpr uint64_t kMaxSpan = 4096;
constexpr uint32_t kStandstillReads = 1000;  // as compass-sim's run loop gives up

template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

OpenFn real_open() {
    static OpenFn f = next_symbol<OpenFn>("open");
    return f;
}
CloseFn real_close() {
    static CloseFn f = next_symbol<CloseFn>("close");
    return f;
}
IoctlFn real_ioctl() {
    static IoctlFn f = next_symbol<IoctlFn>("ioctl");
    return f;
}
GettimeofdayFn real_gettimeofday() {
    static GettimeofdayFn f = next_symbol<GettimeofdayFn>("gettimeofday");
    return f;
}
UsleepFn real_usleep() {
    static UsleepFn f = next_symbol<UsleepFn>("usleep");
    return f;
}

// One line to standard error, written whole.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    char line[simscript::kLineSize + 64];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    const char* p = line;
    while (len > 0) {
        const ssize_t w = ::write(2, p, len);
        if (w <= 0) return;
        p += w;
        len -= static_cast<size_t>(w);
    }
}

class Reporter : public vplat::Observer {
public:
    void on_posture(uint64_t t_us, const PostureRecord& record) override {
        char line[simscript::kLineSize];
        simscript::format_posture(line, sizeof line, t_us, record);
        say("fakedrv %s", line);
    }
};

struct Fake {
    bool active = false;
    simscript::Script script;
    vplat::FixedDrivers* drivers = nullptr;
    simscript::Player* player = nullptr;
    Reporter reporter;
    uint64_t end_us = 0;
    int run_line = 0;
    uint64_t last_read_us = 0;
    uint32_t still_reads = 0;
    const char* calibration = nullptr;
    const char* full_file = nullptr;  // COMPASS_FAKE_FULL_FILE
    int full_fd = -1;                 // a descriptor open on it
};

// Made by the library's constructor: a global object with a constructor of its own could be
// initialised after that constructor has run, and wipe what it set up.
Fake* fake = nullptr;

bool active() { return fake != nullptr && fake->active; }

// Bytes writable from addr on within the mapping that holds it (0 when none does), up to
// kMaxSpan: what a kernel would let the driver copy out to.
uint64_t writable_span(const void* addr) {
    static char maps[1 << 16];
    const int fd = real_open()("/proc/self/maps", O_RDONLY);
    if (fd < 0) return 0;
    size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, maps + used, sizeof maps - 1 - used);
        if (n <= 0) break;
        used += static_cast<size_t>(n);
        if (used >= sizeof maps - 1) break;
    }
    real_close()(fd);
    maps[used] = '\0';
    const uint64_t a = reinterpret_cast<uintptr_t>(addr);
    uint64_t span = 0;
    // Consecutive writable mappings count as one range.
    uint64_t range_start = 0;
    uint64_t range_end = 0;
    for (char* line = maps; *line != '\0';) {
        char* next = std::strchr(line, '\n');
        if (next != nullptr) *next = '\0';
        unsigned long long lo = 0;
        unsigned long long hi = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%llx-%llx %7s", &lo, &hi, perms) == 3 && perms[1] == 'w') {
            if (lo == range_end) {
                range_end = hi;
            } else {
                range_start = lo;
                range_end = hi;
            }
            if (a >= range_start && a < range_end) span = range_end - a;
        } else {
            range_start = range_end = 0;
        }
        if (next == nullptr) break;
        line = next + 1;
    }
    return span < kMaxSpan ? span : kMaxSpan;
}

// Applies the commands up to the next run; ends the process when none is left.
void next_run_or_end() {
    if (!fake->player->next_run(fake->end_us, fake->run_line)) {
        say("fakedrv %" PRIu64 " end\n", vplat::now_us());
        std::exit(0);
    }
}

__attribute__((constructor)) void fake_start() {
    const char* path = std::getenv("COMPASS_FAKE_SCRIPT");
    if (path == nullptr) return;
    fake = new Fake;
    fake->calibration = std::getenv("COMPASS_FAKE_CALIBRATION");
    fake->full_file = std::getenv("COMPASS_FAKE_FULL_FILE");
    simscript::ScriptError error;
    if (!simscript::parse_script_file(path, fake->script, error)) {
        say("fakedrv 0 violation script line %d: %s\n", error.line, error.reason.c_str());
        _exit(2);
    }
    vplat::reset();
    vplat::attach(nullptr, &fake->reporter);
    fake->drivers = &vplat::builtin_drivers();
    fake->player = new simscript::Player(fake->script, *fake->drivers);
    fake->active = true;
    next_run_or_end();
    fake->last_read_us = vplat::now_us();
    say("fakedrv %" PRIu64 " start\n", vplat::now_us());
}

// The folder part of path ("." for a bare name), into out.
void folder_of(const char* path, char (&out)[4096]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::snprintf(out, sizeof out, ".");
    } else {
        std::snprintf(out, sizeof out, "%.*s", slash == path ? 1 : static_cast<int>(slash - path),
                      path);
    }
}

// Where a path of the daemon's calibration file lands: the file, its ".tmp" and its folder
// move to COMPASS_FAKE_CALIBRATION's; every other path stays. nullptr (errno ENOENT) for the
// daemon's own paths when no calibration file was given.
const char* calibration_path_for(const char* path, char (&buffer)[4096]) {
    if (!active() || path == nullptr) return path;
    static const std::string tmp = std::string(kCalibrationPath) + ".tmp";
    char folder[4096];
    folder_of(kCalibrationPath, folder);
    const bool file = std::strcmp(path, kCalibrationPath) == 0;
    const bool temp = std::strcmp(path, tmp.c_str()) == 0;
    const bool dir = std::strcmp(path, folder) == 0;
    if (!file && !temp && !dir) return path;
    if (fake->calibration == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    if (file) return fake->calibration;
    if (temp) {
        std::snprintf(buffer, sizeof buffer, "%s.tmp", fake->calibration);
    } else {
        folder_of(fake->calibration, buffer);
    }
    return buffer;
}

int open_node_or_file(const char* path, int flags, mode_t mode) {
    if (!active() || path == nullptr) return real_open()(path, flags, mode);
    char buffer[4096];
    const char* mapped = calibration_path_for(path, buffer);
    if (mapped == nullptr) return -1;
    if (mapped != path) return real_open()(mapped, flags, mode);
    const vplat::Node node = vplat::node_for_path(path);
    if (node == vplat::Node::kNone) {
        const int fd = real_open()(path, flags, mode);
        if (fd >= 0 && fake->full_file != nullptr && std::strcmp(path, fake->full_file) == 0) {
            fake->full_fd = fd;
        }
        return fd;
    }
    int result = vplat::open_node(node, flags);
    if (result == 0) {
        result = real_open()("/dev/null", O_RDWR, 0);
        if (result >= 0) vplat::bind_descriptor(node, result);
    }
    const int saved = errno;
    say("fakedrv %" PRIu64 " open %s flags=%d result=%d\n", vplat::now_us(), path, flags, result);
    if (flags != O_RDWR) {
        say("fakedrv %" PRIu64 " violation %s opened with flags %d\n", vplat::now_us(), path, flags);
    }
    errno = saved;
    return result;
}

mode_t mode_argument(int flags, va_list args) {
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return static_cast<mode_t>(va_arg(args, unsigned int));
    }
    return 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_node_or_file(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_node_or_file(path, flags, mode);
}

int rename(const char* from, const char* to) {
    using RenameFn = int (*)(const char*, const char*);
    static RenameFn real = next_symbol<RenameFn>("rename");
    char a[4096], b[4096];
    const char* f = calibration_path_for(from, a);
    const char* t = calibration_path_for(to, b);
    if (f == nullptr || t == nullptr) return -1;
    return real(f, t);
}

int unlink(const char* path) {
    using UnlinkFn = int (*)(const char*);
    static UnlinkFn real = next_symbol<UnlinkFn>("unlink");
    char buffer[4096];
    const char* p = calibration_path_for(path, buffer);
    if (p == nullptr) return -1;
    return real(p);
}

// The fortified variants, which a build with _FORTIFY_SOURCE calls for a non-constant flags.
int __open_2(const char* path, int flags) { return open_node_or_file(path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_node_or_file(path, flags, 0); }

int stat(const char* path, struct stat* st) noexcept {
    using StatFn = int (*)(const char*, struct stat*);
    static StatFn real = next_symbol<StatFn>("stat");
    char buffer[4096];
    const char* p = calibration_path_for(path, buffer);
    if (p == nullptr) return -1;
    return real(p, st);
}

ssize_t write(int fd, const void* data, size_t size) {
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static WriteFn real = next_symbol<WriteFn>("write");
    if (active() && fd >= 0 && fd == fake->full_fd) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, size);
}

int close(int fd) {
    if (active() && fd >= 0 && fd == fake->full_fd) fake->full_fd = -1;
    if (active()) {
        const vplat::Node node = vplat::node_of_descriptor(fd);
        if (node != vplat::Node::kNone) {
            vplat::unbind_descriptor(fd);
            say("fakedrv %" PRIu64 " close %s\n", vplat::now_us(), vplat::node_name(node));
        }
    }
    return real_close()(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const vplat::Node node = active() ? vplat::node_of_descriptor(fd) : vplat::Node::kNone;
    if (node == vplat::Node::kNone) return real_ioctl()(fd, request, arg);

    const uint64_t span = writable_span(arg);
    int result = -1;
    if (request > 0xFFFFFFFFul) {
        errno = ENOTTY;
        say("fakedrv %" PRIu64 " violation request 0x%lx wider than 32 bits\n", vplat::now_us(),
            request);
    } else {
        result = vplat::command(node, static_cast<uint32_t>(request), arg);
    }
    const int saved = errno;
    say("fakedrv %" PRIu64 " ioctl %s 0x%08lx addr=%p span=%" PRIu64 " result=%d\n",
        vplat::now_us(), vplat::node_name(node), request, arg, span, result);
    errno = saved;
    return result;
}

int gettimeofday(struct timeval* tv, void* tz) noexcept {
    if (!active()) return real_gettimeofday()(tv, tz);
    // The daemon's loop reads the clock once at the start of every step: that is where
    // compass-sim checks a run's end.
    while (vplat::now_us() >= fake->end_us) next_run_or_end();
    const uint64_t now = vplat::read_clock();
    if (now != fake->last_read_us) {
        fake->last_read_us = now;
        fake->still_reads = 0;
    } else if (++fake->still_reads >= kStandstillReads) {
        say("fakedrv %" PRIu64 " violation virtual time stands still (run of line %d)\n", now,
            fake->run_line);
        _exit(3);
    }
    vplat::to_timeval(now, *tv);  // declared non-null, as the daemon passes it
    return 0;
}

int usleep(useconds_t microseconds) {
    if (!active()) return real_usleep()(microseconds);
    vplat::sleep_for(microseconds);
    return 0;
}

}  // extern "C"
