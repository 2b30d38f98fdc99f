// tests/service/alloc_count.cpp - counts the C++ allocations of the loop test program, by
// replacing the global operator new. Kept in a file of its own: the replacement must not be
// visible to code that the compiler could inline it into.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tests/service/loop_fixture.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace looptest {
uint64_t allocation_count() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace looptest
