#pragma once
// Replaces the program's global operator new and delete to count the heap it holds, so a
// benchmark can report the peak use of one call. Include it from exactly one file of a program.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tavrix::bench {

inline std::atomic<long long> liveBytes{0};
inline std::atomic<long long> peakBytes{0};

inline void* countedAllocation(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const long long bytes = static_cast<long long>(malloc_usable_size(p));
    const long long now = liveBytes.fetch_add(bytes) + bytes;
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

inline void countedRelease(void* p) noexcept {
    if (!p) return;
    liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace tavrix::bench

void* operator new(std::size_t size) { return tavrix::bench::countedAllocation(size); }
void* operator new[](std::size_t size) { return tavrix::bench::countedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return tavrix::bench::countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { tavrix::bench::countedRelease(p); }
void operator delete[](void* p) noexcept { tavrix::bench::countedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { tavrix::bench::countedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { tavrix::bench::countedRelease(p); }
