#pragma once

#include <cstdint>
#include <vector>

#include "dsp/dsp_primitives.h"

namespace tavrix {

// Output gain after the chain: volume pedal x preset level matching x fixed make-up, each gain
// ramped per sample. Before the first prepare both ramps sit at 0, so the output is silent.
class OutputGainRamps {
public:
    static constexpr float kMakeup = 1.8f;

    // [control thread]
    OutputGainRamps();

    // [control thread, audio stopped] Both ramps restart at their requested gains, with the rate's lengths.
    void prepare(double sampleRate);
    // [audio thread] Target 10 param 0: level matching in dB. The ramp lasts 10 ms plus up to 50 ms
    // more for a jump of 15 dB or larger; the same gain again starts no ramp but records the dB.
    void setLevelMatchingDb(float dB);
    // [audio thread] Target 10 param 7: pedal position (clamped to 0..1), gain position^2.5, 15 ms.
    void setPedalPosition(float position);
    // [audio thread] Multiplies the first workingChannels channels, frame by frame.
    void apply(float* const* channels, int32_t workingChannels, int32_t frames);

    // [audio thread] State views for tests.
    const LinearRamp& levelRamp() const { return levelRamp_; }
    float levelLastDb() const { return levelLastDb_; }
    const LinearRamp& pedalRamp() const { return pedalRamp_; }
    float pedalRequestedGain() const { return pedalRequestedGain_; }

private:
    double sampleRate_ = 48000.0;
    float levelRequestedGain_ = 1.0f;
    float levelLastDb_ = 0.0f;
    LinearRamp levelRamp_;
    float pedalRequestedGain_ = 1.0f;
    LinearRamp pedalRamp_;
};

// Clean bypass: an equal-power crossfade (20 ms) from the chain's output to a copy of the
// conditioned input, taken before the chain. Blocks longer than kMaxFrames pass without it.
class CleanBypass {
public:
    static constexpr int32_t kMaxFrames = 8192;

    // [control thread] Allocates the dry copy, so a bypass queued before the first prepare has
    // somewhere to go.
    CleanBypass();

    // [control thread, audio stopped] Snaps to fully on or off; dry copy cleared.
    void prepare(double sampleRate);
    // [audio thread] Target 10 param 1: on at 0.5 and above.
    void setEnabled(float value) { ramp_.setTarget(value >= 0.5f ? 1.0f : 0.0f); }
    // [audio thread] Before the chain: copies the dry signal when the bypass is on or moving. The
    // answer says whether crossfade must run after the chain for this block.
    bool captureDry(float* const* channels, int32_t workingChannels, int32_t frames);
    // [audio thread] After the chain, for a block whose captureDry answered true.
    void crossfade(float* const* channels, int32_t workingChannels, int32_t frames);

private:
    LinearRamp ramp_;
    std::vector<float> dry_;
};

}  // namespace tavrix
