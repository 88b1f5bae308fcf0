#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

// A small run-time neural network engine: layers sized when a model file is read, run one frame
// (a short float vector) at a time. Every buffer is sized at construction; frames allocate nothing.
namespace LayerKit {

template <typename T>
class Layer {
public:
    Layer(int32_t inputSize, int32_t outputSize) : inSize(inputSize), outSize(outputSize) {}
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    virtual ~Layer() = default;

    virtual std::string typeName() const = 0;
    // [control thread] Clears the memory of past frames.
    virtual void resetState() {}
    // [audio thread] Reads inSize values, writes outSize values.
    virtual void processFrame(const T* input, T* output) = 0;

    int32_t inSize;
    int32_t outSize;
};

// Layers run in order, each on the previous layer's output buffer.
class LayerStack {
public:
    explicit LayerStack(int32_t inputSize) : inputSize_(inputSize) {}

    // [control thread] The stack owns the layer from now on.
    void appendLayer(std::unique_ptr<Layer<float>> layer);
    int32_t nextInputSize() const;
    int32_t inputSize() const { return inputSize_; }
    size_t layerCount() const { return layers_.size(); }
    Layer<float>& layer(size_t i) { return *layers_[i]; }
    const Layer<float>& layer(size_t i) const { return *layers_[i]; }

    // [audio thread] Needs at least one layer; answers element 0 of the last layer's output.
    float processFrame(const float* input) {
        const size_t n = layers_.size();
        layers_[0]->processFrame(input, outputs_[0].data());
        for (size_t i = 1; i < n; ++i) layers_[i]->processFrame(outputs_[i - 1].data(), outputs_[i].data());
        return outputs_[n - 1][0];
    }
    // [control thread]
    void resetState();

private:
    int32_t inputSize_;
    std::vector<std::unique_ptr<Layer<float>>> layers_;
    std::vector<Eigen::VectorXf> outputs_;
};

}  // namespace LayerKit
