#include "nodes/rack80_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/nodes/rack_test_support.h"
#include "nodes/rack80_presets.h"

namespace tavrix::dsp::nodes {
namespace {

using namespace tavrix::rack_test;

AudioConfig rack80Config(double rate = 48000.0) { return AudioConfig{rate, 512, 2}; }

// One centred tap at full level on tap slot `slot`; everything else off or neutral.
Rack80Settings singleTap(int slot, float timeMs, float beats = 0.0f) {
    Rack80Settings s;
    s.delayMix = 1.0f;
    Rack80TapSettings& t = s.taps[static_cast<size_t>(slot)];
    t.timeMs = timeMs;
    t.beats = beats;
    t.levelDb = 0.0f;
    return s;
}

// Six short modulated taps with feedback into the plate, at a fast LFO of the given shape.
Rack80Settings rack80ModulatedTaps(int32_t shape) {
    Rack80Settings s;
    s.delayMix = 1.0f;
    s.lfoShape = shape;
    s.lfoRateHz = 7.0f;
    s.reverbOn = true;
    s.reverbMix = 0.8f;
    s.plate.modRateHz = 5.0f;
    s.plate.modDepthMs = 2.0f;
    for (int t = 0; t < 6; ++t) {
        Rack80TapSettings& tap = s.taps[static_cast<size_t>(t)];
        tap.timeMs = 20.0f + 17.0f * static_cast<float>(t);
        tap.levelDb = -3.0f;
        tap.pan = t < 3 ? -30.0f : 30.0f;
        tap.feedbackOwnPercent = 35.0f;
        tap.modDepthMs = 1.5f + 0.5f * static_cast<float>(t);
        tap.modPhase = 0.13f * static_cast<float>(t);
    }
    return s;
}

// Both channels of a run of the node over noise in blocks of the given size.
std::vector<float> rack80RunBoth(Rack80Node& node, const std::vector<float>& in, int block) {
    std::vector<float> right;
    std::vector<float> out = runSignal(node, in, 2, block, &right);
    out.insert(out.end(), right.begin(), right.end());
    return out;
}

size_t peakIndex(const std::vector<float>& v, size_t from) {
    size_t best = from;
    for (size_t i = from; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
    return best;
}

TEST(Rack80Node, ImpulsePeaksAtTheTapTimes) {
    struct Case {
        const char* what;
        int slot;
        float timeMs, beats, bpm, timeScale;
        size_t expected;
    };
    const Case cases[] = {
        {"300 ms", 0, 300.0f, 0.0f, 120.0f, 100.0f, 14400},
        {"0.75 beat at 120 bpm", 1, 0.0f, 0.75f, 120.0f, 100.0f, 18000},
        {"0.75 beat at 400 bpm", 2, 0.0f, 0.75f, 400.0f, 100.0f, 5400},
        {"1 beat at 400 bpm on the right line", 3, 0.0f, 1.0f, 400.0f, 100.0f, 7200},
        {"time scale 300 % acts as 200 %", 4, 100.0f, 0.0f, 120.0f, 300.0f, 9600},
        {"tempo above 400 acts as 400", 5, 0.0f, 1.0f, 1000.0f, 100.0f, 7200},
        {"never below 5 samples", 0, 0.01f, 0.0f, 120.0f, 100.0f, 5},
    };
    for (const Case& c : cases) {
        Rack80Settings s = singleTap(c.slot, c.timeMs, c.beats);
        s.bpm = c.bpm;
        s.timeScalePercent = c.timeScale;
        Rack80Node rack;
        rack.applySettings(s);
        rack.prepare(rack80Config());
        std::vector<float> in(20000, 0.0f);
        in[0] = 1.0f;
        std::vector<float> right;
        const auto left = runSignal(rack, in, 2, 512, &right);
        const auto& side = c.slot < 3 ? left : right;
        EXPECT_EQ(peakIndex(side, 1), c.expected) << c.what;
        EXPECT_GT(side[c.expected], 0.9f) << c.what;
    }
}

TEST(Rack80Node, FeedbackIsNormalisedTo098PerLine) {
    Rack80Settings s;
    for (int t = 0; t < 3; ++t) {
        s.taps[static_cast<size_t>(t)].timeMs = 100.0f + 37.0f * t;
        s.taps[static_cast<size_t>(t)].levelDb = -6.0f;
        s.taps[static_cast<size_t>(t)].feedbackOwnPercent = 50.0f;
    }
    s.taps[3].timeMs = 90.0f;
    s.taps[3].levelDb = -96.0f;          // silent but counting: its feedback is set
    s.taps[3].feedbackCrossPercent = -30.0f;
    s.taps[4].feedbackOwnPercent = 0.0f;  // off and not counting
    Rack80Node rack;
    rack.applySettings(s);
    rack.prepare(rack80Config());
    const float norm = 0.98f / 1.8f;  // three 50 % own plus 30 % cross into the left line
    for (int t = 0; t < 3; ++t) EXPECT_NEAR(rack.tapFeedbackOwn(t), 0.5f * norm, 1e-6f) << t;
    EXPECT_NEAR(rack.tapFeedbackCross(3), -0.3f * norm, 1e-6f);
    EXPECT_TRUE(rack.tapActive(3));
    EXPECT_FALSE(rack.tapActive(4));

    // The loop stays stable and dies away after the input stops.
    std::vector<float> in = noise(48000 * 3, 0.5f, 21);
    const size_t loud = in.size();
    in.resize(loud + 48000 * 12, 0.0f);
    const auto out = runSignal(rack, in);
    for (float v : out) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 20.0f);
    EXPECT_LT(toDb(rms(out, out.size() - 4800, out.size()) / rms(out, loud - 48000, loud)), -60.0);
}

TEST(Rack80Node, ASilentTapWithFeedbackStillFeedsItsLine) {
    Rack80Settings s = singleTap(1, 150.0f);
    s.taps[0].timeMs = 100.0f;
    s.taps[0].levelDb = -96.0f;
    s.taps[0].feedbackOwnPercent = 50.0f;
    Rack80Node rack;
    rack.applySettings(s);
    rack.prepare(rack80Config());
    std::vector<float> in(16000, 0.0f);
    in[0] = 1.0f;
    const auto out = runSignal(rack, in);
    EXPECT_NEAR(out[7200], 1.0f, 0.06f);    // tap 1 reads the impulse
    // Tap 0's repeat, fed back at 50 % one frame later, reaches tap 1.
    EXPECT_NEAR(out[12001], 0.5f * out[7200], 0.03f);
    EXPECT_NEAR(out[4800], 0.0f, 1e-3f);    // tap 0 itself is silent
}

// Tap delay seen in the audio: with a ramp input x[n] = n * k, the tap outputs (n - D) * k.
struct RampProbe {
    static constexpr double kSlope = 1e-4;
    Rack80Node& rack;
    int64_t n = 0;
    std::vector<double> delays;  // effective delay per processed frame

    void run(int frames, int block = 64) {
        Buffers b(2, block);
        for (int done = 0; done < frames; done += block) {
            const int len = std::min(block, frames - done);
            for (int i = 0; i < len; ++i) b[0][i] = b[1][i] = static_cast<float>(static_cast<double>(n + i) * kSlope);
            AudioBufferView v = b.view(len);
            rack.process(v);
            for (int i = 0; i < len; ++i) {
                const double x = static_cast<double>(n + i) * kSlope;
                delays.push_back(static_cast<double>(n + i) - (b[0][i] - x) / kSlope);
            }
            n += len;
        }
    }
};

TEST(Rack80Node, CrossfadeModeJumpsWithATwelveMillisecondCrossfade) {
    Rack80Node rack;
    rack.applySettings(singleTap(0, 100.0f));
    rack.prepare(rack80Config());
    RampProbe probe{rack, 0, {}};
    probe.run(9600);
    EXPECT_NEAR(probe.delays.back(), 4800.0, 0.05);

    rack.applySettingsWithCrossfade(singleTap(0, 50.0f));
    EXPECT_TRUE(rack.tapCrossfading(0));
    EXPECT_EQ(rack.tapCurrentDelay(0), 2400.0);
    const size_t start = probe.delays.size();
    probe.run(2000);
    // Frame k after the change blends old and new reads by k / 576.
    for (int k : {1, 100, 288, 575}) {
        const double x = k / 576.0;
        EXPECT_NEAR(probe.delays[start + static_cast<size_t>(k) - 1], (1.0 - x) * 4800.0 + x * 2400.0, 0.05) << k;
    }
    EXPECT_NEAR(probe.delays[start + 575], 2400.0, 0.05);
    EXPECT_NEAR(probe.delays.back(), 2400.0, 0.05);
    EXPECT_FALSE(rack.tapCrossfading(0));
}

TEST(Rack80Node, GlideModeBendsTheTapWithinItsSpeedAndAcceleration) {
    Rack80Node rack;
    rack.applySettings(singleTap(0, 100.0f));
    rack.prepare(rack80Config());
    const double maxSpeed = rack.tapMaxSpeed(0);
    EXPECT_NEAR(maxSpeed, 0.0015 * std::sqrt(0.5 / 0.0015), 1e-9);  // glide amount 50
    const double acceleration = maxSpeed / (0.06 * 48000.0);

    rack.applySettings(singleTap(0, 110.0f));  // 480 samples, far below the jump threshold
    EXPECT_FALSE(rack.tapCrossfading(0));
    EXPECT_EQ(rack.tapTargetDelay(0), 5280.0);
    Buffers b(2, 1);
    double previous = rack.tapCurrentDelay(0);
    double previousStep = 0.0;
    int frames = 0;
    while (rack.tapCurrentDelay(0) != 5280.0 && frames < 100000) {
        AudioBufferView v = b.view(1);
        rack.process(v);
        const double step = rack.tapCurrentDelay(0) - previous;
        ASSERT_LE(std::fabs(step), maxSpeed + 1e-12) << frames;
        // The last step snaps onto the target and may be shorter.
        if (rack.tapCurrentDelay(0) != 5280.0) {
            ASSERT_LE(std::fabs(step - previousStep), acceleration + 1e-12) << frames;
        }
        previous = rack.tapCurrentDelay(0);
        previousStep = step;
        ++frames;
    }
    // 480 samples at about 0.0274 samples per sample, plus the 60 ms ramps at both ends.
    EXPECT_GT(frames, 17000);
    EXPECT_LT(frames, 21000);

    // Through the audio, the tap ends up exactly on its new time.
    RampProbe probe{rack, 0, {}};
    probe.run(6000);
    EXPECT_NEAR(probe.delays.back(), 5280.0, 0.05);
}

TEST(Rack80Node, GlideModeCrossfadesAChangeAboveTheJumpThreshold) {
    struct Case {
        float toMs;
        bool jumps;
    };
    for (const Case c : {Case{1600.0f, true}, Case{1400.0f, false}}) {  // 1500 ms and 1300 ms changes
        Rack80Node rack;
        rack.applySettings(singleTap(0, 100.0f));
        rack.prepare(rack80Config());
        rack.applySettings(singleTap(0, c.toMs));
        EXPECT_EQ(rack.tapCrossfading(0), c.jumps) << c.toMs;
        EXPECT_EQ(rack.tapCurrentDelay(0), c.jumps ? c.toMs * 48.0 : 4800.0) << c.toMs;
    }
}

TEST(Rack80Node, GlideSpeedSpansItsRange) {
    for (const auto& [amount, speed] : {std::pair{0.0f, 0.0015}, std::pair{100.0f, 0.5}, std::pair{-20.0f, 0.0015}}) {
        Rack80Settings s = singleTap(0, 100.0f);
        s.glideAmount = amount;
        Rack80Node rack;
        rack.applySettings(s);
        rack.prepare(rack80Config());
        EXPECT_NEAR(rack.tapMaxSpeed(0), speed, 1e-9) << amount;
    }
}

TEST(Rack80Node, ClearSilencesEveryTail) {
    const auto presets = rack80FactoryPresets();
    Rack80Node rack;
    rack.applySettings(presets[13].settings);
    rack.prepare(rack80Config());
    runSignal(rack, noise(48000, 0.5f, 22));
    rack.clear();
    // The dry signal passes exactly until new input reaches the earliest tap.
    const auto in = noise(5, 0.5f, 23);
    const auto out = runSignal(rack, in);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], in[i]) << i;

    Rack80Node silent;
    silent.applySettings(presets[13].settings);
    silent.prepare(rack80Config());
    runSignal(silent, noise(48000, 0.5f, 24));
    silent.clear();
    const auto tail = runSignal(silent, std::vector<float>(48000, 0.0f));
    for (size_t i = 0; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0f) << i;
}

TEST(Rack80Node, NonFiniteInputPassesThroughButDoesNotReachTheEffect) {
    const auto presets = rack80FactoryPresets();
    Rack80Node rack;
    rack.applySettings(presets[13].settings);
    rack.prepare(rack80Config());
    auto in = noise(24000, 0.3f, 25);
    in[1000] = std::numeric_limits<float>::quiet_NaN();
    in[2000] = std::numeric_limits<float>::infinity();
    const auto out = runSignal(rack, in);
    EXPECT_TRUE(std::isnan(out[1000]));
    EXPECT_TRUE(std::isinf(out[2000]));
    for (size_t i = 0; i < out.size(); ++i) {
        if (i == 1000 || i == 2000) continue;
        ASSERT_TRUE(std::isfinite(out[i])) << i;
    }
}

TEST(Rack80Node, MonoViewMatchesChannelZeroOfADuplicatedStereoView) {
    const auto presets = rack80FactoryPresets();
    Rack80Node mono, stereo;
    mono.applySettings(presets[2].settings);
    stereo.applySettings(presets[2].settings);
    mono.prepare(rack80Config());
    stereo.prepare(rack80Config());
    const auto in = noise(30000, 0.5f, 26);
    EXPECT_EQ(runSignal(mono, in, 1), runSignal(stereo, in, 2));
}

TEST(Rack80Node, DuckingLowersTheDelayBusWhileThePlayerPlays) {
    const auto wetDb = [](float duckDepth) {
        Rack80Settings s = singleTap(0, 50.0f);
        s.duckDepthDb = duckDepth;
        Rack80Node rack;
        rack.applySettings(s);
        rack.prepare(rack80Config());
        const auto in = sine(440.0, 48000.0, 48000, 0.5f);
        const auto out = runSignal(rack, in);
        std::vector<float> wet(out.size());
        for (size_t i = 0; i < out.size(); ++i) wet[i] = out[i] - in[i];
        return toDb(rms(wet, 24000, 48000));
    };
    // The envelope sits near 0.5 (-6 dB), 34 dB above the threshold: full depth.
    EXPECT_NEAR(wetDb(12.0f) - wetDb(0.0f), -12.0, 0.3);
}

TEST(Rack80Node, LofiQuantisesTheEffectTo18Bits) {
    const auto presets = rack80FactoryPresets();
    Rack80Node rack;
    rack.applySettings(presets[4].settings);
    rack.prepare(rack80Config());
    std::vector<float> in = noise(24000, 0.5f, 27);
    in.resize(48000, 0.0f);
    const auto out = runSignal(rack, in);
    int nonZero = 0;
    for (size_t i = 24000; i < out.size(); ++i) {
        const float scaled = out[i] * 131072.0f;
        ASSERT_EQ(scaled, std::nearbyint(scaled)) << i;
        nonZero += out[i] != 0.0f;
    }
    EXPECT_GT(nonZero, 1000);
}

TEST(Rack80Node, APrepareAtANewRateRedesignsTheTapFilters) {
    const auto presets = rack80FactoryPresets();
    Rack80Node reprepared, fresh;
    reprepared.applySettings(presets[3].settings);
    reprepared.prepare(rack80Config(48000.0));
    reprepared.prepare(rack80Config(96000.0));
    fresh.applySettings(presets[3].settings);
    fresh.prepare(rack80Config(96000.0));
    const auto in = noise(60000, 0.5f, 28);
    EXPECT_EQ(runSignal(reprepared, in), runSignal(fresh, in));
}

TEST(Rack80Node, UnpreparedNodeLeavesTheBlockAlone) {
    Rack80Node rack;
    const auto in = noise(300, 0.5f, 29);
    EXPECT_EQ(runSignal(rack, in), in);
    EXPECT_EQ(std::string(rack.name()), "TAVRIX Dero 80");
    EXPECT_TRUE(rack.keepsTailWhenBypassed());
}

TEST(Rack80Node, LineLengthIsAPowerOfTwoAbove5460Ms) {
    Rack80Node rack;
    rack.prepare(rack80Config(48000.0));
    EXPECT_EQ(rack.lineLength(), 524288);
    rack.prepare(rack80Config(44100.0));
    EXPECT_EQ(rack.lineLength(), 262144);
}

}  // namespace
// The LFO waves taken a chunk ahead in batches against one at a time: every factory preset, and
// the sine and cosine shapes with the plate at several rates and block sizes around the chunk.
TEST(Rack80Node, WavesAheadMatchWavesOneAtATime) {
    struct Case {
        Rack80Settings settings;
        double rate;
        int block;
        std::string label;
    };
    std::vector<Case> cases;
    const auto presets = rack80FactoryPresets();
    for (int p = 0; p < kRack80PresetCount; ++p) {
        cases.push_back({presets[static_cast<size_t>(p)].settings, 48000.0, 256, "preset " + std::to_string(p)});
    }
    for (int32_t shape : {0, 1}) {
        for (double rate : {44100.0, 96000.0}) {
            for (int block : {1, 63, 64, 65, 300}) {
                cases.push_back({rack80ModulatedTaps(shape), rate, block, "shape " + std::to_string(shape)});
            }
        }
    }
    const std::vector<float> in = noise(9600, 0.5f, 51);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " at " << c.rate << " Hz in blocks of " << c.block);
        Rack80Node ahead, single;
        single.setWavesAhead(false);
        for (Rack80Node* node : {&ahead, &single}) {
            node->prepare(rack80Config(c.rate));
            node->applySettingsWithCrossfade(c.settings);
        }
        const std::vector<float> a = rack80RunBoth(ahead, in, c.block);
        const std::vector<float> b = rack80RunBoth(single, in, c.block);
        float worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
        EXPECT_LT(worst, 1e-4f);
    }
}

}  // namespace tavrix::dsp::nodes

namespace tavrix::dsp::nodes {
namespace {

// Taps close enough that a block's reads reach what the same block writes, modulated and fed
// back, one of them crossfading to a new time; with the plate and diffusion on.
Rack80Settings rack80NearTaps() {
    Rack80Settings s = rack80ModulatedTaps(0);
    s.diffusionPercent = 40.0f;
    for (int t = 0; t < 6; ++t) {
        Rack80TapSettings& tap = s.taps[static_cast<size_t>(t)];
        tap.timeMs = 0.15f + 0.25f * static_cast<float>(t);  // 7 to 67 frames at 48 kHz
        tap.modDepthMs = 0.05f;
        tap.feedbackCrossPercent = 20.0f;
        tap.lowCutHz = 90.0f;
        tap.highCutHz = 7000.0f;
    }
    return s;
}

}  // namespace

// However the frames are split into blocks, each tap hears exactly the line as it stood at its
// frame, whether its reads are taken ahead of a block's writes or among them. The waves are taken
// one at a time, as batches of other lengths may round them differently.
TEST(Rack80Node, NearTapsGiveTheSameOutputInAnyBlocks) {
    const std::vector<float> in = noise(9600, 0.5f, 77);
    Rack80Settings moved = rack80NearTaps();
    moved.taps[2].timeMs = 1.9f;
    const auto run = [&](int block) {
        Rack80Node node;
        node.setWavesAhead(false);
        node.prepare(rack80Config());
        node.applySettingsWithCrossfade(rack80NearTaps());
        const std::vector<float> half(in.begin(), in.begin() + 4800);
        const std::vector<float> rest(in.begin() + 4800, in.end());
        std::vector<float> out = rack80RunBoth(node, half, block);
        node.applySettingsWithCrossfade(moved);
        const std::vector<float> second = rack80RunBoth(node, rest, block);
        out.insert(out.end(), second.begin(), second.end());
        return out;
    };
    const std::vector<float> single = run(1);
    for (int block : {7, 64, 300}) EXPECT_EQ(run(block), single) << "blocks of " << block;
}

}  // namespace tavrix::dsp::nodes
