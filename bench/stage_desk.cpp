// The Stage Desk router and the feedback suppressor on the audio thread's hot path:
// - BM_StageRoute: 8 stereo outputs on 16 device channels, every EQ gliding (targets flipped
//   every block), click on, two returns, limiter, at 48000 Hz, 256 frames. Target: <= 60 us.
// - BM_SuppressorBlock: 256-frame stereo blocks of a tone with two notches in place (one
//   analysis per two blocks). Target: <= 2 % of one core (<= 107 us per 256 frames at 48 kHz).
// - BM_SuppressorHop: one 512-sample hop, which ends in one analysis. Target: <= 100 us.
#include <benchmark/benchmark.h>

#include "platform/windows/feedback_suppressor.h"
#include "platform/windows/stage_desk_router.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace tavrix::dsp::platform::windows;

constexpr int kFrames = 256;

StageConfig routeConfig(float lowCut) {
    StageConfig c;
    c.enabled = true;
    c.clickOn = true;
    c.returnInputL = 2;
    c.returnInputR = 3;
    c.outputCount = 8;
    for (int k = 0; k < 8; ++k) {
        StageOutputConfig& o = c.outputs[k];
        o.ch = 2 * k;
        o.n = 2;
        o.role = k < 4 ? monitor : foh;
        o.mode = k % 4;
        o.eq = true;
        o.lc = lowCut;
        o.mid = 4.0f;
        o.click = -6.0f;
        o.ret = -6.0f;
    }
    return c;
}

void BM_StageRoute(benchmark::State& state) {
    auto router = std::make_unique<StageDeskRouter>();
    router->publish(routeConfig(80.0f));
    router->prepare(48000.0, 16);
    std::vector<float> l(kFrames), r(kFrames), cap(static_cast<size_t>(kFrames) * 4, 0.1f);
    for (int i = 0; i < kFrames; ++i) l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = 0.3f * std::sin(0.07f * static_cast<float>(i));
    std::vector<std::vector<float>> dev(16, std::vector<float>(kFrames));
    std::vector<float*> devPtr;
    for (auto& d : dev) devPtr.push_back(d.data());
    const float* engine[2] = {l.data(), r.data()};
    const StageConfig a = routeConfig(80.0f), b = routeConfig(300.0f);
    int64_t block = 0;
    for (auto _ : state) {
        // A new low cut each block keeps every EQ gliding and designing (an immediate change).
        router->publish(++block % 2 ? b : a);
        router->process(engine, 2, cap.data(), 4, kFrames, devPtr.data(), 16);
        benchmark::DoNotOptimize(dev[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_StageRoute)->Unit(benchmark::kMicrosecond);

void feedTone(FeedbackSuppressor& s, std::vector<float>& l, std::vector<float>& r, double& phase, double hz) {
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = r[i] = static_cast<float>(0.14 * std::sin(phase));
        phase += 6.283185307179586 * hz / 48000.0;
    }
    phase = std::fmod(phase, 6.283185307179586);
    s.process(l.data(), r.data(), static_cast<int32_t>(l.size()));
}

std::unique_ptr<FeedbackSuppressor> suppressorWithNotches(double& phase) {
    auto s = std::make_unique<FeedbackSuppressor>();
    s->prepare(48000);
    std::vector<float> l(512), r(512);
    for (double hz : {1000.0, 2500.0})
        for (int h = 0; h < 200 && s->notchCount() < (hz == 1000.0 ? 1 : 2); ++h) feedTone(*s, l, r, phase, hz);
    return s;
}

void BM_SuppressorBlock(benchmark::State& state) {
    double phase = 0.0;
    auto s = suppressorWithNotches(phase);
    std::vector<float> l(kFrames), r(kFrames);
    for (auto _ : state) {
        feedTone(*s, l, r, phase, 700.0);
        benchmark::DoNotOptimize(l[0]);
    }
    state.counters["notches"] = s->notchCount();
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SuppressorBlock)->Unit(benchmark::kMicrosecond);

void BM_SuppressorHop(benchmark::State& state) {
    double phase = 0.0;
    auto s = suppressorWithNotches(phase);
    std::vector<float> l(FeedbackSuppressor::kHop), r(FeedbackSuppressor::kHop);
    for (auto _ : state) {
        feedTone(*s, l, r, phase, 700.0);
        benchmark::DoNotOptimize(l[0]);
    }
}
BENCHMARK(BM_SuppressorHop)->Unit(benchmark::kMicrosecond);

}  // namespace
