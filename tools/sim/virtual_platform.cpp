// tools/sim/virtual_platform.cpp - the platform seam of service/platform.h over the virtual
// machine of virtual_device.cpp. Linked in place of the POSIX platform.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "service/platform.h"
#include "tools/sim/virtual_platform.h"

namespace {

// Each node has one fixed descriptor number while it is open.
constexpr int kFdBase = 100;
constexpr int kLogSize = 1024;  // formatted log line, terminator included

// The host's own files: the C library's calls.
class HostFiles : public vplat::Files {
public:
    // The leading :: is needed in each of these members: without it the name would find the member
    // itself, and the call would recurse instead of reaching the C library.
    int open(const char* path, int flags, uint32_t mode) override {
        return ::open(path, flags, static_cast<mode_t>(mode));
    }
    long read(int fd, void* data, size_t size) override {
        return static_cast<long>(::read(fd, data, size));
    }
    long write(int fd, const void* data, size_t size) override {
        return static_cast<long>(::write(fd, data, size));
    }
    int fsync(int fd) override { return ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const char* from, const char* to) override { return ::rename(from, to); }
    int unlink(const char* path) override { return ::unlink(path); }
    int stat(const char* path, struct stat* st) override { return ::stat(path, st); }
    int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
    int lstat(const char* path, struct stat* st) override { return ::lstat(path, st); }
    // The argument is an int, so only commands that take an int or nothing fit; those that take a
    // pointer, such as F_SETLK, do not.
    int fcntl(int fd, int command, int arg) override { return ::fcntl(fd, command, arg); }
    int ftruncate(int fd, int64_t length) override {
        return ::ftruncate(fd, static_cast<off_t>(length));
    }
};
HostFiles host_files;

// Asked afresh on every file call, so a file system installed midway also receives calls on
// descriptors that the previous one opened.
vplat::Files& file_system() {
    vplat::Files* installed = vplat::installed_files();
    return installed != nullptr ? *installed : host_files;
}

// The files opened through plat_open_file, so that plat_close knows them from the nodes.
constexpr int kMaxFiles = 8;
// -1 marks a free slot. Each entry is spelled out because an omitted one would start as 0, a valid
// descriptor, so a larger kMaxFiles needs more initializers.
int files[kMaxFiles] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool forget_file(int fd) {
    for (int& f : files) {
        // Without the fd >= 0 test, closing -1 would match a free slot and pass for an open file.
        if (f == fd && fd >= 0) {
            f = -1;
            return true;
        }
    }
    return false;
}

}  // namespace

int plat_open(const char* path, int flags) {
    const vplat::Node node = vplat::node_for_path(path);
    int result = vplat::open_node(node, flags);
    if (result == 0) {
        // kGsensor (0) gets 100 and kMsensor (1) gets 101. A failed open keeps its -1 and binds
        // nothing, but is still reported below.
        result = kFdBase + static_cast<int>(node);
        vplat::bind_descriptor(node, result);
    }
    vplat::report_open(node, flags, result);
    return result;
}

// The slot is found before the file is opened, so a full table never leaves an open descriptor
// that plat_close would not recognise. With eight files open, the ninth call fails without
// reaching the file system.
int plat_open_file(const char* path, int flags, uint32_t mode) {
    int slot = -1;
    for (int i = 0; i < kMaxFiles && slot < 0; ++i) {
        if (files[i] < 0) slot = i;
    }
    if (slot < 0) {
        errno = EMFILE;
        return -1;
    }
    const int fd = file_system().open(path, flags, mode);
    if (fd >= 0) files[slot] = fd;
    return fd;
}

long plat_read(int fd, void* data, size_t size) { return file_system().read(fd, data, size); }

long plat_write(int fd, const void* data, size_t size) {
    int error = 0;
    // Asked on every write, even with no failure pending, because this call also does the
    // counting.
    if (vplat::take_write_failure(error)) {
        errno = error;
        return -1;
    }
    return file_system().write(fd, data, size);
}

int plat_fsync(int fd) { return file_system().fsync(fd); }

int plat_rename(const char* from, const char* to) { return file_system().rename(from, to); }

int plat_unlink(const char* path) { return file_system().unlink(path); }

int plat_stat(const char* path, struct stat* st) { return file_system().stat(path, st); }

int plat_fstat(int fd, struct stat* st) { return file_system().fstat(fd, st); }

int plat_lstat(const char* path, struct stat* st) { return file_system().lstat(path, st); }

int plat_fcntl(int fd, int command, int arg) { return file_system().fcntl(fd, command, arg); }

int plat_ftruncate(int fd, int64_t length) { return file_system().ftruncate(fd, length); }

int plat_close(int fd) {
    // The slot is freed before the close, whatever the close returns. A second close of the same
    // file therefore finds no slot and, unless a node has that number, ends in EBADF.
    if (forget_file(fd)) return file_system().close(fd);
    if (vplat::node_of_descriptor(fd) == vplat::Node::kNone) {
        errno = EBADF;
        return -1;
    }
    vplat::unbind_descriptor(fd);
    return 0;
}

int plat_ioctl(int fd, uint32_t request, void* arg) {
    const vplat::Node node = vplat::node_of_descriptor(fd);
    // A descriptor from plat_open_file is bound to no node, so it is refused here too.
    if (node == vplat::Node::kNone) return vplat::refuse_command(request);
    return vplat::command(node, request, arg);
}

int plat_gettimeofday(struct timeval* tv) {
    vplat::to_timeval(vplat::read_clock(), *tv);
    return 0;
}

int plat_usleep(uint32_t microseconds) {
    vplat::sleep_for(microseconds);
    return 0;
}

void plat_log(int priority, const char* format, ...) {
    char message[kLogSize];
    va_list args;
    va_start(args, format);
    // Longer text is cut: a 2000-character line arrives as its first 1023 characters and the
    // terminator.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The buffer is gone after this call, so an observer that keeps the text must copy it.
    vplat::report_log(priority, message);
}
