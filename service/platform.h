// service/platform.h - the only way the service reaches the outside world.
//
// A link-time seam: service code calls these thin mirrors of the C library, and exactly one
// platform defines them in each binary. platform_posix.cpp (linked into compassd) calls the
// real open, ioctl, gettimeofday, usleep, write and Android's log library; the virtual platform
// of the simulator and the tests (tools/sim) answers from scripted drivers on a virtual clock.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// Log priorities as Android's log library numbers them.
inline constexpr int kLogInfo = 4;
inline constexpr int kLogError = 6;

int plat_open(const char* path, int flags);
int plat_close(int fd);
// An ordinary file rather than a device node (the capture file, service/capture.h): open(2)
// with its mode argument, and write(2). The virtual platform reaches the host's files with them.
int plat_open_file(const char* path, int flags, uint32_t mode);
long plat_write(int fd, const void* data, size_t size);
// What the capture checks of its file before it writes: stat(2), fstat(2), fcntl(2) with an int
// argument, ftruncate(2).
int plat_stat(const char* path, struct stat* st);
int plat_fstat(int fd, struct stat* st);
int plat_fcntl(int fd, int command, int arg);
int plat_ftruncate(int fd, int64_t length);
int plat_ioctl(int fd, uint32_t request, void* arg);
int plat_gettimeofday(struct timeval* tv);
int plat_usleep(uint32_t microseconds);
void plat_log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
