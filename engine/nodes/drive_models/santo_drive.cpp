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
    levelerAttackCoef_ = std::exp(-1.0f / (rate * 0.3f));
    levelerReleaseCoef_ = std::exp(-1.0f / (rate * 0.9f));
    firstStageEnvelope_.prepare(rate, 0.006f, 0.200f);
    secondStageEnvelope_.prepare(rate, 0.012f, 0.420f);
    for (CachedValue* cached : {&driveCurve_, &stageGain_, &firstReduction_, &secondReduction_, &lowShelfMidFocus_}) {
        cached->invalidate();
    }
    for (int c = 0; c < 2; ++c) {
        levelerDb_[c] = -100.0f;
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
    const int32_t m = std::max<int32_t>(0, std::min(view.frameCount, oversampler_.blockSize));
    const int chans = std::clamp(view.channelCount, 0, 2);
    if (m == 0) return;
    const float* x0 = view.channelCount > 0 ? view.channels[0] : nullptr;
    auto inputDbAt = [&](int32_t i) { return DbEnvelope::levelDb(x0 ? x0[i] : 0.0f); };

    // Input stage at the engine rate, then four-times linear interpolation. The channels are
    // independent, so they run side by side frame by frame.
    for (int32_t i = 0; i < m; ++i) {
        const float e = inputDbAt(i);
        for (int c = 0; c < chans; ++c) {
            float& lvl = levelerDb_[c];
            const float coef = e > lvl ? levelerAttackCoef_ : levelerReleaseCoef_;
            lvl = (lvl - e) * coef + e;
            const float lev = std::clamp(-0.3f * (lvl + 20.0f), -6.0f, 6.0f);
            // A huge but finite input can overflow here; it must not reach the filter memories.
            float y = finiteOrZero(finiteOrZero(view.channels[c][i]) * std::pow(10.0f, lev / 20.0f));
            y = inputShelf_[c].process(inputHighPass_[c].process(y));
            const float p = oversampler_.previous[c];
            const float d = y - p;
            float* up = oversampler_.upBuffer[c].data() + 4 * i;
            up[0] = p + 0.25f * d;
            up[1] = p + 0.5f * d;
            up[2] = p + 0.75f * d;
            up[3] = y;
            oversampler_.previous[c] = y;
        }
    }

    // Saturation stages at four times the rate.
    for (int32_t i = 0; i < m; ++i) {
        const float dv = drive.next();
        const float tv = tone.next();
        const float mfv = midFocus.next();
        const float kv = tight.next();
        presence.next();
        more.next();
        output.next();

        const float d = driveCurve_.get(dv, [](float v) { return std::pow(clamp01((v - 1.0f) / 14.0f), 1.6f); });
        const float tc = clamp01(tv);
        const float s = (3.0f - 2.0f * tc) * tc * tc;
        const float k = clamp01(kv);
        const float mf = clamp01(mfv);
        const float g1 = 1.0f + 5.0f * d * (1.15f - 0.3f * s);
        const float g2 = 1.0f + 9.0f * d * (0.85f + 0.35f * s);
        const float negativeGain = 1.15f + 0.35f * k;
        const float cubic = 0.1f + 0.18f * k;
        const float ceiling = 4.0f + 3.0f * k;
        const float stageGain = stageGain_.get(k, [](float v) { return 0.73f * std::pow(10.0f, 0.8f * v / 20.0f); });

        const float e = inputDbAt(i);
        const float e1 = firstStageEnvelope_.stepDb(e);
        const float e2 = secondStageEnvelope_.stepDb(e);
        auto dbToReduction = [](float db) { return std::pow(10.0f, -db / 20.0f); };
        const float r1 = firstReduction_.get(std::clamp(0.16f * e1 + 9.0f, 0.0f, 3.0f), dbToReduction);
        const float r2 = secondReduction_.get(std::clamp(0.2f * e2 + 12.0f, 0.0f, ceiling), dbToReduction);

        lowShelfMidFocus_.get(mf, [&](float v) {
            designLowShelf(lowShelf4x_[0], 110.0f, (v - 0.5f) * 4.0f);
            copyCoefficients(lowShelf4x_[1], lowShelf4x_[0]);
            return v;
        });

        for (int32_t j = 4 * i; j < 4 * i + 4; ++j) {
            for (int c = 0; c < chans; ++c) {
                float& sample = oversampler_.upBuffer[c][static_cast<size_t>(j)];
                float y = lowShelf4x_[c].process(sample) * g1 * r1;
                if (y < 0.0f) y = 1.06f * y;
                y = 0.95f * driveTanh(y + 0.16f * y * y * y);

                y = peak4x_[c].process(lowPass4x_[c].process(highPass4x_[c].process(y)));

                y = y * g2 * r2;
                if (y < 0.0f) y = negativeGain * y;
                y = stageGain * driveTanh(y + cubic * y * std::fabs(y));

                sample = oversampler_.antiAlias(c, y);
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
            if (a > 0.94f) y = std::copysign(0.94f + 0.06f * driveTanh((a - 0.94f) / 0.06f), y);
            out[i] = y * level;
        }
    }
}

}  // namespace tavrix::dsp::nodes
