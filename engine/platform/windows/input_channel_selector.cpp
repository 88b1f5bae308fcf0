/*
 * Copies one channel of an interleaved capture block to every engine channel, using the user's
 * choice when it exists on the device and otherwise the loudest channel that isn't excluded. Each
 * routed block updates decaying levels that drive the automatic choice, and separate peak holds
 * that takeLevels drains. Settings and peaks pass through relaxed atomics, while the decaying
 * levels and the automatic choice are plain state, so reset and route must not overlap.
 */
#include "platform/windows/input_channel_selector.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::platform::windows {

// The user's channel and the exclusions survive a reset; only measurements and the automatic
// choice start over.
void InputChannelSelector::reset(int32_t deviceCaptureChannels, double captureRate) {
    captureChannels_.store(std::clamp(deviceCaptureChannels, 0, kMaxChannels), std::memory_order_relaxed);
    for (int c = 0; c < kMaxChannels; ++c) {
        tracked_[c] = 0.0f;
        published_[c].store(0.0f, std::memory_order_relaxed);
    }
    autoChannel_ = 0;
    captureRate_ = captureRate > 0 ? captureRate : 48000.0;
    activeChannel_.store(-1, std::memory_order_relaxed);
}

bool InputChannelSelector::route(const float* x, int32_t D, int32_t F, float* const* engine, int32_t E) {
    // D is the frame stride, so taking the smaller count keeps reads inside each frame.
    const int32_t C = std::min(captureChannels_.load(std::memory_order_relaxed), D);
    if (C < 1 || F < 1 || E < 1 || !x) {
        for (int32_t e = 0; e < E; ++e) std::fill(engine[e], engine[e] + std::max(F, 0), 0.0f);
        return false;
    }
    float peak[kMaxChannels] = {};
    for (int32_t i = 0; i < F; ++i) {
        const float* frame = x + static_cast<size_t>(i) * static_cast<size_t>(D);
        for (int32_t c = 0; c < C; ++c) peak[c] = std::max(peak[c], std::fabs(frame[c]));
    }
    // Scaling by block duration makes the decay independent of block size: without new peaks, a
    // level falls to 37% after kDecaySeconds.
    const float decay = static_cast<float>(std::exp(-static_cast<double>(F) / (captureRate_ * kDecaySeconds)));
    for (int32_t c = 0; c < C; ++c) {
        tracked_[c] = std::max(decay * tracked_[c], peak[c]);
        float cur = published_[c].load(std::memory_order_relaxed);
        // Raises the held peak without overwriting a larger one. A failed exchange reloads cur, so
        // a concurrent drain to 0 is noticed and this block's peak is still stored.
        while (peak[c] > cur && !published_[c].compare_exchange_weak(cur, peak[c], std::memory_order_relaxed)) {
        }
    }

    bool result = false;
    int32_t chosen;
    const int32_t user = userChannel_.load(std::memory_order_relaxed);
    // A choice beyond the current channels falls through to automatic selection but stays stored.
    if (user >= 0 && user < C) {
        chosen = user;
    } else {
        if (C == 1) {
            for (int32_t i = 0; i < F; ++i) engine[0][i] = x[static_cast<size_t>(i) * static_cast<size_t>(D)];
            for (int32_t e = 1; e < E; ++e) std::copy(engine[0], engine[0] + F, engine[e]);
            activeChannel_.store(-1, std::memory_order_relaxed);
            return false;
        }
        const int32_t exA = excludedA_.load(std::memory_order_relaxed);
        const int32_t exB = excludedB_.load(std::memory_order_relaxed);
        auto excluded = [&](int32_t c) { return c == exA || c == exB; };
        bool changed = false;
        // Leaves an excluded channel at once, whatever the levels: with 0 and 1 excluded out of
        // four, 0 moves to 2. If all are excluded, the choice stays.
        if (excluded(autoChannel_)) {
            for (int32_t c = 0; c < C; ++c) {
                if (!excluded(c)) {
                    autoChannel_ = c;
                    changed = true;
                    break;
                }
            }
        }
        int32_t best = autoChannel_;
        for (int32_t c = 0; c < C; ++c) {
            if (excluded(c)) continue;
            const float bestLevel = best >= 0 && best < C ? tracked_[best] : 0.0f;
            if (tracked_[c] > bestLevel) best = c;
        }
        const float current = autoChannel_ >= 0 && autoChannel_ < C ? tracked_[autoChannel_] : 0.0f;
        // The candidate must exceed a floor and beat the current level by a ratio, so similar
        // levels don't cause flapping between channels.
        if (best != autoChannel_ && tracked_[best] > kSwitchThreshold && tracked_[best] > kSwitchRatio * current) {
            autoChannel_ = best;
            result = true;
        } else {
            result = changed;
        }
        if (autoChannel_ >= C) autoChannel_ = 0;
        chosen = autoChannel_;
    }
    // With four channels and chosen = 2, frame 3 reads x[14].
    for (int32_t i = 0; i < F; ++i) engine[0][i] = x[static_cast<size_t>(i) * static_cast<size_t>(D) + static_cast<size_t>(chosen)];
    for (int32_t e = 1; e < E; ++e) std::copy(engine[0], engine[0] + F, engine[e]);
    activeChannel_.store(chosen, std::memory_order_relaxed);
    return result;
}

// Negative values all collapse to -1, so going from -1 to -5 reports no change. The upper end is
// checked in route, where the channel count is known.
bool InputChannelSelector::setUserChannel(int32_t channel) {
    const int32_t v = channel < 0 ? -1 : channel;
    return userChannel_.exchange(v, std::memory_order_relaxed) != v;
}

// An index that matches no channel, such as -1, excludes nothing.
void InputChannelSelector::setExcludedChannels(int32_t a, int32_t b) {
    excludedA_.store(a, std::memory_order_relaxed);
    excludedB_.store(b, std::memory_order_relaxed);
}

int32_t InputChannelSelector::takeLevels(float* levels, int32_t maxCount) {
    if (!levels || maxCount <= 0) return 0;
    const int32_t n = std::min(maxCount, captureChannels_.load(std::memory_order_relaxed));
    // Reading and clearing in one step loses no peak that arrives in between, and each call
    // reports the maximum since the previous one.
    for (int32_t c = 0; c < n; ++c) levels[c] = published_[c].exchange(0.0f, std::memory_order_relaxed);
    return std::max(n, 0);
}

}  // namespace tavrix::dsp::platform::windows
