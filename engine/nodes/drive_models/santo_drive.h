#pragma once

#include <vector>

#include "core/audio_types.h"
#include "dsp/dsp_primitives.h"
#include "nodes/drive_models/drive_building_blocks.h"

namespace tavrix::dsp::nodes {

// Drive model 2 (`santo`): a slow input leveler and fixed voicing at the engine rate, then two
// asymmetric envelope-controlled saturation stages at four times the rate, then fixed and
// tone-controlled output filters, a gain set by `more` and a soft knee below 1.
class SantoDrive {
public:
    // [control thread]
    void prepare(const AudioConfig& config);
    // [audio thread] In place on the first min(frames, prepared block) frames of channels 0 and 1.
    void process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                 LinearRamp& presence, LinearRamp& midFocus, LinearRamp& tight, LinearRamp& more);

    // [audio thread] Leveler level of a channel in dB.
    float levelerDb(int c) const { return levelerDb_[c]; }

private:
    DriveOversampler oversampler_;
    float levelerAttackCoef_ = 0.0f;
    float levelerReleaseCoef_ = 0.0f;
    DbEnvelope firstStageEnvelope_;
    DbEnvelope secondStageEnvelope_;
    float levelerDb_[2] = {-100.0f, -100.0f};
    // Per-frame values that only change while their control moves.
    CachedValue driveCurve_, stageGain_, firstReduction_, secondReduction_, lowShelfMidFocus_;
    // Per-frame gains of the saturation stages, so that each stage runs over the whole block and
    // its tanh evaluations go eight at a time: g1, r1, g2, r2, negative gain, cubic, stage gain, mid focus.
    std::vector<float> frameValues_;
    Biquad inputHighPass_[2], inputShelf_[2], lowShelf4x_[2], highPass4x_[2], lowPass4x_[2], peak4x_[2],
        outputPeak_[2], outputLowShelf_[2], outputHighShelf_[2], outputLowPass_[2], dcHighPass_[2];
};

}  // namespace tavrix::dsp::nodes
