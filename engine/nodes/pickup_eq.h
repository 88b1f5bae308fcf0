#pragma once

#include <cstdint>

#include "nodes/guitar_voicing.h"

namespace tavrix {

// Input voicing that makes the player's guitar sound like one of six guitar models at a pickup
// position with its volume and tone knobs. Runs on the working channels before the node chain and
// leaves two products for the block path: the piezo signal of model 5 (positions 4 and 5) and a
// per-sample gain curve for the main signal. Setters, rebuild and process all run on the audio
// thread; prepare on the control thread while audio is stopped.
class PickupEq {
public:
    static constexpr int kMaxFrames = 8192;

    // [control thread, audio stopped] Rate (48000 when not above 0), filter memories zeroed,
    // crossfade length 25 ms, rebuild due. Designs, knobs, ramps and the shaper state stay.
    void prepare(double sampleRate);

    // [audio thread] Parameter target 10, params 3, 4, 5, 6 and 8.
    void setGuitarModel(float value);
    void setPickupPosition(float value);
    void setVolumeKnob(float value);
    void setToneKnob(float value);
    void setPiezoFx(float value);

    // [audio thread] Filters the first min(channelCount, 2) channels in place and computes this
    // block's piezo signal and main gain curve.
    void process(float** channels, int channelCount, int frames);

    // [audio thread] What the block path reads after process. Each product is for this block only
    // when it is valid and its frame count equals the block's.
    bool piezoFx() const { return piezoFx_; }
    bool piezoValid() const { return piezoValid_; }
    int32_t piezoFrames() const { return piezoFrames_; }
    const float* piezoSignal(int channel) const { return piezoSignal_[channel]; }
    bool mainGainValid() const { return mainGainValid_; }
    int32_t mainGainFrames() const { return mainGainFrames_; }
    const float* mainGainCurve() const { return mainGainCurve_; }

    // [audio thread] State views for tests.
    int guitarModel() const { return guitarModel_; }
    int pickupPosition() const { return pickupPosition_; }
    float volumeKnob() const { return volumeKnob_; }
    float toneKnob() const { return toneKnob_; }
    bool dirty() const { return dirty_; }
    bool built() const { return built_; }
    int activeBank() const { return activeBank_; }
    int designedPosition() const { return designedPosition_; }
    int designedModel() const { return designedModel_; }
    int32_t crossfadeLength() const { return crossfadeLength_; }
    int32_t crossfadePosition() const { return crossfadePosition_; }
    float piezoAmount() const { return piezoAmount_; }
    float mainGain() const { return mainGain_; }
    float dynamicsMix() const { return dynamicsMix_; }
    float sampleRate() const { return sampleRate_; }
    const PickupEqBank& bank(int i) const { return banks_[i]; }
    const PiezoVoicing& piezo() const { return piezo_; }

private:
    struct Dynamics {
        float fastEnvelope = 0.0f;
        float slowEnvelope = 0.0f;
        float levelEnvelope = 0.0f;
        float lowpass = 0.0f;
    };

    void rebuild();
    void runPiezoPath(float** channels, int c, int n);
    void runDynamics(float** channels, int c, int n);
    void updateMainGain(int n);

    PiezoVoicing piezo_;
    bool piezoFx_ = false;
    float piezoAmount_ = 0.0f;
    float mainGain_ = 1.0f;
    float piezoSignal_[2][kMaxFrames]{};
    float mainGainCurve_[kMaxFrames]{};
    int32_t mainGainFrames_ = 0;
    bool mainGainValid_ = false;
    int32_t piezoFrames_ = 0;
    bool piezoValid_ = false;
    float sampleRate_ = 48000.0f;
    int32_t guitarModel_ = 0;
    int32_t pickupPosition_ = 3;
    float volumeKnob_ = 10.0f;
    float toneKnob_ = 10.0f;
    bool dirty_ = true;
    bool built_ = false;
    bool fadingToFlat_ = false;
    int32_t designedPosition_ = -1;
    int32_t designedModel_ = -1;
    PickupEqBank banks_[2];
    Dynamics dynamics_[2];
    float dynamicsMix_ = 0.0f;
    int32_t activeBank_ = 0;
    int32_t crossfadeLength_ = 1200;
    int32_t crossfadePosition_ = 1200;
};

}  // namespace tavrix
