#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrix {

class AudioGraph;

// Hands a chain order from the control thread to the audio thread through a sequence lock; the
// audio thread applies it in the silence between an 8 ms fade-out and an 8 ms fade-in.
class ChainOrderHandover {
public:
    enum FadeState : int32_t { kIdle = 0, kFadingOut = 1, kApply = 2, kFadingIn = 3 };

    // [control thread] count must be 1..16 (checked by the caller).
    void write(const int* order, int count);

    // [audio thread] Block boundary: starts a fade-out on a pending order, applies it in state 2.
    void stepAtBlockBoundary(AudioGraph& graph);

    // [audio thread] Per-sample fade on the working channels; sampleRate is the prepared rate.
    void applyFade(float* const* channels, int32_t channelCount, int32_t frames, double sampleRate);

    FadeState fadeState() const { return static_cast<FadeState>(state_); }
    float fadeGain() const { return gain_; }
    bool pending() const { return pending_.load(std::memory_order_acquire); }

    // Test seam: called on the audio thread after an order was taken and before the pending flag
    // is cleared, the window in which a new write must not be lost.
    void setBeforeClearHookForTest(void (*hook)(void*), void* context) {
        beforeClearHook_ = hook;
        beforeClearContext_ = context;
    }

private:
    std::array<int32_t, 16> order_{};
    std::atomic<int32_t> count_{0};
    std::atomic<int32_t> sequence_{0};
    std::atomic<bool> pending_{false};
    int32_t state_ = kIdle;  // audio thread only
    float gain_ = 1.0f;      // audio thread only
    void (*beforeClearHook_)(void*) = nullptr;
    void* beforeClearContext_ = nullptr;
};

}  // namespace tavrix
