/*
 * Feeds synthetic recordings whose correct answer can be worked out beforehand to the tone-match
 * analysis and checks the curves, filter taps and figures it returns. A test takes the shared
 * performance, usually colours, scales, delays or relabels one copy, wraps the pair in a request
 * and reads the result. Requests hold bare pointers to the samples, so the recordings have to live
 * until the analysis has returned. Where two settings should mean the same thing, the complete
 * results are compared for exact equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/tone_match/spectral_measurement.h"
#include "analysis/tone_match/tone_match_analysis.h"
#include "engine/analysis/tone_match_test_signals.h"

namespace tavrix {
namespace {

using test::kRate;
using test::kNaN;
using test::kInf;

// Built on the first call and kept until the program ends, so requests can point into it from any
// test. Tests that need a variation work on a copy.
const std::vector<float>& threeSecondPerformance() {
    static const std::vector<float> x = test::guitarLike(static_cast<std::size_t>(3 * kRate), kRate);
    return x;
}

// Only pointers and lengths are stored, so both vectors must outlive the request and must not be
// resized. The live flag is left at its default, and tests that need alignment set it themselves.
ToneMatchRequest requestFor(const std::vector<float>& reference, const std::vector<float>& own) {
    ToneMatchRequest r;
    r.reference = reference.data();
    r.referenceLength = static_cast<int32_t>(reference.size());
    r.referenceSampleRate = kRate;
    r.own = own.data();
    r.ownLength = static_cast<int32_t>(own.size());
    r.ownSampleRate = kRate;
    r.sampleRate = kRate;
    r.smoothing = 6;
    r.amount = 1.0;
    return r;
}

// Each call starts from a fresh result, so nothing can carry over when a test analyses several
// requests in a row.
ToneMatchResult analyze(const ToneMatchRequest& request) {
    ToneMatchResult result;
    analyzeToneMatch(request, result);
    return result;
}

std::vector<float> scaled(const std::vector<float>& x, float gain) {
    std::vector<float> y = x;
    for (float& v : y) v *= gain;
    return y;
}

// Compares exactly, without tolerance, which suits settings that should lead to the very same
// computation. A NaN in any curve would also fail here, since NaN is unequal to itself.
void expectSameResult(const ToneMatchResult& a, const ToneMatchResult& b) {
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.message, b.message);
    for (int c = 0; c < kToneMatchCurveCount; ++c) EXPECT_EQ(a.curves[static_cast<std::size_t>(c)], b.curves[static_cast<std::size_t>(c)]) << c;
    EXPECT_EQ(a.correctionFir, b.correctionFir);
    EXPECT_EQ(a.scalars(), b.scalars());
}

TEST(ToneMatchAnalysis, HalfLevelReferenceOnlyShiftsTheLevel) {
    const std::vector<float> reference = scaled(threeSecondPerformance(), 0.5f);
    const ToneMatchResult r = analyze(requestFor(reference, threeSecondPerformance()));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.message.empty());
    // The offset is reference minus own: halving the reference gives 20 log10(0.5) = -6.0206 dB.
    // The level is reported separately, so the requested correction stays flat at 0 dB.
    EXPECT_NEAR(r.levelOffsetDb, -6.0206, 0.001);
    for (double c : r.curves[kCurveRequestedCorrectionDb]) ASSERT_NEAR(c, 0.0, 0.01);
    EXPECT_NEAR(r.differenceBeforeDb, 0.0, 0.01);
    EXPECT_NEAR(r.differenceAfterDb, 0.0, 0.01);
    ASSERT_EQ(r.correctionFir.size(), 2048u);
    // A flat 0 dB correction makes a filter that passes the signal through, so its first tap is
    // close to 1.
    EXPECT_NEAR(r.correctionFir[0], 1.0f, 0.002f);

    EXPECT_EQ(r.curves[kCurveFrequencies], buildToneGrid());
    for (int c = 0; c < 6; ++c) EXPECT_EQ(r.curves[static_cast<std::size_t>(c)].size(), 479u) << c;
    EXPECT_TRUE(r.curves[kCurveCoherence].empty());
    EXPECT_GT(r.referenceActiveFrames, 8);
    EXPECT_EQ(r.referenceActiveFrames, r.ownActiveFrames);
    EXPECT_EQ(r.lagMs, 0.0);
    // Minus one marks a confidence that was not measured, as opposed to a measured value near
    // zero.
    EXPECT_EQ(r.confidence, -1.0);
    EXPECT_NEAR(r.coverageMid, 1.0, 1e-9);
    // Curves 1 and 2 differ by the level offset only, which the own curve has already taken on.
    for (std::size_t k = 0; k < 479; ++k) ASSERT_NEAR(r.curves[kCurveReferenceLevelDb][k], r.curves[kCurveOwnLevelDb][k], 0.01);
}

TEST(ToneMatchAnalysis, CorrectionUndoesAKnownColouring) {
    const test::PeakingEq eq(kRate, 1000.0, 6.0, 1.0);
    const std::vector<float> own = eq.apply(threeSecondPerformance());
    const ToneMatchResult r = analyze(requestFor(threeSecondPerformance(), own));
    ASSERT_TRUE(r.ok) << r.message;
    const std::vector<double>& grid = r.curves[kCurveFrequencies];
    const std::vector<double>& correction = r.curves[kCurveRequestedCorrectionDb];
    const std::vector<double>& response = r.curves[kCurveFilterResponseDb];
    for (std::size_t k = 0; k < grid.size(); ++k) {
        // The outer ranges are skipped because the correction is brought down to zero towards the
        // band edges and no longer mirrors the colouring there.
        if (grid[k] < 150.0 || grid[k] > 10000.0) continue;
        // The colouring has to be undone, but the part already reported as level offset is taken
        // out. With an offset of -2 dB, for example, the 6 dB peak at 1 kHz would ask for -6 + 2 =
        // -4 dB.
        const double expected = -eq.responseDb(grid[k], kRate) - r.levelOffsetDb;
        ASSERT_NEAR(correction[k], expected, 0.5) << grid[k];
        // The filter meets the request, apart from the level it is normalised by.
        ASSERT_NEAR(response[k] - correction[k], response[200] - correction[200], 0.3) << grid[k];
    }
    EXPECT_GT(r.differenceBeforeDb, 2.0);
    EXPECT_LT(r.differenceAfterDb, 0.3);
    // The boost makes the own recording louder than the reference, hence a negative offset.
    EXPECT_LT(r.levelOffsetDb, 0.0);
    EXPECT_NEAR(r.coverageLow, 1.0, 1e-9);
    EXPECT_NEAR(r.coverageHigh, 1.0, 1e-9);
}

TEST(ToneMatchAnalysis, LargeDifferencesAreLimitedAndFadedAtTheBandEdges) {
    const test::PeakingEq eq(kRate, 2000.0, 20.0, 2.0);
    // The filtered temporary lives until the end of this full expression, so the pointer in the
    // request is still valid while analyze runs.
    const ToneMatchResult r = analyze(requestFor(threeSecondPerformance(), eq.apply(threeSecondPerformance())));
    ASSERT_TRUE(r.ok) << r.message;
    const std::vector<double>& grid = r.curves[kCurveFrequencies];
    double deepest = 0.0;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const double c = r.curves[kCurveRequestedCorrectionDb][k];
        deepest = std::min(deepest, c);
        ASSERT_GE(c, -12.0);
        ASSERT_LE(c, 12.0);
        // The upper edge is 0.95 times the 24 kHz Nyquist frequency, 22800 Hz. From there up, and
        // from 30 Hz down, the correction must be exactly zero.
        if (grid[k] <= 30.0 || grid[k] >= 24000.0 * 0.95) {
            ASSERT_EQ(c, 0.0) << grid[k];
        }
    }
    // The 20 dB peak asks for more than the limit even after the level offset is removed, so the
    // curve has to reach the limit exactly and not merely come near it.
    EXPECT_EQ(deepest, -12.0);
}

TEST(ToneMatchAnalysis, NoCorrectionAmountGivesAUnitImpulse) {
    const test::PeakingEq eq(kRate, 1000.0, 6.0, 1.0);
    const std::vector<float> own = eq.apply(threeSecondPerformance());
    // Negative and NaN amounts count as zero. A NaN that got through would spread into every tap
    // of the filter.
    for (double amount : {0.0, -1.0, kNaN}) {
        SCOPED_TRACE(amount);
        ToneMatchRequest request = requestFor(threeSecondPerformance(), own);
        request.amount = amount;
        const ToneMatchResult r = analyze(request);
        ASSERT_TRUE(r.ok) << r.message;
        for (double c : r.curves[kCurveRequestedCorrectionDb]) ASSERT_EQ(c, 0.0);
        EXPECT_NEAR(r.correctionFir[0], 1.0f, 1e-6f);
        for (std::size_t j = 1; j < r.correctionFir.size(); ++j) ASSERT_NEAR(r.correctionFir[j], 0.0f, 1e-7f) << j;
        for (double v : r.curves[kCurveFilterResponseDb]) ASSERT_NEAR(v, 0.0, 1e-5);
        // A filter that changes nothing leaves the difference as it was, and the next check makes
        // sure there was a real difference to leave.
        EXPECT_NEAR(r.differenceAfterDb, r.differenceBeforeDb, 1e-5);
        EXPECT_GT(r.differenceBeforeDb, 2.0);
    }
    ToneMatchRequest full = requestFor(threeSecondPerformance(), own);
    ToneMatchRequest beyond = full;
    beyond.amount = 2.0;
    // Amounts above 1 are held at 1, so 2.0 gives the full correction and not a doubled one.
    expectSameResult(analyze(beyond), analyze(full));
    ToneMatchRequest half = full;
    half.amount = 0.5;
    // Below 1 the amount scales the curve in dB, point by point: a full correction of -4 dB
    // becomes -2 dB at 0.5.
    const ToneMatchResult h = analyze(half), f = analyze(full);
    for (std::size_t k = 0; k < 479; ++k)
        ASSERT_NEAR(h.curves[kCurveRequestedCorrectionDb][k], 0.5 * f.curves[kCurveRequestedCorrectionDb][k], 1e-12);
}

TEST(ToneMatchAnalysis, UnknownSmoothingActsAsSixthOctave) {
    const test::PeakingEq eq(kRate, 3000.0, 5.0, 4.0);
    const std::vector<float> own = eq.apply(threeSecondPerformance());
    ToneMatchRequest request = requestFor(threeSecondPerformance(), own);
    const ToneMatchResult sixth = analyze(request);
    // Only 3, 6 and 12 are distinct settings here. The sign is not dropped either: -6 is an
    // unknown value that falls back to 6.
    for (int s : {0, 5, 24, -6}) {
        SCOPED_TRACE(s);
        request.smoothing = s;
        expectSameResult(analyze(request), sixth);
    }
    for (int s : {3, 12}) {
        request.smoothing = s;
        const ToneMatchResult other = analyze(request);
        EXPECT_NE(other.curves[kCurveRequestedCorrectionDb], sixth.curves[kCurveRequestedCorrectionDb]) << s;
        // Coverage uses its own fixed smoothing.
        EXPECT_EQ(other.curves[kCurveCoverageWeights], sixth.curves[kCurveCoverageWeights]) << s;
    }
}

TEST(ToneMatchAnalysis, FilterRateOutsideItsRangeIsFortyEightKilohertz) {
    const test::PeakingEq eq(kRate, 1000.0, 6.0, 1.0);
    const std::vector<float> own = eq.apply(threeSecondPerformance());
    ToneMatchRequest request = requestFor(threeSecondPerformance(), own);
    const ToneMatchResult standard = analyze(request);
    // This is the rate the filter is designed for, separate from the rates of the two recordings.
    // An unusable value falls back to 48000 and does not refuse the analysis.
    for (double rate : {0.0, -5.0, kNaN, kInf}) {
        SCOPED_TRACE(rate);
        request.sampleRate = rate;
        expectSameResult(analyze(request), standard);
    }
    // A valid other rate is honoured: the same correction curve needs different taps at 96 kHz.
    request.sampleRate = 96000.0;
    EXPECT_NE(analyze(request).correctionFir, standard.correctionFir);
}

TEST(ToneMatchAnalysis, LiveRecordingsReportLagAndConfidence) {
    ToneMatchRequest request = requestFor(threeSecondPerformance(), threeSecondPerformance());
    request.live = 1;
    const ToneMatchResult same = analyze(request);
    ASSERT_TRUE(same.ok);
    EXPECT_EQ(same.lagMs, 0.0);
    EXPECT_NEAR(same.confidence, 1.0, 1e-6);
    EXPECT_EQ(same.curves[kCurveCoherence].size(), 479u);

    std::vector<float> delayed(threeSecondPerformance().size(), 0.0f);
    // The own take starts 480 samples late, which at 48 kHz is 10 ms, and a late own take gives a
    // positive lag. Its last 480 samples are dropped so that both lengths stay equal.
    std::copy(threeSecondPerformance().begin(), threeSecondPerformance().end() - 480, delayed.begin() + 480);
    request = requestFor(threeSecondPerformance(), delayed);
    // The flag is tested for being nonzero, so 7 works like 1.
    request.live = 7;
    const ToneMatchResult late = analyze(request);
    ASSERT_TRUE(late.ok);
    EXPECT_EQ(late.lagMs, 10.0);
    EXPECT_GT(late.confidence, 0.99);

    // Not live, or recordings at different rates: no lag, no confidence, no coherence curve.
    request.live = 0;
    const ToneMatchResult studio = analyze(request);
    EXPECT_EQ(studio.lagMs, 0.0);
    EXPECT_EQ(studio.confidence, -1.0);
    EXPECT_TRUE(studio.curves[kCurveCoherence].empty());
    request.live = 1;
    // Only the declared rate changes, not the samples. Takes at different rates are not aligned,
    // yet the tone match itself still succeeds.
    request.ownSampleRate = 44100.0;
    const ToneMatchResult mixed = analyze(request);
    ASSERT_TRUE(mixed.ok) << mixed.message;
    EXPECT_EQ(mixed.lagMs, 0.0);
    EXPECT_EQ(mixed.confidence, -1.0);
    EXPECT_TRUE(mixed.curves[kCurveCoherence].empty());
}

TEST(ToneMatchAnalysis, CoverageFollowsTheWeakerRecordingAndTheLowerNyquist) {
    // A reference band-limited by its 16 kHz rate: nothing is judged at or above 0.95 x 8 kHz.
    ToneMatchRequest request = requestFor(threeSecondPerformance(), threeSecondPerformance());
    // The samples stay the same and are only declared as 16 kHz, which puts the reference's
    // Nyquist frequency at 8 kHz and the limit at 7600 Hz. The own take reaches higher, but the
    // lower limit decides.
    request.referenceSampleRate = 16000.0;
    const ToneMatchResult r = analyze(request);
    ASSERT_TRUE(r.ok) << r.message;
    const std::vector<double>& grid = r.curves[kCurveFrequencies];
    for (std::size_t k = 0; k < grid.size(); ++k)
        if (grid[k] >= 7600.0) {
            ASSERT_EQ(r.curves[kCurveCoverageWeights][k], 0.0) << grid[k];
        }
    EXPECT_LT(r.coverageHigh, 1.0);
}

}  // namespace
}  // namespace tavrix
