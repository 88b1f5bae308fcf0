#pragma once

#include <cstdint>

#include "core/audio_node.h"

namespace tavrix::dsp::nodes {

// Pedal or envelope-controlled wah: a resonant state-variable filter whose cut-off sweeps
// exponentially between minHz and maxHz. Position and level move through one-pole smoothers;
// every other setter acts at the next sample.
class WahNode final : public IAudioNode {
public:
    // [control thread]
    void prepare(const AudioConfig& config) override;
    // [audio thread] Channels 0 and 1 only; further channels are left untouched.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "Wah"; }

    // [audio thread] Setters: clamp as listed, none smoothed except position and level.
    void setPosition(float v);
    void setAuto(float v);
    void setMinHz(float v);
    void setMaxHz(float v);
    void setQ(float v);
    void setQTracking(float v);
    void setBandPassMix(float v);
    void setBody(float v);
    void setDrive(float v);
    void setFat(float v);
    void setLevelDb(float v);
    void setSensitivity(float v);
    void setAttackMs(float v);
    void setReleaseMs(float v);

    // [any thread] Read-only views for inspection.
    bool autoMode() const { return autoMode_ != 0; }
    float position() const { return position_; }
    float minHz() const { return minHz_; }
    float maxHz() const { return maxHz_; }
    float q() const { return q_; }
    float qTracking() const { return qTracking_; }
    float bandPassMix() const { return bandPassMix_; }
    float body() const { return body_; }
    float drive() const { return drive_; }
    float fat() const { return fat_; }
    float level() const { return level_; }
    float sensitivity() const { return sensitivity_; }
    float attackMs() const { return attackMs_; }
    float releaseMs() const { return releaseMs_; }
    float envAttackCoef() const { return envAttackCoef_; }
    float envReleaseCoef() const { return envReleaseCoef_; }
    float smoothedPosition() const { return smoothedPosition_; }

    // [any thread] Cut-off for a sweep position p at the current settings.
    float cutoffHz(float p) const;
    // [any thread] Effective resonance for a sweep position p at the current settings.
    float effectiveQ(float p) const;

private:
    struct ChannelState {
        float ic1 = 0.0f;
        float ic2 = 0.0f;
        float lowState = 0.0f;
    };

    // [audio thread] The high-passed input of channel c for count frames, through the drive's
    // tanh when the drive is on; advances the channel's high-pass.
    void driveInput(int c, const float* x, int count, float driveGain, float* out);
    float onePole(float seconds) const;
    void updateEnvelopeCoefs();
    void raiseMaxForMin();

    float sampleRate_ = 48000.0f;
    ChannelState channels_[2];
    int32_t autoMode_ = 0;
    float position_ = 0.5f;
    float minHz_ = 350.0f;
    float maxHz_ = 2200.0f;
    float q_ = 6.0f;
    float qTracking_ = 0.5f;
    float bandPassMix_ = 1.0f;
    float body_ = 0.12f;
    float drive_ = 0.0f;
    float fat_ = 0.0f;
    float level_ = 1.0f;
    float sensitivity_ = 12.0f;
    float attackMs_ = 15.0f;
    float releaseMs_ = 180.0f;
    float smoothedPosition_ = 0.5f;
    float smoothedLevel_ = 1.0f;
    float envelope_ = 0.0f;
    float positionCoef_ = 0.0f;
    float levelCoef_ = 0.0f;
    float highPassCoef_ = 0.0f;
    float envAttackCoef_ = 0.0f;
    float envReleaseCoef_ = 0.0f;
};

}  // namespace tavrix::dsp::nodes
