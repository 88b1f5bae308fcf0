#include "nodes/compressor_node.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::nodes {

void CompressorNode::prepare(const AudioConfig& config) {
    sampleRate_ = static_cast<float>(config.sampleRate);
    updateCoefficients();
    envelopeDb_ = -100.0f;
    makeupRamp_.reset(makeup_, rampLengthFor(config.sampleRate, 10.0f));
    thresholdRamp_.reset(thresholdDb_, rampLengthFor(config.sampleRate, 15.0f));
    ratioRamp_.reset(ratio_, rampLengthFor(config.sampleRate, 15.0f));
}

void CompressorNode::setThresholdDb(float db) {
    thresholdDb_ = db;
    thresholdRamp_.setTarget(db);
}

void CompressorNode::setRatio(float ratio) {
    ratio_ = std::max(1.0f, ratio);
    ratioRamp_.setTarget(ratio_);
}

void CompressorNode::setAttackMs(float ms) {
    attackMs_ = ms;
    updateCoefficients();
}

void CompressorNode::setReleaseMs(float ms) {
    releaseMs_ = ms;
    updateCoefficients();
}

void CompressorNode::setMakeupDb(float db) {
    makeup_ = dbToGain(db);
    makeupRamp_.setTarget(makeup_);
}

void CompressorNode::updateCoefficients() {
    if (!(sampleRate_ > 0.0f)) return;
    // Floored like the gate's times: a negative time would make the coefficient infinite and the
    // envelope NaN for good. The floor comes first so that a NaN time lands on it too.
    const float attack = std::max(0.05f, attackMs_);
    const float release = std::max(1.0f, releaseMs_);
    attackCoef_ = std::exp(-1.0f / (attack * 0.001f * sampleRate_));
    releaseCoef_ = std::exp(-1.0f / (release * 0.001f * sampleRate_));
}

float CompressorNode::reductionDb(float envelopeDb, float thresholdDb, float ratio) {
    const float over = envelopeDb - thresholdDb;
    return over > 0.0f ? (1.0f - 1.0f / ratio) * over : 0.0f;
}

void CompressorNode::process(AudioBufferView& view) {
    if (view.channelCount <= 0) return;
    const float* detect = view.channels[0];
    for (int32_t i = 0; i < view.frameCount; ++i) {
        const float thr = thresholdRamp_.next();
        const float r = ratioRamp_.next();
        // The detector reads the signal 24 dB hotter than its dBFS level. Its input is flushed like the
        // gate's: one infinite sample would hold the envelope at +inf, the rig silent, for good.
        const float x = sanitizeSample(std::fabs(detect[i]));
        const float levelDb = 20.0f * std::log10(std::max(1e-6f, x)) + 24.0f;
        const float k = levelDb > envelopeDb_ ? attackCoef_ : releaseCoef_;
        envelopeDb_ = (1.0f - k) * levelDb + k * envelopeDb_;
        const float reduction = reductionDb(envelopeDb_, thr, r);
        // Below the threshold the gain is 10^-0, exactly 1.
        const float gain = reduction == 0.0f ? 1.0f : std::pow(10.0f, -reduction / 20.0f);
        const float g = makeupRamp_.next() * gain;
        for (int32_t c = 0; c < view.channelCount; ++c) view.channels[c][i] *= g;
    }
}

}  // namespace tavrix::dsp::nodes
