#pragma once

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"

namespace tavrix::dsp::nodes {

// Post-cabinet three-band EQ (node 6): low shelf 120 Hz, peak 800 Hz (Q 0.9), high shelf 3200 Hz,
// in series on channels 0 and 1; further channels pass unchanged.
class EqNode final : public IAudioNode {
public:
    static constexpr float kLowHz = 120.0f;
    static constexpr float kMidHz = 800.0f;
    static constexpr float kMidQ = 0.9f;
    static constexpr float kHighHz = 3200.0f;

    // [control thread] Drops any gain still moving (or sent before the first prepare) and keeps the
    // filter memories.
    void prepare(const AudioConfig& config) override;
    // [audio thread] Redesigns once per block, for the end-of-block gains, while a gain moves.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "EQ3Band"; }

    // [audio thread] Gains in dB, unclamped, each moving over 15 ms.
    void setLowDb(float db) { lowRamp_.setTarget(db); }
    void setMidDb(float db) { midRamp_.setTarget(db); }
    void setHighDb(float db) { highRamp_.setTarget(db); }

    // [any thread] Inspection for tests: the gains the sections are designed for, and a section
    // (channel 0..1, band 0 low, 1 mid, 2 high).
    float appliedLowDb() const { return appliedLowDb_; }
    float appliedMidDb() const { return appliedMidDb_; }
    float appliedHighDb() const { return appliedHighDb_; }
    const Biquad& section(int channel, int band) const { return filters_[channel][band]; }

private:
    void updateCoefficients();

    Biquad filters_[2][3];
    float appliedLowDb_ = 0.0f;
    float appliedMidDb_ = 0.0f;
    float appliedHighDb_ = 0.0f;
    LinearRamp lowRamp_;
    LinearRamp midRamp_;
    LinearRamp highRamp_;
    // Both channels have heard the same samples so far, so their memories are equal and the right
    // one need not be computed: it is the left one's, copied over when the inputs part. Memories
    // survive prepare, and so does this.
    bool lockstep_ = true;
};

}  // namespace tavrix::dsp::nodes
