// The feedback suppressor measured on generated tones: when it notches, deepens and ducks,
// mutes, lets notches expire, and what it never touches.

#include "platform/windows/feedback_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tavrix::dsp::platform::windows::test {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kHop = FeedbackSuppressor::kHop;

// Amplitude of a sine whose mean square gives the level in dB.
double amplitudeFor(double dB) { return std::sqrt(2.0) * std::pow(10.0, dB / 20.0); }

struct Feed {
    std::unique_ptr<FeedbackSuppressor> s = std::make_unique<FeedbackSuppressor>();
    int rate;
    double phase = 0.0;
    int64_t hops = 0;
    std::vector<float> l = std::vector<float>(kHop), r = std::vector<float>(kHop);

    explicit Feed(int sampleRate = 48000) : rate(sampleRate) { s->prepare(sampleRate); }
    // One hop of a tone; frequency and level may change per hop.
    void hop(double hz, double dB) {
        const double a = dB <= -200.0 ? 0.0 : amplitudeFor(dB);
        for (int i = 0; i < kHop; ++i) {
            l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = static_cast<float>(a * std::sin(phase));
            phase += kTwoPi * hz / rate;
        }
        phase = std::fmod(phase, kTwoPi);
        s->process(l.data(), r.data(), kHop);
        ++hops;
    }
    // Hops of a steady tone until the notch count or mute changes; returns the hop count (or -1).
    int64_t untilHowl(double hz, double dB, int64_t limit) {
        const int before = s->notchCount();
        const int32_t gainDbBefore = before ? static_cast<int32_t>(s->notch(0).gainDb) : 0;
        for (int64_t h = 1; h <= limit; ++h) {
            hop(hz, dB);
            if (s->notchCount() != before || s->muteCountdown() > 0 || (before && static_cast<int32_t>(s->notch(0).gainDb) != gainDbBefore))
                return h;
        }
        return -1;
    }
};

// The first hop's frame is half empty (3 dB lower), so a steady tone's window of 112 full
// frames is complete at hop 113.
TEST(FeedbackSuppressorTest, SteadyToneGetsANotchThenDeepensAndDucks) {
    Feed f;
    EXPECT_EQ(f.untilHowl(1000.0, -20.0, 400), 113);
    ASSERT_EQ(f.s->notchCount(), 1);
    EXPECT_NEAR(f.s->notch(0).frequency, 1000.0, 10.0);
    EXPECT_FLOAT_EQ(f.s->notch(0).gainDb, -24.0f);
    EXPECT_EQ(f.s->muteCountdown(), 0);
    EXPECT_FLOAT_EQ(f.s->targetGain(), 1.0f);

    // The same howl again (within 4 %): deeper, and a 300 ms duck.
    EXPECT_GT(f.untilHowl(1020.0, -20.0, 400), 0);
    ASSERT_EQ(f.s->notchCount(), 1);
    EXPECT_FLOAT_EQ(f.s->notch(0).gainDb, -36.0f);
    EXPECT_FLOAT_EQ(f.s->targetGain(), 0.1f);
    EXPECT_GT(f.s->duckCountdown(), 14400 - kHop);
    EXPECT_LE(f.s->duckCountdown(), 14400);
    // 300 ms later the duck ends and the gain heads back to 1.
    for (int h = 0; h < 29; ++h) f.hop(0.0, -300.0);
    EXPECT_EQ(f.s->duckCountdown(), 0);
    EXPECT_FLOAT_EQ(f.s->targetGain(), 1.0f);
}

TEST(FeedbackSuppressorTest, NotchAttenuatesItsFrequency) {
    Feed f;
    ASSERT_GT(f.untilHowl(1000.0, -20.0, 400), 0);
    double sumIn = 0.0, sumOut = 0.0;
    for (int h = 0; h < 40; ++h) {
        f.hop(1000.0, -40.0);  // below tracking: nothing more happens
        if (h < 20) continue;
        for (int i = 0; i < kHop; ++i) sumOut += static_cast<double>(f.l[static_cast<size_t>(i)]) * f.l[static_cast<size_t>(i)];
        sumIn += kHop * std::pow(10.0, -40.0 / 10.0);
    }
    EXPECT_LT(10.0 * std::log10(sumOut / sumIn), -15.0);
}

// A tone rising 0.5 dB per hop from -33.5 dB: the growing test, after 28 full frames.
TEST(FeedbackSuppressorTest, GrowingToneIsCaughtEarly) {
    Feed f;
    int64_t caught = -1;
    for (int h = 0; h < 40 && caught < 0; ++h) {
        f.hop(2000.0, -33.5 + 0.5 * h);
        if (f.s->notchCount() == 1) caught = h + 1;
    }
    EXPECT_EQ(caught, 29);
    EXPECT_NEAR(f.s->notch(0).frequency, 2000.0, 20.0);
}

TEST(FeedbackSuppressorTest, TonesItMustNeverNotch) {
    struct Case {
        const char* name;
        std::function<double(int64_t)> hz;
        double dB;
    };
    const double bin = 48000.0 / 1024.0;
    const Case cases[] = {
        {"a peak wandering two bins", [=](int64_t h) { return (20.0 + 2.0 * static_cast<double>(h % 20)) * bin; }, -20.0},
        {"below 200 Hz", [](int64_t) { return 150.0; }, -10.0},
        {"far below 200 Hz", [](int64_t) { return 60.0; }, -10.0},
        {"just above 10 kHz", [](int64_t) { return 10300.0; }, -10.0},
        {"above 10 kHz", [](int64_t) { return 12000.0; }, -10.0},
        {"below the tracking level", [](int64_t) { return 1000.0; }, -50.0},
    };
    for (const Case& k : cases) {
        Feed f;
        for (int64_t h = 0; h < 600; ++h) f.hop(k.hz(h), k.dB);
        EXPECT_EQ(f.s->notchCount(), 0) << k.name;
        EXPECT_EQ(f.s->muteCountdown(), 0) << k.name;
    }
}

TEST(FeedbackSuppressorTest, NotchExpiresThirtySecondsAfterItsLastHit) {
    Feed f;
    ASSERT_GT(f.untilHowl(1000.0, -20.0, 400), 0);
    const double hit = f.s->notch(0).lastHit;
    while (f.s->sampleCount() + kHop <= hit + 1440000.0) f.hop(0.0, -300.0);
    EXPECT_EQ(f.s->notchCount(), 1);
    f.hop(0.0, -300.0);
    f.hop(0.0, -300.0);
    EXPECT_EQ(f.s->notchCount(), 0);
    EXPECT_FLOAT_EQ(f.s->notch(0).b0, 1.0f);
}

// Howls come one after the other: the third within 10 s mutes for 3 s (and forgets the howl
// times); the sixth does so again; the seventh distinct one finds no free notch and mutes.
TEST(FeedbackSuppressorTest, RepeatedHowlsAndASeventhHowlMute) {
    Feed f;
    const double tones[] = {500.0, 800.0, 1200.0, 1900.0, 2900.0, 4400.0, 6600.0};
    for (int i = 0; i < 7; ++i) {
        ASSERT_GT(f.untilHowl(tones[i], -20.0, 400), 0) << i;
        const bool mutes = i == 2 || i == 5 || i == 6;
        EXPECT_EQ(f.s->notchCount(), std::min(i + 1, 6)) << i;
        EXPECT_EQ(f.s->muteCountdown() > 0, mutes) << i;
        if (mutes) {
            EXPECT_GT(f.s->muteCountdown(), 144000 - kHop) << i;
            // Through the mute: silence, then the gain returns.
            for (int h = 0; h < 10; ++h) f.hop(0.0, -300.0);
            EXPECT_LT(f.s->gain(), 1e-3f) << i;
            for (int h = 0; h < 272; ++h) f.hop(0.0, -300.0);
            EXPECT_EQ(f.s->muteCountdown(), 0);
            EXPECT_FLOAT_EQ(f.s->targetGain(), 1.0f);
        }
    }
}

TEST(FeedbackSuppressorTest, SteadyToneIsCaughtAt192Kilohertz) {
    Feed f(192000);
    // 450 hops of full frames at this rate.
    EXPECT_EQ(f.untilHowl(1000.0, -20.0, 1000), 451);
    ASSERT_EQ(f.s->notchCount(), 1);
    EXPECT_NEAR(f.s->notch(0).frequency, 1000.0, 40.0);
}

TEST(FeedbackSuppressorTest, PrepareStartsAfreshAndRateZeroMeans48k) {
    Feed f;
    ASSERT_GT(f.untilHowl(1000.0, -20.0, 400), 0);
    f.hop(1000.0, -20.0);
    f.s->prepare(0);
    EXPECT_EQ(f.s->sampleRate(), 48000);
    EXPECT_EQ(f.s->notchCount(), 0);
    for (int j = 0; j < FeedbackSuppressor::kMaxNotches; ++j) {
        const auto& n = f.s->notch(j);
        EXPECT_EQ(n.s1[0], 0.0f);
        EXPECT_EQ(n.s2[1], 0.0f);
        EXPECT_EQ(n.b0, 1.0f);
    }
    EXPECT_FLOAT_EQ(f.s->gain(), 1.0f);
    // Rate 0 analyses as 48000: the same tone is caught at the same hop.
    f.phase = 0.0;
    EXPECT_EQ(f.untilHowl(1000.0, -20.0, 400), 113);
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
