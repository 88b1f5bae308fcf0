// Real-time factor of each drive model, stereo at 48 kHz in blocks of 256 frames, through the
// drive engine (trims and tone stack included). Target: every model at least 30x real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "nodes/drive_engine.h"

namespace {

using tavrix::AudioBufferView;
using tavrix::dsp::nodes::TavrixDriveEngine;

void BM_DriveModel(benchmark::State& state) {
    constexpr int kFrames = 256;
    constexpr double kRate = 48000.0;
    TavrixDriveEngine engine;
    engine.selectModel(static_cast<int>(state.range(0)));
    engine.prepare({kRate, kFrames, 2});
    engine.setDrive(6.0f);
    engine.setTone(0.6f);  // keeps the tone stack running

    // One second of a guitar-like signal, cycled block by block.
    std::vector<float> source(48000);
    for (size_t i = 0; i < source.size(); ++i) {
        const double t = double(i) / kRate;
        source[i] = static_cast<float>(0.3 * std::sin(2.0 * 3.14159265 * 110.0 * t) * std::exp(-2.0 * t) +
                                       0.1 * std::sin(2.0 * 3.14159265 * 330.0 * t));
    }
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    size_t pos = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) left[i] = right[i] = source[(pos + i) % source.size()];
        pos = (pos + kFrames) % source.size();
        AudioBufferView view{channels, 2, kFrames};
        engine.process(view);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    // Seconds of audio per second of processing.
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DriveModel)->DenseRange(0, 6)->ArgName("model");

}  // namespace
