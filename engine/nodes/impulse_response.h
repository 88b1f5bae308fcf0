#pragma once

#include <vector>

namespace tavrix::dsp::nodes {

// A loaded cabinet impulse response: mono samples at the file's rate (which the loader has matched
// to the engine's). Immutable once created and shared between the node and its loader.
struct ImpulseResponse {
    std::vector<float> samples;
    float sampleRate = 48000.0f;
};

}  // namespace tavrix::dsp::nodes
