#pragma once

#include "core/audio_types.h"
#include "dsp/dsp_primitives.h"

namespace tavrix::dsp::nodes {

// Six-band tone stack of one drive model: tone tilt, presence shelf and three bands, at the
// model's own frequencies. Leaves the signal untouched until it is first set away from flat;
// from then on it keeps running.
struct DriveToneStack {
    float sampleRate = 48000.0f;
    bool active = false;
    float appliedTiltDb = -1000.0f;
    float appliedPresenceDb = -1000.0f;
    float appliedBassDb = -1000.0f;
    float appliedMidDb = -1000.0f;
    float appliedTrebleDb = -1000.0f;
    Biquad sections[6][2];
    // Both channels have heard the same samples since prepare: the right channel's memories are
    // the left one's, copied over when the inputs part.
    bool lockstep = true;

    // [control thread] New rate, memories zeroed, redesign on the next active block.
    void prepare(float rate);
    // [audio thread] tone and presence 0..1, the bands in dB; model 0..6 picks the frequencies.
    void process(AudioBufferView& view, int model, float tone, float presence, float bassDb, float midDb,
                 float trebleDb);
};

}  // namespace tavrix::dsp::nodes
