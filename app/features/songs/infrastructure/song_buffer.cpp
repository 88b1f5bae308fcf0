/*
 * Reserves the memory first, then advises the kernel on the whole pages inside it.
 */
#include "features/songs/infrastructure/song_buffer.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <cstdint>

namespace tavrix {

void reserveSongBuffer(std::vector<float>& buffer, std::size_t count) {
    buffer.reserve(count);
#ifdef __linux__
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    // madvise needs a page-aligned start, so the range shrinks inwards: bytes 4100 to 16100 become
    // 8192 to 12288.
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + buffer.capacity() * sizeof(float)) & ~(kPage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint: failure is harmless
#endif
}

}  // namespace tavrix
