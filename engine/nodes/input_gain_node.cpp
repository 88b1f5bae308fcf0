/*
 * Scales a block in place, one ramp step per frame so its channels stay matched; a new decibel
 * gain becomes the ramp's target, and preparing resets the ramp with it.
 */
#include "nodes/input_gain_node.h"

namespace tavrix::dsp::nodes {

void InputGainNode::prepare(const AudioConfig& config) {
    gainRamp_.reset(gain_, rampLengthFor(config.sampleRate, 10.0f));
}

void InputGainNode::process(AudioBufferView& view) {
    for (int32_t i = 0; i < view.frameCount; ++i) {
        const float g = gainRamp_.next();
        for (int32_t c = 0; c < view.channelCount; ++c) view.channels[c][i] *= g;
    }
}

void InputGainNode::setGainDb(float db) {
    gain_ = dbToGain(db);
    gainRamp_.setTarget(gain_);
}

}  // namespace tavrix::dsp::nodes
