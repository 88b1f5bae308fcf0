// Tone match: the whole analysis of two recordings (studio and live) and one cabinet merge.
// Each analysis also reports the peak heap use of the call, counted by the allocator of peak_heap_counter.h.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "peak_heap_counter.h"
#include "tavrix_engine/tavrix_engine.h"

using tavrix::bench::liveBytes;
using tavrix::bench::peakBytes;

namespace {

constexpr double kRate = 48000.0;

// Plucked notes every half second over a noise bed; seed picks the take.
std::vector<float> take(double seconds, unsigned seed) {
    const std::size_t count = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> out(count);
    // A different seed gives a different noise sequence, while the same seed gives the same
    // samples in every run, so timings compare like with like.
    unsigned long long state = seed * 2862933555777941757ULL + 3037000493ULL;
    for (float& v : out) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits of the state lie in 0 to 2^53 - 1; dividing by 2^52 and taking off 1
        // gives [-1, 1), so the noise stays within about 0.05 of zero.
        v = 0.05f * static_cast<float>(static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0);
    }
    const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 220.0, 164.81};
    const std::size_t noteLength = static_cast<std::size_t>(kRate / 2);
    // The seed also sets the first note: seed 1 starts at 110.0 Hz and seed 2 at 146.83 Hz, so the
    // two takes differ in melody as well as noise.
    for (std::size_t start = 0, n = seed; start < count; start += noteLength, ++n) {
        const double f0 = notes[n % 8];
        for (std::size_t i = 0; i < noteLength && start + i < count; ++i) {
            const double t = static_cast<double>(i) / kRate;
            double v = 0.0;
            // Harmonic k starts at 1/k and fades faster the higher it is: the rate is 1.9 per
            // second for k = 1 and 13.5 for k = 30. The highest partial, 30 x 329.63 = 9889 Hz,
            // stays below half the sample rate.
            for (int k = 1; k <= 30; ++k) v += std::exp(-t * (1.5 + 0.4 * k)) / k * std::sin(2.0 * std::numbers::pi * f0 * k * t);
            out[start + i] += static_cast<float>(0.25 * v);
        }
    }
    return out;
}

// Both takes are built before the timed loop, so neither their cost nor their memory counts
// towards the figures.
void analyze(benchmark::State& state, double seconds) {
    const std::vector<float> reference = take(seconds, 1);
    const std::vector<float> own = take(seconds, 2);
    const int live = static_cast<int>(state.range(0));
    long long peak = 0;
    for (auto _ : state) {
        const long long before = liveBytes.load();
        // Restarting the peak from the current level leaves the recordings already held out of the
        // difference taken after the call.
        peakBytes.store(before);
        TavrixToneMatchResult* r = tavrix_tm_analyze(reference.data(), static_cast<int>(reference.size()), kRate, own.data(),
                                                     static_cast<int>(own.size()), kRate, 48000.0, 6, 1.0, live);
        peak = std::max(peak, peakBytes.load() - before);
        if (tavrix_tm_result_ok(r) != 1) {
            // The message is obtained from the result, so it is passed on before the result is
            // freed.
            state.SkipWithError(tavrix_tm_result_message(r));
            tavrix_tm_result_free(r);
            break;
        }
        tavrix_tm_result_free(r);
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_ToneMatch30s(benchmark::State& state) { analyze(state, 30.0); }
void BM_ToneMatch120s(benchmark::State& state) { analyze(state, 120.0); }

void BM_ToneMatchMerge(benchmark::State& state) {
    // At 8192 and 2048 samples, both inputs hold only the start of one 24000-sample note.
    std::vector<float> ir = take(8192.0 / kRate, 3);
    std::vector<float> fir = take(2048.0 / kRate, 4);
    std::vector<float> out(8192);
    for (auto _ : state) {
        double tailDb = 0.0;
        benchmark::DoNotOptimize(tavrix_tm_merge_ir(ir.data(), 8192, fir.data(), 2048, out.data(), 8192, &tailDb));
        benchmark::DoNotOptimize(tailDb);
    }
}

}  // namespace

// Wall-clock time is reported, so work done on other threads is not missed; the argument reaches
// the analysis as its last parameter.
BENCHMARK(BM_ToneMatch30s)->ArgName("live")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneMatch120s)->ArgName("live")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneMatchMerge)->Unit(benchmark::kMillisecond)->UseRealTime();
