/*
 * Sizes and clears the buffers and filters a drive model needs to clip at a raised rate, and
 * doubles a channel's samples by linear interpolation.
 */
#include "nodes/drive_models/drive_building_blocks.h"

#include <algorithm>

namespace tavrix::dsp::nodes {

void DriveOversampler::prepare(const AudioConfig& config, int factor) {
    const float rate = static_cast<float>(config.sampleRate);
    blockSize = std::max<int32_t>(0, config.blockFrames);
    for (int c = 0; c < 2; ++c) {
        upBuffer[c].assign(static_cast<size_t>(factor) * static_cast<size_t>(blockSize), 0.0f);
        for (Biquad* b : {&stage1[c], &stage2[c]}) {
            b->sampleRate = static_cast<float>(factor) * rate;
            // Sits just under half the engine rate whatever the factor: 21600 Hz at 48000.
            designLowPass(*b, 0.45f * rate);
            b->resetState();
        }
        previous[c] = 0.0f;
    }
}

void DriveOversampler::upsample2(int c, const float* x, int32_t n) {
    float* up = upBuffer[c].data();
    float prev = previous[c];
    for (int32_t i = 0; i < n; ++i) {
        const float v = finiteOrZero(x[i]);
        up[2 * i] = (v + prev) / 2.0f;
        up[2 * i + 1] = v;
        prev = v;
    }
    // Kept for the next block, so that its first midpoint joins on without a jump.
    previous[c] = prev;
}

}  // namespace tavrix::dsp::nodes
