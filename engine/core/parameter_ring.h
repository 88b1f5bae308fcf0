#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrix {

struct ParameterMessage {
    int32_t target = -1;
    int32_t param = -1;
    float value = 0.0f;
};

// Single-producer (control thread) single-consumer (audio thread) ring of 1025 slots; it holds at
// most 1024 messages and refuses the next one rather than overwrite.
class ParameterRing {
public:
    static constexpr uint64_t kCapacity = 1025;

    ParameterRing() { slots_.fill(ParameterMessage{}); }

    // [control thread] False when full; nothing is written then.
    bool push(const ParameterMessage& m) {
        const uint64_t w = write_.load(std::memory_order_relaxed);
        const uint64_t next = (w + 1) % kCapacity;
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[w] = m;
        write_.store(next, std::memory_order_release);
        return true;
    }

    // [audio thread] False when empty.
    bool pop(ParameterMessage& out) {
        const uint64_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        out = slots_[r];
        read_.store((r + 1) % kCapacity, std::memory_order_release);
        return true;
    }

private:
    std::array<ParameterMessage, kCapacity> slots_;
    alignas(64) std::atomic<uint64_t> read_{0};
    alignas(64) std::atomic<uint64_t> write_{0};
};

}  // namespace tavrix
