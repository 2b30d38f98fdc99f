# Cross build for the device's architecture with clang, the compiler a device tree builds with,
# against the same GNU sysroot and C++ library as cmake/aarch64-linux-gnu.cmake (Debian's
# g++-aarch64-linux-gnu supplies them, and its binutils link); the tests run under qemu-user.
# Clang contracts a * b + c into one fused instruction on aarch64 unless told not to, so this
# build is what shows that -ffp-contract=off keeps its results bit for bit those of GCC's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/usr/aarch64-linux-gnu)
