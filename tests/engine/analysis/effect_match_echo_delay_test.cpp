/*
 * Checks echo detection and the delay settings fitted from it. Two of the echo tests skip audio:
 * spectrumWithCepstrum plants peaks of chosen scores and hands detectEcho the matching spectrum,
 * so thresholds can be tested closely. Others take the longer path, from a summed or rendered echo
 * through meanLogSpectrum and detectEcho, and in one case on to fitDelay. removeDelay is tested as
 * the inverse of the delay render.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/effect_match/candidate_render.h"
#include "analysis/effect_match/delay_fit.h"
#include "analysis/effect_match/echo_detection.h"
#include "engine/analysis/tone_match_test_signals.h"

namespace tavrix {
namespace {

using test::kRate;
constexpr int32_t kL = 131072;

// A log spectrum whose cepstrum is a background of -1, 0, 1 (median 0, deviation 1 in every
// block) with peaks of the given robust scores.
SpectrumAnalysis spectrumWithCepstrum(const std::vector<std::pair<std::size_t, double>>& peaks) {
    std::vector<double> c(kL / 2 + 1);
    // The cast to int comes before the subtraction because i % 3 is unsigned and 0 - 1 would wrap
    // to a huge number.
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(static_cast<int>(i % 3) - 1);
    // Inverts the robust score, (value - median) / (1.4826 × deviation + 1e-12): with median 0 and
    // deviation 1, a score of 20 needs a value of about 29.65.
    for (const auto& [lag, z] : peaks) c[lag] = z * (1.4826 + 1e-12);
    std::vector<Complex> full(kL);
    for (std::size_t i = 0; i <= kL / 2; ++i) full[i] = c[i];
    // Mirroring the lower half makes the sequence even, so its transform is real and taking only
    // the real part below loses nothing but rounding. Lags 0 and kL / 2 are their own mirrors.
    for (std::size_t i = 1; i < kL / 2; ++i) full[kL - i] = c[i];
    cachedFft(full, false);
    SpectrumAnalysis a;
    a.fftSize = kL;
    a.sampleRate = kRate;
    a.logSpectrum.resize(kL / 2 + 1);
    for (std::size_t k = 0; k <= kL / 2; ++k) a.logSpectrum[k] = full[k].real();
    return a;
}

// Lags where the background holds 0, so a replaced value keeps each block's median and deviation.
constexpr std::size_t kLag = 9001;  // 9001 % 3 == 1: background 0

TEST(EffectMatchEcho, ScoreThresholdAndSubharmonicPreference) {
    struct Row { const char* name; std::vector<std::pair<std::size_t, double>> peaks; bool found; double lag; double score; };
    // A shorter lag wins over a stronger multiple if its score is a large enough share: 15 of 40
    // is enough, 13 of 40 is not. A score below ten is still reported, but found stays false.
    const std::vector<Row> rows = {
        {"below ten", {{kLag, 9.9}}, false, 0.0, 9.9},
        {"single", {{kLag, 20.0}}, true, kLag, 20.0},
        {"third of a strong peak", {{kLag, 15.0}, {3 * kLag, 40.0}}, true, kLag, 15.0},
        {"weak third, strong half", {{kLag, 15.0}, {2 * kLag, 40.0}}, true, kLag, 15.0},
        {"third too weak", {{kLag, 13.0}, {3 * kLag, 40.0}}, true, 3 * kLag, 40.0},
    };
    for (const Row& r : rows) {
        const EchoDetection d = detectEcho(spectrumWithCepstrum(r.peaks), 60.0);
        EXPECT_EQ(d.found, r.found) << r.name;
        EXPECT_NEAR(d.score, r.score, 1e-6) << r.name;
        if (r.found) {
            EXPECT_NEAR(d.lagSamples, r.lag, 0.5) << r.name;
            // Counts the multiples of the lag below 78643 samples, at most 4: lag 27003 gives
            // 78643 / 27003 = 2.9, rounded up to 3, less 1, so 2 taps.
            EXPECT_EQ(d.taps, static_cast<int>(std::min(4.0, std::ceil(78643.0 / d.lagSamples) - 1))) << r.name;
        } else {
            EXPECT_TRUE(d.bands.empty());
            EXPECT_EQ(d.taps, 0);
        }
    }
}

TEST(EffectMatchEcho, SecondLagAvoidsMultiplesOfTheFirst) {
    const EchoDetection far = detectEcho(spectrumWithCepstrum({{kLag, 30.0}, {40000, 20.0}}), 60.0);
    EXPECT_DOUBLE_EQ(far.secondLagSamples, 40000.0);
    // 2 × 9001 + 30 lies within 2 × 1.5 ms of the second multiple.
    const EchoDetection near = detectEcho(spectrumWithCepstrum({{kLag, 30.0}, {2 * kLag + 30 + 1, 20.0}}), 60.0);
    // The planted peak is 31 samples from twice the first lag, and 3 ms is 144 samples at 48 kHz,
    // so it counts as a multiple and 0 reports no second lag.
    EXPECT_DOUBLE_EQ(near.secondLagSamples, 0.0);
}

TEST(EffectMatchEcho, RobustToolsAndBands) {
    // With an even count the upper middle value is taken, not the mean 2.5.
    EXPECT_DOUBLE_EQ(median({1, 2, 3, 4}), 3.0);
    EXPECT_DOUBLE_EQ(median({}), 0.0);
    std::vector<float> constant(20, 2.0f);
    clipRobustScores(constant);
    for (float v : constant) EXPECT_EQ(v, 0.0f);
    std::vector<float> spike = {0, 1, 2, 1, 0, 1, 2, 1, 1000};
    clipRobustScores(spike);
    // Median and deviation are both 1, so 1000 scores 999 / 1.4826, about 674, and is cut to 12.
    EXPECT_EQ(spike.back(), 12.0f);
    // A band 55 dB below the peak is left out.
    SpectrumAnalysis a;
    a.fftSize = 4096;
    a.sampleRate = kRate;
    a.logSpectrum.assign(2049, 0.0);
    for (std::size_t k = 0; k < 40; ++k) a.logSpectrum[k] = 60.0 * std::log(10.0) / 10.0;  // 0..470 Hz, 60 dB up
    const std::vector<EchoBand> bands = echoBands(a);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].firstBin, 13);  // ceil(150 / 11.72)
    // At 8 kHz the top band is capped to 3600 Hz and kept; at 400 Hz none fits.
    a.sampleRate = 8000;
    a.logSpectrum.assign(2049, 0.0);
    EXPECT_EQ(echoBands(a).size(), 3u);
    a.sampleRate = 400;
    EXPECT_TRUE(echoBands(a).empty());
}

TEST(EffectMatchEcho, NoiseWithOneEchoGivesItsLag) {
    const std::vector<float> dry = test::noise(static_cast<std::size_t>(10 * kRate), 11);
    const std::size_t lag = 14400;  // 300 ms
    std::vector<float> wet(dry);
    // Reads from dry, not wet, so the echo doesn't echo again.
    for (std::size_t i = lag; i < wet.size(); ++i) wet[i] += 0.5f * dry[i - lag];
    const SpectrumAnalysis a = meanLogSpectrum(wet.data(), wet.size(), kRate, kL);
    const EchoDetection d = detectEcho(a, 60.0);
    ASSERT_TRUE(d.found);
    EXPECT_NEAR(d.lagSamples, static_cast<double>(lag), 0.5);
    EXPECT_GE(d.score, 10.0);
    EXPECT_EQ(d.bands.size(), 3u);
    EXPECT_EQ(d.taps, 4);
    EXPECT_GT(d.echoAmplitude[1][0], d.echoAmplitude[1][1]);
}

EffectMatchSettings delayOnly(double timeMs, double feedback, double mix, double highCut) {
    EffectMatchSettings s;
    s.delayOn = true;
    s.delayTimeMs = timeMs;
    s.delayFeedbackPercent = feedback;
    s.delayMixPercent = mix;
    s.delayFeedbackHighCutHz = highCut;
    return s;
}

TEST(EffectMatchDelayFit, RecoversTheSettingsOfARenderedDelay) {
    const std::vector<float> dry = test::noise(static_cast<std::size_t>(10 * kRate), 17, 0.3f);
    struct Row { double mix, feedback, highCut; };
    for (const Row& r : {Row{35, 30, 6000}, Row{20, 50, 3000}}) {
        const std::vector<float> wet = renderCandidate(dry.data(), dry.size(), kRate, delayOnly(300, r.feedback, r.mix, r.highCut), 0);
        const SpectrumAnalysis a = meanLogSpectrum(wet.data(), wet.size(), kRate, kL);
        const EchoDetection d = detectEcho(a, 60.0);
        ASSERT_TRUE(d.found);
        EXPECT_NEAR(d.lagSamples, 14400.0, 0.5);
        const DelayFitResult f = fitDelay(d, kRate, kL, 60.0);
        EXPECT_NEAR(f.mixPercent, r.mix, 0.25 * r.mix) << r.mix;
        EXPECT_NEAR(f.feedbackPercent, r.feedback, 12.0) << r.mix;
        EXPECT_LT(f.cost, 0.3 * f.baselineCost);
        EXPECT_GE(f.mixPercent, 1.0);
        EXPECT_LE(f.mixPercent, 55.0);
    }
}

TEST(EffectMatchDelayFit, FlatCostKeepsTheFirstTrial) {
    EchoDetection d;  // no bands: every trial costs 0
    d.found = true;
    d.lagSamples = 1000;
    d.taps = 1;
    // With equal costs the earliest trial stays, so the numbers below are the first point the
    // search tries; changing the trial order changes them.
    const DelayFitResult f = fitDelay(d, kRate, 8192, 60.0);
    EXPECT_EQ(f.mixPercent, 3.0);
    EXPECT_EQ(f.feedbackPercent, 0.0);
    EXPECT_EQ(f.highCutHz, 12000.0);
}

TEST(EffectMatchDelayFit, RemoveDelayInvertsTheDelay) {
    const std::vector<float> dry = test::noise(static_cast<std::size_t>(2 * kRate), 23, 0.3f);
    const EffectMatchSettings s = delayOnly(100, 30, 40, 6000);
    const std::vector<float> wet = renderCandidate(dry.data(), dry.size(), kRate, s, 0);
    const std::vector<float> back = removeDelay(wet, kRate, s);
    ASSERT_EQ(back.size(), dry.size());
    double err = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < dry.size() * 3 / 4; ++i) {
        err += (back[i] - dry[i]) * (back[i] - dry[i]);
        ref += dry[i] * dry[i];
    }
    EXPECT_LT(err / ref, 0.01);

    EffectMatchSettings noMix = s;
    noMix.delayMixPercent = 0;
    const std::vector<float> scaled = removeDelay(dry, kRate, noMix);
    // Zero mix is not a bypass: the result is still divided by 1.001, whereas delayOn = false
    // returns the input unchanged.
    for (std::size_t i = 0; i < dry.size(); i += 1009) EXPECT_NEAR(scaled[i], dry[i] / 1.001, 1e-6);
    EffectMatchSettings off = s;
    off.delayOn = false;
    EXPECT_EQ(removeDelay(dry, kRate, off), dry);
}

}  // namespace
}  // namespace tavrix
