/*
 * Loads a Keras-style file into a layer stack and runs it one sample at a time. Loading reads the
 * metadata first, then builds, checks and resets a new stack before it replaces the old one, so a
 * refused file leaves the previous stack in place. Without a stack, processing and warm-up return
 * at once.
 */
#include "neural/models/layer_kit_model_dyn.h"

#include <stdexcept>
#include <string>

#include "neural/models/layer_kit/keras_loader.h"

namespace VazevaReviv {

bool LayerKitModel::loadKerasJson(const Json& file) {
    readKerasMetadata(*this, file);
    return loadKerasModel(file);
}

LayerKitModelDyn::~LayerKitModelDyn() = default;

void LayerKitModelDyn::process(const float* input, float* output, size_t frames) {
    if (!stack_) return;
    for (size_t i = 0; i < frames; ++i) output[i] = stack_->processFrame(input + i);
}

void LayerKitModelDyn::warmUp() {
    if (!stack_) return;
    const float zero = 0.0f;
    for (int i = 0; i < 2048; ++i) (void)stack_->processFrame(&zero);
}

bool LayerKitModelDyn::loadKerasModel(const Json& file) {
    auto stack = LayerKit::buildLayerStackFromJson(file);
    if (!stack) {
        throw std::runtime_error("Keras-style model: the file yields no layer stack (\"in_shape\" or \"layers\" is "
                                 "not a list, or a \"conv2d\" layer's \"shape\" differs from its output size)");
    }
    if (stack->layerCount() == 0) throw std::runtime_error("Keras-style model: the file has no layers to run");
    // Each frame gets a pointer into the block, so a layer reading two values would run past its
    // end on the last frame.
    if (stack->layer(0).inSize > 1) {
        throw std::runtime_error("Keras-style model: layer 0 reads " + std::to_string(stack->layer(0).inSize) +
                                 " values per frame, but the model gives it one sample");
    }
    stack->resetState();
    stack_ = std::move(stack);
    return true;
}

}  // namespace VazevaReviv
