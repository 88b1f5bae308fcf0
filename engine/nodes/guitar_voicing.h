#pragma once

#include "dsp/dsp_primitives.h"

namespace tavrix {

// One band of a voicing: a Biquad::design call, or off.
struct VoicingBand {
    bool enabled = false;
    int type = Biquad::Peak;
    float hz = 1000.0f;
    float q = 0.70710677f;
    float gainDb = 0.0f;
};

// What designBank puts into a bank, before it becomes coefficients.
struct BankVoicing {
    VoicingBand bands[10];
    float baseLevelDb = 0.0f;    // L of the model and position
    float volumeLevelDb = 0.0f;  // V of the volume knob
    float outputGain = 1.0f;     // 10^((V + L) / 20)
};

struct PiezoVoicingDesign {
    VoicingBand bands[6];
    float volumeGain = 1.0f;
};

// Level V in dB of the guitar's volume knob (0..10) for a guitar model.
float volumeKnobLevelDb(int guitarModel, float volumeKnob);
// Bands and gain of a guitar model (1..6) at a pickup position (1..7) with its two knobs.
BankVoicing guitarBankVoicing(int guitarModel, int pickupPosition, float volumeKnob, float toneKnob);
// The six-band piezo voicing of guitar model 5 and its volume gain.
PiezoVoicingDesign piezoVoicingDesign(float volumeKnob, float toneKnob);

// A bank of ten bands on two channels with an output gain; the pickup EQ holds two of them.
struct PickupEqBank {
    Biquad bands[10][2];  // band-major: band b, channel c
    bool enabled[10] = {};
    float outputGain = 1.0f;

    // [audio thread] One sample of channel c through the enabled bands; non-finite results give 0.
    float processSample(int c, float x) {
        for (int b = 0; b < 10; ++b) {
            if (enabled[b]) x = bands[b][c].process(x);
        }
        const float y = x * outputGain;
        return std::isfinite(y) ? y : 0.0f;
    }
    // [audio thread] Every band disabled, gain 1.
    void makeFlat();
    // [audio thread] Zeroes the memory of all 20 sections.
    void resetMemory();
    // [control thread] Rate of every section, memory zeroed.
    void prepare(float sampleRate);
};

// The piezo filters of guitar model 5 (six bands on two channels) and the piezo volume gain.
struct PiezoVoicing {
    Biquad filters[6][2];
    bool bandEnabled[6] = {};
    float volumeGain = 1.0f;

    void resetMemory();
    void prepare(float sampleRate);
};

// [audio thread] Designs a bank for a guitar model, position and knobs (coefficients only; the
// filter memories stay).
void designBank(PickupEqBank& bank, int guitarModel, int pickupPosition, float volumeKnob, float toneKnob);
// [audio thread] Designs the piezo voicing of guitar model 5 for the knobs.
void designPiezoVoicing(PiezoVoicing& piezo, float volumeKnob, float toneKnob);

}  // namespace tavrix
