/*
 * Checks the three-band EQ node and the filter designs under it. Node tests set band gains after
 * prepare, because earlier ones are dropped, then run blocks so that the gain ramp can finish
 * before anything is measured. Gains are measured as the level difference between output and input
 * sines, while the design tests look directly at Biquad coefficients. Several tests cover the
 * limits: low sample rates, non-finite input, and channel counts of one and three.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/eq_node.h"
#include "dsp/filter_designs.h"
#include "node_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using test::Block;
using test::config;

// Both poles lie inside the unit circle exactly when these two conditions hold for the denominator
// 1 + a1/z + a2/z^2. For example a1 = -1.8 and a2 = 0.81 pass, since 1.8 < 1.81 (a double pole at
// 0.9). NaN coefficients make the comparisons false and count as unstable.
bool stable(const Biquad& b) { return std::fabs(b.a2) < 1.0f && std::fabs(b.a1) < 1.0f + b.a2; }

// Gain in dB of a node's channel 0 for a sine, measured after the filters settle.
double measuredGainDb(IAudioNode& node, float hz, double rate = 48000.0) {
    // One second of signal. The second half is measured, which skips the 15 ms gain ramp as well
    // as the filters' settling.
    const int frames = static_cast<int>(rate);
    const auto in = test::sine(hz, 0.25f, frames, rate);
    const auto out = test::render(node, in, 2, 512);
    // Input and output are measured over the same window, so the sine's own level cancels and the
    // node's gain remains.
    return test::rmsDb(out[0], frames / 2, frames) - test::rmsDb(in, frames / 2, frames);
}

TEST(EqNode, ZeroDecibelsIsTransparent) {
    EqNode eq;
    eq.prepare(config());
    for (int c = 0; c < 2; ++c)
        for (int band = 0; band < 3; ++band) {
            // With b0 = 1, b1 = a1 and b2 = a2, numerator and denominator are equal and the
            // section passes its input unchanged.
            const Biquad& s = eq.section(c, band);
            EXPECT_NEAR(s.b0, 1.0f, 1e-6f);
            EXPECT_NEAR(s.b1, s.a1, 1e-6f);
            EXPECT_NEAR(s.b2, s.a2, 1e-6f);
        }
    const auto in = test::noise(4096);
    const auto out = test::render(eq, in, 2, 300);
    // Looks at channel 1, which most other tests here leave out. The tolerance is for float
    // rounding in three recursive sections.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[1][i], in[i], 1e-4f) << i;
}

TEST(EqNode, BandGainsMeasuredAsTable) {
    struct Case {
        int band;
        float db, hz, expectedDb, tolerance;
    };
    // A peak filter reaches its set gain at the centre frequency, hence the tight 0.05 dB. A shelf
    // only approaches its gain away from the corner, so those rows allow more.
    const Case cases[] = {
        {0, 6.0f, 30.0f, 6.0f, 0.5f},     // low shelf well below 120 Hz
        {0, -12.0f, 30.0f, -12.0f, 1.0f},
        {1, 6.0f, 800.0f, 6.0f, 0.05f},   // peak centre
        {1, -12.0f, 800.0f, -12.0f, 0.05f},
        {2, 9.0f, 15000.0f, 9.0f, 0.5f},  // high shelf well above 3200 Hz
        {2, 6.0f, 100.0f, 0.0f, 0.2f},    // far from the band
    };
    for (const Case& c : cases) {
        EqNode eq;
        eq.prepare(config());
        if (c.band == 0) eq.setLowDb(c.db);
        if (c.band == 1) eq.setMidDb(c.db);
        if (c.band == 2) eq.setHighDb(c.db);
        EXPECT_NEAR(measuredGainDb(eq, c.hz), c.expectedDb, c.tolerance) << c.band << " " << c.db << " " << c.hz;
    }
}

TEST(EqNode, GainReachesItsTargetAfterFifteenMilliseconds) {
    EqNode eq;
    eq.prepare(config(48000.0, 128));
    eq.setMidDb(6.0f);
    Block b(2, 128);
    auto v = b.view();
    for (int block = 0; block < 5; ++block) {  // 640 of 720 frames
        eq.process(v);
        EXPECT_GT(eq.appliedMidDb(), 0.0f);
        EXPECT_LT(eq.appliedMidDb(), 6.0f);
    }
    // The sixth block brings the total to 768 frames, past the 720 that 15 ms take at 48 kHz.
    eq.process(v);
    EXPECT_EQ(eq.appliedMidDb(), 6.0f);
    // Re-sending the target does not restart the ramp.
    eq.setMidDb(6.0f);
    eq.process(v);
    EXPECT_EQ(eq.appliedMidDb(), 6.0f);
}

TEST(EqNode, GainSentBeforePrepareIsDropped) {
    EqNode eq;
    eq.setHighDb(12.0f);
    eq.prepare(config());
    Block b(2, 2048);
    auto v = b.view();
    // 2048 frames are about 43 ms, so a gain that had survived prepare would have finished its
    // ramp and shown here.
    eq.process(v);
    EXPECT_EQ(eq.appliedHighDb(), 0.0f);
}

TEST(EqNode, ThirdChannelIsUntouchedAndOneChannelWorks) {
    EqNode eq;
    eq.prepare(config(48000.0, 1024, 3));
    eq.setHighDb(12.0f);
    eq.setLowDb(-12.0f);
    const auto in = test::noise(1024);
    Block b(3, 1024);
    for (int c = 0; c < 3; ++c) b[c] = in;
    auto v = b.view();
    eq.process(v);
    // Exact equality: channel 2 must not be touched at all, not even by a filter at unity gain.
    EXPECT_EQ(b[2], in);
    EXPECT_NE(b[0], in);

    EqNode mono;
    mono.prepare(config(48000.0, 1024, 1));
    mono.setMidDb(12.0f);
    const auto out = test::render(mono, test::sine(800.0f, 0.25f, 4800), 1, 1024);
    // A sine of amplitude 0.25 has an RMS level of -15.05 dB; the 12 dB peak at its own frequency
    // raises that to -3.05 dB. Measuring from frame 2400 (50 ms) leaves the ramp out.
    EXPECT_NEAR(test::rmsDb(out[0], 2400, 4800), 20.0 * std::log10(0.25 / std::sqrt(2.0)) + 12.0, 0.1);
}

TEST(EqNode, NonFiniteInputDoesNotLodgeInTheFilters) {
    EqNode eq;
    eq.prepare(config());
    auto in = test::sine(500.0f, 0.5f, 4800);
    // In a recursive filter a single infinity or NaN would circulate in the state and spoil each
    // later sample. The check below covers the whole output, including samples 10 and 11.
    in[10] = std::numeric_limits<float>::infinity();
    in[11] = std::numeric_limits<float>::quiet_NaN();
    const auto out = test::render(eq, in, 2, 256);
    EXPECT_TRUE(test::allFinite(out[0]));
}

// Design frequencies stay below 0.45 x the rate, so low rates give stable sections.
TEST(FilterDesigns, FrequenciesAboveLimitStayStable) {
    struct Case {
        float rate, hz;
    };
    // Limits are 14400, 9922.5, 3600, 2700 and 21600 Hz in this order. The 8000 Hz row lies below
    // its limit; the others ask for more than theirs.
    const Case cases[] = {{32000.0f, 20000.0f}, {22050.0f, 12000.0f}, {8000.0f, 3200.0f}, {6000.0f, 3200.0f},
                          {48000.0f, 23900.0f}};
    for (const Case& c : cases) {
        for (int type = 0; type < 5; ++type) {
            Biquad b;
            // The designs take the rate from the section, so it is set before any of them is
            // called.
            b.sampleRate = c.rate;
            switch (type) {
                case 0: designLowPass(b, c.hz); break;
                case 1: designHighPass(b, c.hz); break;
                case 2: designPeak(b, c.hz, 0.9f, 12.0f); break;
                case 3: designLowShelf(b, c.hz, -12.0f); break;
                default: designHighShelf(b, c.hz, 12.0f); break;
            }
            EXPECT_TRUE(stable(b)) << c.rate << " " << c.hz << " type " << type;
        }
    }
    EXPECT_EQ(limitDesignFrequency(20000.0f, 32000.0f), 14400.0f);
    EXPECT_EQ(limitDesignFrequency(8000.0f, 48000.0f), 8000.0f);
}

TEST(FilterDesigns, ButterworthSectionsHaveMinus3DbAtCutoff) {
    Biquad lp;
    // No rate is set here; the expected values below rely on a new section starting at 48000 Hz.
    designLowPass(lp, 1000.0f);
    Biquad hp;
    designHighPass(hp, 1000.0f);
    // alpha = sin(w0) / 1.414
    const float w0 = 6.2831855f * 1000.0f / 48000.0f;
    // The divisor 1.414 is 2Q for a Q of about 0.707, the Butterworth value that puts the cutoff
    // at -3 dB. The test compares coefficients with the closed form and measures no level.
    const float alpha = std::sin(w0) / 1.414f;
    EXPECT_FLOAT_EQ(lp.a2, (1.0f - alpha) / (1.0f + alpha));
    EXPECT_FLOAT_EQ(lp.b1, (1.0f - std::cos(w0)) / (1.0f + alpha));
    EXPECT_FLOAT_EQ(hp.b1, -(1.0f + std::cos(w0)) / (1.0f + alpha));
}

TEST(EqNode, LowSampleRateStaysStableAndBounded) {
    EqNode eq;
    // Half the rate is 3000 Hz, below the high shelf's 3200 Hz, so the design must pull the
    // frequency down to 2700 Hz.
    eq.prepare(config(6000.0, 256));
    eq.setHighDb(12.0f);
    const auto out = test::render(eq, test::noise(6000), 2, 256);
    // Read after the render, when the ramp has ended and the sections hold the coefficients for
    // the full 12 dB.
    for (int band = 0; band < 3; ++band) EXPECT_TRUE(stable(eq.section(0, band))) << band;
    EXPECT_TRUE(test::allFinite(out[0]));
    EXPECT_LT(test::maxAbs(out[0]), 10.0f);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
