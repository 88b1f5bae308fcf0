#pragma once
// Chooses the capture channel that feeds the engine: the user's channel, or the loudest one with
// hysteresis; keeps the per-channel input levels the app's meters read.

#include <atomic>
#include <cstdint>

namespace tavrix::dsp::platform::windows {

class InputChannelSelector {
public:
    static constexpr int kMaxChannels = 64;
    static constexpr double kDecaySeconds = 1.5;
    static constexpr float kSwitchThreshold = 0.01f;
    static constexpr float kSwitchRatio = 2.0f;

    // [audio thread, or the connecting thread before streaming] Per-device reset.
    void reset(int32_t deviceCaptureChannels, double captureRate);

    // [audio thread] x: interleaved capture samples with deviceChannels per frame. Fills every
    // engine channel with the chosen input. True when the automatic mode has just chosen a channel.
    bool route(const float* x, int32_t deviceChannels, int32_t frames, float* const* engine, int32_t engineChannels);

    // [control thread] Negative = automatic. True when the value changed.
    bool setUserChannel(int32_t channel);
    // [control thread] Channels the automatic choice skips (-1 = none).
    void setExcludedChannels(int32_t a, int32_t b);

    // [any thread]
    int32_t userChannel() const { return userChannel_.load(std::memory_order_relaxed); }
    int32_t activeChannel() const { return activeChannel_.load(std::memory_order_relaxed); }
    int32_t captureChannels() const { return captureChannels_.load(std::memory_order_relaxed); }
    // [control thread] Takes up to maxCount published levels (exchange with 0); returns the count.
    int32_t takeLevels(float* levels, int32_t maxCount);
    // [audio thread] For tests and diagnostics.
    float trackedLevel(int c) const { return tracked_[c]; }
    int32_t autoChannel() const { return autoChannel_; }

private:
    std::atomic<int32_t> userChannel_{-1};
    std::atomic<int32_t> captureChannels_{0};
    std::atomic<int32_t> activeChannel_{-1};
    std::atomic<int32_t> excludedA_{-1};
    std::atomic<int32_t> excludedB_{-1};
    std::atomic<float> published_[kMaxChannels] = {};
    float tracked_[kMaxChannels] = {};
    int32_t autoChannel_ = 0;
    double captureRate_ = 48000.0;
};

}  // namespace tavrix::dsp::platform::windows
