#pragma once

#include <vector>

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"

namespace tavrix::dsp::nodes {

// Single-voice stereo chorus (node 8): each of channels 0 and 1 reads its own short delay line at
// 15 ms +- 8 ms x depth, swept by a sine LFO; the right LFO lags by width x pi.
// Self-contained (no shared state), so offline renderers may own instances on any thread.
class ChorusNode final : public IAudioNode {
public:
    // [control thread / owning thread] Sizes and clears the lines; parameters set before take effect here.
    void prepare(const AudioConfig& config) override;
    // [audio thread / owning thread] Harmless (no change) before the first prepare.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "Chorus"; }

    // [audio thread / owning thread] Setters clamp, then ramp.
    void setRateHz(float hz);               // 0.05..8, 50 ms
    void setDepthPercent(float percent);    // 0..100, 50 ms
    void setMixPercent(float percent);      // 0..100, 15 ms
    void setLevelDb(float db);              // unclamped, 15 ms
    void setStereoWidthPercent(float percent);  // 0..100, 50 ms

    // [any thread] Inspection for tests.
    float rateHz() const { return rateHz_; }
    float depthPercent() const { return depthPercent_; }
    float mixPercent() const { return mixPercent_; }
    float levelDb() const { return levelDb_; }
    float stereoWidthPercent() const { return widthPercent_; }
    int32_t bufferLength() const { return bufferLength_; }

private:
    struct Line {
        std::vector<float> buffer;
        int32_t writeIndex = 0;
    };

    float sampleRate_ = 48000.0f;
    int32_t bufferLength_ = 0;
    Line lines_[2];
    float lfoPhase_ = 0.0f;
    float rateHz_ = 0.8f;
    float depthPercent_ = 40.0f;
    float mixPercent_ = 35.0f;
    float levelDb_ = 0.0f;
    float widthPercent_ = 70.0f;
    LinearRamp rateRamp_;
    LinearRamp depthRamp_;
    LinearRamp mixRamp_;
    LinearRamp levelRamp_;
    LinearRamp widthRamp_;
};

}  // namespace tavrix::dsp::nodes
