/*
 * Checks that a gain curve in dB becomes a minimum-phase FIR whose own response gives the curve
 * back. Each test samples a curve on the frequencies from buildToneGrid, turns it into taps with
 * designCorrectionFir and mostly reads them back in dB through firResponseDb at the same
 * frequencies. Two tests also call minimumPhaseResponse, the longer response before truncation and
 * fading, to check its energy and its exact relation to the taps. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/tone_match/correction_filter.h"
#include "analysis/tone_match/spectral_measurement.h"

namespace tavrix {
namespace {

// The gain is a plain function pointer, so only lambdas without captures can be passed.
std::vector<double> curveOf(const std::vector<double>& grid, double (*gain)(double)) {
    std::vector<double> c(grid.size());
    for (std::size_t k = 0; k < grid.size(); ++k) c[k] = gain(grid[k]);
    return c;
}

TEST(ToneMatchFilter, FlatCurveGivesAUnitImpulse) {
    const std::vector<double> grid = buildToneGrid();
    const std::vector<float> taps = designCorrectionFir(grid, std::vector<double>(grid.size(), 0.0), 48000.0, 2048);
    ASSERT_EQ(taps.size(), 2048u);
    EXPECT_NEAR(taps[0], 1.0f, 1e-6f);
    for (std::size_t j = 1; j < taps.size(); ++j) ASSERT_NEAR(taps[j], 0.0f, 1e-7f) << j;
    for (double v : firResponseDb(taps, 48000.0, grid)) ASSERT_NEAR(v, 0.0, 1e-4);
}

TEST(ToneMatchFilter, ConstantBoostIsMetAtEveryGridPoint) {
    const std::vector<double> grid = buildToneGrid();
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<float> taps = designCorrectionFir(grid, std::vector<double>(grid.size(), 6.0), rate, 2048);
        // The first sample of a minimum-phase response is set by the mean log gain over the whole
        // spectrum. It reaches 10^(6/20) = 1.995 only if the 6 dB also holds outside the grid, up
        // to 48 kHz at the highest rate.
        EXPECT_NEAR(taps[0], std::pow(10.0, 6.0 / 20.0), 1e-5);
        for (double v : firResponseDb(taps, rate, grid)) ASSERT_NEAR(v, 6.0, 0.01);
    }
}

TEST(ToneMatchFilter, StepAtOneKilohertzIsMetWellBelowAndAbove) {
    const std::vector<double> grid = buildToneGrid();
    const std::vector<double> curve = curveOf(grid, [](double f) { return f <= 1000.0 ? 0.0 : -6.0; });
    const std::vector<float> taps = designCorrectionFir(grid, curve, 48000.0, 2048);
    const std::vector<double> response = firResponseDb(taps, 48000.0, grid);
    // The octave on each side of the jump is left unchecked, because a finite filter needs room to
    // pass from 0 to -6 dB.
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (grid[k] < 500.0) {
            ASSERT_NEAR(response[k], 0.0, 0.2) << grid[k];
        }
        if (grid[k] > 2000.0) {
            ASSERT_NEAR(response[k], -6.0, 0.2) << grid[k];
        }
    }
}

TEST(ToneMatchFilter, ResponseIsMinimumPhase) {
    // Most of the energy sits at the very start of the response.
    const std::vector<double> grid = buildToneGrid();
    const std::vector<double> curve = curveOf(grid, [](double f) { return 8.0 * std::exp(-std::pow(std::log2(f / 800.0), 2.0)); });
    const std::vector<double> h = minimumPhaseResponse(grid, curve, 48000.0);
    double head = 0.0, total = 0.0;
    for (std::size_t j = 0; j < h.size(); ++j) {
        total += h[j] * h[j];
        if (j < 256) head += h[j] * h[j];
    }
    EXPECT_GT(head / total, 0.99);
}

TEST(ToneMatchFilter, LastQuarterOfTheTapsIsFaded) {
    struct Case {
        int j;
        double factor;
    };
    // The fade starts at 1536, three quarters of 2048. Halfway through, at 1792, the cosine is
    // zero and leaves 0.5; the last tap keeps about 9.4e-6 and not exactly zero.
    for (const Case& c : {Case{0, 1.0}, Case{1535, 1.0}, Case{1536, 1.0}, Case{1792, 0.5}, Case{2047, 0.0000094}}) {
        EXPECT_NEAR(correctionFirFade(c.j, 2048), c.factor, 1e-7) << c.j;
    }

    const std::vector<double> grid = buildToneGrid();
    const std::vector<double> curve = curveOf(grid, [](double f) { return f < 120.0 ? 9.0 : -3.0; });
    const std::vector<double> h = minimumPhaseResponse(grid, curve, 48000.0);
    const std::vector<float> taps = designCorrectionFir(grid, curve, 48000.0, 2048);
    for (int j = 0; j < 2048; ++j) {
        const double fade = j < 1536 ? 1.0 : 0.5 + 0.5 * std::cos(std::numbers::pi * (j - 1536) / 512.0);
        // Equality is exact, so the product must be formed in double and rounded to float once.
        ASSERT_EQ(taps[static_cast<std::size_t>(j)], static_cast<float>(h[static_cast<std::size_t>(j)] * fade)) << j;
    }
}

TEST(ToneMatchFilter, TapCountIsBoundedByTheTransform) {
    const std::vector<double> grid = buildToneGrid();
    const std::vector<double> flat(grid.size(), 0.0);
    EXPECT_TRUE(designCorrectionFir(grid, flat, 48000.0, 0).empty());
    EXPECT_TRUE(designCorrectionFir(grid, flat, 48000.0, -3).empty());
    // Requests above 16384 are capped, while a small count such as 3 is kept as it is.
    EXPECT_EQ(designCorrectionFir(grid, flat, 48000.0, 100000).size(), 16384u);
    EXPECT_EQ(designCorrectionFir(grid, flat, 48000.0, 3).size(), 3u);
}

TEST(ToneMatchFilter, ResponseOfSilenceAndOfOddRatesStaysFinite) {
    const std::vector<double> grid = buildToneGrid();
    // Silence reads as -240 dB, an amplitude of 1e-12, where a bare logarithm would give minus
    // infinity.
    for (double v : firResponseDb(std::vector<float>(2048, 0.0f), 48000.0, grid)) ASSERT_NEAR(v, -240.0, 1e-9);
    std::vector<float> impulse(2048, 0.0f);
    impulse[0] = 0.5f;
    // A tiny rate puts every grid point past the last bin, which is read instead.
    for (double v : firResponseDb(impulse, 1e-300, grid)) ASSERT_NEAR(v, 20.0 * std::log10(0.5), 1e-9);
}

}  // namespace
}  // namespace tavrix
