#pragma once

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"

namespace tavrix::dsp::nodes {

// Smoothed linear gain at the head of the chain (node 0).
class InputGainNode final : public IAudioNode {
public:
    // [control thread]
    void prepare(const AudioConfig& config) override;
    // [audio thread] Every channel of the view is scaled by the ramped gain.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "InputGain"; }

    // [audio thread] Unclamped; moves over 10 ms.
    void setGainDb(float db);

    // [any thread] Linear gain last set.
    float gain() const { return gain_; }

private:
    float gain_ = 1.0f;
    LinearRamp gainRamp_;
};

}  // namespace tavrix::dsp::nodes
