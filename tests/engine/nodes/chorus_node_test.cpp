/*
 * Checks the chorus's read delay, mix, clamping and handling of bad input by rendering test
 * signals and looking at the samples that come out. An impulse shows a fixed delay, while a ramp,
 * through measuredDelays, shows a moving one. The rendering tests make their settings before
 * prepare(), and the expected delays count samples at 48 kHz.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/chorus_node.h"
#include "node_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using test::Block;
using test::config;

// Feeds a linear ramp with mix 100 %: cubic interpolation reproduces it exactly, so each output
// sample tells the read delay in samples of that frame.
std::vector<std::vector<float>> measuredDelays(ChorusNode& chorus, int frames) {
    // Frame i holds k * (i + 1), so a tap d samples back gives k * (i + 1 - d), which the last
    // loop solves for d: at i = 1999 an output of 0.128 gives 2000 - 1280 = 720. Frames that still
    // read from before the ramp give no true delay.
    const float k = 1e-4f;
    std::vector<float> ramp(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) ramp[static_cast<size_t>(i)] = k * static_cast<float>(i + 1);
    auto out = test::render(chorus, ramp, 2, 256);
    for (auto& ch : out)
        for (int i = 0; i < frames; ++i) ch[static_cast<size_t>(i)] = static_cast<float>(i + 1) - ch[static_cast<size_t>(i)] / k;
    return out;
}

TEST(ChorusNode, DepthZeroReadsExactlyFifteenMillisecondsBack) {
    ChorusNode chorus;
    chorus.setDepthPercent(0.0f);
    chorus.setMixPercent(100.0f);
    chorus.prepare(config());
    // The line has to hold the longest sweep measured below, 23 ms or 1104 samples, even though
    // the depth is zero here.
    EXPECT_EQ(chorus.bufferLength(), 1108);
    const auto out = test::render(chorus, test::impulse(4800), 2, 300);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(test::argMaxAbs(out[c], 0, 4800), 720u);
        EXPECT_NEAR(out[c][720], 1.0f, 1e-3f);
        EXPECT_NEAR(out[c][719], 0.0f, 1e-3f);
        EXPECT_NEAR(out[c][721], 0.0f, 1e-3f);
    }
}

TEST(ChorusNode, StereoWidthOffsetsTheRightLfo) {
    struct Case {
        float widthPercent;
        bool opposite;  // right delay mirrors the left around 15 ms
    };
    for (const Case c : {Case{0.0f, false}, Case{100.0f, true}}) {
        ChorusNode chorus;
        chorus.setDepthPercent(100.0f);
        chorus.setMixPercent(100.0f);
        chorus.setRateHz(2.0f);
        chorus.setStereoWidthPercent(c.widthPercent);
        chorus.prepare(config());
        const auto d = measuredDelays(chorus, 48000);
        float minD = 1e9f, maxD = -1e9f;
        // Starts past 1104 frames, when the longest tap already reads from the ramp. One second at
        // 2 Hz still leaves more than a full sweep, so both extremes occur.
        for (size_t i = 1200; i < 48000; i += 7) {
            minD = std::min(minD, d[0][i]);
            maxD = std::max(maxD, d[0][i]);
            if (c.opposite)
                ASSERT_NEAR(d[0][i] + d[1][i], 1440.0f, 0.05f) << i;
            else
                ASSERT_NEAR(d[0][i], d[1][i], 0.01f) << i;
        }
        // 15 ms +- 8 ms at full depth.
        EXPECT_NEAR(minD, 336.0f, 0.5f);
        EXPECT_NEAR(maxD, 1104.0f, 0.5f);
    }
}

TEST(ChorusNode, MixEndsAndLevel) {
    {
        ChorusNode dry;
        dry.setMixPercent(0.0f);
        dry.setLevelDb(-6.0f);
        dry.prepare(config());
        const auto in = test::noise(2048);
        const auto out = test::render(dry, in, 2, 300);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out[1][i], in[i] * std::pow(10.0f, -6.0f / 20.0f));
    }
    {
        ChorusNode wet;
        wet.setMixPercent(100.0f);
        wet.prepare(config());
        const auto out = test::render(wet, test::impulse(300), 2, 300);
        // The impulse sits in frame 0 and the tap lies at least 336 samples back, so only a dry
        // share could sound here.
        EXPECT_EQ(out[0][0], 0.0f) << "no dry signal";
    }
}

TEST(ChorusNode, SettersClampAndTakeEffectAtPrepare) {
    ChorusNode chorus;
    chorus.setRateHz(100.0f);
    chorus.setDepthPercent(-5.0f);
    chorus.setMixPercent(250.0f);
    chorus.setStereoWidthPercent(101.0f);
    EXPECT_EQ(chorus.rateHz(), 8.0f);
    EXPECT_EQ(chorus.depthPercent(), 0.0f);
    EXPECT_EQ(chorus.mixPercent(), 100.0f);
    EXPECT_EQ(chorus.stereoWidthPercent(), 100.0f);
    chorus.setRateHz(0.0f);
    EXPECT_EQ(chorus.rateHz(), 0.05f);
}

TEST(ChorusNode, NonFiniteInputReachesOutputOnceButNeverTheLine) {
    ChorusNode chorus;
    chorus.setDepthPercent(0.0f);
    chorus.prepare(config());
    auto in = test::sine(300.0f, 0.5f, 4800);
    in[100] = std::numeric_limits<float>::quiet_NaN();
    auto out = test::render(chorus, in, 2, 256);
    EXPECT_TRUE(std::isnan(out[0][100]));
    // Cleared so that the next check covers the other frames. A NaN stored in the line would come
    // back around frame 820, which is 100 + 720.
    out[0][100] = 0.0f;
    EXPECT_TRUE(test::allFinite(out[0]));
}

TEST(ChorusNode, ProcessBeforePrepareLeavesTheBlockAlone) {
    ChorusNode chorus;
    Block b(2, 64);
    b.fill(0.25f);
    auto v = b.view();
    chorus.process(v);
    EXPECT_EQ(b[0][63], 0.25f);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
