#pragma once

#include <cstdint>

#include "core/audio_node.h"

namespace tavrix::dsp::nodes {

// LFO-swept chain of 2 to 8 first-order all-pass stages with feedback, mixed with the dry signal,
// with an optional fixed colour EQ. Mix and level are smoothed; the other values act at once.
class PhaserNode final : public IAudioNode {
public:
    // [control thread]
    void prepare(const AudioConfig& config) override;
    // [audio thread] Channels 0 and 1 only.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "Phaser"; }

    // [audio thread] Setters, each clamping its value.
    void setRateHz(float v);
    void setDepth(float v);
    void setMinHz(float v);
    void setMaxHz(float v);
    void setFeedback(float v);
    void setMix(float v);
    // Rounded half away from zero, clamped to 2..8, made even; a non-finite value is ignored.
    void setStages(float v);
    void setTriangle(float v);
    void setColor(float v);
    void setLevelDb(float v);
    void setPhase(float v);

    // [any thread] Read-only views for inspection.
    float rateHz() const { return rateHz_; }
    float depth() const { return depth_; }
    float minHz() const { return minHz_; }
    float maxHz() const { return maxHz_; }
    float feedback() const { return feedback_; }
    float mix() const { return mix_; }
    int32_t stages() const { return stages_; }
    bool triangle() const { return triangle_; }
    bool color() const { return color_; }
    float level() const { return level_; }
    float phase() const { return phase_; }
    float lfoValue() const { return lfoValue_; }
    // [any thread] Stage frequency for an LFO value 0..1 at the current settings.
    float stageHz(float lfo) const;

private:
    // Transposed direct form II section with its two memories per channel.
    struct Section {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    struct ChannelState {
        float allPass[8] = {};
        float feedbackSample = 0.0f;
        float peakS1 = 0.0f, peakS2 = 0.0f;
        float shelfS1 = 0.0f, shelfS2 = 0.0f;
    };

    void raiseMaxForMin();

    float sampleRate_ = 48000.0f;
    ChannelState channels_[2];
    Section peak_;
    Section shelf_;
    float rateHz_ = 1.0f;
    float depth_ = 1.0f;
    float minHz_ = 200.0f;
    float maxHz_ = 1200.0f;
    float feedback_ = 0.0f;
    float mix_ = 0.5f;
    int32_t stages_ = 4;
    bool triangle_ = false;
    bool color_ = false;
    float level_ = 1.0f;
    float phase_ = 0.0f;
    float lfoValue_ = 0.0f;
    float smoothedMix_ = 0.5f;
    float smoothedLevel_ = 1.0f;
    float smoothCoef_ = 0.0f;
};

}  // namespace tavrix::dsp::nodes
