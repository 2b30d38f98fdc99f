// service/platform_posix.cpp - the device's platform: the C library and Android's log library.
// The file calls are in platform_posix_files.cpp, which needs no log library.
//
// Each function is the plain call it mirrors, so what the service passes reaches the kernel
// unchanged (an end-to-end test interposes these very libc symbols to check it).
#include "service/platform.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>

int plat_open(const char* path, int flags) { return ::open(path, flags); }

int plat_ioctl(int fd, uint32_t request, void* arg) { return ::ioctl(fd, request, arg); }

int plat_gettimeofday(struct timeval* tv) { return ::gettimeofday(tv, nullptr); }

int plat_usleep(uint32_t microseconds) { return ::usleep(microseconds); }

void plat_log(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A null tag: the log library then tags the line with the program's name.
    __android_log_vprint(priority, nullptr, format, args);
    va_end(args);
}
