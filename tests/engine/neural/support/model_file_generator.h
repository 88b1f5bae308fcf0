#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Seeded model files for tests: .nam files of every architecture and shape the loaders know and
// Keras-style files of every layer type. Weights are float32 values; the writer prints each float
// with at most 9 significant digits (shortest round trip), so a file loads back bit-exactly.
namespace tavrix::test {

using Json = nlohmann::json;

// Deterministic uniform numbers (64-bit linear congruential generator).
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    float uniform(float lo, float hi);
    std::vector<float> values(size_t count, float scale);  // uniform in [-scale, scale]

private:
    uint64_t state_;
};

// Compact JSON text with floating-point numbers written as float32 shortest round-trip text.
std::string writeModelJson(const Json& document);
void writeModelFile(const std::filesystem::path& path, const Json& document);
void writeTextFile(const std::filesystem::path& path, const std::string& text);

// A JSON array of float32 values.
Json floatArray(const std::vector<float>& values);

// .nam LSTM, weights in the file's order (per layer: 4H x (I + H) row by row, 4H biases, initial
// h and c; then H head weights and the head bias).
Json makeNamLstm(int layers, int hidden, uint64_t seed, float scale = 0.4f, const std::string& version = "0.5.4");
int64_t namLstmWeightCount(int layers, int hidden);

// One WaveNet layer array in the non-gated form. headKernel 0 selects the legacy head keys
// ("head_size", "head_bias"); a positive value writes a "head" object of that kernel size.
struct WaveNetArraySpec {
    int inputSize = 1;
    int conditionSize = 1;
    int headSize = 1;
    int channels = 4;
    std::vector<int> kernelSizes{3};  // one entry: "kernel_size"; more: "kernel_sizes"
    std::vector<int> dilations{1, 2};
    bool headBias = false;
    int headKernel = 0;
    Json activation = "Tanh";
};
// Weights of non-gated layer arrays: per array the rechannel, per layer the dilated convolution
// with bias, the input mixin, the 1x1 with bias; the head (with bias when asked); then head scale.
int64_t waveNetWeightCount(const std::vector<WaveNetArraySpec>& arrays);
Json makeNamWaveNet(const std::vector<WaveNetArraySpec>& arrays, uint64_t seed, const std::string& version = "0.5.4",
                    float scale = 0.2f);
// The two-array A1 shape (channels/head size 16/8, 12/6, 8/4 or 4/2).
Json makeNamA1(int channels, int headSize, uint64_t seed, const std::string& version = "0.5.4");
// The one-array A2 shape with every key the A2 fast-shape test asks for (3 or 8 channels).
Json makeNamA2(int channels, uint64_t seed, const std::string& version = "0.5.5");
// A layer array in the current form ("head" object, "kernel_size", "layer1x1" active, no gating):
// tests change its keys for gated, blended, FiLM, 1x1 and grouped layouts.
Json generalLayerArray(int inputSize, int conditionSize, int channels, int headSize, const std::vector<int>& dilations,
                       int kernelSize = 3, const Json& activation = "Tanh");
// A WaveNet file of any configuration, with as many seeded weights as the configuration reads.
Json makeNamGeneralWaveNet(const Json& config, uint64_t seed, float scale = 0.3f, const std::string& version = "0.6.0",
                           double sampleRate = 48000.0);
// A "SlimmableContainer" of complete model files with their max values.
Json makeNamContainer(const std::vector<std::pair<Json, float>>& submodels, const std::string& version = "0.5.4");

// Keras-style layers; `next` is the input size of the layer (the previous layer's output size).
Json kerasDense(int next, int size, uint64_t seed, const std::string& activation = "", bool withBias = true);
Json kerasConv1d(int next, int size, int kernel, int dilation, int groups, uint64_t seed,
                 const std::string& activation = "");
Json kerasConv2d(int filtersIn, int filtersOut, int features, int kernelTime, int kernelFeature, int dilation,
                 int stride, bool valid, int shapeSize, uint64_t seed, const std::string& activation = "");
Json kerasGru(int next, int size, uint64_t seed);
Json kerasLstm(int next, int size, uint64_t seed, float scale = 0.4f);
Json kerasPrelu(int size, const std::vector<float>& slopes);
Json kerasBatchNorm(int size, uint64_t seed, bool withGammaBeta = true);
Json kerasBatchNorm2d(int filtersIn, int features, uint64_t seed);
Json kerasActivation(int size, const std::string& name);
Json makeKerasModel(int inSize, const std::vector<Json>& layers);
// LSTM layers of one hidden size followed by a dense layer to one output.
Json makeKerasLstm(int layers, int hidden, uint64_t seed, float scale = 0.4f);

}  // namespace tavrix::test
