/*
 * Checks the Klon overdrive at two levels. The static gain law and diode solver are called
 * directly and compared with closed-form values or with the circuit equation itself. The whole
 * node is then configured, prepared and fed buffers in blocks, and its output is held to gains and
 * bounds that follow from those same two functions. Later cases cover bad samples, and views with
 * fewer or more channels and frames than the node was prepared for.
 */
#include "nodes/drive_models/klon_overdrive_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "drive_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using testing::DriveBlock;
using testing::runBlocks;
using testing::sine;

// Ratio of the two diode constants in the residual below: 5.04e-6 / 0.02585. For small v, sinh(v /
// Vt) is close to v / Vt, so the clipper equation reduces to x = v * (1 + Is/Vt).
constexpr float kIsOverVt = 1.9497098e-4f;

// `block` is the largest frame count the node is prepared for; the last test passes a longer view
// on purpose.
KlonOverdriveNode prepared(float drive, float level, int block = 256) {
    KlonOverdriveNode k;
    k.setDrive(drive);
    k.setLevel(level);
    k.prepare({48000.0, block, 2});
    return k;
}

TEST(KlonOverdrive, DriveGainAtTabledValues) {
    struct Row {
        float drive, gain;
    };
    // Gain is geometric between the knots 1, 10 and 15, so a midpoint gives the geometric mean:
    // drive 5.5 lies halfway from 4/7 to 40, a ratio of 70, hence 4/7 * sqrt(70), about 4.78. The
    // last two rows check that drives outside 1..15 take the end values.
    for (const Row& r : {Row{1.0f, 4.0f / 7.0f}, Row{5.5f, 0.5714286f * std::sqrt(70.0f)}, Row{10.0f, 40.0f},
                         Row{12.5f, 40.0f * std::sqrt(3.0f)}, Row{15.0f, 120.0f}, Row{40.0f, 120.0f},
                         Row{0.5f, 4.0f / 7.0f}}) {
        EXPECT_NEAR(KlonOverdriveNode::driveGain(r.drive), r.gain, r.gain * 1e-5f) << "drive " << r.drive;
    }
}

TEST(KlonOverdrive, DiodeSolveSmallSignalSlopeSaturationAndBadInput) {
    for (float x : {1e-5f, -3e-4f, 2e-3f}) {
        EXPECT_NEAR(KlonOverdriveNode::solveDiode(x, 0.0f), x / (1.0f + kIsOverVt), std::fabs(x) * 2e-3f) << x;
    }
    // Every solution satisfies the clipper equation, from a far start too.
    for (float x : {0.3f, 1.0f, -2.5f, 10.0f}) {
        // The start is the solver's initial guess. The answer must not depend on it, even when it
        // has the wrong sign for x.
        for (float start : {0.0f, -2.0f, 2.0f}) {
            const float v = KlonOverdriveNode::solveDiode(x, start);
            // The clamp keeps sinh within float range. It does not alter voltages inside +-2 V,
            // since 2 / 0.02585 is about 77.4.
            const float residual = 5.04e-6f * std::sinh(std::clamp(v / 0.02585f, -80.0f, 80.0f)) + v - x;
            EXPECT_LT(std::fabs(residual), 1e-3f * std::max(1.0f, std::fabs(x))) << x << " from " << start;
        }
    }
    // The exact root here is near 0.69 V, because the voltage grows with the logarithm of the
    // input.
    const float big = KlonOverdriveNode::solveDiode(1e6f, 0.0f);
    EXPECT_GT(big, 0.3f);
    EXPECT_LE(big, 2.0f);
    EXPECT_EQ(KlonOverdriveNode::solveDiode(0.0f, 0.0f), 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A non-finite value in either argument, input or start, must give 0 and not spread into the
    // result.
    EXPECT_EQ(KlonOverdriveNode::solveDiode(nan, 0.0f), 0.0f);
    EXPECT_EQ(KlonOverdriveNode::solveDiode(inf, 0.0f), 0.0f);
    EXPECT_EQ(KlonOverdriveNode::solveDiode(0.0f, nan), 0.0f);
}

TEST(KlonOverdrive, SilenceGivesExactZeros) {
    KlonOverdriveNode k = prepared(15.0f, 1.0f);
    // Exact equality is intended: any offset or filter residue on silence fails.
    const std::vector<float> out = runBlocks(std::vector<float>(2048, 0.0f), 2, 256, [&](AudioBufferView& v) { k.process(v); });
    for (float y : out) ASSERT_EQ(y, 0.0f);
}

TEST(KlonOverdrive, SmallSignalGainFollowsTheClipperSlope) {
    // Drive 1 (gain 4/7), 100 Hz at -80 dBFS: out = x * 4/7 / (1 + Is/Vt) / 0.4 * level.
    const float level = 0.7f;
    KlonOverdriveNode k = prepared(1.0f, level);
    const std::vector<float> out =
        runBlocks(sine(100.0, 1e-4, 9600), 1, 256, [&](AudioBufferView& v) { k.process(v); });
    // With these numbers 4/7 / 0.4 * 0.7 is 1, so the expected peak is just under 1e-4. Measuring
    // from frame 4800 leaves the start-up transient out.
    const float expected = 1e-4f * (4.0f / 7.0f) / (1.0f + kIsOverVt) / 0.4f * level;
    EXPECT_NEAR(testing::peakAbs(out, 4800), expected, expected * 0.01f);
}

TEST(KlonOverdrive, OutputBoundedForHugeAndNonFiniteInput) {
    const float level = 0.8f;
    KlonOverdriveNode k = prepared(40.0f, level);
    std::vector<float> in = sine(440.0, 1e3, 4800);
    in[100] = std::numeric_limits<float>::quiet_NaN();
    in[200] = std::numeric_limits<float>::infinity();
    // Finite as a float, but it overflows once multiplied by this drive's gain of 120.
    in[300] = 3e38f;
    const std::vector<float> out = runBlocks(in, 2, 256, [&](AudioBufferView& v) { k.process(v); });
    ASSERT_TRUE(testing::allFinite(out));
    // The clipper stays inside +-2 V, so the stage gives at most 5 x level; the anti-alias
    // sections may overshoot a little on the square-ish wave.
    EXPECT_LT(testing::peakAbs(out), 5.0f * level * 1.2f);
    // A lower bound as well, so that a node which mutes itself after the bad samples fails: 0.64 /
    // 0.4 is 1.6 x level.
    EXPECT_GT(testing::peakAbs(out), level);  // about 0.64 V / 0.4 at this drive
}

TEST(KlonOverdrive, NonFiniteInputDoesNotStickInTheSolver) {
    // A block of NaN behaves like a block of silence: the next block matches a node fed zeros.
    KlonOverdriveNode a = prepared(5.0f, 0.7f);
    KlonOverdriveNode b = prepared(5.0f, 0.7f);
    std::vector<float> nanBlock(256, std::numeric_limits<float>::quiet_NaN());
    runBlocks(nanBlock, 2, 256, [&](AudioBufferView& v) { a.process(v); });
    runBlocks(std::vector<float>(256, 0.0f), 2, 256, [&](AudioBufferView& v) { b.process(v); });
    const std::vector<float> s = sine(300.0, 0.5, 1024);
    const std::vector<float> ya = runBlocks(s, 2, 256, [&](AudioBufferView& v) { a.process(v); });
    const std::vector<float> yb = runBlocks(s, 2, 256, [&](AudioBufferView& v) { b.process(v); });
    ASSERT_TRUE(testing::allFinite(ya));
    // Sample-exact equality means that no filter or solver state kept a trace of the NaN block.
    // The peak check after it rules out two silent outputs matching.
    EXPECT_EQ(ya, yb);
    EXPECT_GT(testing::peakAbs(ya), 0.1f);
}

TEST(KlonOverdrive, MonoViewAndOversizedBlockLeaveTheRestUntouched) {
    KlonOverdriveNode k = prepared(3.0f, 0.7f, 64);
    DriveBlock b(3, 100);
    const std::vector<float> ref = sine(500.0, 0.5, 100);
    for (int c = 0; c < 3; ++c) b.set(c, ref);
    AudioBufferView mono = b.view();
    // The buffer still has three channels; just the view's count is narrowed, so writes past it
    // would show up in channel 1.
    mono.channelCount = 1;
    k.process(mono);
    EXPECT_EQ(b.channel(1), ref);
    // Frames from 64 on exceed the prepared block and must pass through unchanged. The check on
    // frame 10 shows that the node did process the part it accepts.
    for (int i = 64; i < 100; ++i) EXPECT_EQ(b[0][static_cast<size_t>(i)], ref[static_cast<size_t>(i)]) << i;
    EXPECT_NE(b[0][10], ref[10]);

    AudioBufferView three = b.view();
    b.set(0, ref);
    k.process(three);
    // The node was prepared for two channels, so the third one in the view keeps its input.
    EXPECT_EQ(b.channel(2), ref);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
