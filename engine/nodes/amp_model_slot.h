#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "dsp/dsp_primitives.h"
#include "neural/models/neural_model.h"

namespace tavrix::dsp::nodes {

// One loaded (or failed) amp model with everything needed to run it: the unit the amp node hands
// from the control thread to the audio thread. At any time exactly one owner holds it.
struct AmpModelSlot {
    // First member: the model keeps a pointer to it, so it must outlive the model (members are
    // destroyed in reverse order).
    VazevaReviv::ModelLoadSettings settings;
    std::unique_ptr<VazevaReviv::NeuralModel> model;
    int32_t loadedBlockFrames = 0;
    int32_t modelId = 0;
    bool loaded = false;
    bool nonFiniteSeen = false;
    float makeupGain = 1.0f;
    float recommendedOutputDb = 0.0f;
    Biquad peakFilter, shelfFilter, lowpassFilter1, lowpassFilter2;
    bool peakEnabled = false;
    bool shelfEnabled = false;
    bool lowpassEnabled = false;
    bool isUserFile = false;
    bool cabinetIncluded = false;
    std::filesystem::path path;
    std::vector<float> output;

    // [audio thread] Runs the model on n <= output.size() samples into output, then makeup gain and
    // model EQ; non-finite samples become 0 and set nonFiniteSeen.
    void run(const float* input, int32_t n);
};

}  // namespace tavrix::dsp::nodes
