/*
 * Works in two steps: the voicing functions describe a guitar as a list of bands and a gain, and
 * the design functions turn that list into filter coefficients. Tables supply the bands of each
 * model and pickup position, and the knobs add further bands. The sections' sample rate limits the
 * band frequencies, so prepare has to come before any design. Designing leaves the filter memories
 * alone, which lets a knob move while sound is running.
 */
#include "nodes/guitar_voicing.h"

#include <algorithm>
#include <cmath>

#include "dsp/filter_designs.h"

namespace tavrix {

namespace {

constexpr int LP = Biquad::LowPass;
constexpr int HP = Biquad::HighPass;
constexpr int PK = Biquad::Peak;
constexpr int LS = Biquad::LowShelf;
constexpr int HS = Biquad::HighShelf;
constexpr float kShelfQ = 0.70710677f;  // shelves are slope 1; the design ignores their Q

constexpr VoicingBand on(int type, float hz, float q, float gainDb = 0.0f) { return {true, type, hz, q, gainDb}; }
constexpr VoicingBand shelf(int type, float hz, float gainDb) { return {true, type, hz, kShelfQ, gainDb}; }
// A default VoicingBand is disabled, so its remaining values don't matter.
constexpr VoicingBand off() { return {}; }

struct PositionRow {
    VoicingBand bands[4];  // bands 2..5
    float level;           // L
};

// Rows indexed by pickup position 1..7 (index 0 unused).
constexpr PositionRow kModel1[8] = {
    {},
    {{on(HP, 130, 0.7f), on(PK, 2200, 0.8f, 6), on(PK, 5000, 1.0f, 4.5f), on(PK, 250, 0.8f, -3)}, 2.0f},
    {{on(PK, 650, 0.9f, -9), on(PK, 150, 0.9f, 4.5f), on(PK, 7000, 0.9f, 6.5f), off()}, -3.0f},
    {{shelf(LS, 90, 2), on(PK, 650, 0.6f, 3), shelf(HS, 8000, 2), off()}, 1.0f},
    {{on(PK, 400, 1.0f, -10), on(PK, 200, 1.0f, 4.5f), on(PK, 4000, 0.8f, 6), off()}, -4.0f},
    {{on(PK, 200, 0.7f, 9), on(PK, 2500, 0.8f, -6), shelf(HS, 6000, 2), on(PK, 110, 0.8f, 3)}, 0.5f},
    {{on(PK, 200, 0.7f, 9), on(PK, 2500, 0.8f, -6), shelf(HS, 6000, 2), on(PK, 110, 0.8f, 3)}, 0.5f},
    {{on(PK, 200, 0.7f, 9), on(PK, 2500, 0.8f, -6), shelf(HS, 6000, 2), on(PK, 110, 0.8f, 3)}, 0.5f},
};

// Positions 4 to 7 repeat one row, so every position from 1 to 7 finds a filled entry.
constexpr PositionRow kModel2[8] = {
    {},
    {{on(HP, 120, 0.7f), on(PK, 2700, 0.8f, 6), on(PK, 5000, 1.0f, 4.5f), shelf(LS, 220, -3)}, -1.0f},
    {{on(PK, 600, 0.9f, -11), on(PK, 200, 1.0f, 4.5f), shelf(HS, 6000, 6), off()}, -3.0f},
    {{on(PK, 300, 0.8f, 6), on(PK, 110, 0.8f, 4.5f), on(PK, 3000, 0.8f, -4.5f), off()}, -1.0f},
    {{on(PK, 350, 0.5f, 7), shelf(HS, 4000, -8), on(PK, 150, 0.8f, 3), off()}, 4.0f},
    {{on(PK, 350, 0.5f, 7), shelf(HS, 4000, -8), on(PK, 150, 0.8f, 3), off()}, 4.0f},
    {{on(PK, 350, 0.5f, 7), shelf(HS, 4000, -8), on(PK, 150, 0.8f, 3), off()}, 4.0f},
    {{on(PK, 350, 0.5f, 7), shelf(HS, 4000, -8), on(PK, 150, 0.8f, 3), off()}, 4.0f},
};

constexpr PositionRow kModel3[8] = {
    {},
    {{on(PK, 800, 0.5f, 6), on(PK, 280, 0.9f, 4), shelf(HS, 5000, -3), off()}, 3.0f},
    {{on(PK, 150, 0.8f, 4), on(PK, 1000, 0.9f, 4), on(PK, 3000, 0.9f, -4), off()}, 1.5f},
    {{on(PK, 130, 0.7f, 7), on(PK, 250, 0.8f, 4), shelf(HS, 4000, -10), off()}, 2.5f},
    {{on(PK, 130, 0.7f, 7), on(PK, 250, 0.8f, 4), shelf(HS, 4000, -10), off()}, 2.5f},
    {{on(PK, 130, 0.7f, 7), on(PK, 250, 0.8f, 4), shelf(HS, 4000, -10), off()}, 2.5f},
    {{on(PK, 130, 0.7f, 7), on(PK, 250, 0.8f, 4), shelf(HS, 4000, -10), off()}, 2.5f},
    {{on(PK, 130, 0.7f, 7), on(PK, 250, 0.8f, 4), shelf(HS, 4000, -10), off()}, 2.5f},
};

constexpr PositionRow kModel4[8] = {
    {},
    {{on(HP, 100, 0.7f), on(PK, 3500, 0.9f, 5), off(), off()}, 1.0f},
    {{on(PK, 500, 0.9f, -5), on(PK, 3200, 0.9f, 4), off(), off()}, -2.0f},
    {{shelf(LS, 150, -4), on(PK, 5000, 1.0f, 6), off(), off()}, -2.0f},
    {{on(PK, 500, 0.9f, -6), on(PK, 250, 0.9f, 3), on(PK, 5000, 0.9f, 4), off()}, -2.5f},
    {{on(PK, 250, 0.8f, 3), shelf(HS, 5000, 3), off(), off()}, -1.0f},
    {{on(PK, 400, 0.9f, -7), on(PK, 7000, 0.9f, 7), off(), off()}, 0.0f},
    {{on(PK, 300, 0.5f, 10), shelf(HS, 4000, -8), off(), off()}, 3.0f},
};

// Position 4 has no bands of its own and is shaped by the edge bands and knobs alone. Positions 6
// and 7 reuse the bands of 1 and 3 at a level 20 dB higher.
constexpr PositionRow kModel5[8] = {
    {},
    {{on(PK, 550, 0.5f, 6), shelf(HS, 4500, -4), on(PK, 120, 0.9f, 2), off()}, 3.0f},
    {{on(PK, 500, 1.0f, -10), on(PK, 5000, 0.9f, 7), off(), off()}, -2.0f},
    {{on(PK, 150, 0.8f, 4), shelf(HS, 5000, 3), on(PK, 800, 0.8f, -2), off()}, 1.0f},
    {{off(), off(), off(), off()}, -2.0f},
    {{on(PK, 150, 0.8f, 4), shelf(HS, 5000, 3), on(PK, 800, 0.8f, -2), off()}, -2.0f},
    {{on(PK, 550, 0.5f, 6), shelf(HS, 4500, -4), on(PK, 120, 0.9f, 2), off()}, 23.0f},
    {{on(PK, 150, 0.8f, 4), shelf(HS, 5000, 3), on(PK, 800, 0.8f, -2), off()}, 21.0f},
};

constexpr PositionRow kModel6[8] = {
    {},
    {{on(HP, 200, 0.7f), on(PK, 2500, 0.9f, 4), on(PK, 4900, 1.8f, 5), on(PK, 350, 0.9f, -3)}, -5.0f},
    {{on(PK, 700, 0.9f, -10), on(PK, 6800, 1.5f, 6), on(PK, 200, 0.9f, 2), off()}, -6.5f},
    {{on(PK, 380, 0.9f, -5), on(PK, 4900, 1.8f, 5), on(PK, 1200, 0.8f, 1), off()}, -4.5f},
    {{on(PK, 600, 0.9f, -10), on(PK, 6500, 1.5f, 5), on(PK, 150, 0.8f, 3), off()}, -6.0f},
    {{on(PK, 180, 0.7f, 7), on(PK, 2500, 0.8f, -4.5f), on(PK, 4700, 2.0f, 4), on(PK, 450, 0.9f, -2.5f)}, -4.0f},
    {{on(PK, 180, 0.7f, 7), on(PK, 2500, 0.8f, -4.5f), on(PK, 4700, 2.0f, 4), on(PK, 450, 0.9f, -2.5f)}, -4.0f},
    {{on(PK, 180, 0.7f, 7), on(PK, 2500, 0.8f, -4.5f), on(PK, 4700, 2.0f, 4), on(PK, 450, 0.9f, -2.5f)}, -4.0f},
};

// Expects a position already clamped to 1..7; index 0 would give an empty row at 0 dB. An unknown
// model falls back to model 1.
const PositionRow& positionRow(int model, int position) {
    switch (model) {
        case 2: return kModel2[position];
        case 3: return kModel3[position];
        case 4: return kModel4[position];
        case 5: return kModel5[position];
        case 6: return kModel6[position];
        default: return kModel1[position];
    }
}

// Bands 0 (high-pass) and 1 (low-pass) of a model; model 5 position 5 ends like its other
// positions, so only position 4 opens up.
void modelEdgeBands(int model, int position, VoicingBand& band0, VoicingBand& band1) {
    band0 = on(HP, 80, 0.6f);
    band1 = on(LP, 11000, 0.5f);
    switch (model) {
        case 2: band0 = on(HP, 95, 0.6f); band1 = on(LP, 8000, 0.5f); break;
        case 3: band0 = on(HP, 105, 0.7f); band1 = on(LP, 13000, 0.5f); break;
        case 4: band0 = on(HP, 85, 0.6f); band1 = on(LP, 10000, 0.5f); break;
        case 5:
            if (position == 4) {
                band0 = on(HP, 60, 0.6f);
                band1 = on(LP, 15000, 0.5f);
            } else {
                band0 = on(HP, 90, 0.6f);
                band1 = on(LP, 10000, 0.5f);
            }
            break;
        case 6:
            band0 = on(HP, 75, 0.6f);
            band1 = (position == 2 || position == 4) ? on(LP, 10000, 0.6f) : on(LP, 8500, 0.6f);
            break;
        default: break;
    }
}

void applyBand(Biquad (&sections)[2], bool& enabled, const VoicingBand& band) {
    // A disabled band keeps its old coefficients and memory; the enabled flag is what takes it out
    // of the signal path.
    enabled = band.enabled;
    if (!band.enabled) return;
    // The rows were drawn for 48 kHz: at low rates their edge bands lie at or above Nyquist, where
    // the sections turn unstable and the guitar goes silent.
    sections[0].design(band.type, dsp::nodes::limitDesignFrequency(band.hz, sections[0].sampleRate), band.q, band.gainDb);
    // Both channels share the coefficients; each keeps its own memory.
    sections[1].b0 = sections[0].b0;
    // Copied one by one because assigning the whole section would also overwrite the right
    // channel's memory.
    sections[1].b1 = sections[0].b1;
    sections[1].b2 = sections[0].b2;
    sections[1].a1 = sections[0].a1;
    sections[1].a2 = sections[0].a2;
}

}  // namespace

float volumeKnobLevelDb(int guitarModel, float volumeKnob) {
    const float r = volumeKnob / 10.0f;
    // Also keeps zero and negative values away from the logarithm.
    if (r <= 0.0f) return -80.0f;
    if (guitarModel == 6) return 24.0f * std::log10(r);
    // Below half the curve is a straight line in dB, from -24 at knob 1 to about -15.05 at knob 5,
    // where it meets the logarithm without a step. Knob 2.5 gives about -20.6 dB.
    if (r < 0.5f) return (50.0f * std::log10(0.5f) + 24.0f) * ((r - 0.1f) / 0.4f) - 24.0f;
    return 50.0f * std::log10(r);
}

// Band order is fixed: 0 and 1 are the edges, 2 to 5 the table row, 6 and 7 follow the volume
// knob, 8 and 9 the tone knob. Slots not filled here stay off.
BankVoicing guitarBankVoicing(int guitarModel, int pickupPosition, float volumeKnob, float toneKnob) {
    BankVoicing v;
    const int position = std::min(std::max(pickupPosition, 1), 7);
    modelEdgeBands(guitarModel, position, v.bands[0], v.bands[1]);

    const PositionRow& row = positionRow(guitarModel, position);
    for (int b = 0; b < 4; ++b) v.bands[2 + b] = row.bands[b];
    v.baseLevelDb = row.level;

    const float V = volumeKnobLevelDb(guitarModel, volumeKnob);
    v.volumeLevelDb = V;
    const float u = 10.0f - volumeKnob;
    // With the volume knob at 10, bands 6 and 7 stay off. Models 3 and 6 lose treble as it is
    // turned down, by up to 20 and 12 dB.
    if (u > 0.0f) {
        if (guitarModel == 6) {
            v.bands[7] = shelf(HS, 3000, -1.2f * u);
        } else if (guitarModel == 3) {
            v.bands[7] = shelf(HS, 2500, -2.0f * u);
        } else {
            v.bands[6] = shelf(LS, 250, -0.8f * u);
            // Here treble is raised against the falling level: knob 5 gives about +9 dB at 2500 Hz
            // with -4 dB in the lows. The 12 dB cap takes hold once V drops below -20 dB.
            v.bands[7] = shelf(HS, 2500, std::min(12.0f, -0.6f * V));
        }
    }

    const float t = toneKnob;
    if (t < 10.0f) {
        if (guitarModel == 6) {
            // The cutoff moves exponentially, so equal knob steps are equal musical intervals: 450
            // Hz at 0, about 2380 Hz at 5, nearing 12600 Hz at 10. The other models start at 900
            // Hz and near the same top.
            v.bands[8] = on(LP, 450.0f * std::pow(28.0f, t / 10.0f), 0.55f);
            v.bands[9] = shelf(HS, 2500, -1.2f * (10.0f - t));
        } else {
            v.bands[8] = on(LP, 900.0f * std::pow(14.0f, t / 10.0f), 0.6f);
            v.bands[9] = shelf(HS, 2500, -(10.0f - t));
        }
    }

    // The two levels add in dB: model 1 at position 1 with full volume gives 0 + 2 dB, a gain of
    // about 1.26. Volume 0 leaves a very small gain, not exact silence.
    v.outputGain = std::pow(10.0f, (V + v.baseLevelDb) / 20.0f);
    return v;
}

PiezoVoicingDesign piezoVoicingDesign(float volumeKnob, float toneKnob) {
    PiezoVoicingDesign d;
    d.bands[0] = on(HP, 70, 0.6f);
    d.bands[1] = on(PK, 600, 0.7f, -12);
    d.bands[2] = shelf(LS, 110, 3);
    d.bands[3] = shelf(HS, 4500, 12);
    d.bands[4] = on(PK, 2800, 4.0f, -6);
    // Unlike the bank's tone low-pass, this one stays on at full tone. The sweep runs from 900 Hz
    // through about 3820 Hz at 5 and ends near 16200 Hz, close to the fixed 16000 Hz used from 10
    // on.
    d.bands[5] = on(LP, toneKnob >= 10.0f ? 16000.0f : 900.0f * std::pow(18.0f, toneKnob / 10.0f), 0.6f);
    // Uses the volume curve of model 5, so the piezo fades like that guitar's magnetic bank.
    d.volumeGain = std::pow(10.0f, volumeKnobLevelDb(5, volumeKnob) / 20.0f);
    return d;
}

// Touches neither coefficients nor memories, so designBank can bring the bands back later.
void PickupEqBank::makeFlat() {
    for (bool& e : enabled) e = false;
    outputGain = 1.0f;
}

void PickupEqBank::resetMemory() {
    for (auto& band : bands) {
        for (Biquad& s : band) s.resetState();
    }
}

// Sets rates without redesigning: coefficients keep their old values until designBank runs again.
void PickupEqBank::prepare(float sampleRate) {
    for (auto& band : bands) {
        for (Biquad& s : band) {
            s.sampleRate = sampleRate;
            s.resetState();
        }
    }
}

void PiezoVoicing::resetMemory() {
    for (auto& band : filters) {
        for (Biquad& s : band) s.resetState();
    }
}

// As with the bank, designPiezoVoicing has to follow before the filters fit the new rate.
void PiezoVoicing::prepare(float sampleRate) {
    for (auto& band : filters) {
        for (Biquad& s : band) {
            s.sampleRate = sampleRate;
            s.resetState();
        }
    }
}

void designBank(PickupEqBank& bank, int guitarModel, int pickupPosition, float volumeKnob, float toneKnob) {
    const BankVoicing v = guitarBankVoicing(guitarModel, pickupPosition, volumeKnob, toneKnob);
    // Goes over all ten bands, including those that are off, so that no band of the previous
    // voicing stays enabled.
    for (int b = 0; b < 10; ++b) applyBand(bank.bands[b], bank.enabled[b], v.bands[b]);
    bank.outputGain = v.outputGain;
}

void designPiezoVoicing(PiezoVoicing& piezo, float volumeKnob, float toneKnob) {
    const PiezoVoicingDesign d = piezoVoicingDesign(volumeKnob, toneKnob);
    for (int b = 0; b < 6; ++b) applyBand(piezo.filters[b], piezo.bandEnabled[b], d.bands[b]);
    // Kept apart from the filters: the volume gain is stored here for whoever runs them to apply.
    piezo.volumeGain = d.volumeGain;
}

}  // namespace tavrix
