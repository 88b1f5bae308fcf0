/*
 * Runs a block in three passes: leveling and interpolation at the engine rate, two saturation
 * stages over the four-times buffer, then filters and gain on every fourth value. Both envelopes
 * and the leveler listen to channel 0, so two channels get the same gains. Filter memories,
 * detector levels and the last interpolated sample carry over from block to block. prepare has to
 * run first, since it sizes the buffers and sets the rates that the filter designs rely on.
 */
#include "nodes/drive_models/santo_drive.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::nodes {
namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

void SantoDrive::prepare(const AudioConfig& config) {
    const float rate = static_cast<float>(config.sampleRate);
    const float rate4 = 4.0f * rate;
    oversampler_.prepare(config, 4);
    // Eight arrays of one block each, end to end. process splits them with the same block size, so
    // a ninth per-frame value needs a larger factor here.
    frameValues_.assign(8 * static_cast<size_t>(oversampler_.blockSize), 0.0f);
    // One-pole smoothing: after 0.3 s of a louder level, or 0.9 s of a quieter one, 1/e of the
    // distance in dB is left.
    levelerAttackCoef_ = std::exp(-1.0f / (rate * 0.3f));
    levelerReleaseCoef_ = std::exp(-1.0f / (rate * 0.9f));
    firstStageEnvelope_.prepare(rate, 0.006f, 0.200f);
    secondStageEnvelope_.prepare(rate, 0.012f, 0.420f);
    // A cached result from an earlier prepare would skip the low shelf design and leave that
    // filter with coefficients for the old rate.
    for (CachedValue* cached : {&driveCurve_, &stageGain_, &firstReduction_, &secondReduction_, &lowShelfMidFocus_}) {
        cached->invalidate();
    }
    for (int c = 0; c < 2; ++c) {
        levelerDb_[c] = -100.0f;
        // The design calls below take no rate, so each section must have its own before they run.
        // The two output shelves and the four-times low shelf depend on controls and are designed
        // in process.
        for (Biquad* b : {&inputHighPass_[c], &inputShelf_[c], &outputPeak_[c], &outputLowShelf_[c],
                          &outputHighShelf_[c], &outputLowPass_[c], &dcHighPass_[c]}) {
            b->sampleRate = rate;
            b->resetState();
        }
        for (Biquad* b : {&lowShelf4x_[c], &highPass4x_[c], &lowPass4x_[c], &peak4x_[c]}) {
            b->sampleRate = rate4;
            b->resetState();
        }
        designHighPass(inputHighPass_[c], 55.0f);
        designHighShelf(inputShelf_[c], 2200.0f, 1.5f);
        designHighPass(highPass4x_[c], 90.0f);
        designLowPass(lowPass4x_[c], 7000.0f);
        designPeak(peak4x_[c], 500.0f, 0.8f, 1.4f);
        designPeak(outputPeak_[c], 1200.0f, 0.7f, 1.8f);
        designLowPass(outputLowPass_[c], 9500.0f);
        designHighPass(dcHighPass_[c], 6.0f);
    }
}

void SantoDrive::process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                         LinearRamp& presence, LinearRamp& midFocus, LinearRamp& tight, LinearRamp& more) {
    // Frames beyond the prepared block stay untouched, and the ramps advance by m steps only.
    const int32_t m = std::max<int32_t>(0, std::min(view.frameCount, oversampler_.blockSize));
    const int chans = std::clamp(view.channelCount, 0, 2);
    if (m == 0) return;
    const float* x0 = view.channelCount > 0 ? view.channels[0] : nullptr;
    // Read again in the second pass. That works because the channels are not written until the
    // output stage, so channel 0 still holds the dry input there.
    auto inputDbAt = [&](int32_t i) { return DbEnvelope::levelDb(x0 ? x0[i] : 0.0f); };

    // Input stage at the engine rate, then four-times linear interpolation. The channels are
    // independent, so they run side by side frame by frame.
    for (int32_t i = 0; i < m; ++i) {
        const float e = inputDbAt(i);
        for (int c = 0; c < chans; ++c) {
            float& lvl = levelerDb_[c];
            const float coef = e > lvl ? levelerAttackCoef_ : levelerReleaseCoef_;
            lvl = (lvl - e) * coef + e;
            // Pulls the level toward -20 dB by 0.3 dB per dB: a level of -10 gives -3 dB, 0 gives
            // -6 dB. Silence sits at the +6 dB limit.
            const float lev = std::clamp(-0.3f * (lvl + 20.0f), -6.0f, 6.0f);
            // A huge but finite input can overflow here; it must not reach the filter memories.
            float y = finiteOrZero(finiteOrZero(view.channels[c][i]) * std::pow(10.0f, lev / 20.0f));
            y = inputShelf_[c].process(inputHighPass_[c].process(y));
            const float p = oversampler_.previous[c];
            const float d = y - p;
            float* up = oversampler_.upBuffer[c].data() + 4 * i;
            // The last of the four values is the input sample itself, which is why the output
            // stage picks index 4 * i + 3. With p = 0 and y = 1 the four are 0.25, 0.5, 0.75 and
            // 1.
            up[0] = p + 0.25f * d;
            up[1] = p + 0.5f * d;
            up[2] = p + 0.75f * d;
            up[3] = y;
            oversampler_.previous[c] = y;
        }
    }

    // Saturation stages at four times the rate: the per-frame values first, then each stage over
    // the whole block, every value through the same operations in the same order as frame by frame.
    const size_t block = static_cast<size_t>(oversampler_.blockSize);
    float* g1s = frameValues_.data();
    float* r1s = g1s + block;
    float* g2s = r1s + block;
    float* r2s = g2s + block;
    float* negativeGains = r2s + block;
    float* cubics = negativeGains + block;
    float* stageGains = cubics + block;
    float* midFocuses = stageGains + block;
    for (int32_t i = 0; i < m; ++i) {
        const float dv = drive.next();
        const float tv = tone.next();
        const float mfv = midFocus.next();
        const float kv = tight.next();
        // These three are used only through their end-of-block value, but must still step once per
        // frame to arrive there.
        presence.next();
        more.next();
        output.next();

        // Drive 1 gives 0, 8 gives about 0.33 and 15 or more gives 1.
        const float d = driveCurve_.get(dv, [](float v) { return std::pow(clamp01((v - 1.0f) / 14.0f), 1.6f); });
        const float tc = clamp01(tv);
        const float s = (3.0f - 2.0f * tc) * tc * tc;
        const float k = clamp01(kv);
        midFocuses[i] = clamp01(mfv);
        // Tone shifts gain from the first stage to the second: at full drive g1 falls from 6.75 to
        // 5.25 while g2 rises from 8.65 to 11.8. At drive 1 both are 1.
        g1s[i] = 1.0f + 5.0f * d * (1.15f - 0.3f * s);
        g2s[i] = 1.0f + 9.0f * d * (0.85f + 0.35f * s);
        negativeGains[i] = 1.15f + 0.35f * k;
        cubics[i] = 0.1f + 0.18f * k;
        const float ceiling = 4.0f + 3.0f * k;
        stageGains[i] = stageGain_.get(k, [](float v) { return 0.73f * std::pow(10.0f, 0.8f * v / 20.0f); });

        const float e = inputDbAt(i);
        const float e1 = firstStageEnvelope_.stepDb(e);
        const float e2 = secondStageEnvelope_.stepDb(e);
        auto dbToReduction = [](float db) { return std::pow(10.0f, -db / 20.0f); };
        // Reduction starts at an envelope of -56.25 dB and reaches its 3 dB limit at -37.5 dB. The
        // second stage starts at -60 dB and stops at 4 to 7 dB, depending on tight.
        r1s[i] = firstReduction_.get(std::clamp(0.16f * e1 + 9.0f, 0.0f, 3.0f), dbToReduction);
        r2s[i] = secondReduction_.get(std::clamp(0.2f * e2 + 12.0f, 0.0f, ceiling), dbToReduction);
    }

    const int32_t up = 4 * m;
    for (int32_t i = 0; i < m; ++i) {
        // The shelf can change from one frame to the next, so this stage goes frame by frame. Each
        // channel filters with its own memory, at -2 to +2 dB.
        lowShelfMidFocus_.get(midFocuses[i], [&](float v) {
            designLowShelf(lowShelf4x_[0], 110.0f, (v - 0.5f) * 4.0f);
            copyCoefficients(lowShelf4x_[1], lowShelf4x_[0]);
            return v;
        });
        for (int32_t j = 4 * i; j < 4 * i + 4; ++j) {
            for (int c = 0; c < chans; ++c) {
                float& sample = oversampler_.upBuffer[c][static_cast<size_t>(j)];
                float y = lowShelf4x_[c].process(sample) * g1s[i] * r1s[i];
                // Unequal halves make the clipping asymmetric. The DC offset this can cause is
                // removed by the 6 Hz high-pass in the output stage.
                if (y < 0.0f) y = 1.06f * y;
                sample = y + 0.16f * y * y * y;
            }
        }
    }
    for (int c = 0; c < chans; ++c) tanhBlock(oversampler_.upBuffer[c].data(), up);
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 4 * i; j < 4 * i + 4; ++j) {
            for (int c = 0; c < chans; ++c) {
                float& sample = oversampler_.upBuffer[c][static_cast<size_t>(j)];
                float y = 0.95f * sample;
                y = peak4x_[c].process(lowPass4x_[c].process(highPass4x_[c].process(y)));
                y = y * g2s[i] * r2s[i];
                if (y < 0.0f) y = negativeGains[i] * y;
                // y * |y| keeps the sign, so the term enlarges both halves: -0.5 with a cubic of
                // 0.1 becomes -0.525.
                sample = y + cubics[i] * y * std::fabs(y);
            }
        }
    }
    for (int c = 0; c < chans; ++c) tanhBlock(oversampler_.upBuffer[c].data(), up);
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 4 * i; j < 4 * i + 4; ++j) {
            for (int c = 0; c < chans; ++c) {
                float& sample = oversampler_.upBuffer[c][static_cast<size_t>(j)];
                // The filter has memory, so it must see all four values even though three are
                // dropped afterwards.
                sample = oversampler_.antiAlias(c, stageGains[i] * sample);
            }
        }
    }

    // Output stage at the engine rate, with the ramps as they stand after the last frame.
    const float moreGain = std::pow(10.0f, 12.0f * clamp01(more.current) / 20.0f);
    const float level = output.current;
    for (int c = 0; c < chans; ++c) {
        designLowShelf(outputLowShelf_[c], 100.0f, (clamp01(midFocus.current) - 0.5f) * 8.0f);
        designHighShelf(outputHighShelf_[c], 3800.0f, (clamp01(presence.current) - 0.5f) * 12.0f);
        const float* up = oversampler_.upBuffer[c].data();
        float* out = view.channels[c];
        for (int32_t i = 0; i < m; ++i) {
            float y = up[4 * i + 3];
            y = outputHighShelf_[c].process(outputLowShelf_[c].process(outputPeak_[c].process(y)));
            y = dcHighPass_[c].process(outputLowPass_[c].process(y));
            y = finiteOrZero(y * moreGain);
            const float a = std::fabs(y);
            // Slope 1 at 0.94, then a bend that stays within 1: an input of 1.0 gives about 0.986.
            // The output level comes after the knee and can lift the result past 1.
            if (a > 0.94f) y = std::copysign(0.94f + 0.06f * driveTanh((a - 0.94f) / 0.06f), y);
            out[i] = y * level;
        }
    }
}

}  // namespace tavrix::dsp::nodes
