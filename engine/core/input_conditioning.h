#pragma once

#include <cstdint>

#include "core/audio_types.h"
#include "dsp/dsp_primitives.h"

namespace tavrix {

// What the input goes through before anything else: the trim ramp (dB, ramped over 50 ms), the
// mono sum of the first two channels and a DC blocker on the working channels.
class InputConditioning {
public:
    // [control thread]
    InputConditioning() { trimDb_.reset(0.0f, 1); }

    // [control thread, audio stopped] DC memory cleared; a trim ramp in progress stops where it is.
    void prepare(double sampleRate);
    // [audio thread] Target 10 param 2: trim in dB, clamped to +-24.
    void setTrimDb(float dB);
    // [audio thread] In place; workingChannels = min(channels, 2).
    void process(AudioBufferView& view, int32_t workingChannels);

    // [audio thread] State view for tests.
    const LinearRamp& trimRamp() const { return trimDb_; }

private:
    LinearRamp trimDb_;
    float dcX1_[2] = {0.0f, 0.0f};
    float dcY1_[2] = {0.0f, 0.0f};
};

}  // namespace tavrix
