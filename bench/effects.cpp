// Each effect node alone, stereo at 48 kHz / 256 frames: real-time factor (realtime_x).
//
// Budget, against the dense rate D of the same run (dense_gflops beside it): the Dero 80's preset 14
// at least D times real time (BM_Dero80/14 and BM_Dero80Blocks/14, realtime_x).
#include "machine_budget.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <time.h>

#include "core/node_factory.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"
#include "platform/platform_services.h"

namespace {

using namespace tavrix;

constexpr int kFrames = 256;
constexpr double kRate = 48000.0;

double effectsThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// realtime_x is the audio's duration over this thread's processor time; with budgetOfD above 0 the
// result also carries its budget of budgetOfD times D.
void runNode(benchmark::State& state, int index, int target, const std::vector<std::pair<int, float>>& params,
             double budgetOfD = 0.0) {
    auto node = createNode(index);
    node->prepare(AudioConfig{kRate, kFrames, 2});
    float tone[3] = {};
    for (const auto& [param, value] : params) dispatchNodeParameter(target, *node, param, value, tone);

    std::vector<float> left(kFrames), right(kFrames), source(kFrames * 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (float& s : source) s = dist(rng);
    float* channels[2] = {left.data(), right.data()};
    const double start = effectsThreadSeconds();
    for (auto _ : state) {
        std::copy(source.begin(), source.begin() + kFrames, left.begin());
        std::copy(source.begin() + kFrames, source.end(), right.begin());
        AudioBufferView view{channels, 2, kFrames};
        node->process(view);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const double realTimeFactor = static_cast<double>(state.iterations()) * kFrames / kRate / (effectsThreadSeconds() - start);
    state.counters["realtime_x"] = realTimeFactor;
    if (budgetOfD > 0.0) tavrix::bench::reportRealTimeBudget(state, realTimeFactor, budgetOfD);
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
    const int preset = static_cast<int>(state.range(0));
    runNode(state, kNodeRack80, kTargetRack80, {{0, static_cast<float>(preset)}, {1, 2.0f}}, preset == 14 ? 1.0 : 0.0);
}

// A Dero 80 preset's blocks one by one, as the engine runs them (denormals flushed per block), 30 s
// of noise three times from a fresh node: the average real-time factor of the first pass, its
// slowest block and 99th percentile as real-time factors, and the worst of each block's fastest
// pass (what the node itself costs at its slowest, without the moments the machine took the core).
void BM_Dero80Blocks(benchmark::State& state) {
    constexpr int kPasses = 3;
    constexpr size_t kBlocks = static_cast<size_t>(30 * kRate / kFrames);
    std::vector<float> source(kBlocks * kFrames * 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (float& v : source) v = dist(rng);
    std::vector<double> first, fastest(kBlocks, 1e9);
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        for (int pass = 0; pass < kPasses; ++pass) {
            auto node = createNode(kNodeRack80);
            node->prepare(AudioConfig{kRate, kFrames, 2});
            float tone[3] = {};
            dispatchNodeParameter(kTargetRack80, *node, 0, static_cast<float>(state.range(0)), tone);
            dispatchNodeParameter(kTargetRack80, *node, 1, 2.0f, tone);
            for (size_t b = 0; b < kBlocks; ++b) {
                const float* x = source.data() + b * kFrames * 2;
                std::copy(x, x + kFrames, left.begin());
                std::copy(x + kFrames, x + 2 * kFrames, right.begin());
                AudioBufferView view{channels, 2, kFrames};
                const double start = effectsThreadSeconds();
                {
                    tavrix::platform::ScopedDenormalFlush flush;
                    node->process(view);
                }
                const double t = effectsThreadSeconds() - start;
                benchmark::DoNotOptimize(left.data());
                if (pass == 0) first.push_back(t);
                fastest[b] = std::min(fastest[b], t);
            }
        }
    }
    const double period = kFrames / kRate;
    double total = 0.0;
    for (double t : first) total += t;
    state.counters["realtime_x"] = period * static_cast<double>(first.size()) / total;
    std::sort(first.begin(), first.end());
    state.counters["p99_block_x"] = period / first[first.size() * 99 / 100];
    state.counters["worst_block_x"] = period / first.back();
    state.counters["worst_repeatable_x"] = period / *std::max_element(fastest.begin(), fastest.end());
    if (state.range(0) == 14) tavrix::bench::reportRealTimeBudget(state, state.counters["realtime_x"], 1.0);
}
BENCHMARK(BM_Dero80Blocks)->Arg(14)->Iterations(1)->Unit(benchmark::kMillisecond);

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
