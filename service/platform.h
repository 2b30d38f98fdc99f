// service/platform.h - the only way the service reaches the outside world.
//
// A link-time seam: service code calls these thin mirrors of the C library, and exactly one
// platform defines them in each binary. platform_posix.cpp (linked into compassd) calls the
// real open, ioctl, gettimeofday, usleep and Android's log library; the virtual platform of the
// simulator and the tests (tools/sim) answers from scripted drivers on a virtual clock.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Log priorities as Android's log library numbers them.
inline constexpr int kLogInfo = 4;
inline constexpr int kLogError = 6;

int plat_open(const char* path, int flags);
int plat_close(int fd);
int plat_ioctl(int fd, uint32_t request, void* arg);
int plat_gettimeofday(struct timeval* tv);
int plat_usleep(uint32_t microseconds);
void plat_log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
