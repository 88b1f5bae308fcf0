/*
 * Checks the measuring side of tone matching from the transform upwards, mostly against values
 * that can be worked out by hand. The FFT is compared with a direct sum for accuracy and with a
 * scalar loop for exact results. The later tests follow the order of a measurement: pick the
 * active frames, average their power spectra, move the bins onto a logarithmic grid, then smooth
 * and summarise there. Lag and coherence compare two recordings, and the coherence tests take
 * their frame list either from findActiveFrames or from fixed starts. Frames are 8192 samples
 * long, which gives 4097 bins. Each test builds its own signals, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "analysis/tone_match/spectral_measurement.h"
#include "engine/analysis/tone_match_test_signals.h"

namespace tavrix {
namespace {

std::vector<ToneComplex> naiveDft(const std::vector<ToneComplex>& x, bool inverse) {
    const std::size_t n = x.size();
    std::vector<ToneComplex> out(n);
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k) {
        ToneComplex sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // The product k * i is reduced modulo n before it becomes an angle. The rotation is
            // the same, but the argument stays within one turn, so sine and cosine lose no
            // accuracy for large indices.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((k * i) % n) / static_cast<double>(n);
            sum += x[i] * ToneComplex(std::cos(angle), std::sin(angle));
        }
        // Only the inverse is divided by n, so a forward and an inverse transform in a row return
        // the input. fftInPlace has to follow the same convention.
        out[k] = inverse ? sum / static_cast<double>(n) : sum;
    }
    return out;
}

TEST(ToneMatchFft, MatchesTheDefiningSumsAndInvertsForEverySize) {
    for (std::size_t n = 2; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        const std::vector<float> re = test::noise(n, n), im = test::noise(n, n + 1000);
        std::vector<ToneComplex> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = ToneComplex(re[i], im[i]);

        for (bool inverse : {false, true}) {
            std::vector<ToneComplex> fast = x;
            fftInPlace(fast, inverse ? FftDirection::Inverse : FftDirection::Forward);
            const std::vector<ToneComplex> slow = naiveDft(x, inverse);
            double worst = 0.0;
            for (std::size_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(fast[k] - slow[k]));
            // Forward results are unscaled sums of n terms, so the allowed error grows with n, to
            // about 4.9e-8 at 4096. The inverse is already divided by n and needs no such factor.
            const double scale = inverse ? 1.0 : static_cast<double>(n);
            EXPECT_LT(worst, 1e-12 * scale * std::log2(static_cast<double>(n) + 1.0) + 1e-13);
        }

        std::vector<ToneComplex> roundTrip = x;
        fftInPlace(roundTrip, FftDirection::Forward);
        fftInPlace(roundTrip, FftDirection::Inverse);
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(std::abs(roundTrip[i] - x[i]), 0.0, 1e-12);
    }
}

// The transform as written down: every block advances its own twiddle by the rotation
// recurrence. The fast loop order must give the very same bits.
// GCC 12 fuses the butterfly into vfmaddsub when it vectorises it, -ffp-contract=off or not;
// the reference stays scalar.
[[gnu::optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize")]] void literalFft(std::vector<ToneComplex>& x, bool inverse) {
    const std::size_t n = x.size();
    // Puts the input into bit-reversed order, which the in-place butterflies expect. For n = 8,
    // index 1 (001) trades places with 4 (100). The test i < rev swaps each pair once; without it
    // the second visit would undo the swap.
    for (std::size_t i = 1; i < n; ++i) {
        std::size_t rev = 0;
        for (std::size_t bit = 1, r = n >> 1; bit < n; bit <<= 1, r >>= 1)
            if (i & bit) rev |= r;
        if (i < rev) std::swap(x[i], x[rev]);
    }
    for (std::size_t d = 2; d <= n; d <<= 1) {
        const double theta = (inverse ? 1.0 : -1.0) * 2.0 * std::numbers::pi / static_cast<double>(d);
        const double c = std::cos(theta), s = std::sin(theta);
        for (std::size_t b = 0; b < n; b += d) {
            // The twiddle restarts at 1 for each block, so rounding errors of the recurrence build
            // up only within a block and are the same in every block of a stage.
            double wr = 1.0, wi = 0.0;
            for (std::size_t j = 0; j < d / 2; ++j) {
                ToneComplex& lo = x[b + j];
                ToneComplex& hi = x[b + j + d / 2];
                const double tr = wr * hi.real() - wi * hi.imag();
                const double ti = wr * hi.imag() + wi * hi.real();
                // The upper half is written first because it still needs the old value of lo; tr
                // and ti already hold what is needed from the old hi.
                hi = ToneComplex(lo.real() - tr, lo.imag() - ti);
                lo = ToneComplex(lo.real() + tr, lo.imag() + ti);
                // The new real part waits in nr because the next line still needs the old wr.
                const double nr = wr * c - wi * s;
                wi = wr * s + wi * c;
                wr = nr;
            }
        }
    }
    if (inverse)
        for (ToneComplex& v : x) v = ToneComplex(v.real() / static_cast<double>(n), v.imag() / static_cast<double>(n));
}

TEST(ToneMatchFft, GivesTheBitsOfTheRecurrenceAsWritten) {
    for (std::size_t n : {2u, 64u, 8192u, 16384u, 65536u}) {
        SCOPED_TRACE(n);
        const std::vector<float> re = test::noise(n, 40), im = test::noise(n, 41);
        for (bool inverse : {false, true}) {
            std::vector<ToneComplex> fast(n), literal(n);
            for (std::size_t i = 0; i < n; ++i) fast[i] = literal[i] = ToneComplex(re[i], im[i]);
            fftInPlace(fast, inverse ? FftDirection::Inverse : FftDirection::Forward);
            literalFft(literal, inverse);
            // The comparison has no tolerance: a change in the order of operations inside
            // fftInPlace can fail here even when the result is just as accurate.
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(fast[i], literal[i]) << i << " inverse " << inverse << " diff " << std::abs(fast[i] - literal[i]);
        }
    }
}

TEST(ToneMatchFft, ImpulseTransformsToAFlatSpectrum) {
    std::vector<ToneComplex> x(1024);
    x[0] = 1.0;
    fftInPlace(x, FftDirection::Forward);
    // Exact equality is possible because each butterfly combines a one with a zero, so nothing is
    // rounded.
    for (const ToneComplex& v : x) ASSERT_EQ(v, ToneComplex(1.0, 0.0));
}

TEST(ToneMatchActiveFrames, FramesFitInsideTheRecording) {
    struct Case {
        int count;
        std::vector<int64_t> starts;
    };
    // Frames start every 4096 samples and must fit whole. The second one ends at 4096 + 8192 =
    // 12288, so 12287 samples still give a single frame.
    for (const Case& c : {Case{0, {}}, Case{8191, {}}, Case{8192, {0}}, Case{12287, {0}}, Case{12288, {0, 4096}}}) {
        SCOPED_TRACE(c.count);
        const std::vector<float> x(static_cast<std::size_t>(c.count), 0.1f);
        EXPECT_EQ(findActiveFrames(x.data(), c.count), c.starts);
    }
    EXPECT_TRUE(findActiveFrames(nullptr, 100000).empty());
}

// Segments of 4096 samples: a loud pair, a pair just above the threshold and a pair just below,
// each pair followed by silence, so the frames between segments hold half the power.
std::vector<float> segments(const std::vector<float>& levels) {
    std::vector<float> x;
    for (float level : levels) x.insert(x.end(), 4096, level);
    return x;
}

TEST(ToneMatchActiveFrames, ThresholdFollowsTheLoudestFrameDownToTheFloor) {
    struct Case {
        float loudest, above, below;
    };
    // 0.01 x 0.5 = 0.005; 0.01 x 0.01 = 0.0001 falls under the floor 10^-3.5 = 0.000316.
    for (const Case& c : {Case{0.5f, 0.00502f, 0.00498f}, Case{0.01f, 0.000317f, 0.000315f}}) {
        SCOPED_TRACE(c.loudest);
        const std::vector<float> x = segments({c.loudest, c.loudest, 0, c.above, c.above, 0, c.below, c.below, 0});
        // Frame k covers segments k and k + 1. The frame at 4096 is half loud and half silent, yet
        // its RMS of 0.354 in the first case is far above the threshold of 0.005. The frame at
        // 12288 lies wholly in the pair just above it. Frames that mix that pair with silence drop
        // to 0.00355 and are left out, as is the quieter pair at 24576.
        EXPECT_EQ(findActiveFrames(x.data(), static_cast<int64_t>(x.size())), (std::vector<int64_t>{0, 4096, 12288}));
    }
    // With silence the relative threshold would be zero, so it is the absolute floor that keeps
    // these frames out.
    const std::vector<float> silence(100000, 0.0f);
    EXPECT_TRUE(findActiveFrames(silence.data(), 100000).empty());
}

TEST(ToneMatchPowerSpectrum, AveragesWindowedPeriodogramsOfTheListedFrames) {
    // A sine on bin 64 with amplitude 1: the Hann window puts N/4 = 2048 in that bin, power 2048^2.
    std::vector<float> x(3 * 8192);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * 64.0 * i / 8192.0));
    // The cosine repeats every 128 samples, so each listed frame starts at the same phase and the
    // average equals the power of a single frame.
    const std::vector<double> p = averagePowerSpectrum(x.data(), {0, 4096, 8192});
    ASSERT_EQ(p.size(), 4097u);
    EXPECT_NEAR(p[64] / (2048.0 * 2048.0), 1.0, 1e-6);
    // The Hann window spreads half the amplitude into each neighbouring bin, hence 1024 here, and
    // practically nothing further out, as bin 70 shows.
    EXPECT_NEAR(p[63] / (1024.0 * 1024.0), 1.0, 1e-6);
    EXPECT_LT(p[70], 1e-6);

    // An empty frame list gives zeros of full length and not a division by zero.
    const std::vector<double> none = averagePowerSpectrum(x.data(), {});
    EXPECT_EQ(none, std::vector<double>(4097, 0.0));
}

TEST(ToneMatchGrid, HoldsFourHundredSeventyNinePointsFortyEightPerOctave) {
    const std::vector<double> grid = buildToneGrid();
    // The points lie at 20 x 2^(k/48) Hz. Index 478 is the last one below 20 kHz, since the next
    // would be near 20186 Hz.
    ASSERT_EQ(grid.size(), 479u);
    EXPECT_EQ(grid.front(), 20.0);
    EXPECT_NEAR(grid.back() / (20.0 * std::pow(2.0, 478.0 / 48.0)), 1.0, 1e-12);
    EXPECT_NEAR(grid.back(), 19897.0, 0.5);
    for (std::size_t k = 1; k < grid.size(); ++k) ASSERT_NEAR(grid[k] / grid[k - 1], std::pow(2.0, 1.0 / 48.0), 1e-12);
}

TEST(ToneMatchGrid, LowPointsInterpolateBetweenBins) {
    const std::vector<double> grid = buildToneGrid();
    std::vector<double> bins(4097, 0.0);
    bins[3] = 1.0;
    bins[4] = 3.0;
    const std::vector<double> g = spectrumOnGrid(bins, 48000.0, grid);
    const double x = 20.0 / (48000.0 / 8192.0);  // 3.41
    // Bins are 5.86 Hz apart, so 20 Hz lies 0.41 of the way from bin 3 to bin 4 and reads 1 + 2 x
    // 0.41 = 1.83.
    EXPECT_NEAR(g[0], 1.0 + 2.0 * (x - 3.0), 1e-12);
}

TEST(ToneMatchGrid, PointsAverageTheirOwnBandAndVanishAboveNyquist) {
    const std::vector<double> grid = buildToneGrid();
    const std::vector<double> flat(4097, 2.0);
    const std::vector<double> at48 = spectrumOnGrid(flat, 48000.0, grid);
    // High points cover many bins and low ones hardly any. A flat spectrum stays at 2 everywhere
    // only because the bins are averaged and not summed.
    for (double v : at48) ASSERT_NEAR(v, 2.0, 1e-12);

    const std::vector<double> at32 = spectrumOnGrid(flat, 32000.0, grid);
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (grid[k] >= 16000.0)
            ASSERT_EQ(at32[k], 0.0) << grid[k];
        else
            ASSERT_NEAR(at32[k], 2.0, 1e-12) << grid[k];
    }

    // A ramp: a point's value is the mean of its band, close to its own bin position.
    std::vector<double> ramp(4097);
    for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<double>(k);
    const std::vector<double> onGrid = spectrumOnGrid(ramp, 48000.0, grid);
    for (std::size_t k = 200; k < grid.size(); ++k) ASSERT_NEAR(onGrid[k] / (grid[k] / (48000.0 / 8192.0)), 1.0, 0.01);

    for (double rate : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(spectrumOnGrid(flat, rate, grid), std::vector<double>(grid.size(), 0.0)) << rate;
}

TEST(ToneMatchSmoothing, HalfWidthFollowsTheOctaveFraction) {
    struct Case {
        int fraction, halfWidth;
    };
    // The half-width is 24 / fraction in whole numbers, at least 1: a third of an octave gives 8
    // points, 7 gives 3, and 100 is raised from 0 to 1. Zero and negative fractions act like a
    // full octave, 24 points each side.
    for (const Case& c : {Case{3, 8}, Case{6, 4}, Case{12, 2}, Case{0, 24}, Case{7, 3}, Case{24, 1}, Case{100, 1}, Case{-5, 24}}) {
        SCOPED_TRACE(c.fraction);
        std::vector<double> v(479, 0.0);
        v[200] = 1.0;
        const std::vector<double> out = smoothOnGrid(v, c.fraction);
        for (int i = 0; i < 479; ++i) {
            const double expected = std::abs(i - 200) <= c.halfWidth ? 1.0 / (2 * c.halfWidth + 1) : 0.0;
            ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected, 1e-15) << i;
        }
    }
    // At the ends the window is cut and divides by what it holds.
    std::vector<double> v(479, 0.0);
    v[0] = 9.0;
    // At index 0 the window holds only points 0 to 8, so 9 / 9 = 1. Index 8 is the first with a
    // full window of 17 points.
    EXPECT_NEAR(smoothOnGrid(v, 3)[0], 1.0, 1e-15);
    EXPECT_NEAR(smoothOnGrid(v, 3)[8], 9.0 / 17.0, 1e-15);
}

TEST(ToneMatchBandStatistics, BandRmsCountsOnlyCoveredBands) {
    const std::vector<double> grid = buildToneGrid();
    const std::vector<double> three(grid.size(), 3.0);
    EXPECT_DOUBLE_EQ(bandRmsDifference(grid, three, std::vector<double>(grid.size(), 1.0)), 3.0);
    // A band counts from an average weight of 0.5 upwards. At 0.49 no band is left, and the result
    // is 0 and not NaN.
    EXPECT_DOUBLE_EQ(bandRmsDifference(grid, three, std::vector<double>(grid.size(), 0.5)), 3.0);
    EXPECT_EQ(bandRmsDifference(grid, three, std::vector<double>(grid.size(), 0.49)), 0.0);

    // +4 dB in the nine bands up to 500 Hz, -2 dB in the twelve from 630 Hz (they meet at 561.25 Hz).
    std::vector<double> step(grid.size());
    for (std::size_t k = 0; k < grid.size(); ++k) step[k] = grid[k] < 561.25 ? 4.0 : -2.0;
    std::vector<double> weights(grid.size(), 1.0);
    // Every band counts equally however many grid points it holds, which gives sqrt(192 / 21) =
    // 3.02 dB.
    EXPECT_NEAR(bandRmsDifference(grid, step, weights), std::sqrt((9 * 16.0 + 12 * 4.0) / 21.0), 1e-12);
    // Only the bands at 2 kHz and above covered.
    for (std::size_t k = 0; k < grid.size(); ++k) weights[k] = grid[k] >= 1800.0 ? 1.0 : 0.0;
    // Bands without cover leave the divisor as well as the sum; if they still counted as zeros,
    // the result would fall below 2.
    EXPECT_NEAR(bandRmsDifference(grid, step, weights), 2.0, 1e-12);
}

TEST(ToneMatchBandStatistics, MeanInRangeIncludesLowAndExcludesHigh) {
    const std::vector<double> grid = buildToneGrid();
    // The grid serves as both frequencies and values, so the mean is itself a frequency. A range
    // that holds no point gives 0.
    EXPECT_EQ(meanInFrequencyRange(grid, grid, 5.0, 10.0), 0.0);
    EXPECT_EQ(meanInFrequencyRange(grid, grid, 20.0, 20.01), 20.0);
    EXPECT_EQ(meanInFrequencyRange(grid, grid, 19.0, 20.0), 0.0);
    EXPECT_NEAR(meanInFrequencyRange(grid, grid, 20.0, grid[2]), (grid[0] + grid[1]) / 2.0, 1e-12);
}

TEST(ToneMatchLag, FindsTheDelayAndIgnoresPolarity) {
    const std::vector<float> x = test::noise(40000, 3);
    const auto delayed = [&](int d) {
        std::vector<float> y(x.size(), 0.0f);
        for (std::size_t i = 0; i < x.size(); ++i) {
            // A positive d moves the signal later and a negative one earlier; samples shifted in
            // from outside are zero.
            const int64_t j = static_cast<int64_t>(i) - d;
            if (j >= 0 && j < static_cast<int64_t>(x.size())) y[i] = x[static_cast<std::size_t>(j)];
        }
        return y;
    };
    // A positive lag means that the second signal comes later than the first.
    EXPECT_EQ(estimateLag(x.data(), delayed(480).data(), 40000, 4800), 480);
    EXPECT_EQ(estimateLag(x.data(), delayed(-300).data(), 40000, 4800), -300);
    EXPECT_EQ(estimateLag(x.data(), x.data(), 40000, 4800), 0);
    std::vector<float> inverted = x;
    for (float& v : inverted) v = -v;
    // Inverting the copy turns the correlation peak negative, so candidates have to be ranked by
    // magnitude.
    EXPECT_EQ(estimateLag(x.data(), inverted.data(), 40000, 4800), 0);
    EXPECT_EQ(estimateLag(x.data(), delayed(480).data(), 40000, -1), 0);
    // A delay outside the range is not found; with silence the first candidate stays.
    EXPECT_NE(estimateLag(x.data(), delayed(480).data(), 40000, 100), 480);
    const std::vector<float> silence(40000, 0.0f);
    // All candidates score zero here. The search starts at -100 and a tie does not replace the
    // earlier candidate.
    EXPECT_EQ(estimateLag(silence.data(), silence.data(), 40000, 100), -100);
}

TEST(ToneMatchCoherence, ARecordingIsFullyCoherentWithItself) {
    const std::vector<float> x = test::guitarLike(60000, 48000.0);
    const std::vector<int64_t> frames = findActiveFrames(x.data(), 60000);
    ASSERT_GE(frames.size(), 2u);
    const std::vector<double> c = coherenceSpectrum(x.data(), x.data(), 60000, 0, frames);
    ASSERT_EQ(c.size(), 4097u);
    for (std::size_t k = 1; k < 4096; ++k) ASSERT_NEAR(c[k], 1.0, 1e-9) << k;

    // The delayed copy lines up again at its lag; independent noise does not.
    std::vector<float> y(60000, 0.0f);
    for (std::size_t i = 480; i < y.size(); ++i) y[i] = x[i - 480];
    const std::vector<double> aligned = coherenceSpectrum(x.data(), y.data(), 60000, 480, frames);
    for (std::size_t k = 1; k < 4096; ++k) ASSERT_NEAR(aligned[k], 1.0, 1e-9) << k;
    const std::vector<float> other = test::noise(60000, 99);
    const std::vector<double> unrelated = coherenceSpectrum(x.data(), other.data(), 60000, 0, frames);
    double mean = 0.0;
    for (double v : unrelated) mean += v;
    // Coherence estimated from few frames does not reach zero even for unrelated signals, so the
    // bound is loose.
    EXPECT_LT(mean / 4097.0, 0.5);
}

TEST(ToneMatchCoherence, NeedsTwoFramesThatFitAfterTheLag) {
    const std::vector<float> x = test::noise(30000, 5);
    // A single frame would give a coherence of 1 for any two signals, so fewer than two usable
    // frames yield zeros.
    EXPECT_EQ(coherenceSpectrum(x.data(), x.data(), 30000, 0, {0}), std::vector<double>(4097, 0.0));
    // Shifted by 20000 only the frame at 0 still fits.
    EXPECT_EQ(coherenceSpectrum(x.data(), x.data(), 30000, 20000, {0, 4096, 8192}), std::vector<double>(4097, 0.0));
    // Shifted back by 5000 the frame at 0 falls before the start; 8192 and 12288 remain.
    EXPECT_GT(coherenceSpectrum(x.data(), x.data(), 30000, -5000, {0, 8192, 12288})[100], 0.0);
}

}  // namespace
}  // namespace tavrix
