#pragma once

#include <cstdint>

namespace tavrix {

// Stream format of a prepare: rate, largest block, channel count.
struct AudioConfig {
    double sampleRate = 48000.0;
    int32_t blockFrames = 128;
    int32_t channels = 2;
};

// Non-owning view of one block: deinterleaved float channels, processed in place.
struct AudioBufferView {
    float** channels = nullptr;
    int32_t channelCount = 0;
    int32_t frameCount = 0;
};

}  // namespace tavrix
