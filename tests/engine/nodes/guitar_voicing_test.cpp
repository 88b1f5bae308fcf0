/*
 * Checks the functions that turn guitar model, pickup position and knob settings into filter bands
 * and levels. In a magnetic bank, bands 0 and 1 are the high-pass and low-pass, 2 to 5 shape the
 * model and position, 6 and 7 follow the volume knob, and 8 and 9 the tone knob. Most tests
 * compare the returned design values with tables, turning both knobs to 10 to remove the knob
 * bands. The last one runs sines through a designed bank to confirm that the coefficients deliver
 * the stated levels.
 */
#include "nodes/guitar_voicing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavrix {
namespace {

// The expected values show the shape of the curve. For model 1, knob 5 gives 50 * log10(0.5) =
// -15.0515 dB, and knob 3 lies halfway on a straight line to -24 dB at knob 1. The model 3 row at
// 0.5 sits on the same line extended downward: -24 - 0.5 * 2.2371 = -25.1186. Knob 0 leaves the
// line and drops to -80 dB. Model 6 falls more gently, 24 * log10(0.5) = -7.2247 dB at knob 5.
TEST(GuitarVoicing, VolumeKnobLevels) {
    struct Row {
        int model;
        float knob;
        float expectedDb;
    } rows[] = {
        {1, 10.0f, 0.0f},   {1, 5.0f, -15.0515f}, {1, 1.0f, -24.0f},  {1, 0.0f, -80.0f},
        {1, 3.0f, -19.5257f}, {6, 10.0f, 0.0f},   {6, 5.0f, -7.2247f}, {6, 0.0f, -80.0f},
        {3, 0.5f, -25.1186f},
    };
    for (const Row& r : rows) EXPECT_NEAR(volumeKnobLevelDb(r.model, r.knob), r.expectedDb, 1e-3f) << r.model << " " << r.knob;
}

TEST(GuitarVoicing, KnobBandsAtTabledSettings) {
    // Knob 10 and tone 10: no knob band, output gain 10^(L/20).
    for (int model = 1; model <= 6; ++model) {
        for (int pos = 1; pos <= 7; ++pos) {
            const BankVoicing v = guitarBankVoicing(model, pos, 10.0f, 10.0f);
            // Bands 6 to 9 belong to the knobs, and both knobs are at 10, so none of them may
            // colour the sound.
            for (int b = 6; b <= 9; ++b) EXPECT_FALSE(v.bands[b].enabled) << model << "/" << pos << " band " << b;
            EXPECT_EQ(v.volumeLevelDb, 0.0f);
            EXPECT_NEAR(v.outputGain, std::pow(10.0f, v.baseLevelDb / 20.0f), 1e-6f);
            EXPECT_TRUE(v.bands[0].enabled);
            EXPECT_EQ(v.bands[0].type, Biquad::HighPass);
            EXPECT_EQ(v.bands[1].type, Biquad::LowPass);
        }
    }
    // Volume 5: band 7 gains -0.6 x V = +9.03 dB on models 1, 2, 4, 5; band 6 -4 dB.
    for (int model : {1, 2, 4, 5}) {
        const BankVoicing v = guitarBankVoicing(model, 3, 5.0f, 10.0f);
        // Fatal, since the type, frequency and gain of a disabled band would say nothing.
        ASSERT_TRUE(v.bands[6].enabled && v.bands[7].enabled);
        EXPECT_EQ(v.bands[6].type, Biquad::LowShelf);
        EXPECT_EQ(v.bands[6].hz, 250.0f);
        EXPECT_NEAR(v.bands[6].gainDb, -4.0f, 1e-5f);
        EXPECT_EQ(v.bands[7].type, Biquad::HighShelf);
        EXPECT_EQ(v.bands[7].hz, 2500.0f);
        // V is the volume level in dB, here -15.0515, so the gain is 0.6 * 15.0515 = 9.0309 dB. At
        // volume 0 the same product would be 48 dB, which is why a cap is needed.
        EXPECT_NEAR(v.bands[7].gainDb, 9.0309f, 1e-3f);
    }
    // Volume 0 caps band 7 at +12 dB.
    EXPECT_EQ(guitarBankVoicing(1, 3, 0.0f, 10.0f).bands[7].gainDb, 12.0f);
    // Models 3 and 6 use band 7 alone.
    {
        const BankVoicing v3 = guitarBankVoicing(3, 1, 5.0f, 10.0f);
        EXPECT_FALSE(v3.bands[6].enabled);
        EXPECT_EQ(v3.bands[7].hz, 2500.0f);
        // The sign is reversed compared with the other models: turning down darkens model 3, and
        // model 6 below, instead of keeping the highs.
        EXPECT_NEAR(v3.bands[7].gainDb, -10.0f, 1e-5f);
        const BankVoicing v6 = guitarBankVoicing(6, 1, 5.0f, 10.0f);
        EXPECT_FALSE(v6.bands[6].enabled);
        EXPECT_EQ(v6.bands[7].hz, 3000.0f);
        EXPECT_NEAR(v6.bands[7].gainDb, -6.0f, 1e-5f);
    }
    // Tone 0, 9.99 and 10.
    struct ToneRow {
        int model;
        float tone;
        bool on;
        // The cutoffs fit equal frequency ratios per knob step, ending near 12600 Hz: for model 6
        // at tone 5 that is sqrt(450 * 12600) = 2381.18 Hz.
        float lpHz;
        float q;
        // Gain of band 9, linear in the knob: model 6 goes from -12 dB at tone 0 to -6 dB at tone
        // 5, and model 2 at 9.99 has 0.01 dB of cut left.
        float shelfDb;
    } tones[] = {
        {1, 0.0f, true, 900.0f, 0.6f, -10.0f},
        {6, 0.0f, true, 450.0f, 0.55f, -12.0f},
        {2, 9.99f, true, 12570.0f, 0.6f, -0.01f},
        {6, 5.0f, true, 2381.18f, 0.55f, -6.0f},
        {1, 10.0f, false, 0.0f, 0.0f, 0.0f},
    };
    for (const ToneRow& t : tones) {
        const BankVoicing v = guitarBankVoicing(t.model, 2, 10.0f, t.tone);
        EXPECT_EQ(v.bands[8].enabled, t.on) << t.model << " " << t.tone;
        EXPECT_EQ(v.bands[9].enabled, t.on);
        // At tone 10 both bands are off, so the zeros in that row are not compared.
        if (!t.on) continue;
        EXPECT_EQ(v.bands[8].type, Biquad::LowPass);
        // Relative tolerance of 0.1 percent, about 12.6 Hz in the highest row and 0.45 Hz in the
        // lowest.
        EXPECT_NEAR(v.bands[8].hz, t.lpHz, t.lpHz * 1e-3f);
        EXPECT_EQ(v.bands[8].q, t.q);
        EXPECT_EQ(v.bands[9].hz, 2500.0f);
        EXPECT_NEAR(v.bands[9].gainDb, t.shelfDb, 1e-4f);
    }
}

TEST(GuitarVoicing, ModelAndPositionRows) {
    struct Row {
        int model, position;
        float band0Hz, band1Hz;
        int enabledMiddleBands;  // of bands 2..5
        float level;
    } rows[] = {
        {1, 1, 80, 11000, 4, 2.0f},   {1, 4, 80, 11000, 3, -4.0f},  {2, 2, 95, 8000, 3, -3.0f},
        {2, 6, 95, 8000, 3, 4.0f},    {3, 7, 105, 13000, 3, 2.5f},  {4, 1, 85, 10000, 2, 1.0f},
        {4, 4, 85, 10000, 3, -2.5f},  {5, 4, 60, 15000, 0, -2.0f},  {5, 5, 90, 10000, 3, -2.0f},
        {5, 6, 90, 10000, 3, 23.0f},  {5, 7, 90, 10000, 3, 21.0f},  {6, 2, 75, 10000, 3, -6.5f},
        {6, 3, 75, 8500, 3, -4.5f},   {6, 4, 75, 10000, 3, -6.0f},  {6, 5, 75, 8500, 4, -4.0f},
    };
    for (const Row& r : rows) {
        // Both knobs at 10, so the result depends on model and position alone.
        const BankVoicing v = guitarBankVoicing(r.model, r.position, 10.0f, 10.0f);
        EXPECT_EQ(v.bands[0].hz, r.band0Hz) << r.model << "/" << r.position;
        EXPECT_EQ(v.bands[1].hz, r.band1Hz) << r.model << "/" << r.position;
        int middle = 0;
        // Only the number of active bands is checked. Model 5, position 4 expects none, leaving
        // just the high-pass and low-pass.
        for (int b = 2; b <= 5; ++b) middle += v.bands[b].enabled ? 1 : 0;
        EXPECT_EQ(middle, r.enabledMiddleBands) << r.model << "/" << r.position;
        EXPECT_EQ(v.baseLevelDb, r.level) << r.model << "/" << r.position;
    }
    EXPECT_EQ(guitarBankVoicing(3, 1, 10.0f, 10.0f).bands[0].q, 0.7f);
    EXPECT_EQ(guitarBankVoicing(6, 1, 10.0f, 10.0f).bands[1].q, 0.6f);
}

TEST(GuitarVoicing, PiezoVoicing) {
    // Arguments are volume, then tone: volume 10 gives unity gain and tone 0 the lowest low-pass
    // cutoff.
    const PiezoVoicingDesign dark = piezoVoicingDesign(10.0f, 0.0f);
    EXPECT_EQ(dark.bands[5].type, Biquad::LowPass);
    EXPECT_NEAR(dark.bands[5].hz, 900.0f, 0.01f);
    EXPECT_EQ(dark.volumeGain, 1.0f);
    const PiezoVoicingDesign open = piezoVoicingDesign(5.0f, 10.0f);
    EXPECT_EQ(open.bands[5].hz, 16000.0f);
    // Same level as magnetic model 1 at knob 5, but delivered as a linear factor, about 0.1768; at
    // volume 0 it is 0.0001 and not zero.
    EXPECT_NEAR(20.0f * std::log10(open.volumeGain), -15.0515f, 1e-3f);
    EXPECT_NEAR(20.0f * std::log10(piezoVoicingDesign(0.0f, 10.0f).volumeGain), -80.0f, 1e-3f);
    // Unlike the magnetic bank, the piezo design keeps its bands enabled with the tone fully open.
    for (const VoicingBand& b : open.bands) EXPECT_TRUE(b.enabled);
    EXPECT_EQ(open.bands[3].gainDb, 12.0f);
    EXPECT_EQ(open.bands[4].q, 4.0f);
}

// The designed coefficients, measured: model 5 position 2 dips 10 dB at 500 Hz and lifts 5 kHz,
// under a -2 dB base level; the volume knob at 0 leaves near silence.
TEST(GuitarVoicing, DesignedBankMeasured) {
    // Takes the bank by value, so measuring changes neither the caller's filter memory nor its
    // coefficients, and each measurement starts from silence.
    auto gainDbAt = [](PickupEqBank bank, float hz) {
        bank.resetMemory();
        double peak = 0.0;
        const int n = 24000;
        for (int i = 0; i < n; ++i) {
            const float y = bank.processSample(0, std::sin(6.2831853f * hz * static_cast<float>(i) / 48000.0f));
            // The peak is taken from the second half of the 0.5 s sine, after the filters'
            // start-up transient has died away.
            if (i > n / 2) peak = std::max(peak, static_cast<double>(std::fabs(y)));
        }
        return 20.0 * std::log10(peak);
    };
    PickupEqBank bank;
    // Must be the same rate as the 48000 used to generate the sine above.
    bank.prepare(48000.0f);
    designBank(bank, 5, 2, 10.0f, 10.0f);
    EXPECT_NEAR(gainDbAt(bank, 500.0f), -12.0, 0.6);
    // +7 dB peak, -2 dB level, less about 1.7 dB of the 10 kHz low-pass (Q 0.5) an octave below it.
    EXPECT_NEAR(gainDbAt(bank, 5000.0f), 3.3, 0.5);
    // Channel 1 has the same coefficients.
    EXPECT_EQ(bank.bands[3][1].b0, bank.bands[3][0].b0);
    EXPECT_EQ(bank.bands[3][1].a2, bank.bands[3][0].a2);
    designBank(bank, 1, 3, 0.0f, 10.0f);
    // The volume contributes -80 dB; the limit of -70 leaves room for the base level and the
    // remaining bands.
    EXPECT_LT(gainDbAt(bank, 1000.0f), -70.0);
}

}  // namespace
}  // namespace tavrix
