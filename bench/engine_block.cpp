// The block path with every slot on, at 48 kHz: time per block and real-time factor (seconds of
// audio per second of processing; 100 / rt_factor is the share of one core in percent).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "nodes/pickup_eq.h"
#include "analysis/pitch_detector.h"
#include "tavrix_engine/tavrix_engine.h"

static void BM_EngineBlock(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    TavrixEngineHandle* h = tavrix_engine_create();
    tavrix_engine_prepare(h, 48000.0, frames, 2);
    for (int n = 0; n < 13; ++n) tavrix_engine_set_node_state(h, n, 0);
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = 0.2f * std::sin(0.05f * static_cast<float>(i));
    float* ch[2] = {l.data(), r.data()};
    for (auto _ : state) {
        tavrix_engine_process(h, ch, 2, frames);
        benchmark::DoNotOptimize(l.data());
    }
    const double blockSeconds = frames / 48000.0;
    state.counters["rt_factor"] = benchmark::Counter(blockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    tavrix_engine_destroy(h);
}
BENCHMARK(BM_EngineBlock)->Arg(128)->Arg(256);

// The tuner's analysis of one full 2048-sample window (target: well under 1 ms).
static void BM_TunerAnalysis(benchmark::State& state) {
    tavrix::PitchDetector d;
    d.prepare(48000.0);
    std::vector<float> w(tavrix::PitchDetector::kWindow);
    for (size_t i = 0; i < w.size(); ++i) w[i] = 0.4f * std::sin(6.2831853f * 82.41f * static_cast<float>(i) / 48000.0f);
    for (auto _ : state) {
        d.feed(w.data(), static_cast<int>(w.size()));
        benchmark::DoNotOptimize(d.snapshot());
    }
}
BENCHMARK(BM_TunerAnalysis)->Unit(benchmark::kMicrosecond);

// The pickup EQ on a stereo block: arg 1 = model 1 (banks only), 5 = model 5 position 4 (banks,
// piezo path and gain curve), 6 = model 6 (banks and shaper).
static void BM_PickupEq(benchmark::State& state) {
    const int frames = 256;
    tavrix::PickupEq eq;
    eq.prepare(48000.0);
    eq.setGuitarModel(static_cast<float>(state.range(0)));
    eq.setPickupPosition(state.range(0) == 5 ? 4.0f : 2.0f);
    eq.setToneKnob(6.0f);
    eq.setVolumeKnob(8.0f);
    std::vector<float> l(frames), r(frames);
    for (int i = 0; i < frames; ++i) l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = 0.2f * std::sin(0.05f * static_cast<float>(i));
    float* ch[2] = {l.data(), r.data()};
    for (auto _ : state) {
        eq.process(ch, 2, frames);
        benchmark::DoNotOptimize(l.data());
    }
}
BENCHMARK(BM_PickupEq)->Arg(1)->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);
