/*
 * Sweeps a resonant filter over up to two channels, steered by a set position or, in auto mode, by
 * the envelope of channel 0's input. prepare derives the smoothing coefficients from the sample
 * rate; the position, level and high-pass ones stay zero until it has run. process then works in
 * chunks: it drives the input, computes the sweep for the chunk, and last runs the filter frame by
 * frame and overwrites the buffer. Both channels share one sweep and one level, while filter and
 * high-pass state is kept per channel.
 */
#include "nodes/wah_node.h"

#include <algorithm>
#include <cmath>

#include "dsp/dsp_primitives.h"
#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {
namespace {

constexpr float kWahPi = 3.14159265358979f;

}  // namespace

// Share of the remaining distance a smoother covers per sample, so about 63% of a step is done
// after the given time. At 48000 Hz, 0.012 s is 576 samples and gives about 0.0017.
float WahNode::onePole(float seconds) const { return 1.0f - std::exp(-1.0f / (seconds * sampleRate_)); }

void WahNode::updateEnvelopeCoefs() {
    envAttackCoef_ = onePole(attackMs_ * 0.001f);
    envReleaseCoef_ = onePole(releaseMs_ * 0.001f);
}

// Keeps the sweep at least a factor of 1.5 wide and pointing upwards: min 1000 with max 800 gives
// max 1500. Lowering min later does not bring the old max back.
void WahNode::raiseMaxForMin() {
    if (1.5f * minHz_ > maxHz_) maxHz_ = 1.5f * minHz_;
}

void WahNode::prepare(const AudioConfig& config) {
    sampleRate_ = static_cast<float>(config.sampleRate);
    positionCoef_ = onePole(0.012f);
    levelCoef_ = onePole(0.020f);
    // One-pole coefficient for the 80 Hz low-pass that driveInput subtracts from the input; about
    // 0.0104 at 48000 Hz.
    highPassCoef_ = 1.0f - std::exp(-2.0f * kWahPi * 80.0f / sampleRate_);
    updateEnvelopeCoefs();
    channels_[0] = ChannelState{};
    channels_[1] = ChannelState{};
    // The smoothers start at their targets, so the first block does not glide in from an older
    // setting.
    smoothedPosition_ = position_;
    smoothedLevel_ = level_;
    envelope_ = 0.0f;
}

void WahNode::setPosition(float v) { position_ = clampParameter(v, 0.0f, 1.0f); }
void WahNode::setAuto(float v) { autoMode_ = v >= 0.5f ? 1 : 0; }
void WahNode::setMinHz(float v) {
    minHz_ = clampParameter(v, 150.0f, 1000.0f);
    raiseMaxForMin();
}
void WahNode::setMaxHz(float v) {
    maxHz_ = clampParameter(v, 800.0f, 4000.0f);
    raiseMaxForMin();
}
void WahNode::setQ(float v) { q_ = clampParameter(v, 0.7f, 16.0f); }
void WahNode::setQTracking(float v) { qTracking_ = clampParameter(v, 0.0f, 1.0f); }
void WahNode::setBandPassMix(float v) { bandPassMix_ = clampParameter(v, 0.0f, 4.0f); }
void WahNode::setBody(float v) { body_ = clampParameter(v, 0.0f, 1.0f); }
void WahNode::setDrive(float v) { drive_ = clampParameter(v, 0.0f, 1.0f); }
void WahNode::setFat(float v) { fat_ = clampParameter(v, 0.0f, 1.0f); }
// Stored as a linear gain, from about 0.063 at -24 dB to 3.98 at 12 dB; process glides towards it.
void WahNode::setLevelDb(float v) { level_ = std::pow(10.0f, clampParameter(v, -24.0f, 12.0f) / 20.0f); }
void WahNode::setSensitivity(float v) { sensitivity_ = clampParameter(v, 0.5f, 200.0f); }
void WahNode::setAttackMs(float v) {
    attackMs_ = clampParameter(v, 1.0f, 200.0f);
    updateEnvelopeCoefs();
}
void WahNode::setReleaseMs(float v) {
    releaseMs_ = clampParameter(v, 10.0f, 2000.0f);
    updateEnvelopeCoefs();
}

// Equal steps of p are equal musical intervals: 350 to 2200 Hz gives about 877 Hz at p = 0.5.
// process repeats this formula in block form, so the two must change together.
float WahNode::cutoffHz(float p) const {
    return std::min(0.45f * sampleRate_, minHz_ * std::pow(maxHz_ / minHz_, p));
}

// Resonance falls as the sweep rises, by up to 45% at full tracking: q 6 with tracking 0.5 gives
// 4.65 at p = 1. The floor of 0.5 keeps the filter's damping 1/Q at 2 or less.
float WahNode::effectiveQ(float p) const { return std::max(0.5f, q_ * (1.0f - 0.45f * qTracking_ * p)); }

void WahNode::driveInput(int c, const float* x, int count, float driveGain, float* out) {
    ChannelState& s = channels_[c];
    for (int j = 0; j < count; ++j) {
        s.lowState += (x[j] - s.lowState) * highPassCoef_;
        out[j] = x[j] - s.lowState;
    }
    // At zero drive the gain is 1, yet tanh would still bend the signal, so the stage is skipped.
    if (!(drive_ > 0.0f)) return;
    for (int j = 0; j < count; ++j) out[j] = driveGain * out[j];
    tanhBlock(out, count);
    // Dividing the gain out again keeps quiet input near its own level; at gain 10, loud input is
    // held within 0.1.
    for (int j = 0; j < count; ++j) out[j] = out[j] / driveGain;
}

void WahNode::process(AudioBufferView& view) {
    const int n = view.frameCount;
    const int processed = std::min(view.channelCount, 2);
    if (n <= 0 || processed <= 0) return;
    const float halfFat = fat_ * 0.5f;
    const float wetShare = 1.0f - halfFat;
    const float driveGain = 1.0f + 9.0f * drive_;

    // The high-passed, driven input does not depend on the resonant filter, so it is computed a
    // chunk ahead and its tanh runs over the whole chunk.
    // A buffer shared by both channel slots takes channel 1's input after channel 0's output,
    // frame by frame.
    constexpr int kChunk = 64;
    float driven[2][kChunk];
    const bool shared = processed == 2 && view.channels[0] == view.channels[1];
    const int ahead = shared ? 1 : processed;
    // The sweep reads channel 0's input only, never the filter, so the positions, levels and
    // cut-off warps of a chunk are computed ahead too, the exponential and tan over the chunk.
    const float log2Ratio = std::log2(maxHz_ / minHz_);
    const float cutoffCeiling = 0.45f * sampleRate_;
    float positions[kChunk], levels[kChunk], warps[kChunk];
    for (int start = 0; start < n; start += kChunk) {
        const int count = std::min(kChunk, n - start);
        for (int c = 0; c < ahead; ++c) driveInput(c, view.channels[c] + start, count, driveGain, driven[c]);
        // Must finish before the filter loop below, which overwrites the channel 0 input that the
        // envelope reads.
        for (int j = 0; j < count; ++j) {
            float target = position_;
            if (autoMode_ != 0) {
                // Flushed so that a non-finite sample cannot leave the envelope NaN for good.
                const float x0 = sanitizeSample(std::fabs(view.channels[0][start + j]));
                const float k = x0 > envelope_ ? envAttackCoef_ : envReleaseCoef_;
                envelope_ += (x0 - envelope_) * k;
                target = clampParameter(envelope_ * sensitivity_, 0.0f, 1.0f);
            }
            smoothedPosition_ += (target - smoothedPosition_) * positionCoef_;
            positions[j] = smoothedPosition_;
            smoothedLevel_ += (level_ - smoothedLevel_) * levelCoef_;
            levels[j] = smoothedLevel_;
            // The array changes meaning step by step: octaves above min, then a frequency ratio,
            // then the angle pi * cut-off / sample rate, then its tangent. The 0.45 ceiling keeps
            // that angle below pi / 2, where the tangent has its pole.
            warps[j] = positions[j] * log2Ratio;
        }
        exp2Block(warps, count);
        for (int j = 0; j < count; ++j) warps[j] = kWahPi * std::min(cutoffCeiling, minHz_ * warps[j]) / sampleRate_;
        tanBlock(warps, count);

        for (int j = 0; j < count; ++j) {
            const int i = start + j;
            const float p = positions[j];
            const float g = warps[j];
            const float k = 1.0f / effectiveQ(p);
            const float a1 = 1.0f / (1.0f + g * (g + k));
            const float a2 = g * a1;
            const float a3 = g * a2;

            for (int c = 0; c < processed; ++c) {
                float* samples = view.channels[c];
                ChannelState& s = channels_[c];
                const float x = samples[i];
                // Only for a shared buffer: channel 0 has already written this frame, so channel 1
                // takes that output as its input.
                if (c >= ahead) driveInput(c, samples + i, 1, driveGain, driven[c] + j);
                const float v = driven[c][j];
                const float e = v - s.ic2;
                const float band = a1 * s.ic1 + a2 * e;
                const float low = s.ic2 + a2 * s.ic1 + a3 * e;
                // Both outputs need the old states, so the states advance only after band and low
                // are computed.
                s.ic1 = 2.0f * band - s.ic1;
                s.ic2 = 2.0f * low - s.ic2;
                float wet = body_ * low + bandPassMix_ * band;
                // A filter that has blown up is reset instead of ringing at infinity; the rest of
                // the chunk's input is driven again from the cleared high-pass.
                if (!std::isfinite(wet) || std::fabs(s.ic1) > 1e6f || std::fabs(s.ic2) > 1e6f) {
                    s = ChannelState{};
                    wet = 0.0f;
                    // The frames after i still hold input, as output has been written only before
                    // i, so they can be read again. On the chunk's last frame the count is zero
                    // and nothing runs.
                    if (c < ahead) driveInput(c, samples + i + 1, count - j - 1, driveGain, driven[c] + j + 1);
                }
                samples[i] = (wetShare * wet + halfFat * x) * levels[j];
            }
        }
    }
}

}  // namespace tavrix::dsp::nodes
