/*
 * Builds a LayerStack from a JSON document, one entry of "layers" after the other. For each entry
 * the builder works out the sizes, charges them to a running Budget and only then constructs the
 * layer, copies its weights and appends it, so an oversized layer is refused before its buffers
 * are allocated. Input sizes come from the stack built so far, which makes the order of the
 * entries matter. The weight loaders translate the file's index order into the layers' matrices,
 * checking list lengths as they go. Refusals leave as exceptions, or in a few cases as an empty
 * pointer.
 */
#include "neural/models/layer_kit/keras_loader.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "neural/models/json_reading.h"
#include "neural/models/model_limits.h"

namespace LayerKit {
namespace {

using VazevaReviv::FastMathsProvider;

// This is not a LayerFileError, so it passes the builder's catch unchanged and reaches the caller
// without the layer's index and type.
[[noreturn]] void badSubscript() { throw std::out_of_range("invalid vector subscript"); }

// A list the reader walks; anything else is refused with the list's name.
const Json& requireList(const Json& value, const std::string& what) {
    if (!value.is_array()) throw LayerFileError(what + " must be a list, not " + value.dump());
    return value;
}

// A size, count or index entry: numbers truncated toward zero, booleans 1 and 0; other values
// raise the JSON library's "type must be number" error.
int64_t readInteger(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    int64_t out = 0;
    // A false return means that the number does not fit 64 bits. Narrower limits are left to
    // bounded.
    if (!VazevaReviv::jsonToInt64(value, out)) throw LayerFileError("value " + value.dump() + " is out of range");
    return out;
}

// Lets a file write a setting either as a number or as a list: 3 and [3] both give 3, and [12, 3]
// gives 3 as well. An empty list has to be refused first, since back() on it is undefined.
const Json& lastEntry(const Json& value, const std::string& what) {
    if (!value.is_array()) return value;
    if (value.empty()) throw LayerFileError(what + " is an empty list");
    return value.back();
}

// Four entries: the product of entries 3 and 2; any other list: its last entry; a number: itself.
int64_t sizeRule(const Json& shape, const std::string& what) {
    // Only entries 2 and 3 are read, so null batch or time entries do no harm: [null, null, 40, 8]
    // gives 8 * 40 = 320, while [null, null, 13] falls through to the last entry, 13.
    if (shape.is_array() && shape.size() == 4) {
        const int64_t a = readInteger(shape[3]);
        const int64_t b = readInteger(shape[2]);
        // Each factor is bounded first so that the product stays inside 64 bits.
        if (a < -kMaxFrameValues || a > kMaxFrameValues || b < -kMaxFrameValues || b > kMaxFrameValues) {
            throw LayerFileError(what + " " + shape.dump() + " is out of range");
        }
        return a * b;
    }
    return readInteger(lastEntry(shape, what));
}

// Checks the value while it still has 64 bits, so the narrowing cast loses nothing as long as hi
// fits in 32 bits, which holds for the limits passed in here. Zero and negative values are refused
// too, so later divisions and allocations can count on at least 1.
int32_t bounded(int64_t value, const std::string& what, int64_t hi) {
    if (value < 1 || value > hi) {
        throw LayerFileError(what + " " + std::to_string(value) + " is out of range (1 to " + std::to_string(hi) + ")");
    }
    return static_cast<int32_t>(value);
}

// A flat list copied entry by entry; it must hold exactly the layer's count.
void readFlat(const Json& list, float* dst, int64_t count, const std::string& what) {
    requireList(list, what);
    // Unlike readTable2, a short list is refused as well. The test comes before the first write,
    // so dst needs room for exactly count floats.
    if (static_cast<int64_t>(list.size()) != count) {
        throw LayerFileError(what + " holds " + std::to_string(list.size()) + " values, expected " +
                             std::to_string(count));
    }
    for (int64_t i = 0; i < count; ++i) dst[i] = VazevaReviv::jsonToFloat32(list[static_cast<size_t>(i)]);
}

// A table [rows][cols] written through index-tested access: an index beyond the layer's sizes
// raises, entries that the file leaves out stay 0.
template <typename Set>
void readTable2(const Json& table, int64_t rows, int64_t cols, const std::string& what, Set set) {
    requireList(table, what);
    // The row count is tested before the loop and each row's length before its entries, so set is
    // only called with i below rows and j below cols. Rows before an overlong one have already
    // been written when the exception leaves.
    if (static_cast<int64_t>(table.size()) > rows) badSubscript();
    for (size_t i = 0; i < table.size(); ++i) {
        const Json& row = requireList(table[i], what);
        if (static_cast<int64_t>(row.size()) > cols) badSubscript();
        for (size_t j = 0; j < row.size(); ++j) set(static_cast<int32_t>(i), static_cast<int32_t>(j), VazevaReviv::jsonToFloat32(row[j]));
    }
}

// The file's LSTM gate blocks (input, forget, candidate, output) in the layer's row blocks
// (forget, input, output, candidate).
int32_t lstmRow(int32_t fileRow, int32_t units) {
    static constexpr int32_t kBlock[4] = {1, 0, 3, 2};
    // The quotient picks the gate block and the remainder keeps the unit within it. With 4 units,
    // file row 9 is unit 1 of block 2 (candidate), which moves to block 3: 3 * 4 + 1 = 13.
    return kBlock[fileRow / units] * units + fileRow % units;
}

// Running totals for the whole stack, so many layers of moderate size are limited just like a
// single huge one. Amounts are added before the layer they belong to is built. A successful add
// leaves both totals within their limits, so they cannot creep towards overflow over a long list
// of layers.
struct Budget {
    int64_t weights = 0;
    int64_t state = 0;
    void add(int64_t layerWeights, int64_t layerState) {
        weights += layerWeights;
        state += layerState;
        if (weights > VazevaReviv::kMaxModelWeights) {
            throw LayerFileError("the model would need " + std::to_string(weights) +
                                 " weights (at most " + std::to_string(VazevaReviv::kMaxModelWeights) + ")");
        }
        if (state > kMaxStateValues) {
            throw LayerFileError("the model would need " + std::to_string(state) +
                                 " buffer values (at most " + std::to_string(kMaxStateValues) + ")");
        }
    }
};

}  // namespace

// Returns an empty pointer for an unknown name and leaves the error to the caller. Names are
// matched exactly, including case.
std::unique_ptr<Layer<float>> createActivationLayer(const std::string& name, int32_t size) {
    if (name == "tanh") return std::make_unique<TanhActivation<float, FastMathsProvider>>(size);
    if (name == "relu") return std::make_unique<ReLuActivation<float>>(size);
    if (name == "sigmoid") return std::make_unique<SigmoidActivation<float, FastMathsProvider>>(size);
    if (name == "softmax") return std::make_unique<SoftmaxActivation<float, FastMathsProvider>>(size);
    if (name == "elu") return std::make_unique<ELuActivation<float, FastMathsProvider>>(size);
    return nullptr;
}

// The activation becomes a layer of its own behind the one just appended, so this must be called
// after that layer went into the stack. A missing key or an empty text adds nothing; a value that
// is not a string raises the JSON library's type error.
void loadLayerActivation(LayerStack& stack, const Json& layer, int32_t size) {
    const auto it = layer.find("activation");
    if (it == layer.end()) return;
    const std::string name = it->get<std::string>();
    if (name.empty()) return;
    auto activation = createActivationLayer(name, size);
    if (!activation) throw LayerFileError("unknown activation \"" + name + "\"");
    stack.appendLayer(std::move(activation));
}

// The product fits 32 bits for layers from the builder, which has already bounded the output size
// to kMaxFrameValues.
bool checkConv2DLayer(const Conv2D<float>& layer, int32_t size) { return layer.Fo * layer.Mo == size; }

void loadDenseWeights(Dense<float>& layer, const Json& weights) {
    const int32_t in = layer.inSize;
    // The file lists the kernel as [input][output], while the layer's matrix is output by input,
    // hence the swapped indices.
    readTable2(weights.at(0), in, layer.outSize, "dense kernel",
               [&](int32_t i, int32_t o, float v) { layer.weights(o, i) = v; });
    // The bias is optional here. Without it the last weight column keeps the zeros from the
    // constructor, and the constant 1 adds nothing.
    if (weights.size() > 1) {
        std::vector<float> bias(static_cast<size_t>(layer.outSize));
        readFlat(weights.at(1), bias.data(), layer.outSize, "dense bias");
        // Column in lies just past the last input column and is the one that meets the constant 1
        // in extendedInput.
        for (int32_t o = 0; o < layer.outSize; ++o) layer.weights(o, in) = bias[static_cast<size_t>(o)];
    }
}

void loadConv1DWeights(Conv1D<float>& layer, const Json& weights) {
    const Json& kernel = requireList(weights.at(0), "conv1d kernel");
    const int32_t k = layer.kernelSize;
    // Tested up front because tap would turn negative for a surplus entry: with k = 3, t = 3 gives
    // -1.
    if (static_cast<int64_t>(kernel.size()) > k) badSubscript();
    for (size_t t = 0; t < kernel.size(); ++t) {
        // File tap 0 is the oldest frame; the layer's tap 0 is the current one.
        const int32_t tap = k - 1 - static_cast<int32_t>(t);
        // The row limit is the number of inputs per group, so a grouped kernel holds in / groups
        // rows per tap, not one for every input channel.
        readTable2(kernel[t], layer.inputsPerGroup, layer.outSize, "conv1d kernel",
                   [&](int32_t c, int32_t o, float v) { layer.kernels[static_cast<size_t>(o)](c, tap) = v; });
    }
    // The bias is required here: at(1) raises the JSON library's error when the list has only a
    // kernel.
    readFlat(weights.at(1), layer.bias.data(), layer.outSize, "conv1d bias");
}

void loadConv2DWeights(Conv2D<float>& layer, const Json& weights) {
    const Json& kernel = requireList(weights.at(0), "conv2d kernel");
    // The file's [Kt][Kf][Fi][Fo] becomes the [Kt][Fo][Fi][Kf] table of assignKernel; both a missing
    // and a surplus entry are refused.
    const auto exact = [](const Json& list, int32_t count) -> const Json& {
        requireList(list, "conv2d kernel");
        if (static_cast<int64_t>(list.size()) != count) badSubscript();
        return list;
    };
    // Sized completely before reading, so the loops below can assign by index in the file's order
    // although the table nests its dimensions differently.
    std::vector<std::vector<std::vector<std::vector<float>>>> table(
        static_cast<size_t>(layer.Kt),
        std::vector<std::vector<std::vector<float>>>(
            static_cast<size_t>(layer.Fo),
            std::vector<std::vector<float>>(static_cast<size_t>(layer.Fi), std::vector<float>(static_cast<size_t>(layer.Kf)))));
    exact(kernel, layer.Kt);
    for (int32_t i = 0; i < layer.Kt; ++i) {
        const Json& time = exact(kernel[static_cast<size_t>(i)], layer.Kf);
        for (int32_t j = 0; j < layer.Kf; ++j) {
            const Json& feature = exact(time[static_cast<size_t>(j)], layer.Fi);
            for (int32_t c = 0; c < layer.Fi; ++c) {
                const Json& outs = exact(feature[static_cast<size_t>(c)], layer.Fo);
                for (int32_t o = 0; o < layer.Fo; ++o) {
                    // The file's feature tap j, third from the end in its nesting, becomes the
                    // last index here, and the output filter o moves from last to second. The time
                    // index i is passed on as it stands, with no reversal like that in
                    // loadConv1DWeights.
                    table[static_cast<size_t>(i)][static_cast<size_t>(o)][static_cast<size_t>(c)][static_cast<size_t>(j)] =
                        VazevaReviv::jsonToFloat32(outs[static_cast<size_t>(o)]);
                }
            }
        }
    }
    layer.assignKernel(table);
    // One bias per output filter, not per output value, so the count is Fo and not Fo * Mo.
    readFlat(weights.at(1), layer.bias.data(), layer.Fo, "conv2d bias");
}

// All three tables are 3 * n wide, one block of n per gate, and their rows keep the file's order;
// no block is moved as in the LSTM loader. Each bias sits in the column after the regular ones:
// column in of the kernel and column n of the recurrent kernel. A flat bias list is refused,
// because readTable2 needs each row to be a list.
void loadGRUWeights(GRULayer<float, FastMathsProvider>& layer, const Json& weights) {
    const int32_t in = layer.inSize, n = layer.outSize;
    readTable2(weights.at(0), in, 3 * n, "gru kernel", [&](int32_t i, int32_t r, float v) { layer.kernel(r, i) = v; });
    readTable2(weights.at(1), n, 3 * n, "gru recurrent kernel",
               [&](int32_t k, int32_t r, float v) { layer.recurrentKernel(r, k) = v; });
    // Row 0: the input-side bias; row 1: the recurrent-side bias; there is no third.
    readTable2(weights.at(2), 2, 3 * n, "gru bias", [&](int32_t row, int32_t r, float v) {
        if (row == 0) layer.kernel(r, in) = v;
        else layer.recurrentKernel(r, n) = v;
    });
}

// Kernel, recurrent kernel and bias share one matrix, side by side: columns 0 to in - 1 for the
// input, in to in + n - 1 for the previous output, and in + n for the bias. Each write goes
// through lstmRow, so the three parts of a gate stay in the same row; leaving it out of one would
// mix the gates.
void loadLSTMWeights(LSTMLayer<float, FastMathsProvider>& layer, const Json& weights) {
    const int32_t in = layer.inSize, n = layer.outSize;
    readTable2(weights.at(0), in, 4 * n, "lstm kernel",
               [&](int32_t i, int32_t r, float v) { layer.weights(lstmRow(r, n), i) = v; });
    readTable2(weights.at(1), n, 4 * n, "lstm recurrent kernel",
               [&](int32_t k, int32_t r, float v) { layer.weights(lstmRow(r, n), in + k) = v; });
    std::vector<float> bias(static_cast<size_t>(4 * n));
    readFlat(weights.at(2), bias.data(), 4 * n, "lstm bias");
    for (int32_t r = 0; r < 4 * n; ++r) layer.weights(lstmRow(r, n), in + n) = bias[static_cast<size_t>(r)];
}

namespace {

template <typename L>
void loadBatchNorm(L& layer, const Json& weights, int64_t count) {
    requireList(weights, "batch normalisation weights");
    // Four lists are gamma, beta, mean and variance, in that order. Otherwise the first two are
    // mean and variance, and gamma and beta keep the 1 and 0 of a fresh layer.
    if (weights.size() == 4) {
        readFlat(weights[0], layer.gamma.data(), count, "batch normalisation gamma");
        readFlat(weights[1], layer.beta.data(), count, "batch normalisation beta");
        layer.recomputeScale();
        readFlat(weights[2], layer.runningMean.data(), count, "batch normalisation mean");
        readFlat(weights[3], layer.runningVariance.data(), count, "batch normalisation variance");
    } else {
        readFlat(weights.at(0), layer.runningMean.data(), count, "batch normalisation mean");
        readFlat(weights.at(1), layer.runningVariance.data(), count, "batch normalisation variance");
    }
    // Uses the epsilon the layer holds at this moment. The builder sets the file's epsilon
    // afterwards and so has to recompute the scale once more.
    layer.recomputeScale();
}

}  // namespace

void loadBatchNorm1DWeights(BatchNorm1DLayer<float>& layer, const Json& weights) { loadBatchNorm(layer, weights, layer.inSize); }
// The count is the number of filters, since statistics are shared across feature positions; the
// one-dimensional version needs one value per input.
void loadBatchNorm2DWeights(BatchNorm2DLayer<float>& layer, const Json& weights) { loadBatchNorm(layer, weights, layer.F); }

std::unique_ptr<LayerStack> buildLayerStackFromJson(const Json& document) {
    const Json& inShape = document.at("in_shape");
    const Json& layers = document.at("layers");
    if (!inShape.is_array() || !layers.is_array()) return nullptr;
    // This runs outside the try block below, so a bad input size is reported without a layer
    // prefix.
    const int32_t inputSize = bounded(sizeRule(inShape, "\"in_shape\""), "\"in_shape\" size", kMaxFrameValues);
    auto stack = std::make_unique<LayerStack>(inputSize);
    Budget budget;

    for (size_t index = 0; index < layers.size(); ++index) {
        const Json& element = layers[index];
        const std::string type = element.at("type").get<std::string>();
        const std::string where = "layer " + std::to_string(index) + " (\"" + type + "\")";
        try {
            // Read for each entry, whatever its type, so even a type that no branch handles needs
            // a numeric "shape" and a "weights" key. An entry of such a type is then skipped.
            const int64_t shapeSize = sizeRule(element.at("shape"), "\"shape\"");
            const Json& weights = element.at("weights");
            // Asked anew for each entry, because the previous one may have appended an activation
            // too. Kept in 64 bits so that the size products below are computed without 32-bit
            // overflow.
            const int64_t next = stack->nextInputSize();
            // Evaluated on demand: only the types that take their size from "shape" have it
            // range-checked. The others derive it from the previous output or from filter and
            // feature counts.
            const auto size = [&]() { return bounded(shapeSize, "size", kMaxFrameValues); };
            const auto entry = [&](const char* key, int64_t hi) {
                return bounded(readInteger(lastEntry(element.at(key), std::string("\"") + key + "\"")),
                               std::string("\"") + key + "\"", hi);
            };

            if (type == "dense" || type == "time-distributed-dense") {
                const int32_t s = size();
                // With 40 inputs and 8 outputs this charges 8 * 41 = 328 weights and 41 + 24 = 65
                // buffer values.
                budget.add(int64_t{s} * (next + 1), next + 1 + 3 * int64_t{s});
                auto layer = std::make_unique<Dense<float>>(static_cast<int32_t>(next), s);
                loadDenseWeights(*layer, weights);
                stack->appendLayer(std::move(layer));
                // Charged for a possible activation, whether or not the entry names one.
                budget.add(0, 3 * s);
                loadLayerActivation(*stack, element, s);
            } else if (type == "conv1d") {
                const int32_t s = size();
                const int32_t k = entry("kernel_size", kMaxKernelSize);
                const int32_t d = entry("dilation", kMaxDilationOrStride);
                int64_t g = 1;
                // A missing "groups" means one group, an ordinary convolution.
                if (const auto it = element.find("groups"); it != element.end()) g = readInteger(*it);
                // g is tested for being at least 1 first, since the remainder by zero is
                // undefined. Dividing s also means g is no larger than s, so its later cast to 32
                // bits is exact.
                if (g < 1 || next % g != 0 || s % g != 0) {
                    throw LayerFileError("groups " + std::to_string(g) + " do not divide the channel counts " +
                                         std::to_string(next) + " and " + std::to_string(s));
                }
                // Frames from the current one back to the oldest tap: a kernel of 3 with dilation
                // 4 reaches 8 frames back and needs 9. Dilation can dominate the memory use even
                // with a tiny kernel, so it has to be part of the budget.
                const int64_t stateFrames = static_cast<int64_t>(d) * (k - 1) + 1;
                budget.add(int64_t{s} * (next / g) * k + s, next * stateFrames + (next / g) * k + k + s);
                auto layer = std::make_unique<Conv1D<float>>(static_cast<int32_t>(next), s, k, d, static_cast<int32_t>(g));
                loadConv1DWeights(*layer, weights);
                stack->appendLayer(std::move(layer));
                budget.add(0, 3 * s);
                loadLayerActivation(*stack, element, s);
            } else if (type == "conv2d") {
                const int32_t kt = entry("kernel_size_time", kMaxKernelSize);
                const int32_t kf = entry("kernel_size_feature", kMaxKernelSize);
                const int32_t d = entry("dilation", kMaxDilationOrStride);
                const int32_t st = entry("strides", kMaxDilationOrStride);
                const int32_t fi = entry("num_filters_in", kMaxFrameValues);
                const int32_t m = entry("num_features_in", kMaxFrameValues);
                const int32_t fo = entry("num_filters_out", kMaxFrameValues);
                // Any text other than "valid" selects the padded form; a missing key raises an
                // error.
                const bool valid = element.at("padding").get<std::string>() == "valid";
                if (kf > m) {
                    throw LayerFileError("feature kernel " + std::to_string(kf) + " is wider than the " +
                                         std::to_string(m) + " features");
                }
                const int64_t in = static_cast<int64_t>(fi) * m;
                // A layer may read fewer values than the one before gives, but not more, or
                // processFrame would run past the end of its input.
                if (in > next) {
                    throw LayerFileError("reads " + std::to_string(in) + " values, the layer before gives " +
                                         std::to_string(next));
                }
                const int64_t mo = Conv1DStateless<float>::featuresOut(m, kf, st, valid);
                const int64_t out = fo * mo;
                // Called only for its check. Filters and features can each be in range while their
                // product is not: 1024 filters at 128 positions make 131072 values, above the
                // limit of 65536.
                bounded(out, "output size", kMaxFrameValues);
                // The number of partial sums needed in the ring, one per frame from the current
                // one to the furthest tap: a time kernel of 3 with dilation 2 needs 5.
                const int64_t r = static_cast<int64_t>(d) * (kt - 1) + 1;
                const int64_t kernelWeights = static_cast<int64_t>(kt) * fo * fi * kf;
                // The reader's reordered table is as large again as the kernel.
                budget.add(kernelWeights + fo, r * out + kernelWeights + out);
                auto layer = std::make_unique<Conv2D<float>>(fi, fo, m, kt, kf, d, st, valid);
                loadConv2DWeights(*layer, weights);
                // The declared shape has to agree with the computed output size; otherwise the
                // whole stack is dropped and the caller gets an empty pointer. Capping at
                // INT32_MAX keeps a huge positive shape from wrapping round to a matching number.
                if (!checkConv2DLayer(*layer, static_cast<int32_t>(std::min<int64_t>(shapeSize, INT32_MAX)))) return nullptr;
                const int32_t s = layer->outSize;
                stack->appendLayer(std::move(layer));
                budget.add(0, 3 * s);
                loadLayerActivation(*stack, element, s);
            } else if (type == "gru") {
                const int32_t s = size();
                // Both matrices carry one extra column for their bias, hence next + 1 and s + 1.
                // With 2 inputs and 4 units this is 12 * 3 + 12 * 5 = 96 weights.
                budget.add(3 * int64_t{s} * (next + 1) + 3 * int64_t{s} * (s + 1), next + 1 + 12 * int64_t{s});
                auto layer = std::make_unique<GRULayer<float, FastMathsProvider>>(static_cast<int32_t>(next), s);
                loadGRUWeights(*layer, weights);
                // An "activation" text on a "gru" or "lstm" entry is not read, and no activation
                // layer follows.
                stack->appendLayer(std::move(layer));
            } else if (type == "lstm") {
                const int32_t s = size();
                // Input, previous output and bias columns in one matrix of 4 * s rows: 2 inputs
                // and 4 units give 16 * 7 = 112 weights.
                budget.add(4 * int64_t{s} * (next + s + 1), next + 16 * int64_t{s});
                auto layer = std::make_unique<LSTMLayer<float, FastMathsProvider>>(static_cast<int32_t>(next), s);
                loadLSTMWeights(*layer, weights);
                stack->appendLayer(std::move(layer));
            } else if (type == "prelu") {
                budget.add(next, 4 * next);
                auto layer = std::make_unique<PReLUActivation<float>>(static_cast<int32_t>(next));
                // The slopes are the first row of the first weight table.
                const Json& slopes = requireList(weights.at(0).at(0), "prelu slopes");
                // A single slope is shared by all inputs. Any other count must match the input
                // size exactly, which readFlat checks.
                if (slopes.size() == 1) {
                    layer->slopes.setConstant(VazevaReviv::jsonToFloat32(slopes[0]));
                } else {
                    readFlat(slopes, layer->slopes.data(), next, "prelu slopes");
                }
                stack->appendLayer(std::move(layer));
            } else if (type == "batchnorm") {
                budget.add(5 * next, next);
                auto layer = std::make_unique<BatchNorm1DLayer<float>>(static_cast<int32_t>(next));
                loadBatchNorm1DWeights(*layer, weights);
                layer->epsilon = VazevaReviv::jsonToFloat32(element.at("epsilon"));
                // Needed although the weight loader has already computed the scale: that was done
                // with epsilon still at 0.
                layer->recomputeScale();
                stack->appendLayer(std::move(layer));
            } else if (type == "batchnorm2d") {
                // Read without lastEntry, so unlike in a "conv2d" entry these two must be plain
                // numbers, not lists.
                const int32_t f = bounded(readInteger(element.at("num_filters_in")), "\"num_filters_in\"", kMaxFrameValues);
                const int32_t m = bounded(readInteger(element.at("num_features_in")), "\"num_features_in\"", kMaxFrameValues);
                const int64_t in = static_cast<int64_t>(f) * m;
                if (in > next) {
                    throw LayerFileError("reads " + std::to_string(in) + " values, the layer before gives " +
                                         std::to_string(next));
                }
                budget.add(5 * f, 2 * in);
                auto layer = std::make_unique<BatchNorm2DLayer<float>>(f, m);
                loadBatchNorm2DWeights(*layer, weights);
                layer->epsilon = VazevaReviv::jsonToFloat32(element.at("epsilon"));
                layer->recomputeScale();
                stack->appendLayer(std::move(layer));
            } else if (type == "activation") {
                const auto it = element.find("activation");
                if (it != element.end() && !it->get<std::string>().empty()) {
                    const int32_t s = size();
                    // "shape" alone decides the size of a stand-alone activation. It may cover
                    // fewer values than the previous output, but reading beyond it is refused.
                    if (s > next) {
                        throw LayerFileError("reads " + std::to_string(s) + " values, the layer before gives " +
                                             std::to_string(next));
                    }
                    budget.add(0, 4 * s);
                    loadLayerActivation(*stack, element, s);
                }
            }
        } catch (const LayerFileError& e) {
            // Puts the layer's index and type in front of the message. Errors from the JSON
            // library and std::out_of_range are not caught here and keep their own text.
            throw LayerFileError(where + ": " + e.what());
        }
    }
    return stack;
}

}  // namespace LayerKit
