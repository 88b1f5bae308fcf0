// Real-time factor of each effect node, stereo at 48 kHz in blocks of 256 frames.
// Targets: at least 100x real time each, the reverb at least 50x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/node_factory.h"
#include "core/node_ids.h"

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 48000.0;

void runNode(benchmark::State& state, int index) {
    auto node = tavrix::createNode(index);
    tavrix::AudioConfig config;
    config.sampleRate = kRate;
    config.blockFrames = kFrames;
    config.channels = 2;
    node->prepare(config);
    std::vector<float> source(kFrames * 64);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = 0.3f * std::sin(0.031f * static_cast<float>(i)) + 0.1f * std::sin(0.77f * static_cast<float>(i));
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    size_t offset = 0;
    for (auto _ : state) {
        std::copy_n(source.begin() + static_cast<long>(offset), kFrames, left.begin());
        std::copy_n(source.begin() + static_cast<long>(offset), kFrames, right.begin());
        offset = (offset + kFrames) % source.size();
        tavrix::AudioBufferView view{channels, 2, kFrames};
        node->process(view);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    // Audio seconds per wall second: read "realTimeFactor" (items/s divided by the rate).
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["realTimeFactor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(runNode, InputGain, tavrix::kNodeInputGain);
BENCHMARK_CAPTURE(runNode, NoiseGate, tavrix::kNodeNoiseGate);
BENCHMARK_CAPTURE(runNode, Compressor, tavrix::kNodeCompressor);
BENCHMARK_CAPTURE(runNode, EQ3Band, tavrix::kNodeEq);
BENCHMARK_CAPTURE(runNode, Delay, tavrix::kNodeDelay);
BENCHMARK_CAPTURE(runNode, Chorus, tavrix::kNodeChorus);
BENCHMARK_CAPTURE(runNode, Reverb, tavrix::kNodeReverb);

}  // namespace
