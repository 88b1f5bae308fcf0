// Each effect node alone, stereo at 48 kHz / 256 frames: real-time factor (realtime_x).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "core/node_factory.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"

namespace {

using namespace tavrix;

constexpr int kFrames = 256;
constexpr double kRate = 48000.0;

void runNode(benchmark::State& state, int index, int target, const std::vector<std::pair<int, float>>& params) {
    auto node = createNode(index);
    node->prepare(AudioConfig{kRate, kFrames, 2});
    float tone[3] = {};
    for (const auto& [param, value] : params) dispatchNodeParameter(target, *node, param, value, tone);

    std::vector<float> left(kFrames), right(kFrames), source(kFrames * 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (float& s : source) s = dist(rng);
    float* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        std::copy(source.begin(), source.begin() + kFrames, left.begin());
        std::copy(source.begin() + kFrames, source.end(), right.begin());
        AudioBufferView view{channels, 2, kFrames};
        node->process(view);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate,
                                                      benchmark::Counter::kIsRate);
}


void BM_InputGain(benchmark::State& state) { runNode(state, kNodeInputGain, kNodeInputGain, {{0, 6.0f}}); }
void BM_NoiseGate(benchmark::State& state) { runNode(state, kNodeNoiseGate, kNodeNoiseGate, {}); }
void BM_Compressor(benchmark::State& state) { runNode(state, kNodeCompressor, kNodeCompressor, {}); }
void BM_EQ3Band(benchmark::State& state) { runNode(state, kNodeEq, kNodeEq, {{0, 3.0f}, {1, -2.0f}, {2, 4.0f}}); }
void BM_Delay(benchmark::State& state) { runNode(state, kNodeDelay, kNodeDelay, {}); }
void BM_Chorus(benchmark::State& state) { runNode(state, kNodeChorus, kNodeChorus, {}); }
void BM_Reverb(benchmark::State& state) { runNode(state, kNodeReverb, kNodeReverb, {}); }
void BM_Wah(benchmark::State& state) { runNode(state, kNodeWah, kTargetWah, {{1, 1.0f}, {8, 0.5f}}); }
void BM_Phaser(benchmark::State& state) {
    runNode(state, kNodePhaser, kTargetPhaser, {{6, 8.0f}, {4, 0.5f}, {8, 1.0f}});
}
// Every factory preset; 8, 13 and 14 run all six taps with modulation and the plate, 14 is the heaviest.
void BM_Dero80(benchmark::State& state) {
    runNode(state, kNodeRack80, kTargetRack80, {{0, static_cast<float>(state.range(0))}, {1, 2.0f}});
}
BENCHMARK(BM_Wah);
BENCHMARK(BM_Phaser);
BENCHMARK(BM_Dero80)->DenseRange(0, 14);

BENCHMARK(BM_InputGain);
BENCHMARK(BM_NoiseGate);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_EQ3Band);
BENCHMARK(BM_Delay);
BENCHMARK(BM_Chorus);
BENCHMARK(BM_Reverb);

}  // namespace
