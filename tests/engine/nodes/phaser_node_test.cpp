/*
 * Checks PhaserNode from three sides: how parameter values are rounded, clamped and coupled, what
 * the effect does to sines, noise and spikes, and whether different ways of feeding it agree. The
 * parameter tables go through the dispatcher, while the audio tests call the setters directly and
 * in most cases do so before prepare, so settings must survive prepare. Processing is in place,
 * which is why tests that compare two runs copy their input first. Measured gains get tolerances,
 * but dry output, stereo against mono, and the LFO phase are compared exactly.
 */
#include "nodes/phaser_node.h"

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

// Block limit 256 and two channels; only the sample rate varies between the tests that use this.
AudioConfig phaserConfig(double rate = 48000.0) { return AudioConfig{rate, 256, 2}; }

// Takes the same route as a queued parameter change, so the target's index mapping is tested along
// with the setter. The tone array is scratch for the dispatcher and starts at zero on each call,
// so nothing carries over from one send to the next.
void send(PhaserNode& phaser, int param, float value) {
    float tone[3] = {};
    dispatchNodeParameter(kTargetPhaser, phaser, param, value, tone);
}

TEST(PhaserNode, StageCountIsRoundedClampedAndEvenAndIgnoresNonFiniteValues) {
    const struct {
        float value;
        int expected;
    } cases[] = {
        {5.5f, 6}, {4.4f, 4}, {9.0f, 8}, {1.0f, 2}, {5.2f, 4}, {3.0f, 2}, {7.0f, 6}, {2.5f, 2}, {-3.0f, 2},
        {1e30f, 8}, {-1e30f, 2}, {kNaN, 6}, {kInf, 6}, {-kInf, 6},  // non-finite: the previous 6 stays
    };
    // Each case starts from a new node at 6 stages, so a rejected value shows up as 6 and not as
    // some default. Rounding comes before the step down to an even count: 5.5 becomes 6 and stays,
    // while 5.2 becomes 5 and then 4.
    for (const auto& c : cases) {
        PhaserNode phaser;
        send(phaser, 6, 6.0f);
        send(phaser, 6, c.value);
        EXPECT_EQ(phaser.stages(), c.expected) << c.value;
    }
}

TEST(PhaserNode, ClampsAndMinMaxCouplingThroughTheDispatcher) {
    struct Case {
        const char* what;
        std::function<void(PhaserNode&)> setup;
        int param;
        float value;
        std::function<float(const PhaserNode&)> read;
        float expected;
    };
    // For rows that start from the node's defaults. The rows that expect max 1500 and rate 1.0
    // therefore also depend on those defaults.
    const auto none = [](PhaserNode&) {};
    const Case cases[] = {
        {"rate low", none, 0, 0.0f, [](const PhaserNode& p) { return p.rateHz(); }, 0.05f},
        {"rate high", none, 0, 50.0f, [](const PhaserNode& p) { return p.rateHz(); }, 10.0f},
        {"depth", none, 1, 2.0f, [](const PhaserNode& p) { return p.depth(); }, 1.0f},
        {"min raises max", none, 2, 1000.0f, [](const PhaserNode& p) { return p.maxHz(); }, 1500.0f},
        {"min clamped", none, 2, 10.0f, [](const PhaserNode& p) { return p.minHz(); }, 50.0f},
        {"max kept above 1.5 x min", [](PhaserNode& p) { p.setMinHz(600.0f); }, 3, 200.0f,
         [](const PhaserNode& p) { return p.maxHz(); }, 900.0f},
        {"max clamped", none, 3, 20000.0f, [](const PhaserNode& p) { return p.maxHz(); }, 8000.0f},
        {"feedback low", none, 4, -2.0f, [](const PhaserNode& p) { return p.feedback(); }, -0.9f},
        {"feedback high", none, 4, 2.0f, [](const PhaserNode& p) { return p.feedback(); }, 0.9f},
        {"mix", none, 5, -1.0f, [](const PhaserNode& p) { return p.mix(); }, 0.0f},
        {"triangle", none, 7, 0.5f, [](const PhaserNode& p) { return p.triangle() ? 1.0f : 0.0f; }, 1.0f},
        {"colour", none, 8, 0.4f, [](const PhaserNode& p) { return p.color() ? 1.0f : 0.0f; }, 0.0f},
        {"level dB", none, 9, -30.0f, [](const PhaserNode& p) { return p.level(); }, 0.063095734f},
        {"phase", none, 10, 1.5f, [](const PhaserNode& p) { return p.phase(); }, 0.999f},
        {"param 11 ignored", none, 11, 5.0f, [](const PhaserNode& p) { return p.rateHz(); }, 1.0f},
    };
    // Setup acts on the node directly, and only the value under test passes through the
    // dispatcher. Coupling keeps max at 1.5 x min or more: with min at 600, a request for 200
    // gives 900. The level row expects 10^(-24/20) = 0.0631, so -30 dB is held at -24 dB.
    for (const Case& c : cases) {
        PhaserNode phaser;
        c.setup(phaser);
        send(phaser, c.param, c.value);
        EXPECT_NEAR(c.read(phaser), c.expected, 1e-5f) << c.what;
    }
}

TEST(PhaserNode, PhaseWrapsJustAboveZero) {
    // One frame must carry the phase past 1: 10 Hz at 8 kHz steps 0.00125.
    PhaserNode phaser;
    phaser.prepare(phaserConfig(8000.0));
    phaser.setRateHz(10.0f);
    // 0.999 + 0.00125 = 1.00025, which must wrap to about 0.00025. A reset to exactly 0 would fail
    // the lower bound, and a phase that did not wrap would fail the upper one.
    phaser.setPhase(0.999f);
    runSignal(phaser, std::vector<float>(1, 0.0f));
    EXPECT_GT(phaser.phase(), 0.0f);
    EXPECT_LT(phaser.phase(), 0.0003f);
}

// Two first-order all-passes turn 180 degrees at their frequency, so a half wet mix cancels there.
double notchGainDb(double rate, double hz, float depth, float phase, float maxHz) {
    // Mix, feedback and minHz are not set here, so the notch depth and position rely on the node's
    // defaults for them.
    return sineGainDb(
        [&] {
            auto p = std::make_unique<PhaserNode>();
            p->setStages(2.0f);
            p->setDepth(depth);
            p->setMaxHz(maxHz);
            // One LFO cycle lasts 20 s at this rate, so the notch hardly moves during the
            // measurement.
            p->setRateHz(0.05f);
            // Set before prepare, which must keep it: the case with the LFO at its top depends on
            // starting at 0.5.
            p->setPhase(phase);
            p->prepare(phaserConfig(rate));
            return p;
        },
        hz, rate, 2400, 2400);
}

TEST(PhaserNode, NotchSitsAtTheStageFrequency) {
    // Depth 0: the geometric mean of 200 and 1200 Hz.
    const double centre = std::sqrt(200.0 * 1200.0);
    // The centre is about 490 Hz. The two checks at 735 and 327 Hz show that the loss is a notch
    // there and not a drop over the whole band.
    EXPECT_LT(notchGainDb(48000.0, centre, 0.0f, 0.0f, 1200.0f), -30.0);
    EXPECT_GT(notchGainDb(48000.0, centre * 1.5, 0.0f, 0.0f, 1200.0f), -12.0);
    EXPECT_GT(notchGainDb(48000.0, centre / 1.5, 0.0f, 0.0f, 1200.0f), -12.0);
    // LFO at its top (phase 0.5) with maxHz 8000 at 16 kHz: the stages stop at 0.45 x rate.
    EXPECT_LT(notchGainDb(16000.0, 7200.0, 1.0f, 0.5f, 8000.0f), -25.0);
    // 0.45 x 16000 is 7200 Hz, while the requested 8000 is exactly Nyquist. Little loss at 6000
    // shows that the notch has not settled lower than the limit.
    EXPECT_GT(notchGainDb(16000.0, 6000.0, 1.0f, 0.5f, 8000.0f), -12.0);
}

TEST(PhaserNode, MixZeroWithoutColourIsTheInputTimesTheLevel) {
    PhaserNode phaser;
    phaser.setMix(0.0f);
    // Feedback circulates in the wet chain only, so even a strong setting must not reach the
    // output at mix 0.
    phaser.setFeedback(0.7f);
    phaser.setLevelDb(-6.0f);
    phaser.prepare(phaserConfig());
    const auto in = noise(3000, 0.5f, 9);
    const auto out = runSignal(phaser, in, 2, 7);
    const float level = std::pow(10.0f, -6.0f / 20.0f);
    // Exact from the first sample on, so the node must start at its final level without a ramp,
    // and the expected gain has to be computed in float as above.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * level) << i;
}

TEST(PhaserNode, ColourAddsAPeakAt500HzAndTrimsTheTop) {
    const auto make = [] {
        auto p = std::make_unique<PhaserNode>();
        // With no wet signal, the measured gain is that of the colour filters alone.
        p->setMix(0.0f);
        p->setColor(1.0f);
        p->prepare(phaserConfig());
        return p;
    };
    EXPECT_NEAR(sineGainDb(make, 500.0, 48000.0), 1.5, 0.15);
    EXPECT_NEAR(sineGainDb(make, 16000.0, 48000.0), -1.0, 0.15);
    // A 60 Hz cycle takes 800 frames at 48 kHz, so this low tone gets explicit, longer lengths:
    // 9600 and 19200 frames are 12 and 24 whole cycles.
    EXPECT_NEAR(sineGainDb(make, 60.0, 48000.0, 9600, 19200), 0.0, 0.15);
}

// The colour shelf at 6 kHz lies above Nyquist below 12 kHz; the colour must stay stable there.
TEST(PhaserNode, ColourStaysStableAtLowSampleRates) {
    for (double rate : {8000.0, 11025.0}) {
        PhaserNode phaser;
        phaser.setColor(1.0f);
        phaser.prepare(phaserConfig(rate));
        const auto out = runSignal(phaser, sine(300.0, rate, static_cast<int>(rate), 0.5f));
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float y) { return std::isfinite(y); })) << rate;
        // Finite samples alone would not rule out a slowly growing filter, hence the bound at four
        // times the input's amplitude over a full second. The level check after it rules out an
        // output that is bounded only because it went silent.
        for (size_t i = 0; i < out.size(); ++i) ASSERT_LT(std::fabs(out[i]), 2.0f) << rate << " " << i;
        EXPECT_GT(rms(out, out.size() / 2, out.size()), 0.1) << rate;
    }
}

TEST(PhaserNode, GuardResetsARunawayChain) {
    PhaserNode phaser;
    phaser.setMix(1.0f);
    phaser.setFeedback(0.9f);
    phaser.prepare(phaserConfig());
    auto in = sine(440.0, 48000.0, 4800, 0.2f);
    // A single huge sample at the highest feedback the node accepts. The frame that trips the
    // guard must come out as 0, and the chain must then carry the sine again, which the level over
    // the last 1800 frames confirms.
    in[1000] = 1e6f;
    const auto out = runSignal(phaser, in);
    EXPECT_EQ(out[1000], 0.0f);
    for (size_t i = 1001; i < out.size(); ++i) ASSERT_LT(std::fabs(out[i]), 2.0f) << i;
    EXPECT_GT(rms(out, 3000, 4800), 0.05);
}

// Two channels with different signals step their all-pass chains together; each must come out
// as it does through a node that runs it alone, bit for bit, also through a runaway reset.
TEST(PhaserNode, StereoChannelsMatchTheChannelRunAlone) {
    struct Case {
        float stages, feedback, color, triangle;
        int32_t block;
    };
    for (const Case& c : {Case{2.0f, 0.0f, 0.0f, 0.0f, 256}, Case{8.0f, 0.7f, 1.0f, 0.0f, 64},
                          Case{12.0f, -0.5f, 0.0f, 1.0f, 1}, Case{8.0f, 0.9f, 1.0f, 1.0f, 256}}) {
        const auto configure = [&](PhaserNode& p) {
            p.setStages(c.stages);
            p.setFeedback(c.feedback);
            p.setColor(c.color);
            p.setTriangle(c.triangle);
            // Fully wet, so the output comes from the all-pass chains and no dry signal masks a
            // difference.
            p.setMix(1.0f);
            p.setRateHz(3.0f);
            p.prepare(AudioConfig{44100.0, c.block, 2});
        };
        PhaserNode stereo, left, right;
        configure(stereo);
        configure(left);
        configure(right);
        std::vector<float> l = sine(440.0, 44100.0, 3000, 0.3f), r = sine(97.0, 44100.0, 3000, 0.5f);
        l[1700] = 1e6f;  // the left chain runs away and is reset, the right one is not
        // Copied after the spike is written, so the stereo node and the single-channel nodes get
        // identical input.
        std::vector<float> sl = l, sr = r;
        for (size_t pos = 0; pos < l.size(); pos += static_cast<size_t>(c.block)) {
            // The last block may be shorter: 3000 frames in blocks of 256 leave 184. All three
            // nodes get the same block boundaries, which the exact comparison needs, since the
            // chunked test below allows small differences between block splits.
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(c.block), l.size() - pos));
            float* both[2] = {sl.data() + pos, sr.data() + pos};
            AudioBufferView view{both, 2, n};
            stereo.process(view);
            float* one[1] = {l.data() + pos};
            // One channel on a node prepared for two. The LFO must advance by frames, not by
            // channels, or these nodes would drift away from the stereo one.
            AudioBufferView leftView{one, 1, n};
            left.process(leftView);
            one[0] = r.data() + pos;
            AudioBufferView rightView{one, 1, n};
            right.process(rightView);
        }
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_EQ(sl[i], l[i]) << c.stages << " " << c.block << " " << i;
            // Also shows that the reset of the left chain leaves the right chain's memory alone.
            ASSERT_EQ(sr[i], r[i]) << c.stages << " " << c.block << " " << i;
        }
    }
}

// The LFO and coefficient run a chunk ahead through the block functions: against the same node
// run frame by frame (each value through the library's functions), over stage counts, LFO
// shapes, feedback, colour, rates and block sizes.
TEST(PhaserNode, ChunkedCoefficientsMatchFrameByFrame) {
    struct Case {
        float stages, feedback, color, triangle, rateHz;
        double sampleRate;
        int32_t block;
    };
    // None of the block sizes divides the 5000 frames, so each case also ends on a short block;
    // blocks of 300, for example, leave 200.
    const Case cases[] = {{8.0f, 0.5f, 1.0f, 0.0f, 0.7f, 48000.0, 256}, {2.0f, 0.0f, 0.0f, 1.0f, 3.0f, 44100.0, 64},
                          {6.0f, -0.7f, 1.0f, 0.0f, 9.0f, 96000.0, 300}, {4.0f, 0.9f, 0.0f, 0.0f, 0.1f, 48000.0, 7},
                          {8.0f, 0.3f, 1.0f, 1.0f, 5.0f, 48000.0, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.stages << " stages, " << c.sampleRate << " Hz, blocks of " << c.block);
        const auto configure = [&](PhaserNode& p) {
            p.setStages(c.stages);
            p.setFeedback(c.feedback);
            p.setColor(c.color);
            p.setTriangle(c.triangle);
            p.setRateHz(c.rateHz);
            p.setMix(0.8f);
            p.prepare(AudioConfig{c.sampleRate, c.block, 2});
        };
        PhaserNode chunked, frameByFrame;
        configure(chunked);
        configure(frameByFrame);
        std::vector<float> l = sine(440.0, c.sampleRate, 5000, 0.3f), r = sine(97.0, c.sampleRate, 5000, 0.5f);
        std::vector<float> pl = l, pr = r;
        for (size_t pos = 0; pos < l.size(); pos += static_cast<size_t>(c.block)) {
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(c.block), l.size() - pos));
            float* both[2] = {l.data() + pos, r.data() + pos};
            AudioBufferView view{both, 2, n};
            chunked.process(view);
            for (int32_t i = 0; i < n; ++i) {
                // Both channels advance together in one-frame views, so this node's LFO takes one
                // step per frame, as the chunked one's must.
                float* one[2] = {pl.data() + pos + static_cast<size_t>(i), pr.data() + pos + static_cast<size_t>(i)};
                AudioBufferView frame{one, 2, 1};
                frameByFrame.process(frame);
            }
        }
        float worst = 0.0f;
        for (size_t i = 0; i < l.size(); ++i) worst = std::max({worst, std::fabs(l[i] - pl[i]), std::fabs(r[i] - pr[i])});
        // The block functions and the library's differ slightly in rounding, and feedback carries
        // such differences on, so the samples get a tolerance.
        EXPECT_LT(worst, 2e-5f);
        EXPECT_NEAR(chunked.lfoValue(), frameByFrame.lfoValue(), 1e-6f);
        // Exact, unlike the LFO value: the chunked path has to accumulate the phase with the same
        // rounding as single frames do. Adding a whole block's advance in one step could round
        // differently.
        EXPECT_EQ(chunked.phase(), frameByFrame.phase());
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
