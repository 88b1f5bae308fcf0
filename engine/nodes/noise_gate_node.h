#pragma once

#include "core/audio_node.h"

namespace tavrix::dsp::nodes {

// Downward expander (node 1): detects on channel 0 and applies one gain to every channel.
class NoiseGateNode final : public IAudioNode {
public:
    // [control thread]
    void prepare(const AudioConfig& config) override;
    // [audio thread]
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "NoiseGate"; }

    // [audio thread] Acts from the next sample, unsmoothed.
    void setThresholdDb(float db);
    // [audio thread] Gain opening time; below 0.05 ms it acts as 0.05 ms.
    void setAttackMs(float ms);
    // [audio thread] Gain closing time; below 1 ms it acts as 1 ms.
    void setReleaseMs(float ms);

    // [any thread] Inspection for tests and diagnostics.
    float thresholdDb() const { return thresholdDb_; }
    float attackMs() const { return attackMs_; }
    float releaseMs() const { return releaseMs_; }
    float gainAttackCoef() const { return gainAttackCoef_; }
    float gainReleaseCoef() const { return gainReleaseCoef_; }
    float envelope() const { return envelope_; }
    float gain() const { return gain_; }

private:
    void updateCoefficients();

    float sampleRate_ = 48000.0f;
    float thresholdDb_ = -40.0f;
    float attackMs_ = 1.0f;
    float releaseMs_ = 80.0f;
    float gainAttackCoef_ = 0.0f;
    float gainReleaseCoef_ = 0.0f;
    float detectorAttackCoef_ = 0.0f;
    float detectorReleaseCoef_ = 0.0f;
    float envelope_ = 0.0f;
    float gain_ = 1.0f;
    // An envelope at or above this lies more than 1 dB over the threshold: the gate is open there
    // whatever the rounding of the level, so the level need not be computed.
    float openAbove_ = 0.0f;
};

}  // namespace tavrix::dsp::nodes
