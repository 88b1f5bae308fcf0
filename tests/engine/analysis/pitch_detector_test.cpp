#include "analysis/pitch_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace tavrix {
namespace {

constexpr double kTwoPi = 6.283185307179586;

std::vector<float> sine(double hz, double rate, float amplitude, int count, int offset = 0) {
    std::vector<float> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(kTwoPi * hz * (i + offset) / rate));
    }
    return out;
}

// A plucked-string stand-in: eight harmonics falling off as 1/k with fixed phases, the upper ones
// decaying faster, under an overall decay.
std::vector<float> guitarLike(double hz, double rate, int count) {
    std::vector<float> out(static_cast<size_t>(count));
    const double phases[8] = {0.0, 1.1, 2.3, 0.7, 4.1, 5.2, 3.3, 0.4};
    for (int i = 0; i < count; ++i) {
        const double t = i / rate;
        double v = 0.0;
        for (int k = 1; k <= 8; ++k) v += std::exp(-t * 2.0 * k) / k * std::sin(kTwoPi * hz * k * t + phases[k - 1]);
        out[static_cast<size_t>(i)] = static_cast<float>(0.3 * v);
    }
    return out;
}

TunerSnapshot detect(const std::vector<float>& signal, double rate = 48000.0) {
    PitchDetector d;
    d.prepare(rate);
    d.feed(signal.data(), static_cast<int>(signal.size()));
    return d.snapshot();
}

TEST(PitchDetector, StartsWithoutNoteAndPreparesEmpty) {
    PitchDetector d;
    const TunerSnapshot s = d.snapshot();
    EXPECT_EQ(s.noteIndex, -1);
    EXPECT_FALSE(s.valid);
    d.prepare(0.0);
    EXPECT_EQ(d.sampleRate(), 48000.0);
    const std::vector<float> half = sine(110.0, 48000.0, 0.5f, 1000);
    d.feed(half.data(), 1000);
    EXPECT_EQ(d.fill(), 1000);
    EXPECT_FALSE(d.snapshot().valid);
    d.prepare(44100.0);
    EXPECT_EQ(d.fill(), 0);
}

TEST(PitchDetector, DetectionTable) {
    struct Row {
        double hz;
        double rate;
        bool valid;
        float expectedHz;
        int note;
        int octave;
    } rows[] = {
        {110.0, 48000.0, true, 110.0f, 9, 2},     // A2
        {82.41, 48000.0, true, 82.41f, 4, 2},     // E2
        {61.74, 48000.0, true, 61.74f, 11, 1},    // drop-B low string, inside the 55 Hz floor
        {329.63, 48000.0, true, 329.63f, 4, 4},   // E4
        {1500.0, 48000.0, true, 750.0f, 6, 5},    // period 32 is below the smallest lag: found at twice it
        {50.0, 48000.0, false, 0.0f, -1, 0},      // period 960 is beyond the largest lag 871
        {110.0, 44100.0, true, 110.0f, 9, 2},
        {220.0, 16000.0, true, 220.0f, 9, 3},     // lags 13..290
    };
    for (const Row& r : rows) {
        const TunerSnapshot s = detect(sine(r.hz, r.rate, 0.5f, PitchDetector::kWindow), r.rate);
        EXPECT_EQ(s.valid, r.valid) << r.hz;
        if (!r.valid) continue;
        EXPECT_NEAR(s.frequencyHz, r.expectedHz, r.expectedHz * 0.003f) << r.hz;
        EXPECT_EQ(s.noteIndex, r.note) << r.hz;
        EXPECT_EQ(s.octave, r.octave) << r.hz;
        EXPECT_LE(std::fabs(s.cents), 50.0f) << r.hz;
    }
}

TEST(PitchDetector, QuietWindowInvalidatesButKeepsTheLastReading) {
    PitchDetector d;
    d.prepare(48000.0);
    const std::vector<float> loud = sine(110.0, 48000.0, 0.5f, PitchDetector::kWindow);
    d.feed(loud.data(), PitchDetector::kWindow);
    const TunerSnapshot first = d.snapshot();
    ASSERT_TRUE(first.valid);

    const std::vector<float> quiet = sine(440.0, 48000.0, 0.009f, PitchDetector::kWindow);
    d.feed(quiet.data(), PitchDetector::kWindow);
    const TunerSnapshot second = d.snapshot();
    EXPECT_FALSE(second.valid);
    EXPECT_EQ(second.frequencyHz, first.frequencyHz);
    EXPECT_EQ(second.noteIndex, first.noteIndex);
    EXPECT_EQ(second.octave, first.octave);
    EXPECT_EQ(second.cents, first.cents);

    // The same holds for a window the lag range rejects and for a window holding NaN.
    d.feed(sine(50.0, 48000.0, 0.5f, PitchDetector::kWindow).data(), PitchDetector::kWindow);
    EXPECT_FALSE(d.snapshot().valid);
    std::vector<float> nan(PitchDetector::kWindow, std::nanf(""));
    d.feed(nan.data(), PitchDetector::kWindow);
    EXPECT_FALSE(d.snapshot().valid);
    EXPECT_EQ(d.snapshot().frequencyHz, first.frequencyHz);
}

TEST(PitchDetector, WindowsDoNotOverlapAcrossFeeds) {
    PitchDetector d;
    d.prepare(48000.0);
    const std::vector<float> s = sine(196.0, 48000.0, 0.5f, 3 * PitchDetector::kWindow + 100);
    // Awkward pieces: the detector sees windows 0..2047, 2048..4095, 4096..6143.
    size_t at = 0;
    for (int piece : {1, 7, 300, 2047, 1, 3000, 800}) {
        d.feed(s.data() + at, piece);
        at += static_cast<size_t>(piece);
    }
    ASSERT_EQ(at, s.size() - 88);
    EXPECT_EQ(d.fill(), static_cast<int>((at) % PitchDetector::kWindow));
    EXPECT_TRUE(d.snapshot().valid);
    EXPECT_EQ(d.snapshot().noteIndex, 7);  // G3
}

// Fed in blocks of any size, the readings are those of the whole-window analysis bit for bit (the
// difference function is built while the window fills): pitched, noisy, quiet, NaN and silent
// windows, at two rates.
TEST(PitchDetector, ReadingsWhileFillingEqualTheWholeWindowAnalysis) {
    std::vector<float> signal;
    auto add = [&](const std::vector<float>& part) { signal.insert(signal.end(), part.begin(), part.end()); };
    add(guitarLike(82.41, 48000.0, 3 * PitchDetector::kWindow));
    add(sine(440.0, 48000.0, 0.5f, 2 * PitchDetector::kWindow));
    add(sine(1500.0, 48000.0, 0.4f, PitchDetector::kWindow));
    add(sine(330.0, 48000.0, 0.005f, PitchDetector::kWindow));  // below the gate
    uint32_t seed = 7;
    std::vector<float> noise(PitchDetector::kWindow);
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    add(noise);
    std::vector<float> withNan = sine(196.0, 48000.0, 0.5f, PitchDetector::kWindow);
    withNan[700] = std::nanf("");
    add(withNan);
    add(std::vector<float>(PitchDetector::kWindow, 0.0f));
    add(guitarLike(146.83, 48000.0, 2 * PitchDetector::kWindow));

    for (double rate : {48000.0, 16000.0}) {
        for (int block : {1, 7, 128, 300, 2048, 4096}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", blocks of " + std::to_string(block));
            PitchDetector fed, whole;
            fed.prepare(rate);
            whole.prepare(rate);
            int windows = 0;
            for (size_t at = 0; at < signal.size(); at += static_cast<size_t>(block)) {
                const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), signal.size() - at));
                const int before = fed.fill();
                fed.feed(signal.data() + at, n);
                if (before + n < PitchDetector::kWindow) continue;
                // Blocks of 4096 cross two boundaries; the reading is the later window's.
                for (int64_t start = static_cast<int64_t>(at) - before; start + PitchDetector::kWindow <= static_cast<int64_t>(at) + n;
                     start += PitchDetector::kWindow) {
                    std::copy_n(signal.begin() + start, PitchDetector::kWindow, whole.mutableWindow());
                    whole.analyze();
                    ++windows;
                }
                const TunerSnapshot a = fed.snapshot(), b = whole.snapshot();
                ASSERT_EQ(a.valid, b.valid) << "window " << windows;
                ASSERT_EQ(a.frequencyHz, b.frequencyHz) << "window " << windows;
                ASSERT_EQ(a.cents, b.cents);
                ASSERT_EQ(a.noteIndex, b.noteIndex);
                ASSERT_EQ(a.octave, b.octave);
            }
            EXPECT_EQ(windows, static_cast<int>(signal.size()) / PitchDetector::kWindow);
        }
    }
}

// Regression guard for the detector's accuracy (not a figure of its design): the largest cents
// error on pure tones and on a harmonic-rich decaying tone across the guitar's range. Measured at
// the time of writing: pure tones 0.36 cents, guitar-like tones 0.67 cents, B1 to D6.
TEST(PitchDetector, CentsErrorAcrossTheGuitarRange) {
    double worstPure = 0.0;
    double worstGuitar = 0.0;
    for (int midi = 35; midi <= 88; ++midi) {  // from B1 (61.7 Hz) up to the 1200 Hz ceiling
        const double hz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
        if (hz > 1150.0) break;
        for (int kind = 0; kind < 2; ++kind) {
            const std::vector<float> sig = kind == 0 ? sine(hz, 48000.0, 0.5f, PitchDetector::kWindow)
                                                     : guitarLike(hz, 48000.0, PitchDetector::kWindow);
            const TunerSnapshot s = detect(sig);
            ASSERT_TRUE(s.valid) << hz << " kind " << kind;
            EXPECT_EQ(s.noteIndex, midi % 12) << hz << " kind " << kind;
            EXPECT_EQ(s.octave, midi / 12 - 1) << hz << " kind " << kind;
            double& worst = kind == 0 ? worstPure : worstGuitar;
            worst = std::max(worst, static_cast<double>(std::fabs(s.cents)));
        }
    }
    std::printf("tuner worst cents error: pure %.3f, guitar-like %.3f\n", worstPure, worstGuitar);
    EXPECT_LT(worstPure, 0.5);
    EXPECT_LT(worstGuitar, 0.9);
}

// The snapshot must never combine fields of two detections, even while the audio thread keeps
// publishing.
TEST(PitchDetector, SnapshotIsNeverTorn) {
    PitchDetector d;
    d.prepare(48000.0);
    const std::vector<float> a = sine(110.0, 48000.0, 0.5f, PitchDetector::kWindow);
    const std::vector<float> b = sine(329.63, 48000.0, 0.5f, PitchDetector::kWindow);
    d.feed(a.data(), PitchDetector::kWindow);
    const TunerSnapshot sa = d.snapshot();
    d.feed(b.data(), PitchDetector::kWindow);
    const TunerSnapshot sb = d.snapshot();
    ASSERT_NE(sa.noteIndex, sb.noteIndex);

    auto same = [](const TunerSnapshot& x, const TunerSnapshot& y) {
        return x.frequencyHz == y.frequencyHz && x.cents == y.cents && x.noteIndex == y.noteIndex &&
               x.octave == y.octave && x.valid == y.valid;
    };
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            const std::vector<float>& w = (i % 2 == 0) ? a : b;
            d.feed(w.data(), PitchDetector::kWindow);
        }
        stop.store(true);
    });
    int reads = 0;
    int torn = 0;
    while (!stop.load()) {
        const TunerSnapshot s = d.snapshot();
        if (!same(s, sa) && !same(s, sb)) ++torn;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads;
}

}  // namespace
}  // namespace tavrix
