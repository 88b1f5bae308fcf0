#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Independent reference implementations for tests: plain loops written from the model formulas,
// sharing no code with the engine's optimised models. Every implementation of the same maths is
// compared against these.
namespace tavrix::test {

// The rational tanh approximation, evaluated in the stated order, and the sigmoid on it.
float referenceFastTanh(float x);
float referenceFastSigmoid(float x);

// Stacked LSTM with a dense head, one sample per step.
class ReferenceLstm {
public:
    // .nam layout: per layer the 4H x (I + H) weights row by row, 4H biases, initial h and c; then
    // the H head weights and the head bias.
    static ReferenceLstm fromNam(const nlohmann::json& file);
    // Keras layout: per LSTM layer a kernel [I][4H], a recurrent kernel [H][4H] and a bias [4H];
    // a final dense layer [H][1] with bias. Gate blocks in the file's order input, forget,
    // candidate, output; states start at zero.
    static ReferenceLstm fromKeras(const nlohmann::json& file);

    float step(float x);
    std::vector<float> run(const std::vector<float>& input);

private:
    struct Layer {
        int inputs = 0;
        std::vector<std::vector<float>> w;  // [4H][I + H]
        std::vector<float> b, h, c;
    };
    int hidden_ = 0;
    std::vector<Layer> layers_;
    std::vector<float> headW_;
    float headB_ = 0.0f;
};

// Non-gated WaveNet of layer arrays, one sample per step, from a .nam file's legacy or "head"
// layer-array keys. Every layer: dilated convolution with bias (tap 0 the oldest frame), input
// mixin of the model input without bias, activation, head accumulation, 1x1 with bias plus the
// residual. Each array's head is a convolution over its head accumulator (kernel and dilation from
// "head", else 1) with an optional bias; array a > 0 takes the previous array's layer output as
// input and accumulates onto its head output. Output: head scale x the last head output. Weights
// in the .nam order: per array rechannel (row by row), per layer conv (out, in, tap), conv bias,
// mixin, 1x1 (row by row), 1x1 bias; head (row, channel, tap), head bias; then the head scale.
class ReferenceWaveNet {
public:
    enum class Activation { FastTanh, LeakyRelu001 };
    static ReferenceWaveNet fromNam(const nlohmann::json& file, Activation activation);

    float step(float x);
    std::vector<float> run(const std::vector<float>& input);
    size_t weightCount() const { return weightsRead_; }

private:
    using Matrix = std::vector<std::vector<float>>;  // [out][in]
    // The last span + 1 frames by frame number; frames before the first read as zeros. Kept flat
    // and reused so that minutes of audio run without an allocation per sample.
    struct FrameRing {
        int width = 0;
        long slots = 0;
        std::vector<float> data;
        std::vector<float> zeros;
        void store(long frame, const float* values, int count, int frameWidth, long span);
        const float* at(long frame) const;
    };
    struct Layer {
        int kernel = 1, dilation = 1;
        std::vector<Matrix> taps;
        std::vector<float> bias;
        Matrix mixin, conv1x1;
        std::vector<float> bias1x1;
        FrameRing history;  // input per frame, the frames still looked at
    };
    struct Array {
        int inputSize = 1, conditionSize = 1, channels = 1, headSize = 1, headKernel = 1, headDilation = 1;
        bool headBias = false;
        Matrix rechannel;
        std::vector<Layer> layers;
        std::vector<Matrix> headTaps;
        std::vector<float> headBiasValues;
        FrameRing headHistory;  // head accumulator per frame, as history
    };
    float activate(float v) const;
    std::vector<Array> arrays_;
    float headScale_ = 1.0f;
    Activation activation_ = Activation::FastTanh;
    size_t frame_ = 0;
    size_t weightsRead_ = 0;
    std::vector<float> input_, current_, head_, z_, next_, headOut_;  // reused by step
};

}  // namespace tavrix::test

namespace tavrix::test {

// A Keras-style document ("in_shape", "layers") run one frame at a time with plain loops over the
// file's own weight layout: dense, the named activations, prelu, batchnorm, batchnorm2d, conv1d
// (file tap 0 the oldest frame), conv2d (valid or same padding along the features, causal along
// time), gru (update, reset, candidate; the reset gate scales the recurrent side and its bias) and
// lstm (input, forget, candidate, output). Exact tanh, exp and sigmoid.
class ReferenceLayerStack {
public:
    static ReferenceLayerStack fromKeras(const nlohmann::json& document);

    std::vector<float> stepFrame(const std::vector<float>& input);  // the last layer's output
    float step(float x) { return stepFrame({x})[0]; }
    std::vector<float> run(const std::vector<float>& input);

private:
    struct Layer {
        std::string type;
        nlohmann::json spec;
        int in = 0, out = 0;
        std::vector<std::vector<float>> history;  // input frames, oldest first
        std::vector<float> h, c;                  // recurrent state
    };
    std::vector<float> apply(Layer& layer, const std::vector<float>& x);
    std::vector<Layer> layers_;
};

}  // namespace tavrix::test
