/*
 * Mixes each channel with one delayed copy of itself whose delay is swept by a sine LFO. prepare
 * sizes and clears the two lines and restarts the LFO and the ramps; the setters only store a
 * bounded value and give its ramp a new target. process then steps each ramp once per frame,
 * outside the channel loop, so both channels hear the same settings. Channels past the second are
 * left untouched.
 */
#include "nodes/chorus_node.h"

#include <algorithm>
#include <cmath>

#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {
namespace {
constexpr float kChorusTwoPi = 6.2831855f;
constexpr float kChorusPi = 3.14159265f;
}  // namespace

void ChorusNode::prepare(const AudioConfig& config) {
    sampleRate_ = static_cast<float>(config.sampleRate);
    // 23 ms is the longest sweep, 15 + 8; at 48 kHz that is 1104 samples, so 1108 slots. process
    // takes the 4 off again to bound the read offset.
    bufferLength_ = static_cast<int32_t>(std::ceil(static_cast<double>(sampleRate_) * 23.0 / 1000.0)) + 4;
    for (Line& line : lines_) {
        line.buffer.assign(static_cast<size_t>(bufferLength_), 0.0f);
        line.writeIndex = 0;
    }
    lfoPhase_ = 0.0f;
    const int32_t slow = rampLengthFor(config.sampleRate, 50.0f);
    const int32_t fast = rampLengthFor(config.sampleRate, 15.0f);
    rateRamp_.reset(rateHz_, slow);
    depthRamp_.reset(depthPercent_ / 100.0f, slow);
    mixRamp_.reset(mixPercent_ / 100.0f, fast);
    levelRamp_.reset(dbToGain(levelDb_), fast);
    widthRamp_.reset(widthPercent_ / 100.0f, slow);
}

void ChorusNode::setRateHz(float hz) {
    rateHz_ = clampParameter(hz, 0.05f, 8.0f);
    rateRamp_.setTarget(rateHz_);
}

void ChorusNode::setDepthPercent(float percent) {
    depthPercent_ = clampParameter(percent, 0.0f, 100.0f);
    depthRamp_.setTarget(depthPercent_ / 100.0f);
}

void ChorusNode::setMixPercent(float percent) {
    mixPercent_ = clampParameter(percent, 0.0f, 100.0f);
    mixRamp_.setTarget(mixPercent_ / 100.0f);
}

void ChorusNode::setLevelDb(float db) {
    levelDb_ = db;
    levelRamp_.setTarget(dbToGain(db));
}

void ChorusNode::setStereoWidthPercent(float percent) {
    widthPercent_ = clampParameter(percent, 0.0f, 100.0f);
    widthRamp_.setTarget(widthPercent_ / 100.0f);
}

void ChorusNode::process(AudioBufferView& view) {
    const int32_t length = bufferLength_;
    if (length <= 0) return;  // not prepared: no line to read
    const float maxDelay = static_cast<float>(std::max(0, length - 4));
    const int32_t channels = std::min(view.channelCount, 2);
    for (int32_t i = 0; i < view.frameCount; ++i) {
        const float rate = rateRamp_.next();
        const float depth = depthRamp_.next();
        const float width = widthRamp_.next();
        const float mix = mixRamp_.next();
        const float level = levelRamp_.next();
        for (int32_t c = 0; c < channels; ++c) {
            Line& line = lines_[c];
            float* buffer = line.buffer.data();
            const float x = view.channels[c][i];
            // Width 0 sweeps both sides together, width 1 in opposite directions.
            const float angle = c == 0 ? lfoPhase_ : lfoPhase_ + width * kChorusPi;
            // With depth 0.4 and the sine at 1 the delay is 18.2 ms, 873.6 samples at 48 kHz.
            const float delay = clampReadOffset((15.0f + 8.0f * depth * std::sin(angle)) * 0.001f * sampleRate_, maxDelay);
            float pos = static_cast<float>(line.writeIndex) - delay;
            if (pos < 0.0f) pos += static_cast<float>(length);
            const float wet = sanitizeSample(readCubic(buffer, length, pos));
            buffer[line.writeIndex] = sanitizeSample(x);
            view.channels[c][i] = (wet * mix + (1.0f - mix) * x) * level;
        }
        // Both lines advance even for a mono view, which keeps their indices equal.
        for (Line& line : lines_) line.writeIndex = line.writeIndex + 1 < length ? line.writeIndex + 1 : 0;
        lfoPhase_ += rate * kChorusTwoPi / sampleRate_;
        // One subtraction is enough: at 8 Hz and 48 kHz a step is about 0.001 rad.
        if (lfoPhase_ > kChorusTwoPi) lfoPhase_ -= kChorusTwoPi;
    }
}

}  // namespace tavrix::dsp::nodes
