/*
 * Checks chorus detection at three levels: the score of a single lag track, the search for the
 * best track, and the whole detection stage on audio. The first tests use artificial profiles from
 * trackAnalysis whose centre, swing and rate are known, so a fit can be compared with its source.
 * The stage test renders a chorus over seeded noise and runs detectChorus, which writes into
 * settings, a result and an optional cache owned by the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "analysis/effect_match/candidate_render.h"
#include "analysis/effect_match/chorus_search.h"
#include "engine/analysis/tone_match_test_signals.h"

namespace tavrix {
namespace {

using test::kRate;

// Profiles that peak along a sinusoidal lag track, frames every 2048 samples.
ModulationAnalysis trackAnalysis(std::size_t frames, double centre, double swing, double rate, double frameSpacing = 2048.0 / kRate) {
    ModulationAnalysis a;
    for (std::size_t j = 0; j < frames; ++j) {
        const double t = j * frameSpacing;
        const double lag = std::sin(2.0 * std::numbers::pi * rate * t + 0.3) * swing + centre;
        std::vector<float> p(311, 0.0f);
        // Turns a lag in milliseconds into a bin index: bins start at 4 ms and lie 0.1 ms apart,
        // so 14 ms falls on bin 100 and the last bin, 310, stands for 35 ms.
        const double pos = (lag - 4.0) / 0.1;
        for (int k = 0; k < 311; ++k) p[static_cast<std::size_t>(k)] = static_cast<float>(10.0 * std::exp(-0.5 * std::pow((k - pos) / 1.5, 2)));
        a.profiles.push_back(std::move(p));
        a.frameTimes.push_back(t);
    }
    return a;
}

// Eleven frames are one short of the twelve a stretch must hold. The search then answers with -1e9
// as its score, while chorusTrackScore answers 0.0 for the same frames, so callers can't test both
// for one value.
TEST(EffectMatchChorus, TooFewFramesGiveTheEmptyFit) {
    const ChorusTrackFit eleven = searchChorusTrack(trackAnalysis(11, 15, 2, 0.8), std::nullopt);
    EXPECT_EQ(eleven.score, -1e9);
    EXPECT_EQ(eleven.flat, -1e9);
    EXPECT_EQ(eleven.centreMs, 15.0);
    EXPECT_EQ(eleven.amplitudeMs, 0.0);
    EXPECT_EQ(chorusTrackScore(trackAnalysis(11, 15, 2, 0.8), 15, 2, 0.8), 0.0);
    // Frames a second apart: no 8-second stretch holds 12 of them, but the flat value is measured.
    const ChorusTrackFit spread = searchChorusTrack(trackAnalysis(20, 15, 2, 0.8, 1.0), std::nullopt);
    EXPECT_EQ(spread.score, -1e9);
    EXPECT_GT(spread.flat, -1e8);
}

TEST(EffectMatchChorus, SearchFindsASyntheticTrack) {
    const ModulationAnalysis a = trackAnalysis(400, 14.0, 2.5, 0.8);
    const ChorusTrackFit fit = searchChorusTrack(a, std::nullopt);
    EXPECT_NEAR(fit.rateHz, 0.8, 0.02);
    EXPECT_NEAR(fit.centreMs, 14.0, 0.3);
    EXPECT_NEAR(fit.amplitudeMs, 2.5, 0.3);
    EXPECT_GT(fit.score, fit.flat);
    EXPECT_GT(chorusTrackScore(a, fit.centreMs, fit.amplitudeMs, fit.rateHz),
              chorusTrackScore(a, fit.centreMs, fit.amplitudeMs, fit.rateHz * 1.31));
    EXPECT_GT(calibrationRise(fit, a, fit.centreMs, fit.score), 0.0);
}

// The many-track sums the searches use must be the one-track sums bit for bit: tracks inside,
// across and outside the lags (and not a number), any count of them, any starting frame.
TEST(EffectMatchChorus, TrackSumsEqualOneTrackAtATime) {
    ModulationAnalysis a = trackAnalysis(60, 14.0, 2.5, 0.8);
    const std::vector<float> n = test::noise(311 * 60, 21, 0.7f);
    for (std::size_t j = 0; j < a.profiles.size(); ++j)
        for (std::size_t k = 0; k < 311; ++k) a.profiles[j][k] += n[311 * j + k];
    std::vector<double> sines;
    for (std::size_t j = 0; j < 45; ++j) sines.push_back(std::sin(0.37 * static_cast<double>(j) + 0.2));
    // Sines of exactly 1 and -1 put a track on its outermost lags: centre 34 with swing 1 reaches
    // 35 ms, the last bin, where an off-by-one in the bounds would show.
    sines[7] = 1.0;
    sines[8] = -1.0;
    ChorusTracks all;
    const double centres[] = {3.0, 4.0, 4.05, 6.0, 14.0, 20.5, 32.9, 34.0, 35.0, 40.0, -2.0, std::nan("")};
    const double swings[] = {0.0, 0.5, 1.0, 2.6, 7.0, 30.0};
    for (double c : centres)
        for (double w : swings) all.add(c, w);
    for (std::size_t count : {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{63}, all.size()}) {
        ChorusTracks tracks;
        // A stride of 7 shares no factor with the 72 tracks, so the full count takes each track
        // once and the shorter counts mix centres and swings instead of staying on the first
        // centre.
        for (std::size_t q = 0; q < count; ++q) tracks.add(all.centres[q * 7 % all.size()], all.swings[q * 7 % all.size()]);
        // Starting at frame 15, the 45 sines end exactly on frame 59, the last of the 60.
        for (std::size_t from : {std::size_t{0}, std::size_t{15}}) {
            for (double invalid : {-1.0, 0.0}) {
                std::vector<double> sums;
                chorusTrackSums(a, from, sines, tracks, invalid, sums);
                ASSERT_EQ(sums.size(), count);
                for (std::size_t q = 0; q < count; ++q) {
                    const double one = chorusTrackSum(a, from, sines, tracks.centres[q], tracks.swings[q], invalid);
                    // Bytes are compared because == would treat 0.0 and -0.0 as equal and would
                    // reject two identical NaNs.
                    EXPECT_EQ(std::memcmp(&sums[q], &one, sizeof one), 0)
                        << "track " << tracks.centres[q] << "/" << tracks.swings[q] << " from " << from << ": " << sums[q] << " vs " << one;
                }
            }
        }
    }
    ModulationAnalysis none = a;
    // With one lag left no track can be read, so each of the 45 frames adds the invalid value: 45
    // × -1.0 = -45.
    none.lagCount = 1;
    std::vector<double> sums;
    chorusTrackSums(none, 0, sines, all, -1.0, sums);
    ASSERT_EQ(sums.size(), all.size());
    for (double v : sums) EXPECT_EQ(v, -45.0);
}

TEST(EffectMatchChorus, ShuffleIsASeededPermutation) {
    ModulationAnalysis a;
    for (int j = 0; j < 50; ++j) {
        // Each profile is filled with its own index, so its first value tells where it came from;
        // finding 0 to 49 once each after sorting proves that none was lost or doubled.
        a.profiles.push_back(std::vector<float>(311, static_cast<float>(j)));
        a.frameTimes.push_back(j);
    }
    ModulationAnalysis b = a, c = a;
    shuffleProfiles(b, 4242);
    shuffleProfiles(c, 4242);
    EXPECT_EQ(b.profiles, c.profiles);
    EXPECT_NE(b.profiles, a.profiles);
    EXPECT_EQ(b.frameTimes, a.frameTimes);
    std::vector<float> firsts;
    for (const auto& p : b.profiles) firsts.push_back(p[0]);
    std::sort(firsts.begin(), firsts.end());
    for (int j = 0; j < 50; ++j) EXPECT_EQ(firsts[static_cast<std::size_t>(j)], static_cast<float>(j));
}

TEST(EffectMatchChorus, PairedProfilesStayInsideTheTransformAtHighRates) {
    const std::vector<float> x = test::noise(40000, 3, 0.3f);
    const ModulationAnalysis a = analyseModulationAgainst(x, x, 192000.0, x);
    ASSERT_FALSE(a.profiles.empty());
    for (const auto& p : a.profiles)
        for (float v : p) EXPECT_TRUE(std::isfinite(v));
}

TEST(EffectMatchChorus, DetectsARenderedChorusFromTheReferenceAlone) {
    const std::vector<float> dry = test::noise(static_cast<std::size_t>(20 * kRate), 41, 0.3f);
    EffectMatchSettings chorus;
    chorus.chorusOn = true;
    chorus.chorusRateHz = 0.8;
    chorus.chorusDepthPercent = 25;
    chorus.chorusMixPercent = 50;
    chorus.chorusStereoWidthPercent = 0;
    const std::vector<float> reference = renderCandidate(dry.data(), dry.size(), kRate, chorus, 0);
    // The own recording comes from a different seed than the reference's dry signal, so lining the
    // two up sample by sample can't reveal the chorus.
    const std::vector<float> own = test::noise(static_cast<std::size_t>(20 * kRate), 99, 0.3f);
    EffectMatchSettings work;
    EffectMatchResult result;
    ChorusReferenceCache cache;
    // The input only points at these locals, so they have to outlive the call; work, result and
    // cache are written through it.
    ChorusStageInput in{&work, &own, kRate, &reference, kRate, false, emClockNow(), &result, &cache};
    ASSERT_TRUE(detectChorus(in));
    EXPECT_TRUE(work.chorusOn);
    EXPECT_NEAR(work.chorusRateHz, 0.8, 0.08);
    EXPECT_GT(result.metric(1), 0.0);
    EXPECT_GT(result.metric(9), 0.0);
    EXPECT_TRUE(cache.valid);
    EXPECT_TRUE(cache.shuffledValid);

    // A second run on the kept reference analysis answers as the first.
    EffectMatchSettings again;
    EffectMatchResult againResult;
    ChorusStageInput second{&again, &own, kRate, &reference, kRate, false, emClockNow(), &againResult, &cache};
    ASSERT_TRUE(detectChorus(second));
    EXPECT_EQ(settingsToBlock(again), settingsToBlock(work));
    EXPECT_EQ(againResult.metrics(), result.metrics());

    // The same own recording as reference carries no chorus.
    EffectMatchSettings plain;
    EffectMatchResult none;
    // A null cache is allowed, and a run that finds nothing leaves chorusOn false.
    ChorusStageInput dryIn{&plain, &own, kRate, &own, kRate, false, emClockNow(), &none, nullptr};
    EXPECT_FALSE(detectChorus(dryIn));
    EXPECT_FALSE(plain.chorusOn);
}

}  // namespace
}  // namespace tavrix
