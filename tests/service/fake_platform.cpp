// tests/service/fake_platform.cpp - see fake_platform.h.
#include "tests/service/fake_platform.h"

#include <cerrno>

#include "service/driver.h"
#include "service/platform.h"

namespace fake {

// The one shared instance, built on first use; the tests set it up and plat_ioctl reads and
// records through it.
Platform& platform() {
    static Platform p;
    return p;
}

// Assigns over the same object, so references from platform() stay valid while registers, failure
// address and recorded calls return to their defaults.
void reset() { platform() = Platform{}; }

}  // namespace fake

namespace {

int no_file() {
    errno = ENOENT;
    return -1;
}

}  // namespace

int plat_open(const char*, int) { return -1; }
int plat_close(int) { return 0; }
// No files at all: the tests of this platform reach none.
int plat_open_file(const char*, int, uint32_t) { return no_file(); }
long plat_read(int, void*, size_t) { return no_file(); }
// Reports the full size as written, so callers see no short write, but the data is dropped.
long plat_write(int, const void*, size_t size) { return static_cast<long>(size); }
int plat_fsync(int) { return no_file(); }
int plat_rename(const char*, const char*) { return no_file(); }
int plat_unlink(const char*) { return no_file(); }
int plat_stat(const char*, struct stat*) { return no_file(); }
int plat_fstat(int, struct stat*) { return no_file(); }
int plat_lstat(const char*, struct stat*) { return no_file(); }
int plat_fcntl(int, int, int) { return no_file(); }
int plat_ftruncate(int, int64_t) { return no_file(); }

int plat_ioctl(int fd, uint32_t request, void* arg) {
    fake::Platform& p = fake::platform();
    int32_t* value = static_cast<int32_t*>(arg);
    // Recorded before any check, so failed calls are listed too. Every request's arg must
    // therefore point to a readable int32_t.
    p.calls.push_back({fd, request, *value});
    if (request != MSENSOR_REGISTER_READ) return -1;
    const int32_t address = *value;
    // The default fail_address of -1 matches no address in 0 to 255, so no valid read fails until
    // a test sets it.
    if (address < 0 || address > 255 || address == p.fail_address) return -1;
    *value = p.registers[address];
    return 0;
}

int plat_gettimeofday(struct timeval* tv) {
    tv->tv_sec = 0;
    tv->tv_usec = 0;
    return 0;
}

int plat_usleep(uint32_t) { return 0; }
void plat_log(int, const char*, ...) {}
