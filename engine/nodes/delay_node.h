#pragma once

#include <vector>

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"

namespace tavrix::dsp::nodes {

// Stereo feedback delay of up to 2 s (node 7). The high cut and low cut sit in the feedback path
// only, so the first repeat is unfiltered. A time change crossfades between two read taps over
// 40 ms instead of gliding, so no pitch bend is heard. Its tail rings out while bypassed.
// Self-contained (no shared state), so offline renderers may own instances on any thread.
class DelayNode final : public IAudioNode {
public:
    // [control thread / owning thread] Allocates 2 s per line. Time, feedback, mix and level set
    // before take effect here; cut-offs still moving are dropped (send them again after prepare).
    void prepare(const AudioConfig& config) override;
    // [audio thread / owning thread] Harmless (no change) before the first prepare.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "Delay"; }
    // [any thread]
    bool keepsTailWhenBypassed() const override { return true; }
    // [any thread]
    int32_t tailMemoryFrames() const override { return bufferLength_; }
    // [audio thread] Nothing runs free of the signal: rests whenever no setting is moving.
    bool restOnSilence(int32_t frames) override;

    // [audio thread / owning thread] Setters clamp, then ramp (time crossfades).
    void setTimeMs(float ms);                 // 1..2000
    void setFeedbackPercent(float percent);   // 0..98
    void setMixPercent(float percent);        // 0..100
    void setLevelDb(float db);                // unclamped
    void setFeedbackHighCutHz(float hz);      // 500..20000
    void setFeedbackLowCutHz(float hz);       // 10..2000

    // [any thread] Inspection for tests.
    float timeMs() const { return timeMs_; }
    float feedbackPercent() const { return feedbackPercent_; }
    float mixPercent() const { return mixPercent_; }
    float levelDb() const { return levelDb_; }
    float appliedHighCutHz() const { return appliedHighCutHz_; }
    float appliedLowCutHz() const { return appliedLowCutHz_; }
    float currentDelay() const { return currentDelay_; }
    float previousDelay() const { return previousDelay_; }
    int32_t fadePos() const { return fadePos_; }
    int32_t fadeLength() const { return fadeLength_; }
    int32_t bufferLength() const { return bufferLength_; }
    int32_t writeIndex(int channel) const { return lines_[lockstep_ ? 0 : channel].writeIndex; }

private:
    struct Line {
        std::vector<float> buffer;
        int32_t writeIndex = 0;
        Biquad highCut;
        Biquad lowCut;
    };

    void updateFilters();
    float maxDelay() const;

    float sampleRate_ = 48000.0f;
    int32_t bufferLength_ = 0;
    Line lines_[2];
    float timeMs_ = 350.0f;
    float feedbackPercent_ = 35.0f;
    float mixPercent_ = 30.0f;
    float levelDb_ = 0.0f;
    float appliedHighCutHz_ = 12000.0f;
    float appliedLowCutHz_ = 60.0f;
    float currentDelay_ = 0.0f;
    float previousDelay_ = 0.0f;
    int32_t fadePos_ = 0;
    int32_t fadeLength_ = 0;
    bool linesSilenced_ = false;
    // Both channels have heard the same samples since prepare, so their lines are equal and the
    // right one need not be run: it is the left one, copied over when the inputs part.
    bool lockstep_ = true;
    LinearRamp feedbackRamp_;
    LinearRamp mixRamp_;
    LinearRamp levelRamp_;
    LinearRamp highCutRamp_;
    LinearRamp lowCutRamp_;
};

}  // namespace tavrix::dsp::nodes
