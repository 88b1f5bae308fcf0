/*
 * Checks resampleSinc, which converts samples to 48 kHz, against two separate calculations: a slow
 * reference that computes a sine per tap, and the closed form of the kernel applied to a single
 * impulse. Further tests fix the output length, the level and phase of a tone, and behaviour for
 * long or empty input. The window table and its Bessel function are tested directly, because the
 * slow reference reads the same table and could not reveal an error in it. The rate text is
 * covered at the end.
 */
#include "features/tone_library/domain/ir_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace tavrix {
namespace {

using ir_resampler_detail::besselI0;

// The kernel evaluated directly in float64, the window from its closed form.
double directKernel(double d, double cutoff, double halfWidth) {
    // Distance as a fraction of the half width. Returning zero from 1.0 on also keeps the square
    // root below from getting a negative argument.
    const double h = std::abs(d) / halfWidth;
    if (h >= 1.0) return 0.0;
    // Kaiser window: 1.0 at the centre, falling to 1 / I0(9), about 0.0009, at the edge.
    const double window = besselI0(9.0 * std::sqrt(1.0 - h * h)) / besselI0(9.0);
    const double a = std::numbers::pi * cutoff * d;
    // At the centre sin(a) / a would be 0 / 0, so its limit of 1 is used.
    const double sinc = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
    return cutoff * sinc * window;
}

// The conversion as it was first written, with a sine per tap: the tabled taps must give the same
// samples within float rounding.
std::vector<double> resamplerReferenceSinc(const std::vector<double>& x, int sourceRate) {
    const double rate = static_cast<double>(sourceRate);
    // The cutoff is relative to the source rate and drops when converting down, to remove what 48
    // kHz cannot carry. It is 0.97 for 44100 Hz and 0.5·0.97 = 0.485 for 96000 Hz.
    const double cutoff = std::min(48000.0 / rate, 1.0) * 0.97;
    // A lower cutoff stretches the sinc, so the kernel widens with it: 32 / 0.97 rounds up to 33
    // source samples, and 32 / 0.485 to 66.
    const auto halfWidth = static_cast<std::int64_t>(std::ceil(32.0 / cutoff));
    const auto length = static_cast<std::int64_t>(x.size());
    // Integer division rounded up, in 64 bits because length times 48000 soon passes the 32-bit
    // range.
    const std::int64_t outLength = (length * 48000 + sourceRate - 1) / sourceRate;
    const std::vector<double> table = ir_resampler_detail::kaiserTable();
    std::vector<double> out(static_cast<std::size_t>(outLength));
    for (std::int64_t i = 0; i < outLength; ++i) {
        // Position of output i on the source's time line. It is computed afresh from i, so
        // rounding errors do not pile up over a long input.
        const double t = rate * static_cast<double>(i) / 48000.0;
        const auto g = static_cast<std::int64_t>(std::floor(t));
        // The taps are limited to samples that exist. Near the ends fewer of them are summed and
        // the total is not rescaled, as if the input were surrounded by silence.
        const std::int64_t first = std::max<std::int64_t>(g - halfWidth + 1, 0);
        const std::int64_t last = std::min<std::int64_t>(g + halfWidth, length - 1);
        double sum = 0.0;
        for (std::int64_t j = first; j <= last; ++j) {
            const double d = t - static_cast<double>(j);
            const double h = std::abs(d) / static_cast<double>(halfWidth);
            if (h >= 1.0) continue;
            const double p = h * 8192;
            const auto m = static_cast<std::size_t>(p);
            // Linear interpolation between neighbouring table entries. With h below 1, m is at
            // most 8191, so its upper neighbour is still one of the 8193 entries.
            const double w = table[m] + (table[std::min<std::size_t>(m + 1, 8192)] - table[m]) * (p - m);
            const double a = std::numbers::pi * cutoff * d;
            const double s = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
            sum += x[static_cast<std::size_t>(j)] * cutoff * s * w;
        }
        out[static_cast<std::size_t>(i)] = sum;
    }
    return out;
}

TEST(IrResampler, TabledTapsMatchASinePerTap) {
    struct Case {
        int rate;
        int length;
    };
    // 44099 and 47999 share almost no phases with 48000 and take the per-output path.
    const std::vector<Case> cases = {{44100, 100000}, {44100, 1},    {44100, 2},    {44100, 4099}, {8000, 257},
                                     {11025, 4099},   {22050, 65},   {32000, 4099}, {88200, 4099}, {96000, 4099},
                                     {192000, 4099},  {384000, 997}, {44099, 997},  {47999, 300},  {48001, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.length) + " samples");
        std::vector<double> x(static_cast<std::size_t>(c.length));
        for (std::size_t i = 0; i < x.size(); ++i) {
            // A fast and a slow wave together, so the output depends on both the fine position of
            // the taps and their overall sum.
            x[i] = 0.6 * std::sin(0.37 * static_cast<double>(i)) + 0.3 * std::cos(0.011 * static_cast<double>(i));
        }
        const auto expected = resamplerReferenceSinc(x, c.rate);
        const auto got = resampleSinc(x, c.rate);
        ASSERT_EQ(got.size(), expected.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The error is relative for samples above 1 and absolute below, so values close to
            // zero do not inflate it.
            worst = std::max(worst, std::abs(got[i] - expected[i]) / std::max(1.0, std::abs(expected[i])));
        }
        EXPECT_LE(worst, std::numeric_limits<float>::epsilon());
    }
}

TEST(IrResampler, LengthsAndTheUnchangedRate) {
    const std::vector<double> input{0.5, -0.25, 1.0};
    // At 48 kHz the samples must come back exactly as they went in, without passing through the
    // filter.
    EXPECT_EQ(resampleSinc(input, 48000), input);
    EXPECT_TRUE(resampleSinc({}, 44100).empty());
    EXPECT_EQ(resampleSinc(std::vector<double>(441, 0.1), 44100).size(), 480u);
    EXPECT_EQ(resampleSinc(std::vector<double>(960, 0.1), 96000).size(), 480u);
    EXPECT_EQ(resampleSinc(std::vector<double>(1, 0.1), 96000).size(), 1u);  // rounded up
    // Every rate the conversion can meet gives the rounded-up length and finite samples.
    for (int rate : {8000, 11025, 22050, 32000, 44100, 88200, 96000, 176400, 192000, 384000}) {
        std::vector<double> x(257);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.3 * static_cast<double>(i));
        const auto y = resampleSinc(x, rate);
        // For 44100 Hz, 257 samples give 279.7, rounded up to 280. For 8000 Hz the result is
        // exactly 1542 and nothing is added.
        EXPECT_EQ(static_cast<long long>(y.size()), (257LL * 48000 + rate - 1) / rate) << rate;
        for (double v : y) ASSERT_TRUE(std::isfinite(v)) << rate;
    }
}

TEST(IrResampler, ALongInputDoesNotOverflowItsLength) {
    // 100,000 × 48,000 does not fit in 32 bits.
    const auto y = resampleSinc(std::vector<double>(100000, 0.5), 44100);
    // 4,800,000,000 / 44100 is 108843.5, rounded up.
    ASSERT_EQ(y.size(), 108844u);
    // Away from the edges a constant keeps its level (within the cut-off's 0.97 and the ripple).
    for (std::size_t i = 1000; i < y.size() - 1000; i += 997) EXPECT_NEAR(y[i], 0.5, 0.01) << i;
    for (double v : y) ASSERT_TRUE(std::isfinite(v));
}

// Cutoff and half width are written by hand for each rate instead of calling the resampler's own
// formula, so the test would notice a change to either.
struct ImpulseCase {
    int rate;
    double cutoff;
    int halfWidth;
    int impulseAt;
};

TEST(IrResampler, AnImpulseComesOutAsTheWindowedSinc) {
    const std::vector<ImpulseCase> cases = {
        {44100, 0.97, 33, 0},
        {44100, 0.97, 33, 100},
        {96000, 0.485, 66, 200},
        {22050, 0.97, 33, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<double> x(400, 0.0);
        x[static_cast<std::size_t>(c.impulseAt)] = 1.0;
        const auto y = resampleSinc(x, c.rate);
        int nonZero = 0;
        int within = 0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            // Distance from output i to the impulse, in source samples. An impulse input makes the
            // output the kernel itself, read at these distances.
            const double d = c.rate * static_cast<double>(i) / 48000.0 - c.impulseAt;
            EXPECT_NEAR(y[i], directKernel(d, c.cutoff, c.halfWidth), 1e-6) << i;
            if (y[i] != 0.0) ++nonZero;
            if (std::abs(d) < c.halfWidth) {
                ++within;
            } else {
                EXPECT_EQ(y[i], 0.0) << i;  // nothing reaches beyond the half width
            }
        }
        // Every output within the half width has the impulse as a tap.
        EXPECT_EQ(nonZero, within);
    }
    std::vector<double> impulse(100, 0.0);
    impulse[0] = 1.0;
    // The first output lies exactly on the impulse, where sinc and window are both 1, so what
    // remains is the cutoff factor 0.97.
    EXPECT_DOUBLE_EQ(resampleSinc(impulse, 44100)[0], 0.97);
}

TEST(IrResampler, BesselAndWindowTable) {
    EXPECT_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(9.0), 1093.5883545113745, 1e-9);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-14);
    const auto table = ir_resampler_detail::kaiserTable();
    // 8192 intervals need one more entry for the closing end, which interpolation reads as the
    // upper neighbour of the last interval.
    ASSERT_EQ(table.size(), 8193u);
    EXPECT_EQ(table.front(), 1.0);
    EXPECT_DOUBLE_EQ(table.back(), 1.0 / besselI0(9.0));
    for (std::size_t k = 1; k < table.size(); ++k) ASSERT_LE(table[k], table[k - 1]);
}

// Mean of the squares over the half-open range from..to, in decibels. The factor is 10 and not 20
// because the squares are already power. The range must not be empty, since its length is the
// divisor.
double rmsDb(const std::vector<double>& y, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += y[i] * y[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

TEST(IrResampler, ASineInThePassbandKeepsItsLevel) {
    for (int rate : {44100, 96000}) {
        SCOPED_TRACE(rate);
        std::vector<double> x(static_cast<std::size_t>(rate) / 2);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate);
        const auto y = resampleSinc(x, rate);
        // Whole periods of 1 kHz at 48 kHz, away from the edges.
        const double level = rmsDb(y, 2400, 2400 + 48 * 400);
        // A full-scale sine has a mean square of 0.5, about -3.0 dB.
        EXPECT_NEAR(level, 10.0 * std::log10(0.5), 0.1);
        // And the tone is where it should be: one period is 48 samples.
        for (std::size_t i = 2400; i < 2400 + 480; ++i) {
            const double expected = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0);
            // Level alone would not reveal a shift in time, so the samples are also compared with
            // the same sine computed at 48 kHz.
            ASSERT_NEAR(y[i], expected, 0.02) << i;
        }
    }
}

TEST(IrResampler, RateText) {
    const std::vector<std::pair<int, const char*>> cases = {
        {44100, "44,1 kHz"}, {48000, "48 kHz"},   {22050, "22,1 kHz"},   {88200, "88,2 kHz"},
        {22000, "22 kHz"},   {8000, "8 kHz"},     {384000, "384 kHz"},   {11025, "11,0 kHz"},
    };
    // Whole kilohertz lose the decimal, so 22000 is "22 kHz". 11025 keeps its zero as "11,0 kHz"
    // because 11.025 is rounded, not whole.
    for (const auto& [rate, text] : cases) EXPECT_EQ(khzText(rate), text) << rate;
}

}  // namespace
}  // namespace tavrix
