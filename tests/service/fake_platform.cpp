// tests/service/fake_platform.cpp - see fake_platform.h.
#include "tests/service/fake_platform.h"

#include "service/driver.h"
#include "service/platform.h"

namespace fake {

Platform& platform() {
    static Platform p;
    return p;
}

void reset() { platform() = Platform{}; }

}  // namespace fake

int plat_open(const char*, int) { return -1; }
int plat_close(int) { return 0; }
int plat_open_file(const char*, int, uint32_t) { return -1; }
long plat_write(int, const void*, size_t size) { return static_cast<long>(size); }
int plat_stat(const char*, struct stat*) { return -1; }
int plat_fstat(int, struct stat*) { return -1; }
int plat_fcntl(int, int, int) { return -1; }
int plat_ftruncate(int, int64_t) { return -1; }

int plat_ioctl(int fd, uint32_t request, void* arg) {
    fake::Platform& p = fake::platform();
    int32_t* value = static_cast<int32_t*>(arg);
    p.calls.push_back({fd, request, *value});
    if (request != MSENSOR_REGISTER_READ) return -1;
    const int32_t address = *value;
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
