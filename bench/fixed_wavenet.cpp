// The fixed-size WaveNets at 48 kHz on one thread: real-time factor, the 64-frame chunk times
// (median, 99th percentile and worst over 60 s of audio) and the achieved GFLOP/s of their products,
// beside dense single-precision matrix products measured in the same run. Each A1 shape also runs
// on the run-time-sized WaveNet with the same file, each A2 shape on the model core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dense_float_rate.h"
#include "core/library_init.h"
#include "neural/models/model_loader.h"

namespace {

using Json = nlohmann::json;
using VazevaReviv::ModelImplementation;

// Sets its bits by or-ing them into the SSE control register, so the other control bits stay as
// they were. That register belongs to the thread, which is why runShape calls this on the thread
// that then plays the audio. In a build without SSE it does nothing.
void flushDenormals() {
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

struct Shape {
    ModelImplementation fixed;
    int channels;
    int headSize;
    bool a2;
    // Bias additions and activations are not counted. For FixedA2_8 the 23 kernels sum to 156, so
    // the layers give 64 * (156 + 23) + 23 * 8 = 11640; the input adds 8 and the 16-tap head 128,
    // which makes 11776.
    double macsPerSample;  // multiply-adds of the products per sample
};

// The benchmarks below address these rows by index: 0, 2, 3 and 5 are the A1 shapes, 1 and 4 the
// A2 shapes. Reordering or inserting a row means changing the registered arguments as well.
const Shape kShapes[] = {
    {ModelImplementation::FixedA1_16_8, 16, 8, false, 13256}, {ModelImplementation::FixedA2_8, 8, 1, true, 11776},
    {ModelImplementation::FixedA1_12_6, 12, 6, false, 6192},  {ModelImplementation::FixedA1_8_4, 8, 4, false, 2792},
    {ModelImplementation::FixedA2_3, 3, 1, true, 1731},       {ModelImplementation::FixedA1_4_2, 4, 2, false, 728},
};

// Builds the model file in memory with random weights. The weight count is worked out here from
// the layer sizes, so a change to a table, a kernel or a bias flag has to be carried into the
// count formulas too.
Json shapeFile(const Shape& s) {
    const std::vector<int> full{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    const std::vector<int> shortTable{1, 2, 4, 8, 16, 32, 64};
    const std::vector<int> longTable{128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    const std::vector<int> p{1, 3, 7, 17, 41, 101, 239};
    Json layers;
    // Starts at one because the list holds one value beyond those of the layers and heads.
    int64_t count = 1;
    if (s.a2) {
        std::vector<int> dilations, kernels;
        // Two runs of the seven dilations fill places 0 to 13, the 1 and 13 land on places 14 and
        // 15, and a last run ends at 22. The kernel loop below relies on this: it gives the 15-tap
        // kernels to places 14 and 15 and counts to the same 23.
        for (int r = 0; r < 2; ++r) dilations.insert(dilations.end(), p.begin(), p.end());
        dilations.push_back(1);
        dilations.push_back(13);
        dilations.insert(dilations.end(), p.begin(), p.end());
        for (int d = 0; d < 23; ++d) kernels.push_back(d == 14 || d == 15 ? 15 : 6);
        Json activation = Json::array();
        for (int d = 0; d < 23; ++d) activation.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        // The newer keys too, so that the model core plays the same file.
        Json array{{"input_size", 1},
                   {"condition_size", 1},
                   {"channels", s.channels},
                   {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}},
                   {"kernel_sizes", kernels},
                   {"dilations", dilations},
                   {"activation", activation},
                   {"bottleneck", s.channels},
                   {"gating_mode", "none"},
                   {"layer1x1", {{"active", true}, {"groups", 1}}},
                   {"head1x1", {{"active", false}, {"out_channels", s.channels}, {"groups", 1}}},
                   {"groups_input", 1},
                   {"groups_input_mixin", 1}};
        for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                                "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"}) {
            array[key] = {{"active", false}};
        }
        layers = Json::array({array});
        const int64_t c = s.channels;
        // Per layer: c * c * k taps and c * c for the 1x1, then 3 * c for the two biases and the
        // condition input. With the input and head terms of the next line, 8 channels come to
        // 12146 weights.
        for (int k : kernels) count += c * c * (k + 1) + 3 * c;
        count += c + 16 * c + 1;
    } else {
        auto array = [](int input, int c, int head, bool bias, const std::vector<int>& dilations) {
            return Json{{"input_size", input}, {"condition_size", 1}, {"channels", c},   {"head_size", head},
                        {"head_bias", bias},   {"kernel_size", 3},    {"dilations", dilations},
                        {"activation", "Tanh"}, {"gated", false}};
        };
        // Both choices give 20 layers in all: 10 and 10 for 16 channels, 7 and 13 for the narrower
        // shapes.
        const auto& first = s.channels == 16 ? full : shortTable;
        const auto& second = s.channels == 16 ? full : longTable;
        layers = Json::array({array(1, s.channels, s.headSize, false, first),
                              array(s.channels, s.headSize, 1, true, second)});
        const int64_t c = s.channels, h = s.headSize;
        // The factor 4 is the three taps plus the 1x1. The first head has no bias, hence c * h
        // alone, while the second ends in h + 1. For 16/8 the two lines add 10864 and 2937, which
        // with the starting one makes 13802.
        count += c + static_cast<int64_t>(first.size()) * (c * c * 4 + 3 * c) + c * h;
        count += c * h + static_cast<int64_t>(second.size()) * (h * h * 4 + 3 * h) + h + 1;
    }
    // The fixed seed gives a shape the same weights on each call, so two implementations of one
    // shape play the same model.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    std::vector<float> weights(static_cast<size_t>(count));
    for (float& v : weights) v = dist(rng);
    Json config{{"layers", layers}, {"head_scale", 0.02}};
    if (s.a2) {
        config["in_channels"] = 1;
    } else {
        config["head"] = nullptr;
    }
    return Json{{"version", "0.5.4"}, {"architecture", "WaveNet"}, {"sample_rate", 48000}, {"config", config}, {"weights", weights}};
}

// Plays the same noise through the model in each pass. `implementation` says what runs, while
// `shape` supplies the file and the operation count, so the two need not name the same model.
void runShape(benchmark::State& state, ModelImplementation implementation, const Shape& shape) {
    tavrix::initialiseEngineLibrary();
    flushDenormals();
    static VazevaReviv::ModelLoadSettings settings;
    Json file = shapeFile(shape);
    auto model = VazevaReviv::buildNamModelAs(implementation, settings, file);
    model->warmUp();
    constexpr size_t kSeconds = 60, kRate = 48000, kChunk = 64;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> in(kSeconds * kRate), out(in.size());
    for (float& v : in) v = noise(rng);
    std::vector<double> chunkSeconds;
    // Room for a whole pass is taken beforehand, and clear() keeps it, so the measured loop does
    // not allocate for its own records.
    chunkSeconds.reserve(in.size() / kChunk);
    // Each chunk's fastest time over this many passes: what it costs every time it comes round. A
    // pass is a whole number of 25-chunk ring cycles, so every pass rewinds in the same chunks.
    constexpr int kPasses = 3;
    static_assert(kSeconds * kRate / kChunk % 25 == 0);
    // The huge start value loses to the first real time.
    std::vector<double> repeatable(in.size() / kChunk, 1e9);
    // Counts from 1 because the measured loop below is the remaining pass: two passes here and one
    // there make kPasses.
    for (int pass = 1; pass < kPasses; ++pass) {
        for (size_t pos = 0, c = 0; pos + kChunk <= in.size(); pos += kChunk, ++c) {
            const auto start = std::chrono::steady_clock::now();
            model->process(in.data() + pos, out.data() + pos, kChunk);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            repeatable[c] = std::min(repeatable[c], t);
        }
    }
    // The times are cleared on each iteration, so the figures below describe the last one only.
    // With the registered single iteration that is the whole measurement.
    for (auto _ : state) {
        chunkSeconds.clear();
        for (size_t pos = 0; pos + kChunk <= in.size(); pos += kChunk) {
            const auto start = std::chrono::steady_clock::now();
            model->process(in.data() + pos, out.data() + pos, kChunk);
            chunkSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Takes the minimum per chunk across the passes first and the maximum over chunks afterwards.
    // A chunk slow in just one pass drops out, while one slow in all three stays.
    double repeatableWorst = 0.0;
    for (size_t c = 0; c < repeatable.size(); ++c)
        repeatableWorst = std::max(repeatableWorst, std::min(repeatable[c], chunkSeconds[c]));
    std::vector<double> sorted = chunkSeconds;
    std::sort(sorted.begin(), sorted.end());
    const double total = [&] {
        double t = 0;
        for (double v : chunkSeconds) t += v;
        return t;
    }();
    const double samples = static_cast<double>(chunkSeconds.size() * kChunk);
    state.counters["rtf_48k"] = samples / kRate / total;
    // With 45000 chunks this is element 22500 of the sorted times; the 99th percentile below is
    // element 44550.
    state.counters["chunk_median_us"] = sorted[sorted.size() / 2] * 1e6;
    // The same from the median chunk: on a shared machine, preempted chunks swell the total.
    state.counters["rtf_48k_by_median"] = static_cast<double>(kChunk) / kRate / sorted[sorted.size() / 2];
    state.counters["chunk_p99_us"] = sorted[sorted.size() * 99 / 100] * 1e6;
    state.counters["chunk_worst_us"] = sorted.back() * 1e6;
    // The slowest chunk once interruptions by other work are taken out (see kPasses).
    state.counters["chunk_worst_repeatable_us"] = repeatableWorst * 1e6;
    // Two operations per multiply-add. The time covers the whole of process(), activations
    // included, so the rate understates the speed of the products themselves.
    state.counters["GFLOPs"] = samples * 2.0 * shape.macsPerSample / total / 1e9;
}

void BM_FixedWaveNet(benchmark::State& state) {
    const Shape& s = kShapes[state.range(0)];
    state.SetLabel(VazevaReviv::implementationName(s.fixed));
    runShape(state, s.fixed, s);
}
// One iteration already plays a full minute of audio, after two unmeasured passes of the same
// length.
BENCHMARK(BM_FixedWaveNet)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RunTimeSizedWaveNetSameFile(benchmark::State& state) {
    const Shape& s = kShapes[state.range(0)];
    state.SetLabel(VazevaReviv::implementationName(s.fixed));
    // The label still names the fixed shape, so this result can be matched with its
    // BM_FixedWaveNet row.
    runShape(state, ModelImplementation::WaveNetDyn, s);
}
// Only the A1 rows of kShapes; the A2 rows go to BM_ModelCoreSameFile.
BENCHMARK(BM_RunTimeSizedWaveNetSameFile)->Arg(0)->Arg(2)->Arg(3)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ModelCoreSameFile(benchmark::State& state) {
    const Shape& s = kShapes[state.range(0)];
    state.SetLabel(VazevaReviv::implementationName(s.fixed));
    runShape(state, ModelImplementation::ModelCore, s);
}
BENCHMARK(BM_ModelCoreSameFile)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The machine's reference: dense float32 products, m x k by k x n.
void BM_DenseMatrixProduct(benchmark::State& state) {
    tavrix::bench::DenseFloatProduct product(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                             static_cast<int>(state.range(2)));
    for (auto _ : state) {
        product.run();
        benchmark::DoNotOptimize(product.c.data());
    }
    state.counters["GFLOPs"] = benchmark::Counter(static_cast<double>(state.iterations()) * product.flops() / 1e9,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DenseMatrixProduct)->Args({16, 16, 256})->Args({256, 256, 256});

}  // namespace
