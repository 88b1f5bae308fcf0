/*
 * Runs up to two channels through feedback delay lines held as circular buffers. For each sample,
 * process reads the tap behind the write index, mixes it with the dry input, and writes the input
 * plus the filtered, scaled tap back into the line. Time changes move between two taps by a fade
 * counter that setTimeMs restarts and process advances, while the other settings follow ramps.
 * While both inputs are identical from prepare on, only the left line is run. prepare must come
 * first, since process returns at once while the buffer length is 0.
 */
#include "nodes/delay_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/filter_designs.h"
#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {

float DelayNode::maxDelay() const { return static_cast<float>(std::max(0, bufferLength_ - 4)); }

void DelayNode::prepare(const AudioConfig& config) {
    sampleRate_ = static_cast<float>(config.sampleRate);
    // At 48 kHz this gives 96004 slots and a maxDelay of 96000 samples, exactly the 2000 ms that
    // setTimeMs admits.
    bufferLength_ = static_cast<int32_t>(std::ceil(static_cast<double>(sampleRate_) * 2000.0 / 1000.0)) + 4;
    for (Line& line : lines_) {
        line.buffer.assign(static_cast<size_t>(bufferLength_), 0.0f);
        line.writeIndex = 0;
        line.highCut.sampleRate = sampleRate_;
        line.lowCut.sampleRate = sampleRate_;
        line.highCut.resetState();
        line.lowCut.resetState();
    }
    updateFilters();
    // Both lines have just been cleared alike, which is what lockstep_ asserts.
    lockstep_ = true;
    const float d = clampParameter(timeMs_ * 0.001f * sampleRate_, 0.0f, maxDelay());
    currentDelay_ = previousDelay_ = d;
    // A position equal to the length means no fade is running, so process reads one tap only.
    fadeLength_ = fadePos_ = rampLengthFor(config.sampleRate, 40.0f);
    const int32_t length = rampLengthFor(config.sampleRate, 15.0f);
    feedbackRamp_.reset(feedbackPercent_ / 100.0f, length);
    mixRamp_.reset(mixPercent_ / 100.0f, length);
    levelRamp_.reset(dbToGain(levelDb_), length);
    // Starting from the applied cut-offs keeps the ramps in step with the coefficients designed
    // above.
    highCutRamp_.reset(appliedHighCutHz_, length);
    lowCutRamp_.reset(appliedLowCutHz_, length);
}

void DelayNode::updateFilters() {
    for (Line& line : lines_) {
        designLowPass(line.highCut, appliedHighCutHz_);
        designHighPass(line.lowCut, appliedLowCutHz_);
    }
}

void DelayNode::setTimeMs(float ms) {
    timeMs_ = clampParameter(ms, 1.0f, 2000.0f);
    // Before prepare the line is empty and the bound is 0, so this stores nothing harmful.
    const float d = clampParameter(timeMs_ * 0.001f * sampleRate_, 0.0f, maxDelay());
    // Moves of half a sample or less start no fade. For a 1920-sample fade, a change at position
    // 1200 finds the newer tap at weight 0.625 and fades out from it; at 600 the weight is 0.31,
    // so the older tap is kept.
    if (std::fabs(d - currentDelay_) > 0.5f) {
        // A tap that has faded in at least half way becomes the one fading out; otherwise the old
        // tap stays and the fade restarts toward the newest time.
        if (fadePos_ >= fadeLength_ / 2) previousDelay_ = currentDelay_;
        currentDelay_ = d;
        fadePos_ = 0;
    }
}

void DelayNode::setFeedbackPercent(float percent) {
    feedbackPercent_ = clampParameter(percent, 0.0f, 98.0f);
    feedbackRamp_.setTarget(feedbackPercent_ / 100.0f);
}

void DelayNode::setMixPercent(float percent) {
    mixPercent_ = clampParameter(percent, 0.0f, 100.0f);
    mixRamp_.setTarget(mixPercent_ / 100.0f);
}

void DelayNode::setLevelDb(float db) {
    levelDb_ = db;
    levelRamp_.setTarget(dbToGain(db));
}

void DelayNode::setFeedbackHighCutHz(float hz) { highCutRamp_.setTarget(clampParameter(hz, 500.0f, 20000.0f)); }

void DelayNode::setFeedbackLowCutHz(float hz) { lowCutRamp_.setTarget(clampParameter(hz, 10.0f, 2000.0f)); }

// Refuses to rest while a fade or ramp is unfinished. The cut-off ramps must also equal the
// applied values, because process redesigns the filters only at the end of a block.
bool DelayNode::restOnSilence(int32_t /*frames*/) {
    if (!(bufferLength_ > 0 && fadePos_ >= fadeLength_ && feedbackRamp_.settled() && mixRamp_.settled() &&
          levelRamp_.settled() && highCutRamp_.settled() && lowCutRamp_.settled() &&
          highCutRamp_.current == appliedHighCutHz_ && lowCutRamp_.current == appliedLowCutHz_))
        return false;
    // The flag makes the long fill happen once per rest; the next prepared process call lowers it
    // again.
    if (!linesSilenced_) {
        for (Line& line : lines_) {
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
            line.highCut.resetState();
            line.lowCut.resetState();
        }
        linesSilenced_ = true;
    }
    return true;
}

void DelayNode::process(AudioBufferView& view) {
    const int32_t length = bufferLength_;
    if (length <= 0) return;  // not prepared: no line to read
    linesSilenced_ = false;
    const float lengthF = static_cast<float>(length);
    const float maxD = maxDelay();
    const float current = clampReadOffset(currentDelay_, maxD);
    const float previous = clampReadOffset(previousDelay_, maxD);
    int32_t channels = std::min(view.channelCount, 2);
    const int32_t n = std::max<int32_t>(0, view.frameCount);
    // The block path hands this node the mono sum on both channels: run one line, bit for bit the
    // same as running two.
    bool copyRight = false;
    if (lockstep_ && n > 0) {
        // The comparison is bitwise, so 0.0 against -0.0 counts as different; that costs only the
        // second line's work.
        if (channels == 2 && std::memcmp(view.channels[0], view.channels[1], sizeof(float) * static_cast<size_t>(n)) == 0) {
            copyRight = true;
            channels = 1;
        } else {
            // Also reached when the view is not stereo, since the right line would then miss
            // samples the left one gets. Lockstep ends here for good: only prepare sets it again.
            lines_[1].buffer = lines_[0].buffer;  // same size: copies without allocating
            lines_[1].writeIndex = lines_[0].writeIndex;
            lines_[1].highCut = lines_[0].highCut;
            lines_[1].lowCut = lines_[0].lowCut;
            lockstep_ = false;
        }
    }
    float hc = appliedHighCutHz_, lc = appliedLowCutHz_;
    for (int32_t i = 0; i < view.frameCount; ++i) {
        float xf = 1.0f;
        if (fadePos_ < fadeLength_) {
            // The first faded sample has weight 0, purely the old tap, so the switch starts
            // without a step.
            xf = static_cast<float>(fadePos_) / static_cast<float>(fadeLength_);
            ++fadePos_;
        }
        const float fb = feedbackRamp_.next();
        const float mix = mixRamp_.next();
        const float level = levelRamp_.next();
        hc = highCutRamp_.next();
        lc = lowCutRamp_.next();
        for (int32_t c = 0; c < channels; ++c) {
            Line& line = lines_[c];
            float* buffer = line.buffer.data();
            const int32_t w = line.writeIndex;
            const float x = view.channels[c][i];
            float pos = static_cast<float>(w) - current;
            if (pos < 0.0f) pos += lengthF;
            float tap = readCubic(buffer, length, pos);
            if (xf < 1.0f) {
                float oldPos = static_cast<float>(w) - previous;
                if (oldPos < 0.0f) oldPos += lengthF;
                const float old = readCubic(buffer, length, oldPos);
                tap = old + (tap - old) * xf;
            }
            tap = sanitizeSample(tap);
            const float f = sanitizeSample(line.lowCut.process(line.highCut.process(tap)));
            // The input is stored at full level and only the repeats are scaled: at 35 % feedback
            // an impulse returns as 1, 0.35, then 0.1225, before filter losses. The write follows
            // the tap reads, so slot w still holds its oldest sample during them.
            buffer[w] = sanitizeSample(f * fb + x);
            line.writeIndex = w + 1 < length ? w + 1 : 0;
            view.channels[c][i] = ((1.0f - mix) * x + tap * mix) * level;
        }
    }
    // Equal inputs, equal line history and shared ramps make the finished left output valid for
    // the right.
    if (copyRight) std::memcpy(view.channels[1], view.channels[0], sizeof(float) * static_cast<size_t>(n));
    // Cut-off ramps step per sample, but the coefficients take only the block's last values, so a
    // sweep reaches the filters in block-sized steps.
    if (view.frameCount > 0 && (hc != appliedHighCutHz_ || lc != appliedLowCutHz_)) {
        appliedHighCutHz_ = hc;
        appliedLowCutHz_ = lc;
        updateFilters();
    }
}

}  // namespace tavrix::dsp::nodes
