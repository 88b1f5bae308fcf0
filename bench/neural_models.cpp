// Real-time factor of the run-time-sized LSTM, of the model core's LSTM through NAMModel (same
// weights), of the run-time-sized WaveNet on the A1 shapes, of the model core's WaveNets (A1 16/8
// and 8/4 shapes, A2 fast model with 3 and 8 channels), of the layer-library model on Keras-style
// files and of the amp node at 48 kHz, with the achieved GFLOP/s beside a dense matrix product of
// the same machine measured in the same run; and the time a slimmable WaveNet takes to resize.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dense_float_rate.h"
#include "core/library_init.h"
#include "nodes/builtin_amp_models.h"
#include "nodes/nam_amplifier_node.h"
#include "neural/models/internal_lstm_model_dyn.h"
#include "neural/models/internal_wavenet_model_dyn.h"
#include "neural/models/model_loader.h"

namespace {

using Json = nlohmann::json;

// Runs the model on 256-frame blocks of a sine and reports its real-time factor at 48 kHz and,
// when the cost of a sample is known, the achieved GFLOP/s.
void measureBlocks(benchmark::State& state, VazevaReviv::NeuralModel& model, double flopsPerSample = 0.0) {
    constexpr size_t kFrames = 256;
    std::vector<float> in(kFrames), out(kFrames);
    for (size_t i = 0; i < kFrames; ++i) in[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    for (auto _ : state) {
        model.process(in.data(), out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    const double samples = static_cast<double>(state.iterations()) * kFrames;
    state.counters["rtf_48k"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
    if (flopsPerSample > 0.0)
        state.counters["GFLOPs"] = benchmark::Counter(samples * flopsPerSample / 1e9, benchmark::Counter::kIsRate);
}

// Version 0.5.4 runs on the run-time-sized LSTM, 0.5.5 on the model core through NAMModel.
std::unique_ptr<VazevaReviv::NeuralModel> makeLstm(int layers, int hidden, const char* version = "0.5.4") {
    tavrix::initialiseEngineLibrary();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    Json file;
    file["version"] = version;
    file["architecture"] = "LSTM";
    file["config"] = {{"input_size", 1}, {"hidden_size", hidden}, {"num_layers", layers}};
    Json weights = Json::array();
    for (int64_t i = 0; i < VazevaReviv::InternalLSTMModelDyn::namWeightCount(layers, hidden); ++i) {
        weights.push_back(dist(rng));
    }
    file["weights"] = weights;
    static VazevaReviv::ModelLoadSettings settings;
    return VazevaReviv::buildModelFromJson(&settings, file, ".nam", true);
}

// Multiply-adds per sample of an LSTM step (gate product, head) as FLOPs, plus 5H activations
// counted as one FLOP each: a lower bound of the work done.
double lstmFlopsPerSample(int layers, int hidden) {
    double flops = 0.0;
    for (int k = 0; k < layers; ++k) {
        const int in = k == 0 ? 1 : hidden;
        flops += 2.0 * 4 * hidden * (in + hidden) + 5.0 * hidden;
    }
    return flops + 2.0 * hidden;
}

void runLstm(benchmark::State& state, const char* version) {
    const int layers = static_cast<int>(state.range(0));
    const int hidden = static_cast<int>(state.range(1));
    auto model = makeLstm(layers, hidden, version);
    state.SetLabel(model->implementationKind() == VazevaReviv::kModelCore ? "model core (NAMModel)" : "run-time-sized");
    measureBlocks(state, *model, lstmFlopsPerSample(layers, hidden));
}
void BM_Lstm(benchmark::State& state) { runLstm(state, "0.5.4"); }
BENCHMARK(BM_Lstm)->Args({1, 16})->Args({1, 24})->Args({2, 16})->Args({1, 7})->Args({1, 12});

// The 256-bit kernels where this processor has 512-bit ones as well: what a processor without them
// runs, with the dense rate of the same moment beside it.
void BM_LstmNarrowVectors(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    const int hidden = static_cast<int>(state.range(1));
    auto model = makeLstm(layers, hidden);
    auto* lstm = dynamic_cast<VazevaReviv::InternalLSTMModelDyn*>(model.get());
    if (!lstm) {
        state.SkipWithError("not the run-time-sized LSTM");
        return;
    }
    const_cast<VazevaReviv::DynLstmNetwork*>(lstm->network())->chooseKernel(false);
    measureBlocks(state, *model, lstmFlopsPerSample(layers, hidden));
    state.counters["dense_gflops"] = tavrix::bench::denseFloatGflops();
}
BENCHMARK(BM_LstmNarrowVectors)->Args({1, 16})->Args({2, 16});

void BM_CoreLstm(benchmark::State& state) { runLstm(state, "0.5.5"); }
BENCHMARK(BM_CoreLstm)->Args({1, 16})->Args({2, 16});

// The two-array A1 shape (16/8: the full dilation table twice; 8/4: the short then the long table),
// kernel 3, built on the run-time-sized WaveNet whatever the routing would pick.
std::unique_ptr<VazevaReviv::NeuralModel> makeA1WaveNetDyn(int channels, int headSize) {
    tavrix::initialiseEngineLibrary();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    const std::vector<int> full{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    const std::vector<int> shortTable{1, 2, 4, 8, 16, 32, 64};
    const std::vector<int> longTable{128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    auto array = [](int input, int c, int head, bool bias, const std::vector<int>& dilations) {
        return Json{{"input_size", input}, {"condition_size", 1}, {"channels", c},   {"head_size", head},
                    {"head_bias", bias},   {"kernel_size", 3},    {"dilations", dilations}, {"activation", "Tanh"},
                    {"gated", false}};
    };
    Json file;
    file["version"] = "0.5.4";
    file["architecture"] = "WaveNet";
    file["config"] = {{"layers",
                       {array(1, channels, headSize, false, channels == 16 ? full : shortTable),
                        array(channels, headSize, 1, true, channels == 16 ? full : longTable)}},
                      {"head", nullptr},
                      {"head_scale", 0.02}};
    file["sample_rate"] = 48000;
    std::vector<VazevaReviv::DynWaveNetArrayShape> shapes =
        VazevaReviv::InternalWaveNetModelDyn::readShapes(file["config"]);
    Json weights = Json::array();
    for (int64_t i = 0; i < VazevaReviv::DynWaveNet::weightCount(shapes); ++i) weights.push_back(dist(rng));
    file["weights"] = weights;
    static VazevaReviv::ModelLoadSettings settings;
    settings.maxBlockFrames = 256;
    auto model = VazevaReviv::buildNamModelAs(VazevaReviv::ModelImplementation::WaveNetDyn, settings, file);
    model->warmUp();
    return model;
}

// Multiply-adds per sample of the layers (convolution taps, mixin, 1x1) and heads, as FLOPs.
double a1FlopsPerSample(int c, int h) {
    const int layers0 = c == 16 ? 10 : 7, layers1 = c == 16 ? 10 : 13;
    auto layer = [](double ch) { return 2.0 * (3 * ch * ch + ch + ch * ch) + 3.0 * ch; };
    return layers0 * layer(c) + layers1 * layer(h) + 2.0 * (c * h + h) + 2.0 * c;
}

void BM_WaveNetDynA1(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const int headSize = static_cast<int>(state.range(1));
    auto model = makeA1WaveNetDyn(channels, headSize);
    measureBlocks(state, *model, a1FlopsPerSample(channels, headSize));
}
BENCHMARK(BM_WaveNetDynA1)->Args({16, 8})->Args({8, 4});

void BM_AmpNodeDefaultModel(benchmark::State& state) {
    tavrix::builtinModelDirectory() = std::filesystem::path(TAVRIX_SOURCE_DIR) / "assets" / "nam";
    tavrix::dsp::nodes::NamAmplifierNode node;
    node.prepare(tavrix::AudioConfig{48000.0, 256, 2});
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    tavrix::AudioBufferView view{channels, 2, 256};
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) left[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        node.process(view);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["rtf_48k"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 256.0 / 48000.0, benchmark::Counter::kIsRate);
    state.SetLabel(node.currentLoaded() ? "lstm.nam" : "no model loaded");
}
BENCHMARK(BM_AmpNodeDefaultModel);

// The layer library on Keras-style files: an LSTM 1x16 with a dense head, and a small conv1d stack.
Json kerasTable(std::mt19937& rng, int rows, int cols) {
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    Json t = Json::array();
    for (int r = 0; r < rows; ++r) {
        Json row = Json::array();
        for (int c = 0; c < cols; ++c) row.push_back(dist(rng));
        t.push_back(row);
    }
    return t;
}

Json kerasBias(int n) { return Json(std::vector<float>(static_cast<size_t>(n), 0.05f)); }

Json kerasBenchFile(int which) {
    std::mt19937 rng(11);
    auto layer = [](const char* type, int size, Json weights) {
        return Json{{"type", type}, {"shape", {nullptr, size}}, {"weights", weights}};
    };
    Json layers = Json::array();
    if (which == 0) {
        layers.push_back(layer("lstm", 16, {kerasTable(rng, 1, 64), kerasTable(rng, 16, 64), kerasBias(64)}));
        layers.push_back(layer("dense", 1, {kerasTable(rng, 16, 1), kerasBias(1)}));
    } else {
        Json dense = layer("dense", 8, {kerasTable(rng, 1, 8), kerasBias(8)});
        dense["activation"] = "tanh";
        layers.push_back(dense);
        for (int d : {1, 2, 4, 8}) {
            Json conv = layer("conv1d", 8, {Json::array({kerasTable(rng, 8, 8), kerasTable(rng, 8, 8), kerasTable(rng, 8, 8)}), kerasBias(8)});
            conv["kernel_size"] = 3;
            conv["dilation"] = d;
            conv["activation"] = "tanh";
            layers.push_back(conv);
        }
        layers.push_back(layer("dense", 1, {kerasTable(rng, 8, 1), kerasBias(1)}));
    }
    return Json{{"in_shape", {nullptr, 1}}, {"layers", layers}};
}

void BM_LayerKitModel(benchmark::State& state) {
    tavrix::initialiseEngineLibrary();
    static VazevaReviv::ModelLoadSettings settings;
    settings.lstmLoadMode = 1;
    Json file = kerasBenchFile(static_cast<int>(state.range(0)));
    auto model = VazevaReviv::buildModelFromJson(&settings, file, ".json", true);
    state.SetLabel(state.range(0) == 0 ? "lstm 1x16 + dense" : "dense 8, 4 conv1d 8x8 k3, dense");
    measureBlocks(state, *model);
}
BENCHMARK(BM_LayerKitModel)->Arg(0)->Arg(1);

// The machine's reference: a dense float32 matrix product.
void BM_DenseMatrixProduct(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    tavrix::bench::DenseFloatProduct product(n, n, n);
    for (auto _ : state) {
        product.run();
        benchmark::DoNotOptimize(product.c.data());
    }
    state.counters["GFLOPs"] = benchmark::Counter(static_cast<double>(state.iterations()) * product.flops() / 1e9,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DenseMatrixProduct)->Arg(256);

// Model core WaveNets through NAMModel (version 0.6.0): the A1 shapes on the general WaveNet and
// the A2 shapes on the fast A2 model. One WaveNet layer array in the current form.
Json waveNetArray(int input, int channels, int head, const std::vector<int>& kernels, const std::vector<int>& dilations,
                  int headKernel, bool headBias, const Json& activation) {
    return Json{{"input_size", input},
                {"condition_size", 1},
                {"channels", channels},
                {"bottleneck", channels},
                {"head", {{"out_channels", head}, {"kernel_size", headKernel}, {"bias", headBias}}},
                {"kernel_sizes", kernels},
                {"dilations", dilations},
                {"activation", activation},
                {"layer1x1", {{"active", true}, {"groups", 1}}}};
}

struct WaveNetShape {
    Json config;
    double flopsPerSample = 0.0;
    int64_t weights = 1;
};

// Multiply-adds of the convolutions as two FLOPs each plus one per activation and head sum.
void addArray(WaveNetShape& shape, const Json& a) {
    const double C = a["channels"].get<double>(), H = a["head"]["out_channels"].get<double>();
    const double in = a["input_size"].get<double>(), hk = a["head"]["kernel_size"].get<double>();
    shape.flopsPerSample += 2.0 * in * C + 2.0 * C * H * hk;
    shape.weights += static_cast<int64_t>(in * C + C * H * hk + (a["head"]["bias"].get<bool>() ? H : 0));
    for (const Json& k : a["kernel_sizes"]) {
        const double K = k.get<double>();
        shape.flopsPerSample += 2.0 * C * C * K + 2.0 * C + 2.0 * C * C + 2.0 * C;
        shape.weights += static_cast<int64_t>(C * C * K + C + C + C * C + C);
    }
    shape.config["layers"].push_back(a);
}

WaveNetShape a1Shape(int channels, int head) {
    WaveNetShape s;
    s.config = Json{{"layers", Json::array()}, {"head_scale", 1.0}};
    std::vector<int> d1, d2;
    if (channels == 16) {
        for (int i = 0; i < 10; ++i) d1.push_back(1 << i);
        d2 = d1;
    } else {
        for (int i = 0; i < 7; ++i) d1.push_back(1 << i);
        d2 = {128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    }
    addArray(s, waveNetArray(1, channels, head, std::vector<int>(d1.size(), 3), d1, 1, false, "Tanh"));
    addArray(s, waveNetArray(channels, head, 1, std::vector<int>(d2.size(), 3), d2, 1, true, "Tanh"));
    return s;
}

WaveNetShape a2Shape(int channels) {
    WaveNetShape s;
    s.config = Json{{"layers", Json::array()}, {"head_scale", 1.0}};
    const std::vector<int> d{1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
    const std::vector<int> k{6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
    addArray(s, waveNetArray(1, channels, 1, k, d, 16, true,
                             std::vector<Json>(23, Json{{"type", "LeakyReLU"}, {"negative_slope", 0.01}})));
    return s;
}

void runCoreWaveNet(benchmark::State& state, const WaveNetShape& shape, const char* label) {
    tavrix::initialiseEngineLibrary();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    Json file{{"version", "0.6.0"}, {"architecture", "WaveNet"}, {"config", shape.config}, {"sample_rate", 48000}};
    Json weights = Json::array();
    for (int64_t i = 0; i < shape.weights; ++i) weights.push_back(dist(rng));
    file["weights"] = weights;
    static VazevaReviv::ModelLoadSettings settings;
    auto model = VazevaReviv::buildModelFromJson(&settings, file, ".nam", true);
    measureBlocks(state, *model, shape.flopsPerSample);
    state.SetLabel(label);
}

void BM_CoreWaveNetA1(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    runCoreWaveNet(state, a1Shape(channels, channels / 2), "general WaveNet (NAMModel)");
}
BENCHMARK(BM_CoreWaveNetA1)->Arg(16)->Arg(8);

void BM_CoreA2Fast(benchmark::State& state) {
    runCoreWaveNet(state, a2Shape(static_cast<int>(state.range(0))), "A2 fast model (NAMModel)");
}
BENCHMARK(BM_CoreA2Fast)->Arg(3)->Arg(8);

// A slimmable resize of the A1 16/8 shape on the model core: slicing the weights, building and
// preparing (with its warm-up on silence) the new WaveNet on the calling thread and staging it;
// the 256-frame block after it takes the staged model. Arg: the narrow size the resizes alternate
// with the full size (0: 4 and 2 channels, 0.5: 8 and 4).
void BM_SlimmableResize(benchmark::State& state) {
    tavrix::initialiseEngineLibrary();
    WaveNetShape shape = a1Shape(16, 8);
    shape.config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                              {"kwargs", {{"allowed_channels", {4, 8, 16}}}}};
    shape.config["layers"][1]["slimmable"] = {{"method", "slice_channels_uniform"},
                                              {"kwargs", {{"allowed_channels", {2, 4, 8}}}}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    Json file{{"version", "0.6.0"}, {"architecture", "WaveNet"}, {"config", shape.config}, {"sample_rate", 48000}};
    Json weights = Json::array();
    for (int64_t i = 0; i < shape.weights; ++i) weights.push_back(dist(rng));
    file["weights"] = weights;
    static VazevaReviv::ModelLoadSettings settings;
    settings.maxBlockFrames = 256;
    auto model = VazevaReviv::buildModelFromJson(&settings, file, ".nam", true);
    const float narrow = static_cast<float>(state.range(0)) / 100.0f;
    std::vector<float> in(256, 0.1f), out(256);
    bool full = true;
    for (auto _ : state) {
        full = !full;
        model->setScale(full ? 1.0f : narrow);
        model->process(in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("resizes (half of them to the full size)");
}
BENCHMARK(BM_SlimmableResize)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
