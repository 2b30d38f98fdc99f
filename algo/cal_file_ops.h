// algo/cal_file_ops.h - the file operations under the calibration file, as a replaceable table.
//
// cal_load_from, cal_save_to and cal_inspect reach the file system only through this table. The
// daemon and the tools use the POSIX calls; a test installs a table of its own to fail any call
// or to cut the power at any point of a save (tests/support/model_fs.h), which a real file
// system cannot be made to do on demand. Each entry behaves as the POSIX call of its name:
// -1 (or a negative count) with errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

struct CalFileOps {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*fstat)(int fd, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
};

// The POSIX calls.
extern const CalFileOps kPosixCalFileOps;

// The table used from now on; nullptr restores kPosixCalFileOps. The table must outlive its use.
void cal_file_use_ops(const CalFileOps* ops);
