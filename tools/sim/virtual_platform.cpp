// tools/sim/virtual_platform.cpp - the platform seam of service/platform.h over the virtual
// machine of virtual_device.cpp. Linked in place of the POSIX platform.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "service/platform.h"
#include "tools/sim/virtual_platform.h"

namespace {

// Each node has one fixed descriptor number while it is open.
constexpr int kFdBase = 100;
constexpr int kLogSize = 1024;  // formatted log line, terminator included

}  // namespace

int plat_open(const char* path, int flags) {
    const vplat::Node node = vplat::node_for_path(path);
    int result = vplat::open_node(node, flags);
    if (result == 0) {
        result = kFdBase + static_cast<int>(node);
        vplat::bind_descriptor(node, result);
    }
    vplat::report_open(node, flags, result);
    return result;
}

int plat_close(int fd) {
    if (vplat::node_of_descriptor(fd) == vplat::Node::kNone) {
        errno = EBADF;
        return -1;
    }
    vplat::unbind_descriptor(fd);
    return 0;
}

int plat_ioctl(int fd, uint32_t request, void* arg) {
    const vplat::Node node = vplat::node_of_descriptor(fd);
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
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    vplat::report_log(priority, message);
}
