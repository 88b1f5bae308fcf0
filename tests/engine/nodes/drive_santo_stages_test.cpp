/*
 * Compares the production santo model with a plain frame-by-frame version of the same signal path.
 * The reference levels and interpolates the input to four times the rate, runs both saturation
 * stages sample by sample, then picks one sample in four and applies the output filters and knee.
 * Both are fed equal signals and separate but equal ramps, in place, and their outputs must agree
 * within a small tolerance. The block form of tanh is also checked on its own against the scalar
 * one, since the two models may differ there in rounding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "drive_test_support.h"
#include "nodes/drive_models/drive_building_blocks.h"
#include "nodes/drive_models/santo_drive.h"

namespace tavrix::dsp::nodes {
namespace {

// santo run frame by frame, each frame's four samples through both stages before the next frame,
// one tanh at a time: the straightforward form that the stage-by-stage model must match.
struct SantoStagesReference {
    // Carries the 4x sample buffers, the last input sample of each channel for interpolation, and
    // the anti-alias filters. The last two must survive from block to block.
    DriveOversampler oversampler;
    float attack = 0.0f, release = 0.0f;
    DbEnvelope first, second;
    // Per channel, though both follow channel 0's level. Starting at -100 dB makes the first
    // signal count as a rise, so the attack time applies.
    float levelerDb[2] = {-100.0f, -100.0f};
    // Members with 4x in their name run at four times the sample rate, the others at the base
    // rate.
    Biquad inHp[2], inShelf[2], lowShelf4x[2], hp4x[2], lp4x[2], peak4x[2], outPeak[2], outLowShelf[2],
        outHighShelf[2], outLp[2], dc[2];

    // Must run before process. The sample rate is stored in each filter first, because the design
    // calls take no rate argument. The three shelves that depend on controls, lowShelf4x,
    // outLowShelf and outHighShelf, are designed in process instead.
    void prepare(const AudioConfig& config) {
        const float rate = static_cast<float>(config.sampleRate);
        oversampler.prepare(config, 4);
        // One-pole coefficient for 300 ms: at 48 kHz it is exp(-1/14400), so a gap to the input
        // level falls to 1/e of its size in 14400 frames.
        attack = std::exp(-1.0f / (rate * 0.3f));
        release = std::exp(-1.0f / (rate * 0.9f));
        first.prepare(rate, 0.006f, 0.200f);
        second.prepare(rate, 0.012f, 0.420f);
        for (int c = 0; c < 2; ++c) {
            for (Biquad* b : {&inHp[c], &inShelf[c], &outPeak[c], &outLowShelf[c], &outHighShelf[c], &outLp[c], &dc[c]}) {
                b->sampleRate = rate;
            }
            for (Biquad* b : {&lowShelf4x[c], &hp4x[c], &lp4x[c], &peak4x[c]}) b->sampleRate = 4.0f * rate;
            designHighPass(inHp[c], 55.0f);
            designHighShelf(inShelf[c], 2200.0f, 1.5f);
            designHighPass(hp4x[c], 90.0f);
            designLowPass(lp4x[c], 7000.0f);
            designPeak(peak4x[c], 500.0f, 0.8f, 1.4f);
            designPeak(outPeak[c], 1200.0f, 0.7f, 1.8f);
            designLowPass(outLp[c], 9500.0f);
            designHighPass(dc[c], 6.0f);
        }
    }

    // Works in three passes: level and upsample, saturate, then filter and write back. The first
    // two both read the input level from channel 0 of the view, so the view must stay unwritten
    // until the last pass.
    void process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone, LinearRamp& presence,
                 LinearRamp& midFocus, LinearRamp& tight, LinearRamp& more) {
        // Frames beyond the prepared block size and channels past the second are left as they
        // were.
        const int32_t m = std::min(view.frameCount, oversampler.blockSize);
        const int chans = std::clamp(view.channelCount, 0, 2);
        auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
        auto inputDbAt = [&](int32_t i) { return DbEnvelope::levelDb(view.channels[0][i]); };
        for (int32_t i = 0; i < m; ++i) {
            const float e = inputDbAt(i);
            for (int c = 0; c < chans; ++c) {
                float& lvl = levelerDb[c];
                // Moves the level towards e, keeping the coefficient's share of the gap. A louder
                // input uses the attack time, a quieter one the slower release.
                lvl = (lvl - e) * (e > lvl ? attack : release) + e;
                // Pulls the level towards -20 dB by 0.3 dB per dB: -30 gives +3 dB, and 0 reaches
                // the -6 dB limit.
                const float lev = std::clamp(-0.3f * (lvl + 20.0f), -6.0f, 6.0f);
                // The inner check drops a non-finite input and the outer one a product that
                // overflows, before either can enter the filters' memory.
                float y = finiteOrZero(finiteOrZero(view.channels[c][i]) * std::pow(10.0f, lev / 20.0f));
                y = inShelf[c].process(inHp[c].process(y));
                // Straight line from the previous sample to this one: from 0 to 1 it writes 0.25,
                // 0.5, 0.75, 1. The fourth value is the sample itself.
                const float p = oversampler.previous[c];
                const float d = y - p;
                float* up = oversampler.upBuffer[c].data() + 4 * i;
                up[0] = p + 0.25f * d;
                up[1] = p + 0.5f * d;
                up[2] = p + 0.75f * d;
                up[3] = y;
                oversampler.previous[c] = y;
            }
        }
        for (int32_t i = 0; i < m; ++i) {
            const float dv = drive.next(), tv = tone.next(), mfv = midFocus.next(), kv = tight.next();
            // These three are advanced per frame to keep time with the others, but the last pass
            // reads just their value at the end of the block.
            presence.next();
            more.next();
            output.next();
            // Drive 1 gives 0 and drive 15 or more gives 1; halfway, at 8, the power bends 0.5
            // down to about 0.33.
            const float d = std::pow(clamp01((dv - 1.0f) / 14.0f), 1.6f);
            const float tc = clamp01(tv);
            // Smoothstep, flat at both ends of the tone range.
            const float s = (3.0f - 2.0f * tc) * tc * tc;
            const float k = clamp01(kv);
            // Tone moves gain from the first stage to the second. At full drive, s = 0 gives 6.75
            // and 8.65, while s = 1 gives 5.25 and 11.8.
            const float g1 = 1.0f + 5.0f * d * (1.15f - 0.3f * s);
            const float g2 = 1.0f + 9.0f * d * (0.85f + 0.35f * s);
            const float stageGain = 0.73f * std::pow(10.0f, 0.8f * k / 20.0f);
            const float e = inputDbAt(i);
            // Reduction in the first stage starts at -56.25 dB and is full, 3 dB, at -37.5. The
            // second starts at -60 dB; its ceiling is 4 dB, or 7 at full tight, which is reached
            // at -25.
            const float r1 = std::pow(10.0f, -std::clamp(0.16f * first.stepDb(e) + 9.0f, 0.0f, 3.0f) / 20.0f);
            const float r2 = std::pow(10.0f, -std::clamp(0.2f * second.stepDb(e) + 12.0f, 0.0f, 4.0f + 3.0f * k) / 20.0f);
            // Redesigned per frame so that it follows the ramp: -2 to +2 dB, flat at 0.5.
            for (int c = 0; c < chans; ++c) designLowShelf(lowShelf4x[c], 110.0f, (clamp01(mfv) - 0.5f) * 4.0f);
            for (int32_t j = 4 * i; j < 4 * i + 4; ++j) {
                for (int c = 0; c < chans; ++c) {
                    float& sample = oversampler.upBuffer[c][static_cast<size_t>(j)];
                    float y = lowShelf4x[c].process(sample) * g1 * r1;
                    // Makes the negative half 6% larger, so the curve is asymmetric. The high-pass
                    // that follows removes the DC this creates.
                    if (y < 0.0f) y = 1.06f * y;
                    y = 0.95f * driveTanh(y + 0.16f * y * y * y);
                    y = peak4x[c].process(lp4x[c].process(hp4x[c].process(y)));
                    y = y * g2 * r2;
                    if (y < 0.0f) y = (1.15f + 0.35f * k) * y;
                    y = stageGain * driveTanh(y + (0.1f + 0.18f * k) * y * std::fabs(y));
                    // All four samples go through the filter although three are dropped later,
                    // because its memory depends on them.
                    sample = oversampler.antiAlias(c, y);
                }
            }
        }
        // Taken after the ramps have advanced, so it is one value for the whole block. Full `more`
        // is +12 dB, a factor of about 3.98.
        const float moreGain = std::pow(10.0f, 12.0f * clamp01(more.current) / 20.0f);
        for (int c = 0; c < chans; ++c) {
            designLowShelf(outLowShelf[c], 100.0f, (clamp01(midFocus.current) - 0.5f) * 8.0f);
            designHighShelf(outHighShelf[c], 3800.0f, (clamp01(presence.current) - 0.5f) * 12.0f);
            for (int32_t i = 0; i < m; ++i) {
                // Keeps the last of each four samples, the one that lies on the input sample's own
                // instant.
                float y = oversampler.upBuffer[c][static_cast<size_t>(4 * i + 3)];
                y = outHighShelf[c].process(outLowShelf[c].process(outPeak[c].process(y)));
                y = finiteOrZero(dc[c].process(outLp[c].process(y)) * moreGain);
                const float a = std::fabs(y);
                // Soft knee: unchanged up to 0.94, then bent so that it approaches 1. An input of
                // 1.0 gives 0.94 + 0.06 * tanh(1), about 0.986. The slope is 1 where the parts
                // meet, so there is no corner.
                if (a > 0.94f) y = std::copysign(0.94f + 0.06f * driveTanh((a - 0.94f) / 0.06f), y);
                // Output level comes after the knee, so it scales the ceiling too.
                view.channels[c][i] = y * output.current;
            }
        }
    }
};

// The seven controls of one model under a shared ramp length of 700. `reset` places them at a
// value at the start, `set` gives them a new target to glide to.
struct SantoStagesRamps {
    LinearRamp drive, output, tone, presence, midFocus, tight, more;
    void reset(float d, float o, float t, float p, float mf, float k, float mo) {
        drive.reset(d, 700);
        output.reset(o, 700);
        tone.reset(t, 700);
        presence.reset(p, 700);
        midFocus.reset(mf, 700);
        tight.reset(k, 700);
        more.reset(mo, 700);
    }
    void set(float d, float o, float t, float p, float mf, float k, float mo) {
        drive.setTarget(d);
        output.setTarget(o);
        tone.setTarget(t);
        presence.setTarget(p);
        midFocus.setTarget(mf);
        tight.setTarget(k);
        more.setTarget(mo);
    }
};

TEST(DriveSantoStages, TanhBlockStaysWithinAFloatPlaceOfTheScalarOne) {
    std::vector<float> x;
    for (float v = -25.0f; v <= 25.0f; v += 0.00137f) x.push_back(v);
    for (float v : {0.0f, -0.0f, 1e-30f, -1e-7f, 3e-4f, 19.999f, 20.0f, 20.001f, -20.001f, 1e30f, -1e30f}) x.push_back(v);
    x.push_back(std::numeric_limits<float>::infinity());
    x.push_back(-std::numeric_limits<float>::infinity());
    x.push_back(std::numeric_limits<float>::quiet_NaN());
    // tanhBlock overwrites its buffer, so the inputs are kept in x for the scalar call.
    std::vector<float> y = x;
    tanhBlock(y.data(), static_cast<int32_t>(y.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        const float expected = driveTanh(x[i]);
        // NaN fails every ordered comparison, so it gets its own branch: NaN in must give NaN out.
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(y[i])) << x[i];
            continue;
        }
        // The allowance is the gap from the expected magnitude to the next float above it, so it
        // shrinks with the value and stays strict near zero.
        ASSERT_LE(std::fabs(y[i] - expected), std::nextafter(std::fabs(expected), 2.0f) - std::fabs(expected)) << x[i];
        // Catches a zero that lost its sign, which the difference above cannot see.
        ASSERT_EQ(std::signbit(y[i]), std::signbit(expected)) << x[i];
    }
}

// Settings that move while a block runs, at several rates and block sizes, channels carrying
// different signals: the stage-by-stage model against the frame-by-frame one.
TEST(DriveSantoStages, MatchesTheFrameByFrameForm) {
    struct Case {
        double rate;
        int32_t block;
        // Presence comes last here, whereas reset and set take it fourth, after tone; keep this in
        // mind when adding rows.
        float drive, tone, midFocus, tight, more, presence;
    };
    // Blocks of 1 and 7 frames put the interpolation and filter state across many block edges. 7
    // does not divide 4000, so that run ends with a block of 3.
    const Case cases[] = {
        {48000.0, 256, 6.0f, 0.6f, 0.5f, 0.0f, 0.0f, 0.5f}, {44100.0, 64, 15.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f},
        {96000.0, 128, 1.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.0f}, {48000.0, 1, 10.0f, 0.45f, 0.2f, 1.0f, 0.5f, 0.3f},
        {48000.0, 7, 3.0f, 0.3f, 0.7f, 0.0f, 1.0f, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, blocks of " << c.block << ", drive " << c.drive);
        SantoDrive fast;
        SantoStagesReference plain;
        fast.prepare({c.rate, c.block, 2});
        plain.prepare({c.rate, c.block, 2});
        // Two sets, because processing advances the ramps; a shared set would be stepped twice.
        SantoStagesRamps fastRamps, plainRamps;
        // The channels differ in pitch and level, so mixed-up channel state shows. The louder left
        // one steers the levels for both.
        const std::vector<float> left = testing::sine(110.0, 0.8, 4000, c.rate);
        const std::vector<float> right = testing::sine(431.0, 0.05, 4000, c.rate);
        std::vector<float> outFast[2] = {left, right}, outPlain[2] = {left, right};
        float worst = 0.0f;
        for (int32_t pos = 0, n = 0; pos < 4000; pos += n) {
            n = std::min(c.block, 4000 - pos);
            // Half way the controls move to the case's values over 700 frames.
            const bool moving = pos >= 2000;
            for (SantoStagesRamps* r : {&fastRamps, &plainRamps}) {
                if (pos == 0) r->reset(3.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f);
                if (moving) r->set(c.drive, 0.9f, c.tone, c.presence, c.midFocus, c.tight, c.more);
            }
            // Both models work in place on their own copy, starting at the current position.
            float* fastChannels[2] = {outFast[0].data() + pos, outFast[1].data() + pos};
            float* plainChannels[2] = {outPlain[0].data() + pos, outPlain[1].data() + pos};
            AudioBufferView fastView{fastChannels, 2, n}, plainView{plainChannels, 2, n};
            fast.process(fastView, fastRamps.drive, fastRamps.output, fastRamps.tone, fastRamps.presence,
                         fastRamps.midFocus, fastRamps.tight, fastRamps.more);
            plain.process(plainView, plainRamps.drive, plainRamps.output, plainRamps.tone, plainRamps.presence,
                          plainRamps.midFocus, plainRamps.tight, plainRamps.more);
        }
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t i = 0; i < outFast[ch].size(); ++i) worst = std::max(worst, std::fabs(outFast[ch][i] - outPlain[ch][i]));
        }
        EXPECT_LT(worst, 2e-5f);
        // Exact equality, since the leveler depends on the input alone and not on the tanh, where
        // rounding may differ.
        EXPECT_EQ(fast.levelerDb(0), plain.levelerDb[0]);
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
