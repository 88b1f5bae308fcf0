// Effect match: whole analyses at 48 kHz of generated recordings (30 s paired, 30 s
// reference-only, 90 s paired as the worst case), with the time of each stage and the peak heap
// use of the call, counted by the allocator of peak_heap_counter.h.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "analysis/effect_match/candidate_render.h"
#include "peak_heap_counter.h"
#include "analysis/effect_match/effect_match_analysis.h"
#include "platform/platform_services.h"

using tavrix::bench::liveBytes;
using tavrix::bench::peakBytes;

namespace {

// Times whole runs of the effect matcher on synthetic guitar-like recordings and reports stage
// times and peak heap growth. A dry take is generated from a fixed seed, rendered through known
// delay and reverb settings to make the reference, and handed back as the player's own take when
// paired, or replaced by a different performance when not. The matcher calls a checkpoint hook as
// it goes, and the hook turns the gaps between calls into stage times. Signals are built before
// the timed loop, so their cost and memory stay out of the figures.
constexpr double kRate = 48000.0;

// Plucked notes at irregular times and pitches over a quiet noise bed.
std::vector<float> playing(double seconds, uint64_t seed) {
    const std::size_t count = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> out(count);
    // A linear congruential generator, so a given seed yields the same recording in every run. The
    // top 53 bits divided by 2^53 give a double from 0 up to but not including 1.
    uint64_t state = seed * 2862933555777941757ULL + 3037000493ULL;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (float& v : out) v = static_cast<float>(0.004 * (uniform() - 0.5));
    double t = 0.05;
    while (t < seconds) {
        // A whole number of semitones, 0 to 29, above 82.41 Hz, so the highest note is about 440
        // Hz and its 12th harmonic, near 5.3 kHz, stays far below half the sample rate.
        const double f0 = 82.41 * std::pow(2.0, std::floor(uniform() * 30.0) / 12.0);
        const double length = 0.25 + 0.9 * uniform();
        const double amp = 0.15 + 0.2 * uniform();
        const std::size_t start = static_cast<std::size_t>(t * kRate);
        const std::size_t n = static_cast<std::size_t>(length * kRate);
        for (std::size_t i = 0; i < n && start + i < count; ++i) {
            const double tt = static_cast<double>(i) / kRate;
            double v = 0.0;
            for (int k = 1; k <= 12; ++k) v += std::sin(2.0 * std::numbers::pi * k * f0 * tt + k) / k * std::exp(-tt * (2.0 + 0.8 * k));
            // Harmonic k decays at 2.0 + 0.8k per second, so the sound darkens as it rings. The
            // last factor is a linear release over the final 480 samples (10 ms), which avoids a
            // click where the note is cut.
            out[start + i] += static_cast<float>(amp * v * std::min(1.0, static_cast<double>(n - i) / (0.01 * kRate)));
        }
        // Leaves at least 50 ms between the end of a note and the next start, so notes do not
        // overlap.
        t += length + 0.05 + 0.4 * uniform();
    }
    return out;
}

tavrix::EffectMatchSettings referenceEffects() {
    tavrix::EffectMatchSettings s;
    s.delayOn = true;
    s.delayTimeMs = 375;
    s.delayFeedbackPercent = 35;
    s.delayMixPercent = 30;
    s.reverbOn = true;
    s.reverbDecayMs = 2000;
    s.reverbMixPercent = 25;
    return s;
}

void run(benchmark::State& state, double seconds, bool paired) {
    const std::vector<float> dry = playing(seconds, 3);
    const std::vector<float> reference = tavrix::renderCandidate(dry.data(), dry.size(), kRate, referenceEffects(), 0);
    // Unpaired runs use another seed, so the own take shares no notes with the reference by
    // construction.
    const std::vector<float> own = paired ? dry : playing(seconds, 4);
    constexpr const char* kNames[] = {"input", "spectrum", "echo", "delay_fit", "chorus", "reverb_fit", "refinement"};
    std::array<double, 7> stageMs{};
    double metric13 = 0.0;
    for (auto _ : state) {
        // Restarts the peak from the present heap use. The recordings above are already live, so
        // subtracting the baseline leaves what the call itself added.
        peakBytes.store(liveBytes.load());
        const long long before = liveBytes.load();
        int64_t last = tavrix::platform::monotonicNanos();
        tavrix::EffectMatchHooks hooks;
        hooks.checkpoint = [&](int stage) {
            const int64_t now = tavrix::platform::monotonicNanos();
            // Stages count from 1 and must stay within 1 to 7, the size of stageMs. The time since
            // the previous call is charged to the stage named now.
            stageMs[static_cast<std::size_t>(stage - 1)] = static_cast<double>(now - last) / 1e6;
            last = now;
        };
        std::array<double, 21> params{};
        std::array<double, 14> metrics{};
        char message[256];
        const int ok = tavrix::runEffectMatch(reference.data(), static_cast<int>(reference.size()), kRate, own.data(),
                                              static_cast<int>(own.size()), kRate, paired ? 1 : 0, nullptr, params.data(),
                                              metrics.data(), message, 256, hooks);
        benchmark::DoNotOptimize(ok);
        metric13 = metrics[13];
        state.counters["peak_MiB"] = static_cast<double>(peakBytes.load() - before) / (1024.0 * 1024.0);
    }
    state.counters["metric13_ms"] = metric13;
    // Starts at 1, leaving the "input" stage out of the counters.
    for (std::size_t i = 1; i < stageMs.size(); ++i) state.counters[std::string(kNames[i]) + "_ms"] = stageMs[i];
}

void BM_Paired30s(benchmark::State& state) { run(state, 30.0, true); }
void BM_ReferenceOnly30s(benchmark::State& state) { run(state, 30.0, false); }
void BM_Paired90s(benchmark::State& state) { run(state, 90.0, true); }

}  // namespace

// One iteration is fixed because the counters hold the values of the last pass, not an average.
BENCHMARK(BM_Paired30s)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReferenceOnly30s)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Paired90s)->Unit(benchmark::kMillisecond)->Iterations(1);
