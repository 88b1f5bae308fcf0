/*
 * Builds a stacked LSTM from a JSON config and a flat weight list, then runs it frame by frame.
 * parseConfig fills an LSTMConfig, whose createDsp constructs the model; the constructor checks
 * the sizes and the weight count before the cells, and then the head, read their shares through
 * one iterator. For each frame the first cell takes the input, each later cell takes the hidden
 * state just computed by the one before, and the head maps the last hidden state to the outputs.
 * Hidden and cell states persist between process calls, so blocks must arrive in stream order.
 */
#include "neural/nam/lstm.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "neural/models/model_limits.h"
#include "neural/nam/activations.h"
#include "neural/nam/json_numbers.h"

namespace nam::lstm {
namespace {

constexpr int64_t kMaxChannels = VazevaReviv::kMaxWaveNetChannels;

void checkRange(const char* what, int64_t value, int64_t lo, int64_t hi) {
    if (value < lo || value > hi) {
        throw std::runtime_error(std::string("LSTM ") + what + " " + std::to_string(value) + " is out of range (" +
                                 std::to_string(lo) + " to " + std::to_string(hi) + ")");
    }
}

inline float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

}  // namespace

LSTMCell::LSTMCell(int32_t inputSize, int32_t hiddenSize)
    : inputSize_(inputSize),
      hiddenSize_(hiddenSize),
      weight_(Eigen::MatrixXf::Zero(4 * hiddenSize, inputSize + hiddenSize)),
      bias_(Eigen::VectorXf::Zero(4 * hiddenSize)),
      xh_(Eigen::VectorXf::Zero(inputSize + hiddenSize)),
      gates_(Eigen::VectorXf::Zero(4 * hiddenSize)),
      cell_(Eigen::VectorXf::Zero(hiddenSize)) {}

// Consumes 4H(I + H) + 4H + 2H values, the per-layer term of weightCount; the two must change
// together or later layers read from the wrong place.
void LSTMCell::setWeights(WeightIterator& weights) {
    for (Eigen::Index r = 0; r < weight_.rows(); ++r) {
        for (Eigen::Index c = 0; c < weight_.cols(); ++c) weight_(r, c) = *weights++;
    }
    for (Eigen::Index r = 0; r < bias_.size(); ++r) bias_(r) = *weights++;
    // The hidden state lives in the tail of xh_, behind the input, so the first step already sees
    // this starting value.
    for (int32_t j = 0; j < hiddenSize_; ++j) xh_(inputSize_ + j) = *weights++;
    for (int32_t j = 0; j < hiddenSize_; ++j) cell_(j) = *weights++;
}

void LSTMCell::step(const float* x) {
    float* __restrict xh = xh_.data();
    for (int32_t i = 0; i < inputSize_; ++i) xh[i] = x[i];
    // The gates are computed from the previous frame's hidden state, so this product must finish
    // before the loops below overwrite that state in place.
    gates_.noalias() = weight_ * xh_;
    gates_ += bias_;

    const int32_t H = hiddenSize_;
    const float* __restrict gi = gates_.data();
    const float* __restrict gf = gi + H;
    const float* __restrict gg = gi + 2 * H;
    const float* __restrict go = gi + 3 * H;
    float* __restrict c = cell_.data();
    float* __restrict h = xh + inputSize_;
    // Every cell value is updated before any hidden value.
    if (activations::fastTanhEnabled()) {
        using activations::fastSigmoid;
        using activations::fastTanh;
        // The new cell value is input gate times candidate plus forget gate times old value. Gates
        // of 0.5 and 1, a candidate of 0.2 and an old value of 0.4 give 0.1 + 0.4 = 0.5.
        for (int32_t j = 0; j < H; ++j) c[j] = fastSigmoid(gi[j]) * fastTanh(gg[j]) + fastSigmoid(gf[j]) * c[j];
        for (int32_t j = 0; j < H; ++j) h[j] = fastSigmoid(go[j]) * fastTanh(c[j]);
    } else {
        for (int32_t j = 0; j < H; ++j) c[j] = sigmoid(gi[j]) * std::tanh(gg[j]) + sigmoid(gf[j]) * c[j];
        for (int32_t j = 0; j < H; ++j) h[j] = sigmoid(go[j]) * std::tanh(c[j]);
    }
}

// For one layer with input size 1, hidden size 3 and one output: 48 weights, 12 biases and 6
// initial states make 66, and the head adds 3 + 1 for a total of 70.
int64_t LSTM::weightCount(int64_t numLayers, int64_t inputSize, int64_t hiddenSize, int64_t outChannels) {
    int64_t total = 0;
    for (int64_t k = 0; k < numLayers; ++k) {
        const int64_t in = k == 0 ? inputSize : hiddenSize;
        total += 4 * hiddenSize * (in + hiddenSize) + 4 * hiddenSize + 2 * hiddenSize;
    }
    return total + outChannels * hiddenSize + outChannels;
}

LSTM::LSTM(int32_t numLayers, int32_t inputSize, int32_t hiddenSize, int32_t inChannels, int32_t outChannels,
           const std::vector<float>& weights, double expectedSampleRate)
    : DSP(inChannels, outChannels, expectedSampleRate) {
    // The base constructor has already refused channel counts of 0 or less with its own message.
    // These bounds come before weightCount so that its products are formed from limited,
    // non-negative sizes.
    checkRange("num_layers", numLayers, 0, VazevaReviv::kMaxLstmLayers);
    checkRange("hidden_size", hiddenSize, 0, VazevaReviv::kMaxLstmHiddenSize);
    checkRange("in_channels", inChannels, 1, kMaxChannels);
    checkRange("out_channels", outChannels, 1, kMaxChannels);
    // The frame writes inChannels inputs into a vector of inputSize entries.
    if (inputSize != inChannels) {
        throw std::runtime_error("LSTM input_size (" + std::to_string(inputSize) + ") must equal in_channels (" +
                                 std::to_string(inChannels) + ")");
    }
    const int64_t needed = weightCount(numLayers, inputSize, hiddenSize, outChannels);
    if (needed > VazevaReviv::kMaxModelWeights) {
        throw std::runtime_error("LSTM would need " + std::to_string(needed) + " weights (at most " +
                                 std::to_string(VazevaReviv::kMaxModelWeights) + ")");
    }
    // The iterator reads below have no end check, so this comparison is what keeps them inside the
    // list.
    if (static_cast<int64_t>(weights.size()) < needed) {
        throw std::runtime_error("LSTM needs " + std::to_string(needed) + " weights but the file has " +
                                 std::to_string(weights.size()));
    }

    layers_.reserve(static_cast<size_t>(numLayers));
    for (int32_t k = 0; k < numLayers; ++k) layers_.emplace_back(k == 0 ? inputSize : hiddenSize, hiddenSize);
    headWeight_ = Eigen::MatrixXf::Zero(outChannels, hiddenSize);
    headBias_ = Eigen::VectorXf::Zero(outChannels);
    input_ = Eigen::VectorXf::Zero(inputSize);
    output_ = Eigen::VectorXf::Zero(outChannels);

    // The order is fixed by the list: all layers from first to last, then the head weights row by
    // row, then the head bias.
    WeightIterator it = weights.cbegin();
    for (LSTMCell& layer : layers_) layer.setWeights(it);
    for (Eigen::Index r = 0; r < headWeight_.rows(); ++r) {
        for (Eigen::Index c = 0; c < headWeight_.cols(); ++c) headWeight_(r, c) = *it++;
    }
    for (Eigen::Index r = 0; r < headBias_.size(); ++r) headBias_(r) = *it++;
}

void LSTM::frameStep() {
    // With no layers there is no hidden state to feed the head, so inputs pass straight to outputs
    // and surplus outputs are zero. The head's weights are still counted and read.
    if (layers_.empty()) {
        const Eigen::Index copied = std::min(input_.size(), output_.size());
        output_.setZero();
        output_.head(copied) = input_.head(copied);
        return;
    }
    layers_[0].step(input_.data());
    for (size_t k = 1; k < layers_.size(); ++k) layers_[k].step(layers_[k - 1].hidden());
    const LSTMCell& last = layers_.back();
    const float* __restrict h = last.hidden();
    const int32_t H = last.hiddenSize();
    // With one output the head matrix is a single row, so its column-major data is contiguous and
    // a plain dot product gives the result.
    if (output_.size() == 1) {
        const float* __restrict w = headWeight_.data();
        float sum = 0.0f;
        for (int32_t j = 0; j < H; ++j) sum += w[j] * h[j];
        output_(0) = sum + headBias_(0);
    } else {
        output_.noalias() = headWeight_ * Eigen::Map<const Eigen::VectorXf>(h, H);
        output_ += headBias_;
    }
}

void LSTM::process(const float* const* input, float* const* output, int32_t frames) {
    const int32_t ins = inputChannels();
    const int32_t outs = outputChannels();
    for (int32_t f = 0; f < frames; ++f) {
        // Gathers one frame across the separate channel buffers; the constructor's check that
        // input_size equals in_channels makes input_ exactly this long.
        for (int32_t j = 0; j < ins; ++j) input_(j) = input[j][f];
        frameStep();
        for (int32_t k = 0; k < outs; ++k) output[k][f] = output_(k);
    }
}

int32_t LSTM::warmUpSampleCount() const {
    const double half = std::trunc(expectedSampleRate() * 0.5);
    // Written as a negation so that NaN also lands here, along with zero, negative rates and rates
    // below 2, whose half truncates to 0. A rate of 48000 gives 24000.
    if (!(half > 0.0)) return 1;
    // Converting a double beyond the int32 range is undefined, so large and infinite rates are
    // capped first.
    if (half >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(half);
}

std::unique_ptr<DSP> LSTMConfig::createDsp(std::vector<float> weights, double expectedSampleRate) const {
    // The model copies the values it needs into its own matrices, so the list may be destroyed
    // when this returns.
    return std::make_unique<LSTM>(numLayers, inputSize, hiddenSize, inChannels, outChannels, weights,
                                  expectedSampleRate);
}

std::unique_ptr<ModelConfig> parseConfig(const nlohmann::json& config, double) {
    // These limits only make the casts to int32_t lossless. A num_layers of -5 passes here and is
    // refused later by the LSTM constructor.
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    auto c = std::make_unique<LSTMConfig>();
    c->numLayers = static_cast<int32_t>(jsonBoundedInt(config.at("num_layers"), "LSTM num_layers", lo, hi));
    c->inputSize = static_cast<int32_t>(jsonBoundedInt(config.at("input_size"), "LSTM input_size", lo, hi));
    c->hiddenSize = static_cast<int32_t>(jsonBoundedInt(config.at("hidden_size"), "LSTM hidden_size", lo, hi));
    // The default is passed as a JSON value so that a present key reaches jsonBoundedInt
    // unconverted and gets the same type and range checks as the required keys.
    c->inChannels = static_cast<int32_t>(jsonBoundedInt(config.value("in_channels", nlohmann::json(1)),
                                                        "LSTM in_channels", lo, hi));
    c->outChannels = static_cast<int32_t>(jsonBoundedInt(config.value("out_channels", nlohmann::json(1)),
                                                         "LSTM out_channels", lo, hi));
    return c;
}

}  // namespace nam::lstm
