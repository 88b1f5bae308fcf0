#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "neural/models/layer_kit/convolution_layers.h"
#include "neural/models/layer_kit/core_layers.h"
#include "neural/models/layer_kit/layer.h"
#include "neural/models/layer_kit/recurrent_layers.h"

// Reader of Keras-style model documents ("in_shape" and a list of "layers") into a LayerStack.
namespace LayerKit {

using Json = nlohmann::json;

// Bounds checked before anything is allocated: a model file may come from another user.
inline constexpr int64_t kMaxFrameValues = 65536;       // any layer size, filter or feature count
inline constexpr int64_t kMaxKernelSize = 1024;
inline constexpr int64_t kMaxDilationOrStride = 1 << 20;
inline constexpr int64_t kMaxStateValues = 8LL * 1024 * 1024;  // buffers of a whole stack, weights apart

// A file whose values the layers cannot take (wrong list lengths, sizes out of range, unknown
// activations, layers reading past the previous output). The message names the layer.
class LayerFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// [control thread] The built stack, or none when the document's "in_shape" or "layers" is not a
// list or a "conv2d" layer's "shape" differs from its output size. Raises the JSON library's errors
// for missing keys and wrong types, std::out_of_range("invalid vector subscript") for a nested
// weight table larger than its layer, and LayerFileError for the refusals above.
std::unique_ptr<LayerStack> buildLayerStackFromJson(const Json& document);

// The activation layer of that name ("tanh", "relu", "sigmoid", "softmax", "elu"), else none.
std::unique_ptr<Layer<float>> createActivationLayer(const std::string& name, int32_t size);
// Appends the activation named by the layer object's "activation" text, if any and not empty;
// refuses a name that createActivationLayer does not know.
void loadLayerActivation(LayerStack& stack, const Json& layer, int32_t size);
bool checkConv2DLayer(const Conv2D<float>& layer, int32_t size);

void loadDenseWeights(Dense<float>& layer, const Json& weights);
void loadConv1DWeights(Conv1D<float>& layer, const Json& weights);
void loadConv2DWeights(Conv2D<float>& layer, const Json& weights);
void loadGRUWeights(GRULayer<float, VazevaReviv::FastMathsProvider>& layer, const Json& weights);
void loadLSTMWeights(LSTMLayer<float, VazevaReviv::FastMathsProvider>& layer, const Json& weights);
void loadBatchNorm1DWeights(BatchNorm1DLayer<float>& layer, const Json& weights);
void loadBatchNorm2DWeights(BatchNorm2DLayer<float>& layer, const Json& weights);

}  // namespace LayerKit
