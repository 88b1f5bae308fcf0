// The tone library's impulse-response conversion: resampling a response of the engine's longest
// length from 44.1 kHz (the budget is 50 ms).
#include "features/tone_library/domain/ir_resampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_ResampleSinc8192From44100(benchmark::State& state) {
    std::vector<double> input(8192);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = std::exp(-static_cast<double>(i) / 900.0) * std::sin(0.21 * static_cast<double>(i));
    for (auto _ : state) {
        auto output = tavrix::resampleSinc(input, 44100);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetLabel("8192 samples, 44100 -> 48000 Hz");
}
BENCHMARK(BM_ResampleSinc8192From44100)->Unit(benchmark::kMillisecond);

void BM_ResampleSinc8192From96000(benchmark::State& state) {
    std::vector<double> input(8192);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = std::exp(-static_cast<double>(i) / 1800.0) * std::sin(0.11 * static_cast<double>(i));
    for (auto _ : state) {
        auto output = tavrix::resampleSinc(input, 96000);
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_ResampleSinc8192From96000)->Unit(benchmark::kMillisecond);

}  // namespace
