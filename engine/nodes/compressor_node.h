#pragma once

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"

namespace tavrix::dsp::nodes {

// Feed-forward compressor (node 2) with a decibel-domain envelope; detects on channel 0 and
// applies one gain to every channel.
class CompressorNode final : public IAudioNode {
public:
    // [control thread]
    void prepare(const AudioConfig& config) override;
    // [audio thread]
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "Compressor"; }

    // [audio thread] Unclamped; moves over 15 ms.
    void setThresholdDb(float db);
    // [audio thread] Floored at 1 (no reduction); moves over 15 ms.
    void setRatio(float ratio);
    // [audio thread] Below 0.05 ms acts as 0.05 ms.
    void setAttackMs(float ms);
    // [audio thread] Below 1 ms acts as 1 ms.
    void setReleaseMs(float ms);
    // [audio thread] Unclamped; moves over 10 ms.
    void setMakeupDb(float db);

    // [any thread] Inspection for tests and diagnostics.
    float thresholdDb() const { return thresholdDb_; }
    float ratio() const { return ratio_; }
    float attackMs() const { return attackMs_; }
    float releaseMs() const { return releaseMs_; }
    float attackCoef() const { return attackCoef_; }
    float releaseCoef() const { return releaseCoef_; }
    float envelopeDb() const { return envelopeDb_; }
    float makeup() const { return makeup_; }

    // Gain reduction in dB for an envelope level and threshold (both in the detector's scale).
    static float reductionDb(float envelopeDb, float thresholdDb, float ratio);

private:
    void updateCoefficients();

    float sampleRate_ = 48000.0f;
    float thresholdDb_ = -18.0f;
    float ratio_ = 4.0f;
    float attackMs_ = 5.0f;
    float releaseMs_ = 100.0f;
    float attackCoef_ = 0.0f;
    float releaseCoef_ = 0.0f;
    float envelopeDb_ = -100.0f;
    float makeup_ = 1.0f;
    LinearRamp makeupRamp_;
    LinearRamp thresholdRamp_;
    LinearRamp ratioRamp_;
};

}  // namespace tavrix::dsp::nodes
