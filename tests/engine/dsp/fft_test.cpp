/*
 * Checks the fast transforms against slow, direct sums in double precision. Seeded random signals
 * go through the complex and real transforms and are compared with naiveDft by relative error,
 * with a tolerance that grows with the number of stages. The convolution tests multiply two
 * spectra, transform the product back and compare it with a circular convolution summed in the
 * time domain. The inverses do not divide by the length, so a round trip returns the signal times
 * n, and the tests scale for that.
 */
#include "dsp/fft.h"
#include "dsp/convolution_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace tavrix::dsp {
namespace {

using Cd = std::complex<double>;

// A sign of -1 gives the forward transform and +1 the inverse without the 1/n factor. The cost
// grows with n squared, which limits the sizes worth testing.
std::vector<Cd> naiveDft(const std::vector<Cd>& x, double sign) {
    const size_t n = x.size();
    std::vector<Cd> out(n);
    for (size_t k = 0; k < n; ++k) {
        Cd acc = 0.0;
        for (size_t t = 0; t < n; ++t) {
            // Taking k * t modulo n keeps the angle within one turn, where the sine and cosine
            // lose no accuracy to large arguments. It changes nothing else, since whole turns
            // cancel.
            const double angle = sign * 2.0 * M_PI * static_cast<double>((k * t) % n) / static_cast<double>(n);
            acc += x[t] * Cd(std::cos(angle), std::sin(angle));
        }
        out[k] = acc;
    }
    return out;
}

// Error relative to the reference's energy: a float transform should stay within a few float
// epsilons per stage.
template <typename A>
double relativeError(const A& actual, const std::vector<Cd>& expected, size_t count) {
    double err = 0.0, ref = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const Cd a(actual[i].real(), actual[i].imag());
        err += std::norm(a - expected[i]);
        ref += std::norm(expected[i]);
    }
    // An all-zero reference has no energy to divide by, so the absolute error is returned instead.
    return ref > 0.0 ? std::sqrt(err / ref) : std::sqrt(err);
}

// For n = 1 the logarithm is 0 and the limit is 2e-7; for n = 1024 it is 2e-7 * 11 = 2.2e-6.
double toleranceFor(int n) { return 2e-7 * (1.0 + std::log2(static_cast<double>(n))); }

TEST(Fft, ComplexTransformMatchesNaiveDftInBothDirections) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int n : {1, 2, 4, 8, 16, 64, 256, 1024, 2048}) {
        ComplexFft fft(n);
        ASSERT_EQ(fft.size(), n);
        std::vector<std::complex<float>> data(static_cast<size_t>(n));
        std::vector<Cd> input(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            data[static_cast<size_t>(i)] = {dist(rng), dist(rng)};
            // The reference input is copied from the floats already drawn, so both transforms see
            // the same values and only the transform's own error is measured.
            input[static_cast<size_t>(i)] = {data[static_cast<size_t>(i)].real(), data[static_cast<size_t>(i)].imag()};
        }
        auto forward = data;
        fft.forward(forward.data());
        EXPECT_LT(relativeError(forward, naiveDft(input, -1.0), input.size()), toleranceFor(n)) << n;
        // The transforms work in place, so the inverse starts from the untouched data and not from
        // the forward result.
        auto inverse = data;
        fft.inverse(inverse.data());
        EXPECT_LT(relativeError(inverse, naiveDft(input, 1.0), input.size()), toleranceFor(n)) << n;
    }
}

TEST(Fft, RealTransformMatchesNaiveDftAndInverseRestoresSignalTimesN) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int n : {2, 4, 8, 16, 32, 256, 512, 1024, 4096}) {
        RealFft fft(n);
        ASSERT_EQ(fft.size(), n);
        // A real signal's upper bins are conjugates of the lower ones, so n/2 + 1 bins hold
        // everything.
        ASSERT_EQ(fft.binCount(), n / 2 + 1);
        std::vector<float> x(static_cast<size_t>(n));
        std::vector<Cd> input(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            x[static_cast<size_t>(i)] = dist(rng);
            input[static_cast<size_t>(i)] = x[static_cast<size_t>(i)];
        }
        std::vector<std::complex<float>> bins(static_cast<size_t>(fft.binCount()));
        fft.forward(x.data(), bins.data());
        const auto expected = naiveDft(input, -1.0);
        EXPECT_LT(relativeError(bins, expected, bins.size()), toleranceFor(n)) << n;
        // The first and the n/2 bin of a real signal have no imaginary part, and the transform
        // must store an exact zero there, not a rounding remainder.
        EXPECT_EQ(bins[0].imag(), 0.0f);
        EXPECT_EQ(bins[static_cast<size_t>(n / 2)].imag(), 0.0f);

        std::vector<float> back(static_cast<size_t>(n));
        fft.inverse(bins.data(), back.data());
        std::vector<Cd> scaled(input.size());
        for (size_t i = 0; i < input.size(); ++i) scaled[i] = input[i] * static_cast<double>(n);
        std::vector<std::complex<float>> backC(back.begin(), back.end());
        // Two transforms contribute error to the round trip, so the limit is doubled.
        EXPECT_LT(relativeError(backC, scaled, scaled.size()), 2.0 * toleranceFor(n)) << n;
    }
}

// The inverse must treat any real signal's half spectrum, including spectra that were multiplied
// (the convolution case), not only spectra it produced itself.
TEST(Fft, RealInverseOfProductIsCircularConvolution) {
    const int n = 64;
    RealFft fft(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> a(n), b(n);
    for (int i = 0; i < n; ++i) {
        a[static_cast<size_t>(i)] = dist(rng);
        b[static_cast<size_t>(i)] = dist(rng);
    }
    std::vector<std::complex<float>> fa(n / 2 + 1), fb(n / 2 + 1);
    fft.forward(a.data(), fa.data());
    fft.forward(b.data(), fb.data());
    for (size_t k = 0; k < fa.size(); ++k) fa[k] *= fb[k];
    std::vector<float> y(n);
    fft.inverse(fa.data(), y.data());
    for (int t = 0; t < n; ++t) {
        double expected = 0.0;
        // Adding n keeps the index from going negative: for t = 0 and j = 1 it wraps to 63.
        for (int j = 0; j < n; ++j) expected += double(a[static_cast<size_t>(j)]) * b[static_cast<size_t>((t - j + n) % n)];
        EXPECT_NEAR(y[static_cast<size_t>(t)] / n, expected, 1e-5) << t;
    }
}

// The same seed gives the same signal on each run. Callers pass different seeds to get two unlike
// signals.
std::vector<float> convolutionFftNoise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// The layout is the class's own business; what callers rely on is that a product of two spectra
// transformed back is the circular convolution, and that a spectrum transformed back is N x.
TEST(ConvolutionFft, SpectrumProductIsTheCircularConvolution) {
    for (int32_t n : {2, 4, 8, 16, 32, 64, 256, 2048}) {
        const ConvolutionFft fft(n);
        // Only n/2 complex values are stored, one fewer than RealFft's n/2 + 1 bins, so a spectrum
        // here cannot be handled like one of those; products go through multiplyAccumulate.
        ASSERT_EQ(fft.spectrumLength(), n / 2);
        const auto m = static_cast<size_t>(n / 2);
        const auto a = convolutionFftNoise(static_cast<size_t>(n), static_cast<unsigned>(n));
        const auto b = convolutionFftNoise(static_cast<size_t>(n), static_cast<unsigned>(n + 1));
        // The first m floats of a spectrum are passed as its real part and the next m as its
        // imaginary part. The accumulator must start at zero because products are added to it.
        std::vector<float> sa(2 * m), sb(2 * m), acc(2 * m, 0.0f), out(static_cast<size_t>(n));
        fft.forward(a.data(), sa.data(), sa.data() + m);
        fft.forward(b.data(), sb.data(), sb.data() + m);

        // The inverse runs on a copy because sa is needed again for the product below.
        std::vector<float> roundTrip = sa;
        fft.inverse(roundTrip.data(), roundTrip.data() + m, out.data());
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(out[static_cast<size_t>(i)] / static_cast<float>(n), a[static_cast<size_t>(i)], 2e-6f) << n << " " << i;
        }

        // Twice, to see that it accumulates.
        ConvolutionFft::multiplyAccumulate(sa.data(), sa.data() + m, sb.data(), sb.data() + m, acc.data(),
                                           acc.data() + m, static_cast<int32_t>(m));
        ConvolutionFft::multiplyAccumulate(sa.data(), sa.data() + m, sb.data(), sb.data() + m, acc.data(),
                                           acc.data() + m, static_cast<int32_t>(m));
        fft.inverse(acc.data(), acc.data() + m, out.data());
        for (int32_t t = 0; t < n; ++t) {
            double expected = 0.0;
            for (int32_t j = 0; j < n; ++j) {
                // The factor 2 matches the two accumulated products.
                expected += 2.0 * a[static_cast<size_t>(j)] * b[static_cast<size_t>((t - j + n) % n)];
            }
            // The error of a sum of n random terms tends to grow with the square root of n, and so
            // does the limit: about 4.5e-4 for n = 2048.
            EXPECT_NEAR(out[static_cast<size_t>(t)] / n, expected, 1e-5 * std::sqrt(static_cast<double>(n)))
                << n << " " << t;
        }
    }
}

}  // namespace
}  // namespace tavrix::dsp
