/*
 * Routes the program's plain operator new and delete through malloc and free, so that a test can
 * make one chosen allocation fail. Arming sets shared atomics, which Allocate consults on each
 * call from whatever thread.
 */
#include "dialog/allocation_trap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quarvel::test {

namespace {

std::atomic<std::size_t> g_minSize {0};
std::atomic<std::size_t> g_maxSize {0};
std::atomic<int> g_countdown {0};
std::atomic<int> g_sprung {0};

void* Allocate(std::size_t size) {
    // Only sizes in range count down. With count 3, fetch_sub returns 3, 2, then 1, and that third
    // call throws. Threads racing past the first check may push the countdown below zero, but just
    // one sees 1.
    if (g_countdown.load(std::memory_order_relaxed) > 0 && size >= g_minSize.load(std::memory_order_relaxed) &&
        size <= g_maxSize.load(std::memory_order_relaxed) && g_countdown.fetch_sub(1) == 1) {
        g_sprung.fetch_add(1);
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhaustion here.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

void ArmAllocationTrap(std::size_t minSize, std::size_t maxSize, int count) {
    g_minSize = minSize;
    g_maxSize = maxSize;
    g_sprung = 0;
    // Stored last: a positive countdown is what makes Allocate look at the limits.
    g_countdown = count;
}

// Leaves g_sprung alone, so the result can still be read afterwards.
void DisarmAllocationTrap() { g_countdown = 0; }

int AllocationTrapSprung() { return g_sprung; }

}  // namespace quarvel::test

// The replaceable allocation functions of the whole test program; the aligned
// forms keep their defaults (aligned_alloc and free).
void* operator new(std::size_t size) { return quarvel::test::Allocate(size); }
void* operator new[](std::size_t size) { return quarvel::test::Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
