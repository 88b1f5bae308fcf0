/*
 * Tests a wah node: clamping of its parameters, the path from pedal or envelope to the filter's
 * cut-off, and the audio that comes out. Parameters go in through the dispatcher or through direct
 * setters, mostly before prepare, so that smoothed values begin at their targets. Single
 * properties are checked first with short signals. Two longer comparisons then run the node in
 * blocks, against a second node fed one frame at a time and against WahPlainModel, which computes
 * the same sound with the plain library functions.
 */
#include "nodes/wah_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "core/node_ids.h"
#include "core/node_parameter_rows.h"
#include "engine/nodes/rack_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using namespace tavrix::rack_test;

AudioConfig wahConfig(double rate = 48000.0, int block = 256) { return AudioConfig{rate, block, 2}; }

// Sends a wah message through the dispatcher's row, as the engine does.
void send(WahNode& wah, int param, float value) {
    // The dispatcher wants an array of three floats besides the value. It is set up anew for each
    // message and nothing here reads it back.
    float tone[3] = {};
    dispatchNodeParameter(kTargetWah, wah, param, value, tone);
}

TEST(WahNode, ClampsAndMinMaxCouplingThroughTheDispatcher) {
    struct Case {
        const char* what;
        std::function<void(WahNode&)> setup;
        int param;
        float value;
        std::function<float(const WahNode&)> read;
        float expected;
    };
    const auto none = [](WahNode&) {};
    // Each case starts from a new node, runs the setup, sends one message and reads one value. The
    // range rule is max >= 1.5 x min, and max is the one that gives way: min 1000 lifts a max of
    // 1200 to 1500, and with min 600 a max of 800 becomes 900. Levels are 10^(dB / 20), so -6 dB
    // gives 0.501, and 40 dB is held at 12 dB, which is 3.98. NaN gets through because each
    // comparison with it is false.
    const Case cases[] = {
        {"position low", none, 0, -1.0f, [](const WahNode& w) { return w.position(); }, 0.0f},
        {"position high", none, 0, 3.0f, [](const WahNode& w) { return w.position(); }, 1.0f},
        {"auto on", none, 1, 0.5f, [](const WahNode& w) { return w.autoMode() ? 1.0f : 0.0f; }, 1.0f},
        {"auto off", none, 1, 0.49f, [](const WahNode& w) { return w.autoMode() ? 1.0f : 0.0f; }, 0.0f},
        {"min raises max", [](WahNode& w) { w.setMaxHz(1200.0f); }, 2, 1000.0f,
         [](const WahNode& w) { return w.maxHz(); }, 1500.0f},
        {"min clamped", none, 2, 50.0f, [](const WahNode& w) { return w.minHz(); }, 150.0f},
        {"max kept above 1.5 x min", [](WahNode& w) { w.setMinHz(600.0f); }, 3, 800.0f,
         [](const WahNode& w) { return w.maxHz(); }, 900.0f},
        {"max clamped", none, 3, 9000.0f, [](const WahNode& w) { return w.maxHz(); }, 4000.0f},
        {"900 with max 1000", [](WahNode& w) { w.setMaxHz(1000.0f); }, 2, 900.0f,
         [](const WahNode& w) { return w.maxHz(); }, 1350.0f},
        {"q low", none, 4, 0.1f, [](const WahNode& w) { return w.q(); }, 0.7f},
        {"q high", none, 4, 40.0f, [](const WahNode& w) { return w.q(); }, 16.0f},
        {"q tracking", none, 5, 2.0f, [](const WahNode& w) { return w.qTracking(); }, 1.0f},
        {"band-pass mix", none, 6, 9.0f, [](const WahNode& w) { return w.bandPassMix(); }, 4.0f},
        {"body", none, 7, -1.0f, [](const WahNode& w) { return w.body(); }, 0.0f},
        {"drive", none, 8, 5.0f, [](const WahNode& w) { return w.drive(); }, 1.0f},
        {"fat", none, 9, 0.25f, [](const WahNode& w) { return w.fat(); }, 0.25f},
        {"level dB", none, 10, -6.0f, [](const WahNode& w) { return w.level(); }, 0.50118723f},
        {"level dB clamped", none, 10, 40.0f, [](const WahNode& w) { return w.level(); }, 3.9810717f},
        {"sensitivity", none, 11, 0.0f, [](const WahNode& w) { return w.sensitivity(); }, 0.5f},
        {"attack", none, 12, 500.0f, [](const WahNode& w) { return w.attackMs(); }, 200.0f},
        {"release", none, 13, 1.0f, [](const WahNode& w) { return w.releaseMs(); }, 10.0f},
        {"param 14 ignored", none, 14, 1.0f, [](const WahNode& w) { return w.position(); }, 0.5f},
        {"NaN passes the clamp", none, 4, kNaN, [](const WahNode& w) { return std::isnan(w.q()) ? 1.0f : 0.0f; }, 1.0f},
    };
    for (const Case& c : cases) {
        WahNode wah;
        c.setup(wah);
        send(wah, c.param, c.value);
        EXPECT_NEAR(c.read(wah), c.expected, 1e-5f) << c.what;
    }
}

TEST(WahNode, EnvelopeCoefficientsFollowTheRateOfTheLastPrepare) {
    WahNode wah;
    send(wah, 12, 15.0f);
    // Before any prepare the node counts with 48000 Hz: 15 ms are 720 samples, which gives a
    // coefficient of about 0.00139.
    EXPECT_NEAR(wah.envAttackCoef(), 1.0f - std::exp(-1.0f / (0.015f * 48000.0f)), 1e-7f);
    wah.prepare(wahConfig(44100.0));
    send(wah, 13, 100.0f);
    // The attack is not sent again after prepare, so prepare itself must have worked it out anew.
    // 15 ms are now 661.5 samples and the coefficient is about 0.00151, far outside the tolerance
    // of the old value.
    EXPECT_NEAR(wah.envAttackCoef(), 1.0f - std::exp(-1.0f / (0.015f * 44100.0f)), 1e-7f);
    EXPECT_NEAR(wah.envReleaseCoef(), 1.0f - std::exp(-1.0f / (0.1f * 44100.0f)), 1e-7f);
}

TEST(WahNode, EffectiveResonanceDropsTowardTheTopAndIsFloored) {
    WahNode wah;
    wah.setQTracking(1.0f);
    // Resonance is q x (1 - 0.45 x tracking x position), so the default of 6 falls to 6 x 0.55 =
    // 3.3 at the top. With q 0.7 the result would be 0.385, and the floor of 0.5 takes over.
    EXPECT_NEAR(wah.effectiveQ(1.0f), 3.3f, 1e-5f);
    EXPECT_NEAR(wah.effectiveQ(0.0f), 6.0f, 1e-5f);
    wah.setQ(0.7f);
    EXPECT_EQ(wah.effectiveQ(1.0f), 0.5f);
}

// Frequency of the strongest response, searched on a 1.5 % grid around `expected`.
double measuredPeakHz(double rate, float position, float maxHz, double expected) {
    double bestHz = 0.0;
    double bestDb = -1e9;
    // Steps by a factor, so the grid is equally fine in relative terms at 350 Hz and at 3600 Hz.
    // About 42 points cover the range from 0.7 to 1.3 times the expected value.
    for (double hz = expected * 0.7; hz < expected * 1.3; hz *= 1.015) {
        const double db = sineGainDb(
            [&] {
                // A new node for each frequency, so no filter state from the last one colours the
                // measurement. Without body the low-pass part is silent, and a resonance of 12
                // that does not track the position gives a narrow peak at the cut-off.
                auto wah = std::make_unique<WahNode>();
                wah->setMaxHz(maxHz);
                wah->setPosition(position);
                wah->setBody(0.0f);
                wah->setQ(12.0f);
                wah->setQTracking(0.0f);
                wah->prepare(wahConfig(rate));
                return wah;
            },
            hz, rate, 4800, 4800);
        if (db > bestDb) {
            bestDb = db;
            bestHz = hz;
        }
    }
    return bestHz;
}

TEST(WahNode, CutoffAtPedalEnds) {
    struct Case {
        double rate;
        float position;
        float maxHz;
        double expectedHz;
    };
    // In the last case the pedal asks for 4000 Hz, but 0.45 x 8000 = 3600 is lower and wins.
    const Case cases[] = {
        {48000.0, 0.0f, 2200.0f, 350.0},   // minHz
        {48000.0, 1.0f, 2200.0f, 2200.0},  // maxHz
        {8000.0, 1.0f, 4000.0f, 3600.0},   // limited to 0.45 x rate
    };
    for (const Case& c : cases) {
        const double peak = measuredPeakHz(c.rate, c.position, c.maxHz, c.expectedHz);
        // 3 % is two steps of the search grid, which leaves room for a peak that falls between
        // grid points.
        EXPECT_NEAR(peak / c.expectedHz, 1.0, 0.03) << c.expectedHz;
    }
}

TEST(WahNode, AutoModeIgnoresThePedalAndLoudInputSweepsToTheTop) {
    WahNode wah;
    wah.setAuto(1.0f);
    wah.setPosition(0.8f);
    wah.prepare(wahConfig());
    // Silence: the envelope stays at 0, so the sweep falls from the pedal's 0.8 toward 0.
    runSignal(wah, std::vector<float>(4800, 0.0f));
    // Position glides with a time constant of 12 ms, or 576 samples. 4800 frames are more than
    // eight of these, which takes 0.8 down to about 0.0002.
    EXPECT_LT(wah.smoothedPosition(), 0.01f);
    // |x| = 0.25 is above 1/sensitivity (1/12): the sweep reaches the top.
    runSignal(wah, std::vector<float>(9600, 0.25f));
    // The envelope needs to reach only a third of the input level, 0.083, for the sweep target to
    // be clamped at 1. The rest of the signal gives the smoothed position time to follow.
    EXPECT_GT(wah.smoothedPosition(), 0.99f);
}

TEST(WahNode, FatBlendsHalfTheDryAndLevelScales) {
    WahNode wah;
    wah.setFat(1.0f);
    wah.setBody(0.0f);
    wah.setBandPassMix(0.0f);  // wet is exactly 0
    wah.setLevelDb(-6.0f);
    wah.prepare(wahConfig());
    const auto in = noise(1000, 0.5f, 3);
    const auto out = runSignal(wah, in);
    const float level = std::pow(10.0f, -6.0f / 20.0f);
    // Fat 1 takes half of the wet signal and half of the dry one, and with wet at 0 just the dry
    // half is left. An input of 0.4 gives 0.4 x 0.5 x 0.501 = 0.1. This holds from the first frame
    // because the level was set before prepare and does not glide in.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out[i], 0.5f * in[i] * level) << i;
}

TEST(WahNode, LeavesAThirdChannelAlone) {
    WahNode wah;
    wah.prepare(wahConfig());
    Buffers b(3, 64);
    for (int i = 0; i < 64; ++i) b[0][i] = b[1][i] = b[2][i] = 0.3f;
    AudioBufferView v = b.view(64);
    wah.process(v);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b[2][i], 0.3f);
    // Shows that the block was really processed, so the unchanged third channel is not the result
    // of a call that did nothing.
    EXPECT_NE(b[0][63], 0.3f);
}

TEST(WahNode, GuardResetsAFilterThatLeftTheFiniteRange) {
    WahNode wah;
    wah.prepare(wahConfig());
    auto in = sine(700.0, 48000.0, 4800, 0.2f);
    in[1000] = 1e12f;                                     // drives the integrators far above 1e6
    in[2000] = std::numeric_limits<float>::infinity();    // makes the state NaN
    const auto out = runSignal(wah, in);
    // The frame that trips the guard puts out exactly 0. Its dry part adds nothing either, since
    // 1e12 is finite and multiplied by a fat of 0.
    EXPECT_EQ(out[1000], 0.0f);
    for (size_t i = 0; i < out.size(); ++i) {
        if (i == 2000) continue;  // fat 0 still multiplies the untouched infinite input by 0
        ASSERT_TRUE(std::isfinite(out[i])) << i;
        if (i > 1000) {
            ASSERT_LT(std::fabs(out[i]), 10.0f) << i;
        }
    }
    // After the resets the filter works again.
    EXPECT_GT(rms(out, 3000, 4800), 0.01);
}

// The drive's tanh runs over chunks of frames ahead of the resonant filter: against the same node
// run frame by frame (each tanh on its own), over settings, rates and block sizes, a runaway
// reset in the middle of a chunk and one buffer in both channel slots.
TEST(WahNode, ChunkedDriveMatchesFrameByFrame) {
    struct Case {
        double rate;
        int block;
        float autoMode, drive, q, fat, position;
        bool runaway, sharedBuffer;
    };
    // Between them the cases cover pedal and auto mode, drive at 0 and at full, and blocks of 7
    // and 300 frames, which do not divide the signal evenly.
    const Case cases[] = {
        {48000.0, 256, 1.0f, 0.5f, 6.0f, 0.0f, 0.5f, false, false},
        {44100.0, 64, 0.0f, 1.0f, 16.0f, 0.5f, 0.9f, false, false},
        {96000.0, 300, 1.0f, 0.0f, 3.0f, 1.0f, 0.2f, false, false},
        {48000.0, 7, 1.0f, 0.2f, 10.0f, 0.25f, 0.5f, false, false},
        {48000.0, 256, 0.0f, 0.7f, 16.0f, 0.0f, 1.0f, true, false},
        {48000.0, 128, 1.0f, 0.5f, 6.0f, 0.0f, 0.5f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, blocks of " << c.block << ", drive " << c.drive);
        const auto make = [&](WahNode& w) {
            w.setAuto(c.autoMode);
            w.setDrive(c.drive);
            w.setQ(c.q);
            w.setFat(c.fat);
            w.setPosition(c.position);
            w.prepare(AudioConfig{c.rate, c.block, 2});
        };
        WahNode chunked, frameByFrame;
        make(chunked);
        make(frameByFrame);
        std::vector<float> left(3000), right(3000);
        for (size_t i = 0; i < left.size(); ++i) {
            // The product of a fast and a slow sine makes the level swell and fade, so in auto
            // mode the cut-off keeps moving. The right channel is steady and quieter.
            left[i] = 0.7f * std::sin(0.013f * static_cast<float>(i)) * std::sin(0.0011f * static_cast<float>(i));
            right[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        }
        // An infinite sample blows the filter up in the middle of a chunk.
        if (c.runaway) left[1000] = std::numeric_limits<float>::infinity();
        // Both nodes work in place, so each run gets its own copy of the input.
        std::vector<float> chunkedOut[2] = {left, right}, plainOut[2] = {left, right};
        for (size_t pos = 0; pos < left.size(); pos += static_cast<size_t>(c.block)) {
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(c.block), left.size() - pos));
            // With sharedBuffer both slots point at the left samples, so what is written for one
            // channel can change what is read for the other, and chunks must give the same result
            // as single frames. The right copies then stay untouched in both runs and compare as
            // equal.
            float* both[2] = {chunkedOut[0].data() + pos, c.sharedBuffer ? chunkedOut[0].data() + pos : chunkedOut[1].data() + pos};
            AudioBufferView view{both, 2, n};
            chunked.process(view);
            for (int32_t i = 0; i < n; ++i) {
                const size_t at = pos + static_cast<size_t>(i);
                float* one[2] = {plainOut[0].data() + at, c.sharedBuffer ? plainOut[0].data() + at : plainOut[1].data() + at};
                AudioBufferView frame{one, 2, 1};
                frameByFrame.process(frame);
            }
        }
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t i = 0; i < left.size(); ++i) {
                // Where the reference is infinite or NaN, a difference has no meaning. The chunked
                // run just has to be non-finite at the same frame.
                if (!std::isfinite(plainOut[ch][i])) {
                    ASSERT_FALSE(std::isfinite(chunkedOut[ch][i])) << ch << " " << i;
                    continue;
                }
                worst = std::max(worst, std::fabs(chunkedOut[ch][i] - plainOut[ch][i]));
            }
        }
        EXPECT_LT(worst, 1e-5f);
    }
}

// The straightforward wah, frame by frame: the cut-off through the library's pow and tan, the
// drive through its tanh. The node's settings are read back from it.
struct WahPlainModel {
    // Held by reference, so the node must outlive the model. Only settings and coefficients are
    // read from it, never its filter state, and they are read while run goes on.
    const WahNode& wah;
    float rate;
    // Filter memory for each channel: the two integrators, and the low part that is subtracted to
    // form the high-pass.
    float ic1[2] = {}, ic2[2] = {}, low[2] = {};
    float envelope = 0.0f, position, level;

    // Position and level start at the node's settings, without a glide, as they do in a node that
    // has just been prepared. The model therefore has to be built after the setters have run.
    WahPlainModel(const WahNode& w, float r) : wah(w), rate(r), position(w.position()), level(w.level()) {}

    // Overwrites the input with the output. The frame count comes from the first channel, so the
    // second must be at least as long.
    void run(std::vector<float> (&ch)[2]) {
        constexpr float pi = 3.14159265358979f;
        // One-pole smoothing covers about 63 % of the distance in the given time. 12 ms at 48 kHz
        // are 576 samples, a coefficient of about 0.00173.
        const auto onePole = [&](float seconds) { return 1.0f - std::exp(-1.0f / (seconds * rate)); };
        const float positionCoef = onePole(0.012f), levelCoef = onePole(0.020f);
        const float highPassCoef = 1.0f - std::exp(-2.0f * pi * 80.0f / rate);
        const float driveGain = 1.0f + 9.0f * wah.drive();
        for (size_t i = 0; i < ch[0].size(); ++i) {
            float target = wah.position();
            if (wah.autoMode()) {
                // Only the first channel drives the envelope, and it is read here before the
                // channel loop overwrites the sample. One envelope and one cut-off thus serve both
                // channels.
                const float x0 = std::fabs(ch[0][i]);
                envelope += (x0 - envelope) * (x0 > envelope ? wah.envAttackCoef() : wah.envReleaseCoef());
                target = std::clamp(envelope * wah.sensitivity(), 0.0f, 1.0f);
            }
            position += (target - position) * positionCoef;
            level += (wah.level() - level) * levelCoef;
            // The sweep is exponential, so equal pedal travel gives equal musical intervals: from
            // 350 to 2200 Hz the middle is about 877 Hz. The limit of 0.45 x rate keeps the tan
            // below its pole at half the rate.
            const float cutoff = std::min(0.45f * rate, wah.minHz() * std::pow(wah.maxHz() / wah.minHz(), position));
            const float g = std::tan(pi * cutoff / rate);
            const float k = 1.0f / std::max(0.5f, wah.q() * (1.0f - 0.45f * wah.qTracking() * position));
            // Solves the feedback loop of a trapezoidal state-variable filter in closed form, so
            // band and low-pass follow from the current input without a delay in the loop.
            const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
            for (int c = 0; c < 2; ++c) {
                const float x = ch[c][i];
                low[c] += (x - low[c]) * highPassCoef;
                float v = x - low[c];
                // Dividing by the gain again keeps quiet signals at their level and limits loud
                // ones to 1 / gain. Full drive has a gain of 10 and a limit of 0.1. At drive 0 the
                // tanh is skipped altogether.
                if (wah.drive() > 0.0f) v = std::tanh(driveGain * v) / driveGain;
                const float e = v - ic2[c];
                const float band = a1 * ic1[c] + a2 * e;
                const float lp = ic2[c] + a2 * ic1[c] + a3 * e;
                // Both outputs must be worked out before the integrators move, since each of them
                // uses the old ic1 and ic2.
                ic1[c] = 2.0f * band - ic1[c];
                ic2[c] = 2.0f * lp - ic2[c];
                const float wet = wah.body() * lp + wah.bandPassMix() * band;
                // Dry here means x, the input before high-pass and drive, which is why it was kept
                // in its own variable.
                ch[c][i] = ((1.0f - 0.5f * wah.fat()) * wet + 0.5f * wah.fat() * x) * level;
            }
        }
    }
};

// The sweep's exponential and tan run over chunks of frames: against the straightforward wah over
// settings, sweep ranges, rates and block sizes, within float rounding.
TEST(WahNode, ChunkedSweepMatchesThePlainFormulas) {
    struct Case {
        double rate;
        int block;
        float autoMode, drive, q, minHz, maxHz, position, sensitivity;
    };
    // The ranges go from the narrowest allowed, 1000 to 1500 Hz, to the widest, 150 to 4000 Hz.
    // Each max is at least 1.5 times its min, so the coupling leaves the pairs as written. Even at
    // 22050 Hz the limit of 0.45 x rate is 9922 Hz, so it stays out of play here.
    const Case cases[] = {
        {48000.0, 256, 1.0f, 0.5f, 6.0f, 350.0f, 2200.0f, 0.5f, 12.0f},
        {44100.0, 64, 0.0f, 0.0f, 16.0f, 150.0f, 4000.0f, 0.9f, 12.0f},
        {96000.0, 300, 1.0f, 0.0f, 3.0f, 1000.0f, 1500.0f, 0.2f, 200.0f},
        {48000.0, 1, 1.0f, 0.2f, 10.0f, 400.0f, 3000.0f, 0.5f, 40.0f},
        {22050.0, 129, 1.0f, 1.0f, 0.7f, 800.0f, 4000.0f, 0.0f, 60.0f},
        {48000.0, 4096, 0.0f, 0.0f, 8.0f, 350.0f, 2200.0f, 1.0f, 12.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, blocks of " << c.block << ", " << c.minHz << "-" << c.maxHz);
        WahNode wah;
        wah.setAuto(c.autoMode);
        wah.setDrive(c.drive);
        wah.setQ(c.q);
        wah.setMinHz(c.minHz);
        wah.setMaxHz(c.maxHz);
        wah.setPosition(c.position);
        wah.setSensitivity(c.sensitivity);
        // A fat between 0 and 1 brings both the wet and the dry path into the comparison.
        wah.setFat(0.3f);
        wah.prepare(AudioConfig{c.rate, c.block, 2});
        WahPlainModel plain(wah, static_cast<float>(c.rate));
        std::vector<float> in[2] = {std::vector<float>(6000), std::vector<float>(6000)};
        for (size_t i = 0; i < in[0].size(); ++i) {
            in[0][i] = 0.7f * std::sin(0.013f * static_cast<float>(i)) * std::sin(0.0011f * static_cast<float>(i));
            in[1][i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        }
        std::vector<float> out[2] = {in[0], in[1]}, reference[2] = {in[0], in[1]};
        for (size_t pos = 0; pos < in[0].size(); pos += static_cast<size_t>(c.block)) {
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(c.block), in[0].size() - pos));
            float* both[2] = {out[0].data() + pos, out[1].data() + pos};
            AudioBufferView view{both, 2, n};
            wah.process(view);
        }
        // The model takes the whole signal in one go, so it has no block edges at which an error
        // could hide.
        plain.run(reference);
        float worst = 0.0f, peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t i = 0; i < out[ch].size(); ++i) {
                worst = std::max(worst, std::fabs(out[ch][i] - reference[ch][i]));
                peak = std::max(peak, std::fabs(reference[ch][i]));
            }
        }
        // Two silent outputs would agree perfectly, so the reference must contain some sound.
        EXPECT_GT(peak, 0.01f);
        // Rounding errors grow with the signal, so the limit grows with the peak once that is
        // above 1: a peak of 3 allows 3e-5.
        EXPECT_LT(worst, 1e-5f * std::max(1.0f, peak));
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
