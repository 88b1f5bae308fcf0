// The block path with every slot on, at 48 kHz: time per block and real-time factor (seconds of
// audio per second of processing; 100 / rt_factor is the share of one core in percent).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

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
