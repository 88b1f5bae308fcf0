/*
 * Checks the impulse response recovered from a transfer function and the measures used to fit a
 * reverb. The transfers are built directly, bin by bin and without recordings, so the place of
 * each peak in the response is known beforehand. The fit tests compare small band spectrograms and
 * measure the decay of a rendered reverb.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/effect_match/impulse_response_estimate.h"
#include "analysis/effect_match/reverb_fit.h"

namespace tavrix {
namespace {

SpectrumAnalysis flatTransfer(double rate, int32_t l) {
    SpectrumAnalysis a;
    a.fftSize = l;
    a.sampleRate = rate;
    a.transfer.assign(static_cast<std::size_t>(l / 2 + 1), Complex(1.0, 0.0));
    a.logSpectrum.assign(static_cast<std::size_t>(l / 2 + 1), 0.0);
    return a;
}

TEST(EffectMatchImpulseResponse, FlatTransferIsAnImpulseAtTimeZero) {
    // Time zero sits 50 ms into the response, 0.05 * 48000 = 2400 or 0.05 * 44100 = 2205 samples,
    // and half the FFT length, 65536 samples, follows from there.
    struct Row { double rate; std::size_t a; };
    for (const Row& r : {Row{48000, 2400}, Row{44100, 2205}}) {
        const ImpulseResponseEstimate e = estimateImpulseResponse(flatTransfer(r.rate, 131072), EffectMatchSettings{}, 0.0);
        ASSERT_EQ(e.impulseResponse.size(), r.a + 65536) << r.rate;
        EXPECT_EQ(e.peakIndex, r.a) << r.rate;
        EXPECT_NEAR(e.impulseResponse[r.a], 1.0f, 1e-6f);
        for (std::size_t i = 0; i < e.impulseResponse.size(); i += 997) {
            if (i != r.a) {
                EXPECT_NEAR(e.impulseResponse[i], 0.0f, 1e-6f) << i;
            }
        }
    }
}

TEST(EffectMatchImpulseResponse, FoundDelayIsDividedOut) {
    const double rate = 48000.0;
    const int32_t l = 131072;
    EffectMatchSettings s;
    s.delayOn = true;
    s.delayMixPercent = 40;
    s.delayFeedbackPercent = 30;
    // The delay time in samples, 9600 / 48000 = 200 ms. The estimate gets it as an argument of its
    // own; delayTimeMs in the settings keeps its default.
    const double t = 9600.0;
    // The transfer of that delay, as the node plays it.
    SpectrumAnalysis a = flatTransfer(rate, l);
    for (std::size_t k = 0; k < a.transfer.size(); ++k) {
        const double f = static_cast<double>(k) * rate / l;
        const Complex g = biquadResponse(BiquadKind::HighPass, 60, 0.707, rate, f) *
                          biquadResponse(BiquadKind::LowPass, 12000, 0.707, rate, f) * 0.3;
        const Complex e = std::polar(1.0, -2.0 * 3.141592653589793 * f * t / rate);
        // 0.6 is the dry part and 0.4 the mix. Dividing by 1 - g * e sums all the repeats: the
        // first echo has a gain of 0.4, the second 0.4 * 0.3 = 0.12 before the loop filters.
        a.transfer[k] = 0.6 + 0.4 * e / (1.0 - g * e);
    }
    EffectMatchSettings off = s;
    // With the delay switched off the echo stays in the response, which gives the size that the
    // divided one is measured against.
    off.delayOn = false;
    const ImpulseResponseEstimate kept = estimateImpulseResponse(a, off, t);
    EXPECT_GT(std::abs(kept.impulseResponse[2400 + 9600]), 0.1f);
    const ImpulseResponseEstimate removed = estimateImpulseResponse(a, s, t);
    EXPECT_EQ(removed.peakIndex, 2400u);
    // The lag correction reshapes the echo slightly, so the division leaves a small remainder.
    EXPECT_LT(std::abs(removed.impulseResponse[2400 + 9600]), 0.25f * std::abs(kept.impulseResponse[2400 + 9600]));
}

TEST(EffectMatchReverbFit, SpectrogramDistance) {
    BandSpectrogram r(20, std::vector<double>(20, -30.0));
    // Band 3 falls by 1 dB per frame, from -30 to -49, so the flat spectrogram below differs in
    // shape and not only in level.
    for (std::size_t f = 0; f < r.size(); ++f) r[f][3] = -30.0 - static_cast<double>(f);
    BandSpectrogram shifted = r;
    for (auto& frame : shifted)
        for (double& v : frame) v -= 7.0;
    EXPECT_NEAR(spectrogramDistance(r, shifted), 0.0, 1e-12);  // a constant difference costs nothing
    BandSpectrogram flat(20, std::vector<double>(20, -30.0));
    EXPECT_GT(spectrogramDistance(r, flat), 0.0);
    // Nine frames are too few to compare and give 0, as do weights that are all zero, so a
    // distance of 0 alone does not prove a match.
    EXPECT_EQ(spectrogramDistance(BandSpectrogram(r.begin(), r.begin() + 9), flat), 0.0);
    const std::vector<double> none(20, 0.0);
    EXPECT_EQ(spectrogramDistance(r, flat, &none), 0.0);
}

TEST(EffectMatchReverbFit, ReverbImpulseIsMeasurable) {
    EffectMatchSettings s;
    s.delayOn = s.chorusOn = true;
    s.reverbDecayMs = 1500;
    s.reverbMixPercent = 100;
    // One second at 48 kHz gives 48000 samples plus the one at time zero.
    const std::vector<float> h = renderReverbImpulse(s, 48000.0, 1.0);
    ASSERT_EQ(h.size(), 48001u);
    const ReverbBandMeasurement m = measureReverbBands(h, 0, h.size(), 48000.0);
    ASSERT_TRUE(m.ok);
    EXPECT_TRUE(m.valid[1]);
    EXPECT_GT(m.decayMs[1], 500.0);
    EXPECT_GT(m.peakMs, 0.0);
}

}  // namespace
}  // namespace tavrix
