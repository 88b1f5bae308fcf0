/*
 * Checks a stereo reverb node from outside, through its setters, its prepare and its block-wise
 * process, against numbers worked out by hand. Signals go through the node in place, either by
 * runSilence, which moves time on until settings have been taken up, or by test::render, which
 * returns the output of each channel. The order of calls matters: pre-delay and mix set before
 * prepare hold from the first block, while decay and the two cut-offs set before it are dropped
 * and must be set again afterwards. The closing test compares two ways of running the combs, fed
 * with the same input.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "nodes/reverb_node.h"
#include "node_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using test::Block;
using test::config;

// The buffer is cleared on each round because process writes its output over the input, and a tail
// left there would be fed back in. The last view is shortened to what remains: 1000 frames in
// blocks of 512 run as 512 and 488.
void runSilence(ReverbNode& reverb, int frames, int block = 512) {
    Block b(2, block);
    for (int done = 0; done < frames; done += block) {
        b.fill(0.0f);
        auto v = b.view(std::min(block, frames - done));
        reverb.process(v);
    }
}

TEST(ReverbNode, CombGainsFollowDecayAndAreCapped) {
    struct Case {
        float decayMs;
        float shortestComb, longestComb;
    };
    // Each gain is 10^(-t / decay), with t = 0.0891 s for comb 0 and 0.1617 s for comb 5. At 8 s
    // comb 0 would get 0.975 and is held at 0.97, while comb 5 gets 0.954 and stays below the cap.
    const Case cases[] = {
        {200.0f, std::pow(10.0f, -0.0891f / 0.2f), std::pow(10.0f, -0.1617f / 0.2f)},
        {1800.0f, std::pow(10.0f, -0.0891f / 1.8f), std::pow(10.0f, -0.1617f / 1.8f)},
        {8000.0f, 0.97f, std::pow(10.0f, -0.1617f / 8.0f)},  // 0.975 capped
        {50.0f, std::pow(10.0f, -0.0891f / 0.2f), std::pow(10.0f, -0.1617f / 0.2f)},  // clamped to 200
        {1e6f, 0.97f, std::pow(10.0f, -0.1617f / 8.0f)},                                // clamped to 8000
    };
    for (const Case& c : cases) {
        ReverbNode reverb;
        reverb.prepare(config());
        // Set after prepare, which puts the decay back to its default. The silent blocks that
        // follow let the node take up the new value before the gains are read.
        reverb.setDecayMs(c.decayMs);
        runSilence(reverb, 1024);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_FLOAT_EQ(reverb.combGain(ch, 0), c.shortestComb) << c.decayMs;
            EXPECT_FLOAT_EQ(reverb.combGain(ch, 5), c.longestComb) << c.decayMs;
            for (int j = 0; j < ReverbNode::kCombCount; ++j) EXPECT_LE(reverb.combGain(ch, j), 0.97f);
        }
    }
    // Checks the formula behind the table against a plain number, without the node.
    EXPECT_NEAR(std::pow(10.0f, -0.0891f / 0.2f), 0.358f, 0.001f);
}

TEST(ReverbNode, PreDelayClampAndOnsetOfTheFirstReflection) {
    struct Case {
        float preDelayMs;
        int32_t expectedSamples;
    };
    // The first early tap sits 7 ms (336 samples) behind the pre-delayed tap.
    const Case cases[] = {{0.0f, 0}, {50.0f, 2400}, {100.0f, 4800}, {500.0f, 4800}, {-3.0f, 0}};
    for (const Case& c : cases) {
        ReverbNode reverb;
        // Set before prepare so that the delay starts at its target. A delay still gliding during
        // the render would shift the onset. Full mix keeps out the dry impulse, which would
        // otherwise put the onset at frame 0.
        reverb.setPreDelayMs(c.preDelayMs);
        reverb.setMixPercent(100.0f);
        reverb.prepare(config());
        // 4800 samples for the longest pre-delay, 1968 for 41 ms and 4 to spare make 6772 at 48
        // kHz. The length does not depend on the pre-delay chosen.
        EXPECT_EQ(reverb.preLength(), 6772);
        const auto out = test::render(reverb, test::impulse(8000), 2, 512);
        EXPECT_EQ(reverb.preDelaySamples(), c.expectedSamples) << c.preDelayMs;
        size_t onset = 0;
        while (onset < out[0].size() && out[0][onset] == 0.0f) ++onset;
        // The impulse sits at frame 0, so the index of the first non-zero sample is the total
        // delay: 2400 + 336 = 2736 for 50 ms.
        EXPECT_EQ(onset, static_cast<size_t>(c.expectedSamples + 336)) << c.preDelayMs;
    }
}

TEST(ReverbNode, PreDelayCannotPushTheFarthestTapOutOfTheLine) {
    for (double rate : {44100.0, 48000.0, 96000.0, 22050.0}) {
        ReverbNode reverb;
        reverb.setPreDelayMs(100.0f);
        reverb.prepare(config(rate));
        runSilence(reverb, 64);
        // At 44100 Hz, 41 ms is 1808.1 samples. The cast cuts this to 1808, while the stricter
        // bound below rounds it up to 1809 and keeps 4 samples more.
        const int32_t farthest = reverb.preDelaySamples() + static_cast<int32_t>(static_cast<float>(rate) * 0.041f);
        EXPECT_LT(farthest, reverb.preLength()) << rate;
        EXPECT_LE(reverb.preDelaySamples(),
                  reverb.preLength() - static_cast<int32_t>(std::ceil(rate * 41.0 / 1000.0)) - 4);
    }
}

TEST(ReverbNode, PreDelayAndDampingMoveOneStepPerBlock) {
    ReverbNode reverb;
    reverb.prepare(config(48000.0, 16));
    reverb.setPreDelayMs(50.0f);  // from 15 ms, over 2400 blocks
    reverb.setDampingPercent(100.0f);
    // A block of one frame counts as a full step. The delay moves by (2400 - 720) / 2400 = 0.7
    // samples, which still reads as 720.
    runSilence(reverb, 1, 1);
    EXPECT_EQ(reverb.preDelaySamples(), 720);
    runSilence(reverb, 1199, 1);
    // After 1200 of the 2400 steps both values are halfway: 720 + 840 = 1560 samples, and damping
    // at 0.7 between 0.4 and 1, scaled by 0.92.
    EXPECT_NEAR(reverb.preDelaySamples(), 1560, 1);
    EXPECT_NEAR(reverb.dampCoef(), 0.92f * 0.7f, 1e-3f);
    runSilence(reverb, 1200 * 16, 16);  // block size does not matter, only the count
    EXPECT_EQ(reverb.preDelaySamples(), 2400);
    EXPECT_NEAR(reverb.dampCoef(), 0.92f, 1e-4f);
}

TEST(ReverbNode, TailRingsOnSilentInputAndDecays) {
    ReverbNode reverb;
    reverb.setMixPercent(100.0f);
    reverb.prepare(config());
    const auto out = test::render(reverb, test::impulse(3 * 48000), 2, 512);
    // The three windows last 0.2 s each and start at 0.1 s, 1 s and 2 s. Between the first two lie
    // 0.9 s, in which a 60 dB fall per 1.8 s gives about 30 dB, well inside the limits below.
    const double early = test::rmsDb(out[0], 4800, 14400);
    const double later = test::rmsDb(out[0], 48000, 57600);
    const double late = test::rmsDb(out[0], 2 * 48000, 2 * 48000 + 9600);
    EXPECT_GT(later, -120.0) << "still ringing after a second of silence";
    EXPECT_LT(later, early);
    EXPECT_LT(late, later);
    // Default decay 1800 ms: about 60 dB down after 1.8 s, so between 20 and 45 dB per second.
    EXPECT_GT(early - later, 20.0);
    EXPECT_LT(early - later, 45.0);
}

TEST(ReverbNode, MixZeroPassesScaledDryWhileTheReverbKeepsRunning) {
    ReverbNode reverb;
    reverb.setMixPercent(0.0f);
    reverb.setLevelDb(-6.0f);
    reverb.prepare(config(48000.0, 256));
    const auto in = test::impulse(4800);
    const auto out = test::render(reverb, in, 2, 256);
    const float level = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_FLOAT_EQ(out[0][0], level);
    // Exactly zero, not just small: at mix 0 no trace of the tail may leak into the output.
    EXPECT_EQ(test::maxAbs({out[0].begin() + 1, out[0].end()}), 0.0f);
    // The impulse lies 4800 frames back by now, so the sound looked for here has to come from
    // delay lines that were fed while nothing of them was heard.
    reverb.setMixPercent(100.0f);
    Block b(2, 256);
    auto v = b.view();
    reverb.process(v);
    reverb.process(v);
    EXPECT_GT(test::maxAbs(b[0]), 1e-3f) << "the tail built up while mix was 0";
}

TEST(ReverbNode, ChannelsAreDecorrelatedByTheirAllPasses) {
    ReverbNode reverb;
    reverb.setMixPercent(100.0f);
    reverb.prepare(config());
    EXPECT_EQ(reverb.allPassLength(0, 0), 241);
    EXPECT_EQ(reverb.allPassLength(0, 1), 83);
    EXPECT_EQ(reverb.allPassLength(1, 0), 429);
    EXPECT_EQ(reverb.allPassLength(1, 1), 179);
    const auto out = test::render(reverb, test::impulse(9600), 2, 512);
    // Both channels are rendered from one input signal, so the difference comes from the node. The
    // vectors are compared whole, and one differing sample is enough.
    EXPECT_NE(out[0], out[1]);
}

TEST(ReverbNode, FramesBeyondThePreparedBlockAreLeftAlone) {
    ReverbNode reverb;
    reverb.prepare(config(48000.0, 64));
    Block b(2, 100);
    b.fill(0.5f);
    auto v = b.view();
    reverb.process(v);
    // Frame 63 is the last one within the prepared 64 and must change; from frame 64 on the input
    // has to stay as it was.
    EXPECT_NE(b[0][63], 0.5f);
    EXPECT_EQ(b[0][64], 0.5f);
    EXPECT_EQ(b[1][99], 0.5f);
}

TEST(ReverbNode, NonFiniteInputDoesNotSilenceTheReverb) {
    ReverbNode reverb;
    reverb.setMixPercent(100.0f);
    reverb.prepare(config());
    auto in = test::impulse(9600);
    // The NaN takes the place of the impulse at frame 0, so the later impulse at 4800 is what must
    // still ring. With 720 samples of pre-delay and 336 to the first tap, its first reflection
    // comes at frame 5856.
    in[0] = std::numeric_limits<float>::quiet_NaN();
    in[4800] = 1.0f;
    auto out = test::render(reverb, in, 2, 512);
    // Frame 0 is left out because NaN times a dry gain of 0 is still NaN.
    EXPECT_TRUE(test::allFinite({out[0].begin() + 1, out[0].end()}));
    EXPECT_GT(test::maxAbs({out[0].begin() + 5200, out[0].end()}), 1e-3f);
}

TEST(ReverbNode, TwentyKilohertzCutAtLowRateStaysStable) {
    ReverbNode reverb;
    reverb.setMixPercent(100.0f);
    reverb.prepare(config(32000.0, 256));
    // 20 kHz lies above half the rate, 16 kHz, where a filter coefficient could leave its stable
    // range. The longest decay adds the highest feedback. The value read back at the end is still
    // the full 20 kHz.
    reverb.setHighCutHz(20000.0f);
    reverb.setDecayMs(8000.0f);
    const auto out = test::render(reverb, test::noise(64000, 0.5f), 2, 256);
    EXPECT_TRUE(test::allFinite(out[0]));
    EXPECT_LT(test::maxAbs(out[0]), 20.0f);
    EXPECT_EQ(reverb.appliedHighCutHz(), 20000.0f);
}

TEST(ReverbNode, SettersClampAndLateCutOffsAreDroppedAtPrepare) {
    ReverbNode reverb;
    reverb.setMixPercent(-1.0f);
    reverb.setDampingPercent(300.0f);
    reverb.setDecayMs(4000.0f);
    reverb.setHighCutHz(100.0f);
    reverb.setLowCutHz(5000.0f);
    // Mix and damping are clamped in the setter and can be read at once, before prepare.
    EXPECT_EQ(reverb.mixPercent(), 0.0f);
    EXPECT_EQ(reverb.dampingPercent(), 100.0f);
    reverb.prepare(config());
    runSilence(reverb, 1024);
    EXPECT_EQ(reverb.decayMs(), 1800.0f);
    EXPECT_EQ(reverb.appliedHighCutHz(), 8000.0f);
    // After prepare the same calls count, and both end at 1000 Hz: the high cut is raised to its
    // lower limit, the low cut is lowered to its upper one.
    reverb.setHighCutHz(100.0f);
    reverb.setLowCutHz(5000.0f);
    runSilence(reverb, 1024);
    EXPECT_EQ(reverb.appliedHighCutHz(), 1000.0f);
    EXPECT_EQ(reverb.appliedLowCutHz(), 1000.0f);
}

TEST(ReverbNode, UnpreparedNodeIsHarmless) {
    ReverbNode reverb;
    reverb.setPreDelayMs(40.0f);
    Block b(2, 64);
    b.fill(0.25f);
    auto v = b.view();
    reverb.process(v);
    EXPECT_EQ(b[0][63], 0.25f);
}

// The six combs side by side in one vector against one after another, bit for bit: settings, a
// decay moving mid-run, rates, block sizes, mono and stereo, non-finite and tiny input values.
TEST(ReverbNode, CombsSideBySideEqualCombsOneAfterAnother) {
    struct Setting {
        float decayMs, dampingPercent, preDelayMs, mixPercent, laterDecayMs;
    };
    const Setting settings[] = {
        {1800.0f, 40.0f, 15.0f, 30.0f, 1800.0f},
        {8000.0f, 0.0f, 0.0f, 100.0f, 200.0f},
        {200.0f, 100.0f, 100.0f, 60.0f, 5000.0f},
    };
    std::vector<float> in = test::noise(6000, 0.5f, 77);
    in[100] = std::numeric_limits<float>::quiet_NaN();
    in[900] = std::numeric_limits<float>::infinity();
    // 1e-20 is still a normal float, but the product of two such values falls below the smallest
    // normal one, about 1.2e-38.
    for (size_t i = 2000; i < 2400; ++i) in[i] = 1e-20f;
    for (const Setting& setting : settings) {
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            // 3000 frames are no multiple of 64 or 511, so those runs also end on a short block.
            for (int block : {1, 64, 511}) {
                for (int channels : {1, 2}) {
                    SCOPED_TRACE(testing::Message() << "decay " << setting.decayMs << " at " << rate
                                                    << " Hz, blocks of " << block << ", " << channels << " channels");
                    ReverbNode side, single;
                    single.setCombsSideBySide(false);
                    std::vector<std::vector<float>> out[2];
                    ReverbNode* nodes[2] = {&side, &single};
                    for (int k = 0; k < 2; ++k) {
                        ReverbNode& r = *nodes[k];
                        r.setDecayMs(setting.decayMs);
                        r.setDampingPercent(setting.dampingPercent);
                        r.setPreDelayMs(setting.preDelayMs);
                        r.setMixPercent(setting.mixPercent);
                        r.prepare(config(rate, block, channels));
                        const std::vector<float> first(in.begin(), in.begin() + 3000);
                        const std::vector<float> second(in.begin() + 3000, in.end());
                        out[k] = test::render(r, first, channels, block);
                        // No prepare between the two renders, so the delay lines keep their
                        // content and new gains meet a running tail. The first setting asks for
                        // 1800 ms again and so has a decay that stands still.
                        r.setDecayMs(setting.laterDecayMs);
                        const auto later = test::render(r, second, channels, block);
                        for (int c = 0; c < channels; ++c) {
                            out[k][static_cast<size_t>(c)].insert(out[k][static_cast<size_t>(c)].end(),
                                                                  later[static_cast<size_t>(c)].begin(),
                                                                  later[static_cast<size_t>(c)].end());
                        }
                    }
                    for (int c = 0; c < channels; ++c) {
                        const auto& a = out[0][static_cast<size_t>(c)];
                        const auto& b = out[1][static_cast<size_t>(c)];
                        ASSERT_EQ(a.size(), b.size());
                        for (size_t i = 0; i < a.size(); ++i) {
                            // Compared as bits because NaN never equals itself and +0 equals -0,
                            // so a float comparison would fail on the one and miss the other.
                            ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i]))
                                << "channel " << c << ", frame " << i;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
