/*
 * Drives the gain, gate and compressor nodes with constant, silent, sine and non-finite input and
 * checks the samples they write back in place. Each test prepares a node, sets its parameters and
 * passes it a view over a Block. Gate and compressor levels are measured through settledGainDb,
 * which feeds a constant long enough for the envelope to stop moving. Expected figures come from
 * closed formulas at 48 kHz, so changing a time constant or a gain law means working them out
 * again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/dsp_primitives.h"
#include "nodes/compressor_node.h"
#include "nodes/input_gain_node.h"
#include "nodes/noise_gate_node.h"
#include "node_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using test::Block;
using test::config;

double toDb(double gain) { return 20.0 * std::log10(gain); }

// Ten milliseconds at 48 kHz is 480 frames, so each frame moves the gain by (1 - 0.501) / 480,
// about 0.001. Index 478 is the 479th frame and still one step short, which is why a margin of
// 1e-4 tells it from the target. Index 239 has taken 240 steps, half the way.
TEST(InputGainNode, RampsToNewGainOverTenMillisecondsOnEveryChannel) {
    InputGainNode node;
    node.prepare(config(48000.0, 1024, 3));
    node.setGainDb(-6.0f);
    const float target = std::pow(10.0f, -6.0f / 20.0f);
    Block b(3, 1024);
    b.fill(1.0f);
    auto v = b.view();
    node.process(v);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(b[c][478] - target, 1e-4f) << "still moving before frame 480";
        EXPECT_NEAR(b[c][479], target, 1e-5f) << "reached on the 480th frame";
        EXPECT_EQ(b[c][480], target);
        EXPECT_NEAR(b[c][239], (1.0f + target) / 2.0f, 1e-3f) << "linear";
    }
    // The same value again starts no new ramp.
    node.setGainDb(-6.0f);
    // Processing overwrote the block, so it is refilled with ones to make each output sample equal
    // the gain.
    b.fill(1.0f);
    node.process(v);
    EXPECT_EQ(b[0][0], target);
}

TEST(InputGainNode, ZeroFramesLeaveStateUnchanged) {
    InputGainNode node;
    node.prepare(config());
    node.setGainDb(6.0f);
    Block b(2, 16);
    // An empty view after a gain change must not use up ramp steps. The one-frame view that
    // follows then shows exactly one step of 480: 1 + 0.995 / 480, about 1.0021.
    auto v = b.view(0);
    node.process(v);
    b.fill(1.0f);
    v = b.view(1);
    node.process(v);
    EXPECT_NEAR(b[0][0], 1.0f + (dbToGain(6.0f) - 1.0f) / 480.0f, 1e-6f) << "first ramp step, not a later one";
}

// Output level in dB of a gate or compressor fed a settled constant level on channel 0.
template <typename Node>
double settledGainDb(Node& node, float inputDb, int frames = 96000) {
    // The input is constant, so the last output sample divided by it is the gain. 96000 frames are
    // two seconds at 48 kHz; a shorter run has to leave the node time to settle within the
    // caller's tolerance.
    const float level = std::pow(10.0f, inputDb / 20.0f);
    Block b(2, frames);
    b.fill(level);
    auto v = b.view();
    node.process(v);
    EXPECT_EQ(b[0][frames - 1], b[1][frames - 1]) << "one gain on every channel";
    return toDb(b[1][frames - 1] / level);
}

// The rows follow attenuation = 5/6 of the distance below the threshold, capped at 50 dB. At -63
// dB under a -60 dB threshold that is 3 * 5/6 = 2.5 dB; 80 dB under would give 66.7 and is held at
// 50.
TEST(NoiseGateNode, ExpansionLawAsTable) {
    struct Case {
        float thresholdDb, inputDb, expectedGainDb;
    };
    const Case cases[] = {
        {-40.0f, -46.0f, -5.0f},   // 6 dB under: 5 dB of attenuation
        {-40.0f, -52.0f, -10.0f},  // 12 dB under: 10 dB
        {-40.0f, -30.0f, 0.0f},    // above the threshold: open
        {-40.0f, -120.0f, -50.0f}, // floored at 50 dB
        {-20.0f, -90.0f, -50.0f},
        {-60.0f, -63.0f, -2.5f},
    };
    for (const Case& c : cases) {
        NoiseGateNode gate;
        // The threshold is set before prepare here, so the rows with differing thresholds hold
        // only if prepare keeps it.
        gate.setThresholdDb(c.thresholdDb);
        gate.prepare(config());
        EXPECT_NEAR(settledGainDb(gate, c.inputDb), c.expectedGainDb, 0.02) << c.thresholdDb << " " << c.inputDb;
    }
}

TEST(NoiseGateNode, TimesBelowTheirFloorsActAsTheFloors) {
    NoiseGateNode reference;
    reference.prepare(config());
    reference.setAttackMs(0.05f);
    reference.setReleaseMs(1.0f);
    // The attack floor of 0.05 ms is 2.4 samples, a coefficient of about 0.659; the release floor
    // of 1 ms is 48 samples, about 0.979.
    EXPECT_FLOAT_EQ(reference.gainAttackCoef(), std::exp(-1.0f / (0.05f * 0.001f * 48000.0f)));
    EXPECT_FLOAT_EQ(reference.gainReleaseCoef(), std::exp(-1.0f / (0.001f * 48000.0f)));
    // NaN fails each ordered comparison, so a clamp written the wrong way round would let it
    // through. A NaN coefficient would also fail the equality checks below.
    for (float t : {0.01f, 0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        NoiseGateNode gate;
        gate.prepare(config());
        gate.setAttackMs(t);
        gate.setReleaseMs(t);
        EXPECT_EQ(gate.gainAttackCoef(), reference.gainAttackCoef()) << t;
        EXPECT_EQ(gate.gainReleaseCoef(), reference.gainReleaseCoef()) << t;
    }
}

TEST(NoiseGateNode, NonFiniteInputDoesNotShutTheGateForGood) {
    NoiseGateNode gate;
    gate.prepare(config());
    Block b(1, 4800);
    b.fill(0.5f);
    // An envelope follower feeds on its own last value, so one NaN let into it would stay there.
    // The last frame, about 100 ms later, must be passing the input again.
    b[0][10] = std::numeric_limits<float>::quiet_NaN();
    auto v = b.view();
    gate.process(v);
    EXPECT_TRUE(std::isfinite(gate.envelope()));
    EXPECT_NEAR(b[0][4799], 0.5f, 1e-4f);
}

// The reduction is the excess over the threshold times (1 - 1/ratio): 8 dB over at 4:1 gives 8 *
// 0.75 = 6 dB. It is positive for attenuation, while the measured gains in the next table are
// negative.
TEST(CompressorNode, ReductionLawAsTable) {
    struct Case {
        float envelopeDb, thresholdDb, ratio, expectedDb;
    };
    const Case cases[] = {
        {-10.0f, -18.0f, 4.0f, 6.0f},  // 8 dB over at 4:1
        {-6.0f, -18.0f, 4.0f, 9.0f},
        {-30.0f, -18.0f, 4.0f, 0.0f},  // under the threshold
        {0.0f, -18.0f, 1.0f, 0.0f},    // ratio 1
        {0.0f, -10.0f, 2.0f, 5.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(CompressorNode::reductionDb(c.envelopeDb, c.thresholdDb, c.ratio), c.expectedDb);
}

TEST(CompressorNode, MeasuredSteadyStateAsTable) {
    struct Case {
        float inputDb, thresholdDb, ratio, makeupDb, expectedGainDb;
    };
    // The detector reads 24 dB hot: -30 dBFS is -6 dB, 12 dB over the default -18 dB threshold.
    const Case cases[] = {
        {-30.0f, -18.0f, 4.0f, 0.0f, -9.0f},
        {-30.0f, -18.0f, 1.0f, 0.0f, 0.0f},
        {-30.0f, -18.0f, 0.5f, 0.0f, 0.0f},  // ratio below 1 floors at 1
        {-50.0f, -18.0f, 4.0f, 0.0f, 0.0f},
        {-30.0f, -10.0f, 2.0f, 0.0f, -2.0f},
        {-30.0f, -18.0f, 4.0f, 6.0f, -3.0f},
    };
    // Without the floor, a ratio of 0.5 would turn the factor 1 - 1/ratio into -1 and boost the 12
    // dB excess by 12 dB. Makeup is added after the reduction: -9 + 6 = -3 dB.
    for (const Case& c : cases) {
        CompressorNode comp;
        comp.prepare(config());
        comp.setThresholdDb(c.thresholdDb);
        comp.setRatio(c.ratio);
        comp.setMakeupDb(c.makeupDb);
        EXPECT_NEAR(settledGainDb(comp, c.inputDb, 24000), c.expectedGainDb, 0.01)
            << c.inputDb << " " << c.thresholdDb << " " << c.ratio << " " << c.makeupDb;
        EXPECT_GE(comp.ratio(), 1.0f);
    }
}

TEST(CompressorNode, NegativeOrMissingTimesAreFlooredAndKeepTheEnvelopeFinite) {
    CompressorNode reference;
    reference.prepare(config());
    reference.setAttackMs(0.05f);
    reference.setReleaseMs(1.0f);
    // Unfloored, -1 ms would give exp(1/48), a coefficient above 1 that makes the envelope grow
    // without bound, and -0.0 would give an infinite one.
    for (float t : {-1.0f, -0.0f, 0.0f, 0.01f, std::numeric_limits<float>::quiet_NaN()}) {
        CompressorNode comp;
        comp.prepare(config());
        comp.setAttackMs(t);
        comp.setReleaseMs(t);
        EXPECT_EQ(comp.attackCoef(), reference.attackCoef()) << t;
        EXPECT_EQ(comp.releaseCoef(), reference.releaseCoef()) << t;
        const auto out = test::render(comp, test::sine(200.0f, 0.5f, 4800), 2, 256);
        EXPECT_TRUE(test::allFinite(out[0])) << t;
        EXPECT_TRUE(std::isfinite(comp.envelopeDb())) << t;
    }
    // Times above the floors are used as given.
    CompressorNode slow;
    slow.prepare(config());
    slow.setAttackMs(20.0f);
    EXPECT_FLOAT_EQ(slow.attackCoef(), std::exp(-1.0f / (20.0f * 0.001f * 48000.0f)));
}

TEST(CompressorNode, SilenceLetsTheEnvelopeFallTowardMinus96) {
    CompressorNode comp;
    comp.prepare(config());
    // Called only to raise the envelope first; the returned gain is not needed. Otherwise an
    // envelope that merely started at -96 would pass.
    settledGainDb(comp, -10.0f, 4800);
    Block b(1, 96000);
    auto v = b.view();
    comp.process(v);
    EXPECT_NEAR(comp.envelopeDb(), -96.0f, 0.05f);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
