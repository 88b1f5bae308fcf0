#include "nodes/noise_gate_node.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/dsp_primitives.h"

namespace tavrix::dsp::nodes {

void NoiseGateNode::prepare(const AudioConfig& config) {
    sampleRate_ = static_cast<float>(config.sampleRate);
    updateCoefficients();
    setThresholdDb(thresholdDb_);
    envelope_ = 0.0f;
    gain_ = 1.0f;
}

void NoiseGateNode::setThresholdDb(float db) {
    thresholdDb_ = db;
    // NaN and +inf give a bound no envelope reaches, so every sample takes the full computation.
    openAbove_ = static_cast<float>(std::pow(10.0, (static_cast<double>(db) + 1.0) / 20.0));
    if (std::isnan(openAbove_)) openAbove_ = std::numeric_limits<float>::infinity();
}

void NoiseGateNode::setAttackMs(float ms) {
    attackMs_ = ms;
    updateCoefficients();
}

void NoiseGateNode::setReleaseMs(float ms) {
    releaseMs_ = ms;
    updateCoefficients();
}

void NoiseGateNode::updateCoefficients() {
    if (!(sampleRate_ > 0.0f)) return;
    const auto coef = [this](float seconds) { return std::exp(-1.0f / (seconds * sampleRate_)); };
    // The floors come first so that a NaN time also lands on them.
    gainAttackCoef_ = coef(std::max(0.05f, attackMs_) * 0.001f);
    gainReleaseCoef_ = coef(std::max(1.0f, releaseMs_) * 0.001f);
    detectorAttackCoef_ = coef(0.0005f);
    detectorReleaseCoef_ = coef(0.05f);
}

void NoiseGateNode::process(AudioBufferView& view) {
    if (view.channelCount <= 0) return;
    const float* detect = view.channels[0];
    for (int32_t i = 0; i < view.frameCount; ++i) {
        // Flushed so that a non-finite sample cannot leave the envelope NaN (gate shut) for good.
        const float x = sanitizeSample(std::fabs(detect[i]));
        const float kd = x > envelope_ ? detectorAttackCoef_ : detectorReleaseCoef_;
        envelope_ = (1.0f - kd) * x + kd * envelope_;
        float targetGain = 1.0f;  // what the level gives when the gate is open: 10^0 exactly
        if (!(envelope_ >= openAbove_)) {
            const float levelDb = 20.0f * std::log10(std::max(1e-6f, envelope_));
            if (thresholdDb_ > levelDb)
                targetGain = std::pow(10.0f, std::max(-50.0f, (levelDb - thresholdDb_) * 0.8333333f) / 20.0f);
        }
        const float kg = targetGain > gain_ ? gainAttackCoef_ : gainReleaseCoef_;
        gain_ = (1.0f - kg) * targetGain + kg * gain_;
        for (int32_t c = 0; c < view.channelCount; ++c) view.channels[c][i] *= gain_;
    }
}

}  // namespace tavrix::dsp::nodes
