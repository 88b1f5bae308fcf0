/*
 * Replaces the program's global operator new and delete, so that all the forms defined below run
 * through allocate and release. Those two add to a tally that belongs to the calling thread, and
 * only while that thread is armed. A ScopedAllocationCounter zeroes the tally and arms the thread,
 * counts() copies the tally out, and the destructor disarms. As no tally is shared between
 * threads, nothing here locks. Memory taken straight from malloc bypasses the tally.
 */
#include "engine/alloc/allocation_counter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <new>

namespace tavrix::testing {
namespace {

// One flag per thread, not a nesting depth: the end of any scope disarms its thread, so keep one
// counter at a time on a thread.
thread_local bool armed = false;
thread_local AllocationCounts threadCounts;

#if defined(_WIN32)
// The Windows C runtime has neither aligned_alloc nor malloc_usable_size, and its aligned blocks
// need their own free: every block carries its size and the malloc pointer just before it.
struct BlockHeader {
    void* base;
    std::size_t size;
};

void* rawAllocate(std::size_t size, std::size_t alignment) {
    // Plain operator new passes 0, which this raises to the default alignment. It also keeps the
    // header in front of the block aligned.
    alignment = std::max(alignment, alignof(std::max_align_t));
    void* base = std::malloc(size + alignment + sizeof(BlockHeader));
    if (base == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(base) + sizeof(BlockHeader);
    // Rounds up past the room for the header. With a 16-byte header, alignment 64 and base 1040,
    // start is 1056 and p is 1088, so the header sits at 1072.
    void* p = reinterpret_cast<void*>((start + alignment - 1) / alignment * alignment);
    static_cast<BlockHeader*>(p)[-1] = {base, size};
    return p;
}
std::size_t usableSize(void* p) { return static_cast<BlockHeader*>(p)[-1].size; }
void rawFree(void* p) { std::free(static_cast<BlockHeader*>(p)[-1].base); }
#else
void* rawAllocate(std::size_t size, std::size_t alignment) {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 128.
    return alignment > alignof(std::max_align_t)
               ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
               : std::malloc(size);
}
std::size_t usableSize(void* p) { return malloc_usable_size(p); }
void rawFree(void* p) { std::free(p); }
#endif

void* allocate(std::size_t size, std::size_t alignment) {
    if (armed) {
        // Counted before the memory is obtained, so a failed request counts too, and a request for
        // 0 bytes adds an allocation but no bytes.
        ++threadCounts.allocations;
        threadCounts.bytes += static_cast<int64_t>(size);
        if (static_cast<int64_t>(size) > threadCounts.largest) threadCounts.largest = static_cast<int64_t>(size);
        // Run under a debugger with this set to see where a counted allocation comes from.
        static const bool abortOnAllocation = std::getenv("TAVRIX_ABORT_ON_ALLOCATION") != nullptr;
        if (abortOnAllocation) std::abort();
    }
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null.
    if (size == 0) size = 1;
    void* p = rawAllocate(size, alignment);
    if (armed && p != nullptr) {
        // Measured as release measures it, so a block taken and freed while armed nets to zero
        // even if malloc rounded it up.
        threadCounts.liveBytes += static_cast<int64_t>(usableSize(p));
        threadCounts.peakLiveBytes = std::max(threadCounts.peakLiveBytes, threadCounts.liveBytes);
    }
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    if (armed) {
        ++threadCounts.frees;
        // Must precede rawFree, since the size is read from the live block. Freeing a block that
        // was taken before arming can make liveBytes negative.
        threadCounts.liveBytes -= static_cast<int64_t>(usableSize(p));
    }
    rawFree(p);
}

}  // namespace

ScopedAllocationCounter::ScopedAllocationCounter() {
    threadCounts = {};
    armed = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() { armed = false; }

AllocationCounts ScopedAllocationCounter::counts() const { return threadCounts; }

}  // namespace tavrix::testing

using tavrix::testing::allocate;
using tavrix::testing::release;

void* operator new(std::size_t size) {
    if (void* p = allocate(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
// The size and alignment that some forms receive are ignored: the pointer alone is enough to find
// and free the block.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
