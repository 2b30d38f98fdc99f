// service/platform.h - the only way the service reaches the outside world.
//
// A link-time seam: service code calls these thin mirrors of the C library, and exactly one
// platform defines them in each binary. The POSIX platform (compassd) calls the real open,
// ioctl, gettimeofday, usleep and Android's log library (platform_posix.cpp), and the real file
// calls (platform_posix_files.cpp, which the host tools that read or write a calibration file
// link alone); the virtual platform of the simulator and the tests (tools/sim) answers from
// scripted drivers on a virtual clock, and its files from the host's or from a file system
// model that a test installs. Every call returns what its C library namesake returns: -1 (or
// a negative count) with errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// Log priorities as Android's log library numbers them.
inline constexpr int kLogInfo = 4;
inline constexpr int kLogError = 6;

// A driver node.
int plat_open(const char* path, int flags);
int plat_close(int fd);  // a node's descriptor or a file's
int plat_ioctl(int fd, uint32_t request, void* arg);
int plat_gettimeofday(struct timeval* tv);
int plat_usleep(uint32_t microseconds);
void plat_log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Ordinary files and folders rather than device nodes: the capture file (service/capture.h) and
// the calibration file (service/cal_store.h). open(2) with its mode argument, read(2),
// write(2), fsync(2), rename(2), unlink(2), stat(2), fstat(2), lstat(2), fcntl(2) with an int
// argument and ftruncate(2). The calibration file's reading and replacing use open, read,
// write, fsync, rename, unlink, fstat and lstat; the capture checks its file with stat, fstat,
// fcntl and ftruncate before it writes.
int plat_open_file(const char* path, int flags, uint32_t mode);
long plat_read(int fd, void* data, size_t size);
long plat_write(int fd, const void* data, size_t size);
int plat_fsync(int fd);
int plat_rename(const char* from, const char* to);
int plat_unlink(const char* path);
int plat_stat(const char* path, struct stat* st);
int plat_fstat(int fd, struct stat* st);
int plat_lstat(const char* path, struct stat* st);
int plat_fcntl(int fd, int command, int arg);
int plat_ftruncate(int fd, int64_t length);
