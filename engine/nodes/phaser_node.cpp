#include "nodes/phaser_node.h"

#include <algorithm>
#include <cmath>

#include "dsp/dsp_primitives.h"
#include "dsp/filter_designs.h"
#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {
namespace {

constexpr float kPhaserPi = 3.14159265358979f;

float runSection(float y, float b0, float b1, float b2, float a1, float a2, float& s1, float& s2) {
    const float out = b0 * y + s1;
    s1 = b1 * y - a1 * out + s2;
    s2 = b2 * y - a2 * out;
    return out;
}

}  // namespace

void PhaserNode::raiseMaxForMin() {
    if (1.5f * minHz_ > maxHz_) maxHz_ = 1.5f * minHz_;
}

void PhaserNode::prepare(const AudioConfig& config) {
    sampleRate_ = static_cast<float>(config.sampleRate);
    smoothCoef_ = 1.0f - std::exp(-1.0f / (sampleRate_ * 0.02f));
    channels_[0] = ChannelState{};
    channels_[1] = ChannelState{};
    smoothedMix_ = mix_;
    smoothedLevel_ = level_;

    // Colour: +1.5 dB peak at 500 Hz (Q 0.7), then a -1 dB high shelf at 6 kHz. The shared designs
    // keep the shelf below Nyquist at low rates, where it would otherwise turn unstable.
    Biquad designer;
    designer.sampleRate = sampleRate_;
    designPeak(designer, 500.0f, 0.7f, 1.5f);
    peak_ = Section{designer.b0, designer.b1, designer.b2, designer.a1, designer.a2};
    designHighShelf(designer, 6000.0f, -1.0f);
    shelf_ = Section{designer.b0, designer.b1, designer.b2, designer.a1, designer.a2};
}

void PhaserNode::setRateHz(float v) { rateHz_ = clampParameter(v, 0.05f, 10.0f); }
void PhaserNode::setDepth(float v) { depth_ = clampParameter(v, 0.0f, 1.0f); }
void PhaserNode::setMinHz(float v) {
    minHz_ = clampParameter(v, 50.0f, 2000.0f);
    raiseMaxForMin();
}
void PhaserNode::setMaxHz(float v) {
    maxHz_ = clampParameter(v, 200.0f, 8000.0f);
    raiseMaxForMin();
}
void PhaserNode::setFeedback(float v) { feedback_ = clampParameter(v, -0.9f, 0.9f); }
void PhaserNode::setMix(float v) { mix_ = clampParameter(v, 0.0f, 1.0f); }
void PhaserNode::setStages(float v) {
    // Converting NaN or a huge value to an integer is undefined: clamp in floating point first.
    if (!std::isfinite(v)) return;
    const float rounded = clampParameter(std::round(v), 2.0f, 8.0f);
    stages_ = static_cast<int32_t>(rounded) & ~1;
}
void PhaserNode::setTriangle(float v) { triangle_ = v >= 0.5f; }
void PhaserNode::setColor(float v) { color_ = v >= 0.5f; }
void PhaserNode::setLevelDb(float v) { level_ = std::pow(10.0f, clampParameter(v, -24.0f, 12.0f) / 20.0f); }
void PhaserNode::setPhase(float v) { phase_ = clampParameter(v, 0.0f, 0.999f); }

float PhaserNode::stageHz(float lfo) const {
    const float lmin = std::log2(minHz_);
    const float lmax = std::log2(maxHz_);
    const float span = (lmax - lmin) * 0.5f * depth_;
    const float centre = (lmax + lmin) * 0.5f;
    return std::exp2(centre + (2.0f * lfo - 1.0f) * span);
}

void PhaserNode::process(AudioBufferView& view) {
    const int n = view.frameCount;
    const int processed = std::min(view.channelCount, 2);
    if (n <= 0 || processed <= 0) return;
    const float inc = rateHz_ / sampleRate_;
    const float lmin = std::log2(minHz_);
    const float lmax = std::log2(maxHz_);
    const float span = (lmax - lmin) * 0.5f * depth_;
    const float centre = (lmax + lmin) * 0.5f;
    const float maxStageHz = 0.45f * sampleRate_;
    // One buffer in both channel slots is processed channel after channel, as the second reads the first's output.
    const bool stereo = processed == 2 && view.channels[0] != view.channels[1];

    // The LFO and the all-pass coefficient depend on no sample: they are computed a chunk ahead,
    // their cos, exp2 and tan over the whole chunk.
    constexpr int kChunk = 64;
    float lfos[kChunk];
    float coefficients[kChunk];
    for (int start = 0; start < n; start += kChunk) {
        const int count = std::min(kChunk, n - start);
        for (int j = 0; j < count; ++j) {
            phase_ += inc;
            if (phase_ >= 1.0f) phase_ -= 1.0f;
            if (triangle_) {
                lfos[j] = phase_ < 0.5f ? 2.0f * phase_ : 2.0f - 2.0f * phase_;
            } else {
                lfos[j] = 2.0f * kPhaserPi * phase_;
            }
        }
        if (!triangle_) {
            cosBlock(lfos, count);
            for (int j = 0; j < count; ++j) lfos[j] = 0.5f - 0.5f * lfos[j];
        }
        lfoValue_ = lfos[count - 1];
        for (int j = 0; j < count; ++j) coefficients[j] = centre + (2.0f * lfos[j] - 1.0f) * span;
        exp2Block(coefficients, count);
        for (int j = 0; j < count; ++j) coefficients[j] = kPhaserPi * std::min(maxStageHz, coefficients[j]) / sampleRate_;
        tanBlock(coefficients, count);
        for (int j = 0; j < count; ++j) coefficients[j] = coefficients[j] / (1.0f + coefficients[j]);

        for (int i = start; i < start + count; ++i) {
            const float a = coefficients[i - start];
            smoothedMix_ += (mix_ - smoothedMix_) * smoothCoef_;
            smoothedLevel_ += (level_ - smoothedLevel_) * smoothCoef_;
            const int stageCount = stages_;

            // Past the all-pass chain: runaway check, feedback, mix, colour and level.
            const auto finish = [&](int c, float x, float v) {
                ChannelState& s = channels_[c];
                // A runaway all-pass chain is reset rather than left to ring.
                if (!std::isfinite(v) || std::fabs(v) > 10000.0f) {
                    s = ChannelState{};
                    v = 0.0f;
                }
                s.feedbackSample = v;
                float y = (1.0f - smoothedMix_) * x + smoothedMix_ * v;
                if (color_) {
                    y = runSection(y, peak_.b0, peak_.b1, peak_.b2, peak_.a1, peak_.a2, s.peakS1, s.peakS2);
                    y = runSection(y, shelf_.b0, shelf_.b1, shelf_.b2, shelf_.a1, shelf_.a2, s.shelfS1, s.shelfS2);
                    // The dry share reaches the colour EQ unfiltered: a non-finite or overflowing sample
                    // must not stay in its memories either.
                    if (!std::isfinite(y)) {
                        s.peakS1 = s.peakS2 = s.shelfS1 = s.shelfS2 = 0.0f;
                        y = 0.0f;
                    }
                }
                view.channels[c][i] = y * smoothedLevel_;
            };

            if (stereo) {
                // The two channels' all-pass chains step side by side: each is a long chain of
                // dependent operations, and interleaved they overlap instead of running in turn.
                const float x0 = view.channels[0][i];
                const float x1 = view.channels[1][i];
                float v0 = x0 + feedback_ * channels_[0].feedbackSample;
                float v1 = x1 + feedback_ * channels_[1].feedbackSample;
                float* z0 = channels_[0].allPass;
                float* z1 = channels_[1].allPass;
                for (int k = 0; k < stageCount; ++k) {
                    const float d0 = (v0 - z0[k]) * a;
                    const float d1 = (v1 - z1[k]) * a;
                    const float low0 = z0[k] + d0;
                    const float low1 = z1[k] + d1;
                    z0[k] = low0 + d0;
                    z1[k] = low1 + d1;
                    v0 = 2.0f * low0 - v0;
                    v1 = 2.0f * low1 - v1;
                }
                finish(0, x0, v0);
                finish(1, x1, v1);
                continue;
            }

            for (int c = 0; c < processed; ++c) {
                ChannelState& s = channels_[c];
                const float x = view.channels[c][i];
                float v = x + feedback_ * s.feedbackSample;
                for (int k = 0; k < stageCount; ++k) {
                    float& z = s.allPass[k];
                    const float d = (v - z) * a;
                    const float low = z + d;
                    z = low + d;
                    v = 2.0f * low - v;
                }
                finish(c, x, v);
            }
        }
    }
}

}  // namespace tavrix::dsp::nodes
