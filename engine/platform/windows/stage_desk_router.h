#pragma once
// The Stage Desk router: turns the rig's stereo block into up to eight device outputs with their
// sources, gains, polarity, equalisers and linked limiters, adds click and returns to monitor
// outputs, meters every device channel, and crossfades routing changes through silence.

#include "platform/windows/stage_config.h"
#include "platform/windows/stage_desk_click.h"
#include "platform/windows/stage_desk_equaliser.h"

#include <atomic>
#include <cstdint>

namespace tavrix::dsp::platform::windows {

class StageDeskRouter {
public:
    static constexpr int kMaxChannels = 32;
    static constexpr float kCeiling = 0.8912509f;  // -1 dBFS
    enum FadeState : int32_t { idle = 0, fadingOut = 1, fadingIn = 2 };

    // [control thread, serialised by the caller] Decoded record to the audio thread.
    void publish(const StageConfig& config) { exchange_.publish(config); }

    // [connecting thread, no stream running] Rate 0 means 48000; channels limited to 0..32.
    // Makes the newest published record active at once, without a fade.
    void prepare(double sampleRate, int32_t outputChannels);

    // [audio thread] True while the stream loops must hand blocks here rather than copy.
    bool inUse() const { return active_.enabled || fadeState_ != idle || exchange_.waiting(); }

    // [audio thread] Writes every device channel below min(outputCount, 32) for every frame.
    void process(const float* const* engine, int32_t engineCount, const float* capture, int32_t captureChannels, int32_t frames,
                 float* const* outputs, int32_t outputCount);

    // [audio thread] While the router is not in use, what the device plays (channel c gets
    // out[min(c, outCount - 1)]) still feeds the meters: routing off is no reason to show silence.
    void meterPlayed(const float* const* out, int32_t outCount, int32_t frames);

    // [audio thread]
    bool takePendingConfig() { return exchange_.take(pending_); }

    // [control thread] Peaks and clip flags taken by exchange with 0; either array may be null.
    int32_t readMeters(float* levels, float* clips, int32_t capacity);
    // [any thread]
    float takeReturnPeak() { return returnPeak_.exchange(0.0f); }
    int64_t clickBeatCount() const { return click_.beatCount(); }
    int32_t clickBeatInBar() const { return click_.beatInBar(); }
    bool activeEnabled() const { return activeEnabled_.load(std::memory_order_relaxed); }
    int32_t meterChannelCount() const { return meterChannelCount_.load(std::memory_order_relaxed); }

    // [audio thread] For tests.
    const StageConfig& activeConfig() const { return active_; }
    int32_t fadeState() const { return fadeState_; }
    float fadeGain() const { return fadeGain_; }
    const StageClickTrack& click() const { return click_; }
    const StageEqualiser& equaliser(int output) const { return outputs_[output].eq; }
    double sampleRate() const { return sampleRate_; }

private:
    struct Gains {
        float level = 0.0f, guitar = 0.0f, click = 0.0f, ret = 0.0f;
    };
    struct OutputState {
        Gains current, target;
        float envelope = 0.0f;
        StageEqualiser eq;
    };

    void applyConfig(const StageConfig& config);
    void resetOutputs(const StageConfig& config);
    void setTargets(const StageConfig& config, int output);
    bool structuralChange(const StageConfig& next) const;

    StageConfigExchange exchange_;
    StageConfig pending_;
    StageConfig active_;
    double sampleRate_ = 48000.0;
    int32_t fadeState_ = idle;
    float fadeGain_ = 1.0f;
    float fadeStep_ = 1.0f / 720.0f;
    bool pendingApply_ = false;
    float sumGain_ = 0.5011872f;
    float gainSmoothing_ = 0.999f;
    float limiterRelease_ = 0.9998f;
    OutputState outputs_[StageConfig::kMaxOutputs];
    StageClickTrack click_;
    std::atomic<int32_t> meterChannelCount_{0};
    std::atomic<bool> activeEnabled_{false};
    std::atomic<float> meterPeaks_[kMaxChannels] = {};
    std::atomic<int32_t> clipFlags_[kMaxChannels] = {};
    std::atomic<float> returnPeak_{0.0f};
};

}  // namespace tavrix::dsp::platform::windows
