/*
 * Changes the node order while audio runs, hiding the switch in silence. The control thread
 * publishes an order with write; on the audio thread, stepAtBlockBoundary and applyFade share one
 * state machine. The step moves idle to fading out and, once the gain is 0, installs the order and
 * moves to fading in; applyFade makes the other two moves. Both must therefore run for every
 * block, or a change stops halfway.
 */
#include "core/chain_order_handover.h"

#include <algorithm>

#include "core/audio_graph.h"
#include "core/node_ids.h"

namespace tavrix {

// One writer at a time: two overlapping calls could leave the sequence even while the entries are
// still changing. The arrays hold 16 entries, so a larger count would run past them.
void ChainOrderHandover::write(const int* order, int count) {
    std::array<int32_t, 16> local{};
    for (int i = 0; i < count; ++i) local[static_cast<size_t>(i)] = order[i];
    // Odd means a write is in progress: 4 becomes 5 here and 6 once the entries and the count are
    // stored.
    sequence_.fetch_add(1, std::memory_order_relaxed);
    // Pairs with the reader's acquire fence: a reader that sees any of the stores below also sees
    // the odd sequence when it checks again. The increment's own release would not order them.
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < count; ++i)
        std::atomic_ref<int32_t>(order_[static_cast<size_t>(i)]).store(local[static_cast<size_t>(i)], std::memory_order_relaxed);
    count_.store(count, std::memory_order_relaxed);
    sequence_.fetch_add(1, std::memory_order_release);
    // Raised last, so a reader that sees the flag finds a completed order behind it.
    pending_.store(true, std::memory_order_seq_cst);
}

void ChainOrderHandover::stepAtBlockBoundary(AudioGraph& graph) {
    // An order that arrives during a fade-out needs no new fade, because entries are read only in
    // kApply. One that arrives during a fade-in waits for idle.
    if (state_ == kIdle && pending_.load(std::memory_order_acquire)) state_ = kFadingOut;
    if (state_ != kApply) return;

    const int32_t s = sequence_.load(std::memory_order_acquire);
    if (s & 1) return;  // writer busy: stay silent and try again next block
    int64_t k = count_.load(std::memory_order_relaxed);
    k = std::clamp<int64_t>(k, 0, 16);
    std::array<int64_t, 16> entries{};
    for (int64_t i = 0; i < k; ++i)
        entries[static_cast<size_t>(i)] = std::atomic_ref<int32_t>(order_[static_cast<size_t>(i)]).load(std::memory_order_relaxed);
    // Keeps the copying loads above ahead of the second look at the sequence, which decides
    // whether the copy is whole.
    std::atomic_thread_fence(std::memory_order_acquire);

    const int64_t nodeCount = graph.nodeCount();
    std::array<bool, 16> present{};
    // Entries outside 0..15 are only left unmarked here, since they cannot index the array; the
    // check further down refuses the order.
    for (int64_t i = 0; i < k; ++i)
        if (entries[static_cast<size_t>(i)] >= 0 && entries[static_cast<size_t>(i)] <= 15) present[static_cast<size_t>(entries[static_cast<size_t>(i)])] = true;

    // An order may leave out the wah and the phaser. Each missing one goes right before the drive,
    // or at the end if there is no drive. The wah is inserted first, so the result reads wah,
    // phaser, drive.
    for (int64_t insert : {int64_t{kNodeWah}, int64_t{kNodePhaser}}) {
        if (present[static_cast<size_t>(insert)] || insert >= nodeCount || k >= 16) continue;
        int64_t at = k;
        for (int64_t i = 0; i < k; ++i)
            if (entries[static_cast<size_t>(i)] == kNodeDrive) { at = i; break; }
        // Shifts from the back, so no entry is overwritten before it has moved.
        for (int64_t i = k; i > at; --i) entries[static_cast<size_t>(i)] = entries[static_cast<size_t>(i - 1)];
        entries[static_cast<size_t>(at)] = insert;
        present[static_cast<size_t>(insert)] = true;
        ++k;
    }
    // Other missing nodes follow at the end in index order: with 4 nodes and neither insert
    // missing, {2, 0} becomes {2, 0, 1, 3}.
    for (int64_t n = 0; n < nodeCount && n < 16; ++n) {
        if (k >= 16) break;
        if (!present[static_cast<size_t>(n)]) {
            entries[static_cast<size_t>(k++)] = n;
            present[static_cast<size_t>(n)] = true;
        }
    }

    if (sequence_.load(std::memory_order_acquire) != s) return;  // torn copy: retry next block

    // Only a full permutation is accepted. With 3 nodes, {0, 0, 1} grows to 4 entries above and
    // fails on the count. A refused order leaves the graph as it was, yet the fade-in still
    // follows, so the sound returns.
    bool accept = k == nodeCount && nodeCount <= 16;
    if (accept) {
        std::array<bool, 16> seen{};
        for (int64_t i = 0; i < k; ++i) {
            const int64_t e = entries[static_cast<size_t>(i)];
            if (e < 0 || e >= nodeCount || seen[static_cast<size_t>(e)]) { accept = false; break; }
            seen[static_cast<size_t>(e)] = true;
        }
    }
    if (accept) {
        std::array<uint64_t, 16> accepted{};
        for (int64_t i = 0; i < k; ++i) accepted[static_cast<size_t>(i)] = static_cast<uint64_t>(entries[static_cast<size_t>(i)]);
        graph.setCustomOrder(accepted.data(), static_cast<uint64_t>(k));
    }

    if (beforeClearHook_) beforeClearHook_(beforeClearContext_);
    pending_.store(false, std::memory_order_seq_cst);
    // An order written after our copy must not be lost: if the sequence moved, keep it pending so
    // it starts its own fade-out once this fade-in is done.
    if (sequence_.load(std::memory_order_seq_cst) != s) pending_.store(true, std::memory_order_seq_cst);
    state_ = kFadingIn;
}

void ChainOrderHandover::applyFade(float* const* channels, int32_t channelCount, int32_t frames, double sampleRate) {
    if (state_ == kIdle) return;
    // At 48000 Hz the fade takes 384 samples, a step of 1/384. The lower bound of 1 prevents a
    // division by zero.
    const float step = 1.0f / std::max(1.0f, static_cast<float>(sampleRate * 0.008));
    for (int32_t i = 0; i < frames; ++i) {
        if (state_ == kFadingOut) {
            gain_ -= step;
            if (gain_ <= 0.0f) {
                gain_ = 0.0f;
                // The rest of this block is multiplied by 0, and so are later blocks until
                // stepAtBlockBoundary gets a whole copy.
                state_ = kApply;
            }
        } else if (state_ == kFadingIn) {
            gain_ += step;
            if (gain_ >= 1.0f) {
                gain_ = 1.0f;
                state_ = kIdle;
            }
        }
        if (state_ != kIdle)
            for (int32_t c = 0; c < channelCount; ++c) channels[c][i] *= gain_;
    }
}

}  // namespace tavrix
