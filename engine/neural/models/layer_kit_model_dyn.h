#pragma once

#include <memory>

#include "neural/models/layer_kit/layer.h"
#include "neural/models/neural_model.h"

namespace VazevaReviv {

// Base of the models that run on the layer library.
class LayerKitModel : public NeuralModelImpl {
public:
    int32_t implementationKind() const override { return kLayerLibrary; }
    // [control thread] Reads the Keras metadata, then loadKerasModel.
    virtual bool loadKerasJson(const Json& file);
    virtual bool loadKerasModel(const Json& file) = 0;
};

// A Keras-style model file (.json, .aidax) run on a LayerStack, one sample per frame.
class LayerKitModelDyn : public LayerKitModel {
public:
    ~LayerKitModelDyn() override;
    // [audio thread]
    void process(const float* input, float* output, size_t frames) override;
    // [control thread] 2048 silent frames, so recurrent and convolution layers settle.
    void warmUp() override;
    // [control thread] Builds, replaces and resets the stack. A document that yields no stack, an
    // empty stack or one whose first layer reads more than the one sample per frame it is given is
    // refused with an exception, so the model never holds a stack it cannot run.
    bool loadKerasModel(const Json& file) override;

    const LayerKit::LayerStack* stack() const { return stack_.get(); }

private:
    std::unique_ptr<LayerKit::LayerStack> stack_;
};

}  // namespace VazevaReviv
