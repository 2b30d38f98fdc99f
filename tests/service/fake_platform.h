// tests/service/fake_platform.h - the platform of the service unit tests: MSENSOR_REGISTER_READ
// answered from a register table, every ioctl recorded; everything else fails or does nothing
// (no file exists: every file call fails with ENOENT, except a write, which takes all it gets).
#pragma once

#include <cstdint>
#include <vector>

namespace fake {

struct IoctlCall {
    int fd;
    uint32_t request;
    int32_t argument;  // the int the call was given (a register address for register reads)
};

struct Platform {
    int32_t registers[256] = {};
    int fail_address = -1;  // a register read of this address fails
    std::vector<IoctlCall> calls;
};

// The state the plat_* functions work on; reset() gives a fresh one.
Platform& platform();
void reset();

}  // namespace fake
