/*
 * Advances the three gain ramps over the whole block, redesigns the sections if the end values
 * differ from the applied ones, then filters. The applied gains link the parts: prepare restarts
 * the ramps from them and updateCoefficients designs from them.
 */
#include "nodes/eq_node.h"

#include <algorithm>
#include <cstring>

#include "dsp/filter_designs.h"

namespace tavrix::dsp::nodes {

void EqNode::prepare(const AudioConfig& config) {
    // Rates come first, because updateCoefficients below designs for them.
    for (auto& channel : filters_)
        for (auto& section : channel) section.sampleRate = static_cast<float>(config.sampleRate);
    const int32_t length = rampLengthFor(config.sampleRate, 15.0f);
    lowRamp_.reset(appliedLowDb_, length);
    midRamp_.reset(appliedMidDb_, length);
    highRamp_.reset(appliedHighDb_, length);
    updateCoefficients();
}

void EqNode::updateCoefficients() {
    for (auto& channel : filters_) {
        designLowShelf(channel[0], kLowHz, appliedLowDb_);
        designPeak(channel[1], kMidHz, kMidQ, appliedMidDb_);
        designHighShelf(channel[2], kHighHz, appliedHighDb_);
    }
}

void EqNode::process(AudioBufferView& view) {
    const int32_t n = view.frameCount;
    float low = appliedLowDb_, mid = appliedMidDb_, high = appliedHighDb_;
    // Only the last values count, but each ramp must take one step per frame to keep its 15 ms
    // length whatever the block size.
    for (int32_t i = 0; i < n; ++i) {
        low = lowRamp_.next();
        mid = midRamp_.next();
        high = highRamp_.next();
    }
    // An empty block moves no ramp, and settled gains cost no redesign.
    if (n > 0 && (low != appliedLowDb_ || mid != appliedMidDb_ || high != appliedHighDb_)) {
        appliedLowDb_ = low;
        appliedMidDb_ = mid;
        appliedHighDb_ = high;
        updateCoefficients();
    }
    int32_t channels = std::min(view.channelCount, 2);
    // The block path hands this node the mono sum on both channels: filter once, bit for bit the
    // same as filtering twice.
    bool copyRight = false;
    if (lockstep_ && n > 0) {
        // Compares bits, so 0.0 and -0.0 count as different; that merely leads to filtering both
        // channels.
        if (channels == 2 && std::memcmp(view.channels[0], view.channels[1], sizeof(float) * static_cast<size_t>(n)) == 0) {
            copyRight = true;
            channels = 1;
        } else {
            // The right sections have missed every block filtered once, so they take over the left
            // memories before channel 1 is first filtered on its own.
            for (int b = 0; b < 3; ++b) filters_[1][b] = filters_[0][b];
            lockstep_ = false;
        }
    }
    for (int32_t c = 0; c < channels; ++c) {
        Biquad& lowShelf = filters_[c][0];
        Biquad& peak = filters_[c][1];
        Biquad& highShelf = filters_[c][2];
        float* data = view.channels[c];
        // Memories survive prepare, so a non-finite input is flushed before it can lodge in them.
        for (int32_t i = 0; i < n; ++i)
            data[i] = highShelf.process(peak.process(lowShelf.process(sanitizeSample(data[i]))));
    }
    if (copyRight) std::memcpy(view.channels[1], view.channels[0], sizeof(float) * static_cast<size_t>(n));
}

}  // namespace tavrix::dsp::nodes
