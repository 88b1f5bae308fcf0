/*
 * Turns the five controls into six filters in series and redesigns them when a gain in dB differs
 * from the one last applied. A flat setting returns early until the first active block; after that
 * the filters run on every call. While both channels carry identical samples, the left one is
 * filtered and its result copied.
 */
#include "nodes/drive_tone_stack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nodes/drive_models/drive_building_blocks.h"

namespace tavrix::dsp::nodes {
namespace {

struct ToneStackFrequencies {
    float tilt, presence, bass, mid, treble;
};

constexpr ToneStackFrequencies kFrequencies[7] = {
    {1600.0f, 3000.0f, 180.0f, 1000.0f, 2500.0f},  // legacy
    {1400.0f, 3200.0f, 200.0f, 720.0f, 2400.0f},   // tsPro
    {1500.0f, 3200.0f, 160.0f, 650.0f, 2600.0f},   // santo
    {1700.0f, 3600.0f, 170.0f, 800.0f, 2600.0f},   // vexlo
    {1300.0f, 3000.0f, 160.0f, 600.0f, 2200.0f},   // ice
    {1900.0f, 3800.0f, 200.0f, 1500.0f, 2800.0f},  // acLead
    {1800.0f, 3800.0f, 220.0f, 900.0f, 2700.0f},   // modernLead
};

}  // namespace

void DriveToneStack::prepare(float rate) {
    sampleRate = rate;
    for (auto& pair : sections) {
        for (Biquad& b : pair) {
            b.sampleRate = rate;
            b.resetState();
        }
    }
    // Tilt stays within -9 to +9 dB, so this value can't match and the next active block redesigns
    // for the new rate.
    appliedTiltDb = -1000.0f;
    // Holds because all memories have just been zeroed.
    lockstep = true;
}

void DriveToneStack::process(AudioBufferView& view, int model, float tone, float presence, float bassDb,
                             float midDb, float trebleDb) {
    // Tone 0.5 is flat, 0 gives -9 dB and 1 gives +9 dB.
    const float tilt = (std::clamp(tone, 0.0f, 1.0f) - 0.5f) * 18.0f;
    const float presenceDb = std::clamp(presence, 0.0f, 1.0f) * 12.0f;
    // Once active, a flat setting still goes through the filters, so their memories stay current
    // and the signal path doesn't switch abruptly.
    if (std::fabs(tilt) < 0.0001f && presenceDb < 0.0001f && bassDb == 0.0f && midDb == 0.0f &&
        trebleDb == 0.0f && !active) {
        return;
    }

    if (tilt != appliedTiltDb || presenceDb != appliedPresenceDb || bassDb != appliedBassDb ||
        midDb != appliedMidDb || trebleDb != appliedTrebleDb) {
        const ToneStackFrequencies& f = kFrequencies[(model >= 0 && model < 7) ? model : 0];
        for (int c = 0; c < 2; ++c) {
            // The lows move a third as far the other way: at tone 1, model 0 gets -3 dB below
            // about 560 Hz and +9 dB above 1600 Hz.
            designLowShelf(sections[0][c], 0.35f * f.tilt, -tilt / 3.0f);
            designHighShelf(sections[1][c], f.tilt, tilt);
            designHighShelf(sections[2][c], f.presence, presenceDb);
            designLowShelf(sections[3][c], f.bass, bassDb);
            designPeak(sections[4][c], f.mid, 0.9f, midDb);
            designHighShelf(sections[5][c], f.treble, trebleDb);
        }
        appliedTiltDb = tilt;
        appliedPresenceDb = presenceDb;
        appliedBassDb = bassDb;
        appliedMidDb = midDb;
        appliedTrebleDb = trebleDb;
    }
    active = true;

    int chans = std::clamp(view.channelCount, 0, 2);
    const int32_t n = std::max<int32_t>(0, view.frameCount);
    // The block path hands the drive the mono sum on both channels: filter once, bit for bit the
    // same as filtering twice.
    bool copyRight = false;
    if (lockstep && n > 0) {
        if (chans == 2 && std::memcmp(view.channels[0], view.channels[1], sizeof(float) * static_cast<size_t>(n)) == 0) {
            copyRight = true;
            chans = 1;
        } else {
            // Must happen before this block is filtered, while the left memories still describe
            // the past both channels share. A single-channel block also ends lockstep, which
            // returns only with prepare.
            for (auto& pair : sections) pair[1] = pair[0];
            lockstep = false;
        }
    }
    for (int c = 0; c < chans; ++c) {
        float* x = view.channels[c];
        for (int32_t i = 0; i < view.frameCount; ++i) {
            // A NaN or infinity in a recursive filter's memory would spoil all later output.
            float y = finiteOrZero(x[i]);
            for (int s = 0; s < 6; ++s) y = sections[s][c].process(y);
            x[i] = finiteOrZero(y);
        }
    }
    if (copyRight) std::memcpy(view.channels[1], view.channels[0], sizeof(float) * static_cast<size_t>(n));
}

}  // namespace tavrix::dsp::nodes
