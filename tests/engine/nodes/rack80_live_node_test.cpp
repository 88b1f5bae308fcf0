/*
 * Drives the live node as a host would: parameters go in by number through dispatchNodeParameter,
 * and the results are read back as control values, as the settings and tap delays of the rack
 * inside the node, or as audio. Parameter 0 picks the preset, 1 sets the macro, 2 the tempo, 3 the
 * glide flag, and 4 clears the tails. Each test builds its own nodes, so no state passes between
 * tests. A node is prepared before parameters are sent, because tap delays are checked in samples.
 * The last suite repeats one long noise run for preset indices 0 to 14.
 */
#include "nodes/rack80_live_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/node_ids.h"
#include "core/node_parameter_rows.h"
#include "engine/nodes/rack_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using namespace tavrix::rack_test;

// At 48 kHz a millisecond is exactly 48 samples, which lets the tests compare most tap delays
// without a tolerance.
AudioConfig rack80LiveConfig() { return AudioConfig{48000.0, 512, 2}; }

void send(Rack80LiveNode& node, int param, float value) {
    // The dispatcher needs a tone array as well; this one is local and zeroed for each call, so
    // nothing carries over between sends.
    float tone[3] = {};
    dispatchNodeParameter(kTargetRack80, node, param, value, tone);
}

TEST(Rack80LiveNode, StartsOnStudioLeadAt120Bpm) {
    Rack80LiveNode node;
    // These defaults are read before prepare, so construction alone has to load the preset.
    EXPECT_EQ(node.presetIndex(), 13);
    EXPECT_EQ(node.macro(), 1.0f);
    EXPECT_EQ(node.bpm(), 120.0f);
    EXPECT_FALSE(node.glide());
    EXPECT_EQ(std::string(node.name()), "TAVRIX Dero 80");
    EXPECT_TRUE(node.keepsTailWhenBypassed());
    EXPECT_EQ(node.rack().settings().taps[0].timeMs, 290.0f);
    EXPECT_TRUE(node.rack().settings().reverbOn);

    node.prepare(rack80LiveConfig());
    const double ms[6] = {290, 580, 120, 410, 700, 220};
    // The delays become sample counts in prepare: 290 ms x 48 gives 13920.
    for (int t = 0; t < 6; ++t) EXPECT_EQ(node.rack().tapTargetDelay(t), ms[t] * 48.0) << t;
    EXPECT_FLOAT_EQ(node.rack().effectiveDelayMix(), 0.23f);
    EXPECT_FLOAT_EQ(node.rack().effectiveReverbMix(), 0.12f);
}

TEST(Rack80LiveNode, LiveControlsThroughTheDispatcher) {
    struct Case {
        const char* what;
        int param;
        float value;
        int preset;
        float macro;
        float bpm;
        bool glide;
    };
    // Each row sends one parameter to a fresh node and lists all four controls, so it also catches
    // a send that disturbs another control. An index such as 1e30 has to be limited before it
    // becomes an integer, since that conversion is undefined out of range.
    const Case cases[] = {
        {"14.6 rounds to 14", 0, 14.6f, 14, 1, 120, false},
        {"13.4 rounds to 13", 0, 13.4f, 13, 1, 120, false},
        {"-3 gives preset 0", 0, -3.0f, 0, 1, 120, false},
        {"huge index gives the last", 0, 1e30f, 14, 1, 120, false},
        {"huge negative index gives the first", 0, -1e30f, 0, 1, 120, false},
        {"NaN index ignored", 0, kNaN, 13, 1, 120, false},
        {"infinite index ignored", 0, kInf, 13, 1, 120, false},
        {"macro limited to 2", 1, 5.0f, 13, 2, 120, false},
        {"macro limited to 0", 1, -1.0f, 13, 0, 120, false},
        {"tempo limited to 400", 2, 1000.0f, 13, 1, 400, false},
        {"tempo limited to 40", 2, 10.0f, 13, 1, 40, false},
        {"NaN tempo ignored", 2, kNaN, 13, 1, 120, false},
        {"glide on", 3, 0.5f, 13, 1, 120, true},
        {"glide off", 3, 0.49f, 13, 1, 120, false},
        {"clear changes no control", 4, 1.0f, 13, 1, 120, false},
        {"unknown param ignored", 9, 3.0f, 13, 1, 120, false},
    };
    for (const Case& c : cases) {
        Rack80LiveNode node;
        node.prepare(rack80LiveConfig());
        send(node, c.param, c.value);
        EXPECT_EQ(node.presetIndex(), c.preset) << c.what;
        EXPECT_EQ(node.macro(), c.macro) << c.what;
        EXPECT_EQ(node.bpm(), c.bpm) << c.what;
        EXPECT_EQ(node.glide(), c.glide) << c.what;
        // Comparing the rack with the preset table shows that the chosen index reached the sound
        // and not just the control. A tempo change leaves timeMs as it is.
        EXPECT_EQ(node.rack().settings().taps[0].timeMs, node.presets()[static_cast<size_t>(c.preset)].settings.taps[0].timeMs)
            << c.what;
    }
}

TEST(Rack80LiveNode, MacroScalesBothMixesWithinTheirLimit) {
    Rack80LiveNode node;
    node.prepare(rack80LiveConfig());
    send(node, 0, 14.0f);
    send(node, 1, 5.0f);
    // The limit sits in the rack: currentSettings still reports 0.9 x 2 = 1.8, while the effective
    // mix stops at 1.5. The reverb mix of 1.4 is below its limit and passes unchanged.
    EXPECT_EQ(node.rack().effectiveDelayMix(), 1.5f);  // 0.9 x 2 limited
    EXPECT_FLOAT_EQ(node.rack().effectiveReverbMix(), 1.4f);
    EXPECT_FLOAT_EQ(node.currentSettings().delayMix, 1.8f);
}

TEST(Rack80LiveNode, SyncedTapsFollowTheTempo) {
    Rack80LiveNode node;
    node.prepare(rack80LiveConfig());
    send(node, 0, 3.0f);  // 0.75 beat on tap 0
    // A beat lasts 60000 / bpm ms, so 0.75 beat is 0.75 x 500 = 375 ms at 120 bpm and 0.75 x 150 =
    // 112.5 ms at 400 bpm.
    EXPECT_EQ(node.rack().tapTargetDelay(0), 375.0 * 48.0);
    send(node, 2, 400.0f);
    EXPECT_EQ(node.rack().tapTargetDelay(0), 112.5 * 48.0);
    send(node, 0, 12.0f);  // 1.5 beats on tap 0
    send(node, 2, 120.0f);
    EXPECT_EQ(node.rack().tapTargetDelay(0), 750.0 * 48.0);
}

TEST(Rack80LiveNode, TempoChangeCrossfadesWithoutGlideAndBendsWithIt) {
    for (bool glide : {false, true}) {
        Rack80LiveNode node;
        node.prepare(rack80LiveConfig());
        send(node, 0, 4.0f);  // 1-beat taps 0 and 3
        // These 4800 frames outlast a 576-frame crossfade, so one begun by the preset change
        // cannot be mistaken for the tempo's.
        runSignal(node, noise(4800, 0.3f, 31));
        // Glide has to be set before the tempo, as it decides how the coming change is carried
        // out.
        send(node, 3, glide ? 1.0f : 0.0f);
        send(node, 2, 90.0f);
        const double target = 60000.0 / 90.0 * 48.0;
        EXPECT_NEAR(node.rack().tapTargetDelay(0), target, 0.01) << glide;
        if (!glide) {
            // In a crossfade the current delay takes the new value at once, while the old read
            // fades out over 576 frames (12 ms).
            EXPECT_EQ(node.rack().tapCurrentDelay(0), node.rack().tapTargetDelay(0));
            EXPECT_TRUE(node.rack().tapCrossfading(0));
            runSignal(node, noise(576, 0.3f, 32));
            EXPECT_FALSE(node.rack().tapCrossfading(0));
        } else {
            // Setting the target does not move the tap; it stays at 500 ms x 48 = 24000 until
            // audio is processed.
            EXPECT_EQ(node.rack().tapCurrentDelay(0), 24000.0);  // a 166.7 ms change is glided
            EXPECT_FALSE(node.rack().tapCrossfading(0));
            runSignal(node, noise(4800, 0.3f, 32));
            const double moved = node.rack().tapCurrentDelay(0) - 24000.0;
            EXPECT_GT(moved, 10.0);
            // The speed is in samples of delay per frame, so 4800 frames at top speed bound the
            // distance covered.
            EXPECT_LE(moved, 4800 * node.rack().tapMaxSpeed(0));
        }
    }
}

TEST(Rack80LiveNode, GlideFlagAloneChangesNothingAudible) {
    Rack80LiveNode plain, flagged;
    plain.prepare(rack80LiveConfig());
    flagged.prepare(rack80LiveConfig());
    // No tap time changes after the flag is set, so there is nothing to glide and the outputs must
    // match exactly.
    send(flagged, 3, 1.0f);
    const auto in = noise(48000, 0.4f, 33);
    EXPECT_EQ(runSignal(plain, in), runSignal(flagged, in));
}

TEST(Rack80LiveNode, ClearCommandSilencesTheTails) {
    Rack80LiveNode node;
    node.prepare(rack80LiveConfig());
    // One second of noise fills the lines beyond the longest tap, 700 ms, so leftovers would be
    // heard in the silent run.
    runSignal(node, noise(48000, 0.5f, 34));
    // The value 0 shows that the command acts on arrival, whatever number comes with it.
    send(node, 4, 0.0f);
    const auto tail = runSignal(node, std::vector<float>(24000, 0.0f));
    for (size_t i = 0; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0f) << i;
}

// Every preset at macro 2 and 400 bpm takes 30 s of noise without blowing up and dies away.
class Rack80PresetStability : public ::testing::TestWithParam<int> {};

TEST_P(Rack80PresetStability, StaysFiniteAndDecays) {
    Rack80LiveNode node;
    node.prepare(rack80LiveConfig());
    send(node, 0, static_cast<float>(GetParam()));
    send(node, 1, 2.0f);
    send(node, 2, 400.0f);

    constexpr int kBlock = 512;
    Buffers b(2, kBlock);
    // The seed depends on the preset, so a failing preset can be run again with the same noise.
    std::mt19937 rng(static_cast<uint32_t>(40 + GetParam()));
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    double loudEnergy = 0.0, quietEnergy = 0.0;
    float peak = 0.0f;
    // Integer division drops the partial block: 1440000 / 512 gives 2812 blocks.
    const int loudBlocks = 30 * 48000 / kBlock;
    const int quietBlocks = 8 * 48000 / kBlock;
    for (int blk = 0; blk < loudBlocks + quietBlocks; ++blk) {
        const bool loud = blk < loudBlocks;
        for (int i = 0; i < kBlock; ++i) {
            b[0][i] = loud ? dist(rng) : 0.0f;
            b[1][i] = loud ? dist(rng) : 0.0f;
        }
        AudioBufferView v = b.view(kBlock);
        node.process(v);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i) {
                const float y = b[c][i];
                ASSERT_TRUE(std::isfinite(y)) << blk;
                peak = std::max(peak, std::fabs(y));
                // Both energies are summed over ten blocks, so their ratio needs no scaling by
                // length.
                if (loud && blk >= loudBlocks - 10) loudEnergy += static_cast<double>(y) * y;
                if (blk >= loudBlocks + quietBlocks - 10) quietEnergy += static_cast<double>(y) * y;
            }
    }
    EXPECT_LT(peak, 8.0f);
    // The tiny term keeps the logarithm finite when the tail has reached exact zero.
    EXPECT_LT(10.0 * std::log10(quietEnergy / loudEnergy + 1e-300), -50.0);
}

// Range leaves out its end, so this runs 0 to 14; a further preset needs a higher bound here.
INSTANTIATE_TEST_SUITE_P(AllFactoryPresets, Rack80PresetStability, ::testing::Range(0, 15));

}  // namespace
}  // namespace tavrix::dsp::nodes
