/*
 * Holds interleaved float frames in a ring described by the read position and the fill; the write
 * position is derived from the two. Appending adds at the far end, while taking a period, cutting
 * an overflow and trimming all remove the oldest frames through one drop step. Underruns raise the
 * target, which moves the limits of the cut and the trim with it. The ring must be reset with its
 * storage before use, and calls must not overlap, as there is no locking.
 */
#include "platform/windows/exclusive_queue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix::dsp::platform::windows {

void ExclusiveQueue::reset(float* storage, uint32_t capacity, int32_t width, uint32_t period) {
    storage_ = storage;
    capacity_ = capacity;
    width_ = std::max<int32_t>(1, width);
    period_ = std::max<uint32_t>(1, period);
    growth_ = std::max<uint32_t>(1, period_ / 2);
    fill_ = 0;
    read_ = 0;
    target_ = 0;
    hadUnderrun_ = false;
    lastUnderrunMs_ = 0;
    trimTimerOn_ = false;
    trimStartMs_ = 0;
}

uint32_t ExclusiveQueue::append(const float* interleaved, uint32_t frames) {
    const uint32_t n = std::min(frames, capacity_ - fill_);
    const size_t w = static_cast<size_t>(width_);
    uint32_t write = capacity_ ? (read_ + fill_) % capacity_ : 0;
    uint32_t done = 0;
    // At most two passes: up to the end of the storage, then from its start.
    while (done < n) {
        const uint32_t run = std::min(n - done, capacity_ - write);
        float* to = storage_ + static_cast<size_t>(write) * w;
        if (interleaved)
            std::memcpy(to, interleaved + static_cast<size_t>(done) * w, static_cast<size_t>(run) * w * sizeof(float));
        else
            std::fill(to, to + static_cast<size_t>(run) * w, 0.0f);
        done += run;
        write = (write + run) % capacity_;
    }
    fill_ += n;
    return n;
}

void ExclusiveQueue::drop(uint32_t frames) {
    frames = std::min(frames, fill_);
    if (capacity_) read_ = (read_ + frames) % capacity_;
    fill_ -= frames;
}

uint32_t ExclusiveQueue::cutOverflow() {
    // With a target of 72 and a period of 144 the limit is 360, so a fill of 400 loses 328 frames.
    if (fill_ <= target_ + 2 * period_) return 0;
    const uint32_t dropped = fill_ - target_;
    drop(dropped);
    return dropped;
}

uint32_t ExclusiveQueue::takePeriod(float* staging) {
    const uint32_t taken = std::min(fill_, period_);
    const size_t w = static_cast<size_t>(width_);
    uint32_t done = 0;
    uint32_t at = read_;
    while (done < taken) {
        const uint32_t run = std::min(taken - done, capacity_ - at);
        std::memcpy(staging + static_cast<size_t>(done) * w, storage_ + static_cast<size_t>(at) * w,
                    static_cast<size_t>(run) * w * sizeof(float));
        done += run;
        at = (at + run) % capacity_;
    }
    std::fill(staging + static_cast<size_t>(taken) * w, staging + static_cast<size_t>(period_) * w, 0.0f);
    drop(taken);
    return taken;
}

void ExclusiveQueue::underrun(uint64_t nowMs) {
    if (hadUnderrun_ && nowMs - lastUnderrunMs_ < 5000) {
        // With a period of 144 the target goes 72, 144, 216, 288 and stays there.
        target_ = std::min(target_ + growth_, 2 * period_);
        if (fill_ < target_) append(nullptr, target_ - fill_);
    }
    hadUnderrun_ = true;
    lastUnderrunMs_ = nowMs;
}

uint32_t ExclusiveQueue::trim(uint64_t nowMs) {
    // Falling below the limit once restarts the timing, so only unbroken excess counts. Past this
    // point at least one period is queued, which the scan below relies on.
    if (fill_ < target_ + period_) {
        trimTimerOn_ = false;
        return 0;
    }
    if (!trimTimerOn_) {
        trimTimerOn_ = true;
        trimStartMs_ = nowMs;
    }
    const uint64_t ran = nowMs - trimStartMs_;
    if (ran < 300) return 0;
    const size_t w = static_cast<size_t>(width_);
    float peak = 0.0f;
    uint32_t at = read_;
    for (uint32_t i = 0; i < period_; ++i) {
        const float* frame = storage_ + static_cast<size_t>(at) * w;
        for (size_t c = 0; c < w; ++c) peak = std::max(peak, std::fabs(frame[c]));
        at = at + 1 == capacity_ ? 0 : at + 1;
    }
    if (peak >= 0.02f && ran < 3000) return 0;
    drop(period_);
    // Stopping the timer makes a further trim wait through its own 300 ms.
    trimTimerOn_ = false;
    return period_;
}

}  // namespace tavrix::dsp::platform::windows
