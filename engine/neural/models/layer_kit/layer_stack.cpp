/*
 * Grows a stack and clears it, pairing each layer with an output buffer at the same index.
 */
#include "neural/models/layer_kit/layer.h"

#include <algorithm>
#include <stdexcept>

namespace LayerKit {

void LayerStack::appendLayer(std::unique_ptr<Layer<float>> layer) {
    if (!layer) throw std::invalid_argument("a missing layer cannot be appended");
    // A layer of zero outputs would leave processFrame no element 0 to answer.
    Eigen::VectorXf buffer = Eigen::VectorXf::Zero(std::max<int32_t>(layer->outSize, 1));
    // Reserving can throw, so it is done for both lists first; the moves that follow then cannot
    // fail and leave them unequal in length.
    layers_.reserve(layers_.size() + 1);
    outputs_.reserve(outputs_.size() + 1);
    layers_.push_back(std::move(layer));
    outputs_.push_back(std::move(buffer));
}

int32_t LayerStack::nextInputSize() const { return layers_.empty() ? inputSize_ : layers_.back()->outSize; }

void LayerStack::resetState() {
    for (auto& layer : layers_) layer->resetState();
}

}  // namespace LayerKit
