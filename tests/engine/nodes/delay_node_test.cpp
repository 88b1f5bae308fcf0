/*
 * Checks the delay's timing, feedback filtering, tap crossfade and stability, partly from rendered
 * audio and partly from the node's own read-outs of delays, fade position and applied cut-offs.
 * Time, feedback and mix may be set before prepare(), but a cut-off has to be set after it and
 * takes effect only once a block runs. Several tests therefore process a silent block before they
 * measure. Sample counts assume 48 kHz unless a test passes another rate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/delay_node.h"
#include "node_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using test::Block;
using test::config;

TEST(DelayNode, ImpulseRepeatsAtExactlyTheSetTime) {
    struct Case {
        float setMs;
        size_t expectedSamples;
    };
    // The outer rows show the clamp: 0 ms plays as 1 ms (48 samples) and 5000 ms as 2000 ms (96000
    // samples).
    const Case cases[] = {{0.0f, 48}, {1.0f, 48}, {10.0f, 480}, {250.0f, 12000}, {2000.0f, 96000}, {5000.0f, 96000}};
    for (const Case& c : cases) {
        DelayNode delay;
        delay.setTimeMs(c.setMs);
        delay.setFeedbackPercent(0.0f);
        delay.setMixPercent(100.0f);
        delay.prepare(config());
        // Three delay times leave room for a second repeat, so its absence is really tested.
        const size_t frames = c.expectedSamples * 3 + 10;
        const auto out = test::render(delay, test::impulse(static_cast<int>(frames)), 2, 512);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(test::argMaxAbs(out[ch], 0, frames), c.expectedSamples) << c.setMs;
            EXPECT_NEAR(out[ch][c.expectedSamples], 1.0f, 1e-3f) << c.setMs;
            // Feedback 0: a single repeat.
            EXPECT_LT(test::maxAbs({out[ch].begin() + static_cast<long>(c.expectedSamples) + 2, out[ch].end()}), 1e-3f);
        }
    }
}

TEST(DelayNode, FullMixRemovesTheDryAndLevelScalesTheRepeat) {
    DelayNode delay;
    delay.setTimeMs(100.0f);
    delay.setFeedbackPercent(50.0f);
    delay.setMixPercent(100.0f);
    delay.setLevelDb(-6.0f);
    delay.prepare(config());
    delay.setFeedbackHighCutHz(20000.0f);
    delay.setFeedbackLowCutHz(10.0f);
    Block warm(2, 1024);  // applies the cut-offs, input silent
    auto wv = warm.view();
    delay.process(wv);
    // With a delay of 4800 samples the second repeat would fall at 9600, beyond these 6000 frames,
    // so only the first is measured.
    const auto out = test::render(delay, test::impulse(6000), 2, 512);
    EXPECT_EQ(out[0][0], 0.0f) << "mix 100: no dry signal";
    EXPECT_NEAR(out[0][4800], std::pow(10.0f, -6.0f / 20.0f), 1e-3f);
}

TEST(DelayNode, FirstRepeatUnfilteredLaterRepeatsFiltered) {
    struct Case {
        float highCutHz;
        double minSecondDb, maxSecondDb;  // second repeat against the first
    };
    // The second repeat has gone round the loop once. Feedback of 90 % alone costs 20 * log10(0.9)
    // = -0.9 dB, which the 20 kHz row has to stay close to, while a 500 Hz cut must take a 5 kHz
    // tone down by more than 30 dB.
    const Case cases[] = {{500.0f, -200.0, -30.0}, {20000.0f, -2.5, -0.2}};
    for (const Case& c : cases) {
        DelayNode delay;
        delay.setTimeMs(100.0f);
        delay.setFeedbackPercent(90.0f);
        delay.setMixPercent(100.0f);
        delay.prepare(config());
        delay.setFeedbackHighCutHz(c.highCutHz);
        Block warm(2, 1024);
        auto wv = warm.view();
        delay.process(wv);
        // The burst lasts 480 frames, far less than the 4800-sample delay, so the repeats don't
        // overlap and each can be measured in its own window.
        auto in = test::sine(5000.0f, 0.5f, 480);
        in.resize(15000, 0.0f);
        const auto out = test::render(delay, in, 2, 256);
        const double inputDb = test::rmsDb(in, 0, 480);
        const double firstDb = test::rmsDb(out[0], 4800, 5280);
        const double secondDb = test::rmsDb(out[0], 9600, 10080);
        EXPECT_NEAR(firstDb, inputDb, 0.01) << "first repeat is the input, unfiltered";
        EXPECT_GT(secondDb - firstDb, c.minSecondDb) << c.highCutHz;
        EXPECT_LT(secondDb - firstDb, c.maxSecondDb) << c.highCutHz;
    }
}

TEST(DelayNode, TimeChangeCrossfadesAndKeepsTheFadingTapWhenChangedAgainEarly) {
    DelayNode delay;
    delay.setTimeMs(100.0f);
    delay.prepare(config(48000.0, 4800));
    EXPECT_EQ(delay.fadeLength(), 1920);
    Block b(2, 4800);
    auto run = [&](int frames) {
        auto v = b.view(frames);
        delay.process(v);
    };
    run(4800);
    // The setter itself moves the taps and restarts the fade, so the read-outs change before
    // another block runs.
    delay.setTimeMs(200.0f);
    EXPECT_EQ(delay.previousDelay(), 4800.0f);
    EXPECT_EQ(delay.currentDelay(), 9600.0f);
    EXPECT_EQ(delay.fadePos(), 0);
    run(480);  // 10 ms: less than half of the 40 ms fade
    // At 480 of 1920 frames the 9600 tap is only a quarter faded in, so it is dropped and the fade
    // restarts from the 4800 tap, which is still the louder one.
    delay.setTimeMs(300.0f);
    EXPECT_EQ(delay.previousDelay(), 4800.0f) << "the tap fading out stays";
    EXPECT_NEAR(delay.currentDelay(), 14400.0f, 0.01f);
    EXPECT_EQ(delay.fadePos(), 0);
    run(960);  // half way
    delay.setTimeMs(400.0f);
    EXPECT_NEAR(delay.previousDelay(), 14400.0f, 0.01f) << "a tap at least half faded in becomes the one fading out";
    EXPECT_EQ(delay.currentDelay(), 19200.0f);
    // A change of half a sample or less is ignored.
    run(4800);
    // 400.01 ms is 19200.48 samples, 0.48 away from the current tap, so no fade starts and the
    // position stays at the end.
    delay.setTimeMs(400.01f);
    EXPECT_EQ(delay.currentDelay(), 19200.0f);
    EXPECT_EQ(delay.fadePos(), delay.fadeLength());
}

TEST(DelayNode, TimeChangeGlidesNoPitchButCrossfadesBetweenTaps) {
    DelayNode delay;
    delay.setTimeMs(100.0f);
    delay.setMixPercent(100.0f);
    delay.setFeedbackPercent(0.0f);
    delay.prepare(config());
    // A linear ramp input: any tap reads a value that maps back to its delay.
    const int frames = 20000;
    std::vector<float> ramp(frames);
    for (int i = 0; i < frames; ++i) ramp[static_cast<size_t>(i)] = 1e-4f * static_cast<float>(i + 1);
    Block b(2, frames);
    b[0] = ramp;
    b[1] = ramp;
    auto first = b.view(10000);
    delay.process(first);
    delay.setTimeMs(150.0f);
    // The block is processed in two halves through offset pointers, so the ramp runs on unbroken
    // across the time change and the fade begins exactly at frame 10000.
    float* ch0 = b[0].data() + 10000;
    float* ch1 = b[1].data() + 10000;
    float* ptrs[2] = {ch0, ch1};
    AudioBufferView rest{ptrs, 2, 10000};
    delay.process(rest);
    // Halfway through the 1920-frame fade the output is the average of the two taps.
    const int i = 960;
    // Processing overwrites the block, so the expected values come from the separate ramp. Here
    // the taps read frames 6160 and 3760, that is 0.6161 and 0.3761, with a mean of 0.4961.
    const float expected = 0.5f * (ramp[static_cast<size_t>(10000 + i - 4800)] + ramp[static_cast<size_t>(10000 + i - 7200)]);
    EXPECT_NEAR(ch0[i], expected, 1e-5f);
    // After the fade only the new tap is heard.
    EXPECT_NEAR(ch0[5000], ramp[static_cast<size_t>(15000 - 7200)], 1e-5f);
}

TEST(DelayNode, HighestFeedbackStaysBounded) {
    DelayNode delay;
    delay.setTimeMs(10.0f);
    delay.setFeedbackPercent(150.0f);
    EXPECT_EQ(delay.feedbackPercent(), 98.0f);
    delay.setMixPercent(100.0f);
    delay.prepare(config());
    const auto out = test::render(delay, test::noise(5 * 48000), 2, 512);
    EXPECT_TRUE(test::allFinite(out[0]));
    // At the clamped feedback of 0.98 a constant input of 1 would build up to at most 1 / (1 -
    // 0.98) = 50 if the filters took nothing away; the bound sits a little above that.
    EXPECT_LT(test::maxAbs(out[0]), 60.0f);
}

TEST(DelayNode, NonFiniteInputNeverEntersTheLoop) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        DelayNode delay;
        delay.setTimeMs(10.0f);
        delay.setFeedbackPercent(80.0f);
        delay.setMixPercent(100.0f);
        delay.prepare(config());
        auto in = test::sine(440.0f, 0.5f, 9600);
        in[5] = bad;
        auto out = test::render(delay, in, 2, 128);
        // The mix of 100 doesn't hide the bad frame, because a dry gain of zero times NaN or
        // infinity is still NaN.
        EXPECT_FALSE(std::isfinite(out[0][5])) << "the dry share passes it once";
        out[0][5] = 0.0f;
        // A bad value in the loop would return at frame 485 and go on circulating every 480
        // frames.
        EXPECT_TRUE(test::allFinite(out[0]));
        // Finite output alone would also pass if the line had fallen silent, so the level is
        // checked as well.
        EXPECT_GT(test::rmsDb(out[0], 4800, 9600), -20.0) << "the delay keeps working";
    }
}

TEST(DelayNode, SettersClamp) {
    DelayNode delay;
    delay.setTimeMs(0.0f);
    EXPECT_EQ(delay.timeMs(), 1.0f);
    delay.setTimeMs(5000.0f);
    EXPECT_EQ(delay.timeMs(), 2000.0f);
    delay.setFeedbackPercent(-1.0f);
    EXPECT_EQ(delay.feedbackPercent(), 0.0f);
    delay.setMixPercent(101.0f);
    EXPECT_EQ(delay.mixPercent(), 100.0f);
    delay.prepare(config());
    delay.setFeedbackHighCutHz(100.0f);
    delay.setFeedbackLowCutHz(5000.0f);
    // The cut-offs are read back as applied values, which exist only after a block has run.
    Block b(2, 1024);
    auto v = b.view();
    delay.process(v);
    EXPECT_EQ(delay.appliedHighCutHz(), 500.0f);
    EXPECT_EQ(delay.appliedLowCutHz(), 2000.0f);
}

TEST(DelayNode, CutOffsBeforePrepareAreDroppedOthersKept) {
    DelayNode delay;
    delay.setTimeMs(500.0f);
    delay.setMixPercent(80.0f);
    delay.setFeedbackHighCutHz(1000.0f);
    delay.prepare(config());
    Block b(2, 1024);
    auto v = b.view();
    delay.process(v);
    EXPECT_EQ(delay.currentDelay(), 24000.0f);
    EXPECT_EQ(delay.mixPercent(), 80.0f);
    // The 1000 Hz set before prepare() is gone and the default of 12000 Hz applies, while time and
    // mix have survived.
    EXPECT_EQ(delay.appliedHighCutHz(), 12000.0f);
}

TEST(DelayNode, UnpreparedNodeIsHarmless) {
    DelayNode delay;
    for (float t : {500.0f, 0.0f, 3000.0f, std::numeric_limits<float>::quiet_NaN()}) delay.setTimeMs(t);
    // Without a sample rate there is no length in samples, so the delay stays at zero whatever
    // time is set, NaN included.
    EXPECT_EQ(delay.currentDelay(), 0.0f);
    Block b(2, 64);
    b.fill(0.25f);
    auto v = b.view();
    delay.process(v);
    EXPECT_EQ(b[0][63], 0.25f);
    delay.setTimeMs(500.0f);
    delay.prepare(config());
    EXPECT_EQ(delay.currentDelay(), 24000.0f);
}

TEST(DelayNode, OneChannelBlockAdvancesOnlyChannelZero) {
    DelayNode delay;
    delay.prepare(config());
    Block b(1, 100);
    auto v = b.view();
    delay.process(v);
    // Each channel keeps its own write position, so a one-channel block must not move the other
    // one.
    EXPECT_EQ(delay.writeIndex(0), 100);
    EXPECT_EQ(delay.writeIndex(1), 0);
}

TEST(DelayNode, TwentyKilohertzCutAtLowRateStaysStable) {
    DelayNode delay;
    delay.setTimeMs(5.0f);
    delay.setFeedbackPercent(98.0f);
    delay.prepare(config(32000.0, 256));
    // 20 kHz lies above the 16 kHz Nyquist limit of this rate, and the filter runs inside a loop
    // with 98 % feedback, where an unstable design would grow quickly.
    delay.setFeedbackHighCutHz(20000.0f);
    const auto out = test::render(delay, test::noise(64000, 0.5f), 2, 256);
    EXPECT_TRUE(test::allFinite(out[0]));
    EXPECT_LT(test::maxAbs(out[0]), 60.0f);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
