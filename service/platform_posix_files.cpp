// service/platform_posix_files.cpp - the POSIX platform's file calls: the C library's own.
//
// Apart from the rest of the POSIX platform (platform_posix.cpp) because it needs no log
// library: the host tools that read or write a calibration file (compass-calfile,
// compass-replay) link it alone, and so reach their files exactly as the daemon does. The
// capture's checks of its file (stat, fcntl, ftruncate) are file calls as well, so they are
// here too.
#include "service/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int plat_close(int fd) { return ::close(fd); }

int plat_open_file(const char* path, int flags, uint32_t mode) {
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

int plat_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }

int plat_fcntl(int fd, int command, int arg) { return ::fcntl(fd, command, arg); }

int plat_ftruncate(int fd, int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }
