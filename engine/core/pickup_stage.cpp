/*
 * Filters the block through the pickup EQ, then splits its piezo signal between two joining
 * points. process runs first and fills the ramp, beginPiece and the hook follow for each piece of
 * the chain, and addDirectShare adds the rest at the end. At a blend of 0.25, a quarter joins at
 * the hook and three quarters after the chain.
 */
#include "core/pickup_stage.h"

#include <algorithm>

#include "core/node_ids.h"

namespace tavrix {

void PickupStage::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    eq_.prepare(sampleRate);
}

void PickupStage::process(float** channels, int32_t W, int32_t n) {
    eq_.process(channels, W, n);
    setUpBlend(n);
}

// Where the piezo signal joins, and whether the post-node hook has work this block.
void PickupStage::setUpBlend(int32_t n) {
    const float f = eq_.piezoFx() ? 1.0f : 0.0f;
    hookArmed_ = false;
    gainCurvePresent_ = false;
    piezoPresent_ = false;
    const bool piezo = eq_.piezoValid() && eq_.piezoFrames() == n;
    const bool curve = eq_.mainGainValid() && eq_.mainGainFrames() == n;
    if ((piezo || curve) && n <= kMaxFrames) {
        // At 48 kHz a full swing takes 1200 samples, so the step is 1/1200.
        const float step = 1.0f / std::max(1.0f, static_cast<float>(sampleRate_ * 0.025));
        float largest = 0.0f;
        float blend = blend_;
        for (int32_t i = 0; i < n; ++i) {
            if (blend < f) {
                blend = std::min(blend + step, f);
            } else if (blend > f) {
                blend = std::max(blend - step, f);
            }
            blendRamp_[i] = blend;
            largest = std::max(largest, blend);
        }
        blend_ = blend;
        gainCurvePresent_ = curve;
        piezoPresent_ = piezo;
        // With the blend at 0 all through the block, the piezo needs no hook and comes whole from
        // addDirectShare.
        hookArmed_ = curve || (piezo && largest > 0.0f);
    } else {
        // No ramp is written here, so the blend jumps to its target.
        blend_ = f;
    }
}

void PickupStage::postNodeHook(void* context, int nodeIndex, AudioBufferView& view) {
    static_cast<PickupStage*>(context)->afterNode(nodeIndex, view);
}

void PickupStage::afterNode(int nodeIndex, AudioBufferView& view) {
    if (!hookArmed_ || nodeIndex < kNodeDrive || nodeIndex > kNodeCabinet) return;
    // Once per piece, after the last of the drive, amp and cabinet to run.
    if (hookCounter_++ != 2) return;
    const int32_t m = view.frameCount;
    const int32_t offset = pieceOffset_;
    // The curve goes first so that it scales the main signal and not the piezo added below.
    if (gainCurvePresent_) {
        const float* curve = eq_.mainGainCurve() + offset;
        for (int32_t c = 0; c < view.channelCount; ++c)
            for (int32_t j = 0; j < m; ++j) view.channels[c][j] *= curve[j];
    }
    if (piezoPresent_) {
        const float* blend = blendRamp_ + offset;
        for (int32_t c = 0; c < view.channelCount; ++c) {
            const float* piezo = eq_.piezoSignal(c < 2 ? c : 0) + offset;
            for (int32_t j = 0; j < m; ++j) view.channels[c][j] += piezo[j] * blend[j];
        }
    }
}

void PickupStage::addDirectShare(float** channels, int32_t W, int32_t n) const {
    if (!piezoPresent_) return;
    for (int32_t c = 0; c < W; ++c) {
        const float* piezo = eq_.piezoSignal(c);
        // This covers the whole block, so the ramp is read from 0 without a piece offset.
        for (int32_t i = 0; i < n; ++i) channels[c][i] += (1.0f - blendRamp_[i]) * piezo[i];
    }
}

}  // namespace tavrix
