#pragma once

#include <cstdint>

#include "core/audio_types.h"
#include "nodes/pickup_eq.h"

namespace tavrix {

// The pickup EQ on the block path and where its piezo signal joins the chain: after the drive,
// amp and cabinet (blend 1, piezo FX on) or after the whole chain (blend 0), the blend ramped per
// sample over 25 ms. The graph's post-node hook applies the main gain curve and the first share.
class PickupStage {
public:
    static constexpr int32_t kMaxFrames = 8192;

    // [control thread, audio stopped]
    void prepare(double sampleRate);

    // [audio thread] Target 10 params 3, 4, 5, 6 and 8.
    void setGuitarModel(float value) { eq_.setGuitarModel(value); }
    void setPickupPosition(float value) { eq_.setPickupPosition(value); }
    void setVolumeKnob(float value) { eq_.setVolumeKnob(value); }
    void setToneKnob(float value) { eq_.setToneKnob(value); }
    void setPiezoFx(float value) { eq_.setPiezoFx(value); }

    // [audio thread] Before the chain: filters the working channels and sets up this block's blend.
    void process(float** channels, int32_t workingChannels, int32_t frames);
    // [audio thread] Before each piece of the chain; offset is the piece's first frame in the block.
    void beginPiece(int32_t offset) {
        pieceOffset_ = offset;
        hookCounter_ = 0;
    }
    // [audio thread] The graph's post-node hook; context is the stage.
    static void postNodeHook(void* context, int nodeIndex, AudioBufferView& view);
    // [audio thread] After the chain: the share of the piezo that did not go through the effects.
    void addDirectShare(float** channels, int32_t workingChannels, int32_t frames) const;

    // [audio thread] State views for tests.
    const PickupEq& eq() const { return eq_; }
    float piezoBlend() const { return blend_; }
    bool hookArmed() const { return hookArmed_; }

private:
    void setUpBlend(int32_t frames);
    void afterNode(int nodeIndex, AudioBufferView& view);

    PickupEq eq_;
    double sampleRate_ = 48000.0;
    float blend_ = 0.0f;
    float blendRamp_[kMaxFrames] = {};
    bool hookArmed_ = false;
    bool gainCurvePresent_ = false;
    bool piezoPresent_ = false;
    int32_t pieceOffset_ = 0;
    int32_t hookCounter_ = 0;
};

}  // namespace tavrix
