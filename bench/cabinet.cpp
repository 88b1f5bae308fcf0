// Cabinet convolution speed: an 8192-sample response on two channels at 48 kHz, as a real-time
// factor (seconds of audio per second of processing), beside a direct time-domain convolution.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "nodes/cabinet_ir_node.h"

namespace {

using tavrix::AudioBufferView;
using tavrix::AudioConfig;
using tavrix::dsp::nodes::CabinetIrNode;
using tavrix::dsp::nodes::ImpulseResponse;

constexpr double kRate = 48000.0;
constexpr size_t kIrLength = 8192;

// The seed fixes the sequence, so both benchmarks convolve with the same response (seed 1). The
// envelope falls from 1 to e^-4, about 0.018, over whatever length is asked for.
std::vector<float> decayingNoise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = dist(rng) * std::exp(-4.0f * static_cast<float>(i) / static_cast<float>(n));
    return v;
}

// `frames` is the audio length of one iteration, counted once and not per channel. The counter
// multiplies it by the iterations and divides by the elapsed time: 128 frames are 2.67 ms of
// audio, so an iteration of 26.7 us reads as about 100.
void setRealTimeCounter(benchmark::State& state, int64_t frames) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CabinetPartitioned(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    CabinetIrNode node;
    AudioConfig config;
    config.sampleRate = kRate;
    config.blockFrames = frames;
    node.prepare(config);
    auto ir = std::make_shared<ImpulseResponse>();
    ir->samples = decayingNoise(kIrLength, 1);
    node.setImpulseResponse(ir);

    auto left = decayingNoise(static_cast<size_t>(frames), 2);
    auto right = decayingNoise(static_cast<size_t>(frames), 3);
    float* chans[2] = {left.data(), right.data()};
    for (auto _ : state) {
        AudioBufferView view{chans, 2, frames};
        node.process(view);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    setRealTimeCounter(state, frames);
}
BENCHMARK(BM_CabinetPartitioned)->Arg(128)->Arg(256);

// Direct form: every output sample sums 8192 products, per channel.
void BM_CabinetDirectConvolution(benchmark::State& state) {
    const auto frames = static_cast<size_t>(state.range(0));
    const auto h = decayingNoise(kIrLength, 1);
    // Each channel keeps the 8191 past samples the response reaches back to, followed by the
    // current block: 8319 floats for 128 frames.
    std::vector<float> history[2] = {std::vector<float>(kIrLength - 1 + frames, 0.0f),
                                     std::vector<float>(kIrLength - 1 + frames, 0.0f)};
    std::vector<float> input = decayingNoise(frames, 2);
    std::vector<float> output(frames);
    for (auto _ : state) {
        for (auto& hist : history) {
            // The newest 8191 samples move to the front before the input overwrites the block's
            // place at the end. The ranges overlap, which a forward copy allows because the
            // destination starts first.
            std::copy(hist.end() - static_cast<std::ptrdiff_t>(kIrLength - 1), hist.end(), hist.begin());
            std::copy(input.begin(), input.end(), hist.begin() + static_cast<std::ptrdiff_t>(kIrLength - 1));
            for (size_t t = 0; t < frames; ++t) {
                // Points at the current sample: for t = 0 that is index 8191, so the last tap, j =
                // 8191, reads index 0.
                const float* x = hist.data() + t + kIrLength - 1;
                float acc = 0.0f;
                for (size_t j = 0; j < kIrLength; ++j) acc += h[j] * x[-static_cast<std::ptrdiff_t>(j)];
                output[t] = acc;
            }
            // Inside the channel loop because both channels write the same `output`; each result
            // has to count as used before the next overwrites it.
            benchmark::DoNotOptimize(output.data());
        }
    }
    setRealTimeCounter(state, static_cast<int64_t>(frames));
}
BENCHMARK(BM_CabinetDirectConvolution)->Arg(128)->Arg(256);

}  // namespace
