/*
 * Conditions the input in place in a fixed order: trim, mono sum, then DC removal. The trim ramp
 * and the filter memory carry over from block to block, so a stream must pass through in order.
 */
#include "core/input_conditioning.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

void InputConditioning::prepare(double sampleRate) {
    dcX1_[0] = dcX1_[1] = 0.0f;
    dcY1_[0] = dcY1_[1] = 0.0f;
    trimDb_.reset(trimDb_.current, rampLengthFor(sampleRate, 50.0f));
}

// With the limit as first argument, std::max turns NaN into -24, so it never reaches the ramp.
void InputConditioning::setTrimDb(float dB) { trimDb_.setTarget(std::min(24.0f, std::max(-24.0f, dB))); }

void InputConditioning::process(AudioBufferView& view, int32_t W) {
    if (trimDb_.settled()) {
        // One gain for the block; 0 dB leaves it as it is.
        if (trimDb_.current != 0.0f) {
            const float g = std::pow(10.0f, trimDb_.current / 20.0f);
            for (int32_t c = 0; c < view.channelCount; ++c)
                for (int32_t i = 0; i < view.frameCount; ++i) view.channels[c][i] *= g;
        }
    } else {
        // The ramp runs in dB, so the gain is recomputed for each frame and shared by its
        // channels.
        for (int32_t i = 0; i < view.frameCount; ++i) {
            const float g = std::pow(10.0f, trimDb_.next() / 20.0f);
            for (int32_t c = 0; c < view.channelCount; ++c) view.channels[c][i] *= g;
        }
    }

    if (view.channelCount >= 2) {
        float* l = view.channels[0];
        float* r = view.channels[1];
        for (int32_t i = 0; i < view.frameCount; ++i) {
            // Left 0.8 and right 0.2 both become 0.5; a signal on one side only comes out at half
            // level.
            const float m = 0.5f * (l[i] + r[i]);
            l[i] = m;
            r[i] = m;
        }
    }

    // A constant input of 1 gives 1, 0.995, 0.990 and so on towards 0. The memory has two slots,
    // so W must not exceed 2.
    for (int32_t c = 0; c < W; ++c) {
        float* x = view.channels[c];
        float x1 = dcX1_[c], y1 = dcY1_[c];
        for (int32_t i = 0; i < view.frameCount; ++i) {
            const float in = x[i];
            const float y = (in - x1) + 0.995f * y1;
            // Filter memory is flushed like every other: one NaN must not poison later blocks.
            x1 = sanitizeSample(in);
            y1 = sanitizeSample(y);
            x[i] = y;
        }
        dcX1_[c] = x1;
        dcY1_[c] = y1;
    }
}

}  // namespace tavrix
