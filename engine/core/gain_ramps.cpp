/*
 * Applies the output gain and the clean bypass sample by sample, so parameter changes do not
 * click. Setters only move ramp targets; apply and crossfade advance the ramps. For the bypass,
 * captureDry must run before the chain overwrites the channels, and crossfade after it only if
 * captureDry returned true.
 */
#include "core/gain_ramps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix {

OutputGainRamps::OutputGainRamps() {
    levelRamp_.reset(0.0f, 1);
    pedalRamp_.reset(0.0f, 1);
}

void OutputGainRamps::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    // Restarts from the requested gain, not the ramp's current value, so a ramp cut short lands on
    // its goal.
    levelRamp_.reset(levelRequestedGain_, rampLengthFor(sampleRate, 10.0f));
    pedalRamp_.reset(pedalRequestedGain_, rampLengthFor(sampleRate, 15.0f));
}

void OutputGainRamps::setLevelMatchingDb(float dB) {
    const float previousDb = levelLastDb_;
    levelLastDb_ = dB;
    const float gain = std::pow(10.0f, dB / 20.0f);
    levelRequestedGain_ = gain;
    if (gain != levelRamp_.target) {
        // A change of 6 dB gives a factor of 0.4 and a ramp of 30 ms. The length is set before the
        // target, so the ramp about to start uses it.
        const float factor = std::min(1.0f, std::max(0.0f, std::fabs(dB - previousDb) / 15.0f));
        levelRamp_.length = rampLengthFor(sampleRate_, factor * 50.0f + 10.0f);
        levelRamp_.setTarget(gain);
    }
}

void OutputGainRamps::setPedalPosition(float position) {
    const float pos = std::min(1.0f, std::max(0.0f, position));
    // Half travel gives a gain of about 0.177. The clamp comes first because a negative base with
    // this exponent yields NaN.
    const float g = std::pow(pos, 2.5f);
    pedalRequestedGain_ = g;
    pedalRamp_.setTarget(g);
}

void OutputGainRamps::apply(float* const* channels, int32_t W, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // Each ramp advances once per frame, outside the channel loop, so the channels share one
        // gain and the ramp time does not depend on their number.
        const float u = pedalRamp_.next();
        const float v = levelRamp_.next();
        const float g = u * (v * kMakeup);
        for (int32_t c = 0; c < W; ++c) channels[c][i] *= g;
    }
}

CleanBypass::CleanBypass() {
    ramp_.reset(0.0f, 1);
    dry_.assign(2 * static_cast<size_t>(kMaxFrames), 0.0f);
}

void CleanBypass::prepare(double sampleRate) {
    ramp_.reset(ramp_.current >= 0.5f ? 1.0f : 0.0f, rampLengthFor(sampleRate, 20.0f));
    dry_.assign(2 * static_cast<size_t>(kMaxFrames), 0.0f);
}

bool CleanBypass::captureDry(float* const* channels, int32_t W, int32_t n) {
    // The remaining count catches a fade-in whose gain is still 0; the current value catches a
    // bypass that is fully on. Longer blocks would overrun a channel's part of dry_, which has
    // room for two channels.
    const bool active = (ramp_.remaining > 0 || ramp_.current > 0.0f) && n <= kMaxFrames;
    if (active)
        for (int32_t c = 0; c < W; ++c)
            std::memcpy(&dry_[static_cast<size_t>(c) * kMaxFrames], channels[c], sizeof(float) * static_cast<size_t>(n));
    return active;
}

void CleanBypass::crossfade(float* const* channels, int32_t W, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float w = ramp_.next();
        // Maps 0..1 to a quarter turn: at 0.5 both gains are about 0.707, and their squares always
        // add up to 1.
        const float angle = w * 1.5707964f;
        const float a = std::cos(angle), b = std::sin(angle);
        for (int32_t c = 0; c < W; ++c) {
            float& out = channels[c][i];
            out = a * out + b * dry_[static_cast<size_t>(c) * kMaxFrames + static_cast<size_t>(i)];
        }
    }
}

}  // namespace tavrix
