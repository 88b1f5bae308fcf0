#pragma once

#include <array>
#include <vector>

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"

namespace tavrix::dsp::nodes {

// Stereo comb-and-all-pass reverb (node 9): per channel an input high-pass ("low cut"), a pre-delay
// line feeding six early-reflection taps, six low-pass-feedback combs, two series all-passes and an
// output low-pass ("high cut"). Its tail rings out while bypassed.
// Self-contained (no shared state), so offline renderers may own instances on any thread.
class ReverbNode final : public IAudioNode {
public:
    static constexpr int kCombCount = 6;
    static constexpr int kEarlyTapCount = 6;
    static constexpr float kMaxCombGain = 0.97f;

    // [control thread / owning thread] Allocates every line and the per-block buffers. Pre-delay,
    // mix, level and damping set before take effect here; decay and cut-offs still moving are
    // dropped (send them again after prepare).
    void prepare(const AudioConfig& config) override;
    // [audio thread / owning thread] Processes at most the prepared block size; nothing before the
    // first prepare.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "Reverb"; }
    // [any thread]
    bool keepsTailWhenBypassed() const override { return true; }
    // [any thread] The pre-delay, every comb and both all-passes of one channel end to end.
    int32_t tailMemoryFrames() const override;
    // [audio thread] Nothing runs free of the signal: rests whenever no setting is moving.
    bool restOnSilence(int32_t frames) override;

    // [audio thread / owning thread] Setters clamp, then ramp.
    void setDecayMs(float ms);              // 200..8000
    void setPreDelayMs(float ms);           // 0..100, one ramp step per block
    void setMixPercent(float percent);      // 0..100
    void setLevelDb(float db);              // unclamped
    void setDampingPercent(float percent);  // 0..100, one ramp step per block
    void setHighCutHz(float hz);            // 1000..20000
    void setLowCutHz(float hz);             // 20..1000

    // [any thread] Inspection for tests.
    float decayMs() const { return decayMs_; }
    float preDelayMs() const { return preDelayMs_; }
    float mixPercent() const { return mixPercent_; }
    float levelDb() const { return levelDb_; }
    float dampingPercent() const { return dampingPercent_; }
    float appliedHighCutHz() const { return appliedHighCutHz_; }
    float appliedLowCutHz() const { return appliedLowCutHz_; }
    float combGain(int channel, int comb) const { return combGain_[channel][comb]; }
    float dampCoef() const { return dampCoef_; }
    int32_t preLength() const { return preLength_; }
    // Pre-delay in samples that the last block used.
    int32_t preDelaySamples() const { return lastPreDelaySamples_; }
    // [owning thread] Whether the six combs of a frame run side by side in one vector (the default
    // where the build has vectors) or one after another; the results are the same bit for bit.
    void setCombsSideBySide(bool sideBySide) { combsSideBySide_ = sideBySide; }
    int32_t allPassLength(int channel, int stage) const {
        return static_cast<int32_t>(channels_[channel].allPass[stage].buffer.size());
    }

private:
    struct Comb {
        std::vector<float> buffer;
        int32_t index = 0;
        float filterState = 0.0f;
    };
    struct AllPass {
        std::vector<float> buffer;
        int32_t index = 0;
    };
    struct Channel {
        std::vector<float> preLine;
        int32_t preIndex = 0;
        std::array<Comb, kCombCount> comb;
        std::array<AllPass, 2> allPass;
        Biquad inputHighPass;
        Biquad outputLowPass;
    };

    void updateCombGains();
    void updateFilters();
    void processChannel(Channel& ch, const float (&gains)[kCombCount], float* data, int32_t frames,
                        int32_t preDelaySamples);
    template <bool CombsSideBySide>
    void runChannel(Channel& ch, const float (&gains)[kCombCount], float* data, int32_t frames,
                    int32_t preDelaySamples);

    float sampleRate_ = 48000.0f;
    int32_t preLength_ = 0;
    Channel channels_[2];
    float combGain_[2][kCombCount] = {};
    float dampCoef_ = 0.0f;
    float decayMs_ = 1800.0f;
    float preDelayMs_ = 15.0f;
    float mixPercent_ = 30.0f;
    float levelDb_ = 0.0f;
    float dampingPercent_ = 40.0f;
    float appliedHighCutHz_ = 8000.0f;
    float appliedLowCutHz_ = 150.0f;
    LinearRamp preDelayRamp_;
    LinearRamp dampingRamp_;
    LinearRamp mixRamp_;
    LinearRamp levelRamp_;
    LinearRamp decayRamp_;
    LinearRamp highCutRamp_;
    LinearRamp lowCutRamp_;
    std::vector<float> mixBuffer_;
    std::vector<float> levelBuffer_;
    int32_t earlyOffset_[kEarlyTapCount] = {};
    int32_t lastPreDelaySamples_ = 0;
    bool linesSilenced_ = false;
    bool combsSideBySide_ = true;
};

}  // namespace tavrix::dsp::nodes
