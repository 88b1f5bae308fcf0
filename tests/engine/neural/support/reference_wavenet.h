#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A plain-loop WaveNet of every form a "WaveNet" model file may take, one frame at a time, written
// from the model formulas and sharing no code with the engine: several layer arrays, gated and
// blended layers, the eight FiLM points with and without shift, layer and head 1x1 convolutions,
// grouped and depthwise convolutions, a post-stack head and a conditioning model (a nested LSTM or
// WaveNet file). "Tanh" is the fast tanh, as the engine runs it once the fast tanh is on.
namespace tavrix::test {

class ReferenceGeneralWaveNet {
public:
    // The whole model file (config, weights).
    explicit ReferenceGeneralWaveNet(const nlohmann::json& file);
    ~ReferenceGeneralWaveNet();
    ReferenceGeneralWaveNet(ReferenceGeneralWaveNet&&) noexcept;

    // Weights a configuration reads, counted by reading it from an endless list.
    static size_t weightCount(const nlohmann::json& config);

    // One frame of every input channel to one frame of every output channel.
    std::vector<float> step(const std::vector<float>& x);
    // One input, one output channel.
    std::vector<float> run(const std::vector<float>& input);
    size_t weightsRead() const { return weightsRead_; }
    int outputChannels() const { return outChannels_; }

    struct Impl;

private:
    ReferenceGeneralWaveNet() = default;
    std::unique_ptr<Impl> impl_;
    size_t weightsRead_ = 0;
    int outChannels_ = 1;
};

}  // namespace tavrix::test
