/*
 * Checks the numeric steps below the effect match on signals whose answers can be worked out by
 * hand: the FFT and its cached tables, window and filter formulas, the choice of loud segments and
 * frames, the transfer between two signals and the band spectrogram. The FFT keeps its tables per
 * thread, so the tests that look at the cache run their transforms on threads of their own.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cmath>
#include <thread>
#include <vector>

#include "analysis/effect_match/candidate_render.h"
#include "analysis/effect_match/signal_features.h"
#include "engine/analysis/tone_match_test_signals.h"

namespace tavrix {
namespace {

TEST(EffectMatchFeatures, FftForwardThenInverseIsIdentity) {
    const std::vector<float> x = test::noise(4096, 3);
    std::vector<Complex> v(4096);
    // The imaginary part is a shifted copy of the noise, so the input is truly complex and both
    // halves of the spectrum matter. The modulo wraps the index at the end: i = 4090 reads sample
    // 1.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = Complex(x[i], 0.25 * x[(i + 7) % v.size()]);
    const std::vector<Complex> original = v;
    cachedFft(v, false);
    cachedFft(v, true);
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i].real(), original[i].real(), 1e-12);
        EXPECT_NEAR(v[i].imag(), original[i].imag(), 1e-12);
    }
    std::vector<Complex> one{Complex(2.5, -1.0)};
    cachedFft(one, false);
    EXPECT_EQ(one[0], Complex(2.5, -1.0));
    cachedFft(nullptr, 0, true);
}

TEST(EffectMatchFeatures, FftOfImpulseIsFlatAndForwardIsUnscaled) {
    std::vector<Complex> v(64);
    v[0] = 1.0;
    cachedFft(v, false);
    for (const Complex& c : v) EXPECT_NEAR(std::abs(c - Complex(1.0, 0.0)), 0.0, 1e-12);
    // 64 ones add up to 64 in bin 0, so the forward transform has no scale factor and the inverse
    // carries the whole 1/n.
    std::vector<Complex> dc(64, Complex(1.0, 0.0));
    cachedFft(dc, false);
    EXPECT_NEAR(dc[0].real(), 64.0, 1e-12);
}

TEST(EffectMatchFeatures, TwiddleCacheDropsTheOldestTableAndIsPerThread) {
    std::vector<std::size_t> afterEight, afterNine, otherThread;
    // A new thread starts with an empty cache, so the lists do not depend on tests that ran
    // earlier. The eight sizes from 2 to 256 all stay held, and 512 as the ninth pushes out 2.
    std::thread first([&] {
        for (std::size_t n = 2; n <= 256; n <<= 1) {
            std::vector<Complex> v(n);
            cachedFft(v, false);
        }
        std::vector<Complex> again(2);
        cachedFft(again, true);  // a hit keeps the order: 2 is still the oldest
        afterEight = fftCacheSizes();
        std::vector<Complex> ninth(512);
        cachedFft(ninth, false);
        afterNine = fftCacheSizes();
        std::thread second([&] {
            std::vector<Complex> v(8);
            cachedFft(v, false);
            otherThread = fftCacheSizes();
        });
        second.join();
    });
    first.join();
    EXPECT_EQ(afterEight, (std::vector<std::size_t>{2, 4, 8, 16, 32, 64, 128, 256}));
    EXPECT_EQ(afterNine, (std::vector<std::size_t>{4, 8, 16, 32, 64, 128, 256, 512}));
    EXPECT_EQ(otherThread, (std::vector<std::size_t>{8}));
}

// A thread's tables go when the thread ends, also for a thread started outside the C++ and
// POSIX thread libraries (on Windows the app's workers are), and ending it does not crash.
TEST(EffectMatchFeatures, TwiddleCacheIsFreedWhenItsThreadEnds) {
    static std::size_t heldWhileRunning = 0;
    const auto work = [] {
        std::vector<Complex> v(1024);
        cachedFft(v, false);
        heldWhileRunning = fftCachesHeld();
    };
    // Tables left on this thread by other tests count too, so the checks compare against this
    // number and not against zero.
    const std::size_t before = fftCachesHeld();
    std::thread(work).join();
    EXPECT_EQ(heldWhileRunning, before + 1);
    EXPECT_EQ(fftCachesHeld(), before);
#ifdef _WIN32
    heldWhileRunning = 0;
    const HANDLE h = CreateThread(
        nullptr, 0, [](LPVOID fn) -> DWORD { (*static_cast<decltype(work)*>(fn))(); return 0; },
        const_cast<void*>(static_cast<const void*>(&work)), 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_EQ(heldWhileRunning, before + 1);
    EXPECT_EQ(fftCachesHeld(), before);
#endif
}

TEST(EffectMatchFeatures, HannLagWeight) {
    const double n = 4096.0;
    struct Row { double lag, expected; };
    // Half a window of lag gives 1/6, the Hann window's normalised autocorrelation there: 0.5 *
    // (2/3 - 1/3). A negative lag is held at 1 and one beyond n at 0.
    for (const Row& r : {Row{0.0, 1.0}, Row{n / 2, 1.0 / 6.0}, Row{n, 0.0}, Row{-5.0, 1.0}, Row{2 * n, 0.0}})
        EXPECT_NEAR(hannLagWeight(r.lag, n), r.expected, 1e-12) << r.lag;
    const std::vector<double> w = hannWindow(4);
    EXPECT_NEAR(w[0], 0.0, 1e-15);
    EXPECT_NEAR(w[2], 1.0, 1e-15);
}

TEST(EffectMatchFeatures, BiquadResponseAtZeroAndAtTheCorner) {
    EXPECT_NEAR(std::abs(biquadResponse(BiquadKind::LowPass, 1000, 0.707, 48000, 0) - Complex(1, 0)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(biquadResponse(BiquadKind::HighPass, 1000, 0.707, 48000, 0)), 0.0, 1e-12);
    // At the corner frequency the magnitude of either filter equals its Q, here 0.707.
    EXPECT_NEAR(std::abs(biquadResponse(BiquadKind::LowPass, 1000, 0.707, 48000, 1000)), 0.707, 1e-9);
    EXPECT_NEAR(std::abs(biquadResponse(BiquadKind::HighPass, 1000, 0.707, 48000, 1000)), 0.707, 1e-9);
}

TEST(EffectMatchFeatures, LoudestWindowAndSegments) {
    std::vector<float> x(48000 * 60, 0.01f);
    for (std::size_t i = 48000 * 35; i < 48000 * 60; ++i) x[i] = 0.5f;
    // 25-second windows every half second: 71 of them, the last (35 s) holding the loud stretch.
    EXPECT_EQ(loudestWindowStart(x.data(), x.size(), 48000, 25), 48000u * 35);
    // With one sample less the window from 35 s no longer fits, so the last possible start is 34.5
    // s.
    EXPECT_EQ(loudestWindowStart(x.data(), x.size() - 1, 48000, 25), 48000u * 34 + 24000);
    EXPECT_EQ(loudestWindowStart(x.data(), 1000, 48000, 25), 0u);
    EXPECT_TRUE(segmentFrom(x, x.size() + 3, 48000, 1).empty());
    EXPECT_EQ(segmentFrom(x, x.size() - 10, 48000, 1).size(), 10u);
    EXPECT_EQ(loudestSegment(x, 48000, 25).size(), 48000u * 25);
}

TEST(EffectMatchFeatures, SpectrumFramesKeepTheThresholdFrame) {
    std::vector<float> x(4 * 64, 0.0f);
    for (int i = 0; i < 64; i += 4) x[static_cast<std::size_t>(i)] = 1.0f;        // energy 16
    for (int i = 0; i < 64; i += 4) x[static_cast<std::size_t>(64 + i)] = 0.03162277660168379f;  // 0.016: below
    x[128] = 0.5f;                                                                   // 0.25: above -30 dB
    // The threshold is relative to the strongest frame, 16 / 1000 = 0.016, and the fourth frame is
    // silent, so only the frames at 0 and 128 remain.
    const std::vector<std::size_t> frames = findSpectrumFrames(x.data(), x.size(), 64, 64, -30.0);
    EXPECT_EQ(frames, (std::vector<std::size_t>{0, 128}));
    std::vector<float> exact(128, 0.0f);
    exact[0] = 1.0f;
    exact[64] = static_cast<float>(std::sqrt(0.001));
    // Taken from the stored float, not from 0.001, so the second frame lies right on the threshold
    // relative to the first frame's energy of 1 and must be kept.
    const double e = static_cast<double>(exact[64]) * exact[64];
    const std::vector<std::size_t> kept = findSpectrumFrames(exact.data(), exact.size(), 64, 64, 10.0 * std::log10(e));
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_TRUE(findSpectrumFrames(exact.data(), 63, 64, 64, -30).empty());
    const std::vector<float> silence(8192, 0.0f);
    const SpectrumAnalysis a = meanLogSpectrum(silence.data(), silence.size(), 48000, 1024);
    EXPECT_EQ(a.frameCount, 0);
    for (double v : a.logSpectrum) EXPECT_EQ(v, 0.0);
}

TEST(EffectMatchFeatures, TransferOfACopyIsOne) {
    const std::vector<float> x = test::noise(1 << 15, 5);
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = 0.5f * x[i];
    // The output comes first and the input second: y is half of x, so the transfer is 0.5, and
    // swapped arguments would give 2.
    const SpectrumAnalysis a = transferAnalysis(y.data(), x.data(), x.size(), 48000, 4096);
    EXPECT_GT(a.frameCount, 0);
    for (std::size_t k = 10; k < 2000; k += 97) EXPECT_NEAR(std::abs(a.transfer[k]), 0.5, 1e-3);
}

TEST(EffectMatchFeatures, TailEmphasisWeights) {
    BandSpectrogram flat(40, std::vector<double>(20, -10.0));
    for (double w : tailEmphasisWeights(flat)) EXPECT_DOUBLE_EQ(w, 1.0);
    BandSpectrogram drop(flat);
    // Frame 5 falls by 30 dB against the frame before it and weighs 4. Frame 6 rises again, and a
    // rise weighs no more than a steady level.
    drop[5].assign(20, -40.0);
    const std::vector<double> w = tailEmphasisWeights(drop);
    EXPECT_DOUBLE_EQ(w[5], 4.0);
    EXPECT_DOUBLE_EQ(w[6], 1.0);
}

TEST(EffectMatchFeatures, BandSpectrogramBinsAndFrames) {
    struct Row { double rate; int band; int first, last; };
    // The bins are rate / 1024 apart, 46.875 Hz at 48 kHz, and both ends of a range are included.
    // The lowest bands are only a bin or two wide, so bands 0 and 1 can share bin 2.
    for (const Row& r : {Row{48000, 0, 1, 2}, Row{48000, 1, 2, 2}, Row{48000, 2, 3, 3}, Row{48000, 19, 152, 191},
                         Row{44100, 0, 2, 2}, Row{44100, 19, 165, 208}}) {
        const auto [first, last] = bandBinRange(r.band, r.rate);
        EXPECT_EQ(first, r.first) << r.rate << " " << r.band;
        EXPECT_EQ(last, r.last) << r.rate << " " << r.band;
    }
    EXPECT_TRUE(bandSpectrogram(std::vector<float>(1023, 0.1f), 48000).empty());
    const BandSpectrogram one = bandSpectrogram(std::vector<float>(1024, 0.0f), 48000);
    ASSERT_EQ(one.size(), 1u);
    for (double v : one[0]) EXPECT_DOUBLE_EQ(v, -200.0);
    EXPECT_EQ(bandSpectrogram(std::vector<float>(1024 + 513, 0.0f), 48000).size(), 2u);
    // A rate too low for a hop of one sample still advances.
    EXPECT_EQ(bandSpectrogram(std::vector<float>(1030, 0.0f), 50).size(), 7u);
}

}  // namespace
}  // namespace tavrix
