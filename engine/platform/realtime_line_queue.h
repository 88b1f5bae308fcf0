#pragma once
// A bounded lock-free queue of text lines for threads that must never wait: every slot is allocated
// with the queue, a push copies the text into one (cut to the slot's size), and a line that finds
// every slot taken is dropped and counted instead of blocking.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrix::platform {

template <size_t Capacity, size_t LineBytes = 512, size_t PrefixBytes = 32>
class RealtimeLineQueue {
    static_assert(Capacity >= 2 && LineBytes >= 2 && PrefixBytes >= 1);

public:
    static constexpr size_t kCapacity = Capacity;
    static constexpr size_t kLineBytes = LineBytes;

    RealtimeLineQueue() {
        for (size_t i = 0; i < Capacity; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    RealtimeLineQueue(const RealtimeLineQueue&) = delete;
    RealtimeLineQueue& operator=(const RealtimeLineQueue&) = delete;

    // [any thread] Lock-free and allocation-free. Copies prefix and text, each cut to its field;
    // false, and the line counted as dropped, when every slot is taken.
    bool push(const char* prefix, const char* text) {
        uint64_t pos = head_.load(std::memory_order_relaxed);
        Slot* slot = nullptr;
        for (;;) {
            slot = &slots_[pos % Capacity];
            const uint64_t seq = slot->sequence.load(std::memory_order_acquire);
            const int64_t diff = static_cast<int64_t>(seq - pos);
            if (diff == 0) {
                if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
            } else if (diff < 0) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                pos = head_.load(std::memory_order_relaxed);
            }
        }
        copyCut(slot->prefix, PrefixBytes, prefix);
        copyCut(slot->text, LineBytes, text);
        slot->sequence.store(pos + 1, std::memory_order_release);
        pushed_.fetch_add(1, std::memory_order_release);
        return true;
    }
    bool push(const char* text) { return push("", text); }

    // [any thread] Hands every finished line, oldest first, to sink(prefix, text) and frees its slot;
    // stops at the first slot that is empty or still being written. Returns the number taken.
    // Several threads may drain at once; each line goes to exactly one of them.
    template <class Sink>
    size_t drain(Sink&& sink) {
        size_t taken = 0;
        uint64_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[pos % Capacity];
            const uint64_t seq = slot.sequence.load(std::memory_order_acquire);
            const int64_t diff = static_cast<int64_t>(seq - (pos + 1));
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    sink(static_cast<const char*>(slot.prefix), static_cast<const char*>(slot.text));
                    slot.sequence.store(pos + Capacity, std::memory_order_release);
                    taken_.fetch_add(1, std::memory_order_release);
                    ++taken;
                    ++pos;
                }
            } else if (diff < 0) {
                return taken;
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // [any thread] Lines accepted, taken by drain and dropped since the queue was made.
    uint64_t pushed() const { return pushed_.load(std::memory_order_acquire); }
    uint64_t taken() const { return taken_.load(std::memory_order_acquire); }
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        std::atomic<uint64_t> sequence{0};
        char prefix[PrefixBytes];
        char text[LineBytes];
    };

    static void copyCut(char* out, size_t size, const char* in) {
        size_t i = 0;
        if (in)
            for (; i + 1 < size && in[i] != '\0'; ++i) out[i] = in[i];
        out[i] = '\0';
    }

    std::array<Slot, Capacity> slots_;
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
    std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> taken_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace tavrix::platform
