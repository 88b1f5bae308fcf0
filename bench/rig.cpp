// The whole rig as a guitarist meets it, through the C interface, one thread, 48 kHz: the default
// rig with a generated A1 16/8 WaveNet as the user model and the 8192-sample factory cabinet
// tavrix_v30_mix, nodes 0-9 on and the Dero 80, wah and phaser bypassed, fed 60 s of a generated
// guitar-like signal after a warm-up.
//
// Per block size (128, 256): the average block, the 99th and 99.9th percentile and the worst block
// as percentages of the period, the real-time factor and each node's share of the average. Also the
// worst block with the tuner on, during an amp-model crossfade and during a cabinet crossfade, the
// time of a prepare at the same sizes, and the machine's dense float matrix-product rate (256 cubed
// and 16 x 16 by 16 x 256).
//
// Budgets, against the dense rate D of the same run (dense_gflops beside them): the default rig at
// 128 frames within 400 / D percent of a core (BM_Rig/128/0, avg_pct); the amp node's path at 256
// frames at least 4 D times real time with the LSTM 1 x 16 user file and with the factory LSTM
// (BM_LstmAmpPath/256/*, rt_factor).
//
// Block times are the thread's processor time, so that other programs taking the core (the machine
// is shared) do not count as the engine's; the worst wall-clock block is printed beside it.
#include "dense_float_rate.h"
#include "machine_budget.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "core/engine_handle.h"
#include "core/pickup_stage.h"
#include "tavrix_engine/tavrix_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = 48000.0;
constexpr int kSeconds = 60;
constexpr int kWarmUpSeconds = 3;

// An A1 WaveNet of 16 channels and head 8 (two arrays of ten layers), random weights.
nlohmann::json a1File(uint32_t seed) {
    const std::vector<int> dilations{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    auto array = [&](int input, int c, int head, bool bias) {
        return nlohmann::json{{"input_size", input}, {"condition_size", 1}, {"channels", c},   {"head_size", head},
                              {"head_bias", bias},   {"kernel_size", 3},    {"dilations", dilations},
                              {"activation", "Tanh"}, {"gated", false}};
    };
    const int64_t c = 16, h = 8, layers = 10;
    int64_t count = 1;
    count += c + layers * (c * c * 4 + 3 * c) + c * h;
    count += c * h + layers * (h * h * 4 + 3 * h) + h + 1;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    std::vector<float> weights(static_cast<size_t>(count));
    for (float& v : weights) v = dist(rng);
    return nlohmann::json{{"version", "0.5.4"},
                          {"architecture", "WaveNet"},
                          {"sample_rate", 48000},
                          {"config", {{"layers", nlohmann::json::array({array(1, 16, 8, false), array(16, 8, 1, true)})},
                                      {"head", nullptr},
                                      {"head_scale", 0.02}}},
                          {"weights", weights}};
}

std::string modelPath(uint32_t seed) {
    const auto path = std::filesystem::temp_directory_path() / ("tavrix_bench_rig_a1_16_8_" + std::to_string(seed) + ".nam");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        out << a1File(seed).dump();
    }
    return path.string();
}

std::string cabinetPath(const char* id) { return std::string(TAVRIX_SOURCE_DIR) + "/assets/cabinet_irs/" + id + ".wav"; }

// Plucked notes: a few decaying harmonics with a bright attack and a little noise, a new note every
// 0.3-0.9 s, at guitar levels (peaks around 0.3).
std::vector<float> guitarSignal(size_t frames) {
    std::vector<float> x(frames, 0.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    size_t pos = 0;
    while (pos < frames) {
        const float f0 = 82.41f * std::pow(2.0f, std::floor(uni(rng) * 30.0f) / 12.0f);
        const float amp = 0.15f + 0.2f * uni(rng);
        const size_t len = static_cast<size_t>((0.3f + 0.6f * uni(rng)) * static_cast<float>(kRate));
        for (size_t i = 0; i < len && pos + i < frames; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(kRate);
            float v = 0.0f;
            for (int k = 1; k <= 6; ++k)
                v += std::sin(6.2831853f * f0 * static_cast<float>(k) * t) * std::exp(-t * (2.0f + 1.5f * static_cast<float>(k))) / static_cast<float>(k);
            v += 0.02f * (uni(rng) - 0.5f) * std::exp(-t * 40.0f);
            x[pos + i] += amp * v;
        }
        pos += len;
    }
    return x;
}

struct Rig {
    TavrixEngineHandle* h = nullptr;
    int frames = 0;
    std::vector<float> left, right;
    float* ch[2] = {nullptr, nullptr};

    explicit Rig(int blockFrames) : frames(blockFrames) {
        h = tavrix_engine_create();
        tavrix_engine_select_nam_file(h, modelPath(1).c_str(), false);
        tavrix_engine_prepare(h, kRate, frames, 2);
        tavrix_engine_load_cabinet_ir(h, cabinetPath("tavrix_v30_mix").c_str());
        for (int n = 0; n <= 9; ++n) tavrix_engine_set_node_state(h, n, 0);
        for (int n = 10; n <= 12; ++n) tavrix_engine_set_node_state(h, n, 2);
        left.resize(static_cast<size_t>(frames));
        right.resize(static_cast<size_t>(frames));
        ch[0] = left.data();
        ch[1] = right.data();
    }
    ~Rig() { tavrix_engine_destroy(h); }

    // One block of the signal from frame position pos; the thread's processor time it took in
    // seconds. The wall-clock time goes to wallSeconds.
    double wallSeconds = 0.0;
    double block(const std::vector<float>& signal, size_t pos) {
        for (int i = 0; i < frames; ++i) left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = signal[(pos + static_cast<size_t>(i)) % signal.size()];
        const auto wall = Clock::now();
        const double start = threadSeconds();
        tavrix_engine_process(h, ch, 2, frames);
        const double s = threadSeconds() - start;
        wallSeconds = std::chrono::duration<double>(Clock::now() - wall).count();
        benchmark::DoNotOptimize(left.data());
        return s;
    }
    static double threadSeconds() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    void warmUp(const std::vector<float>& signal) {
        for (size_t pos = 0; pos < static_cast<size_t>(kWarmUpSeconds * kRate); pos += static_cast<size_t>(frames)) block(signal, pos);
    }
    double period() const { return frames / kRate; }
};

const std::vector<float>& signal() {
    static const std::vector<float> s = guitarSignal(static_cast<size_t>(kSeconds * kRate));
    return s;
}

void report(benchmark::State& state, std::vector<double> times, double period, double worstWall) {
    state.counters["worst_wall_pct"] = worstWall / period * 100.0;
    std::sort(times.begin(), times.end());
    double total = 0.0;
    for (double t : times) total += t;
    const double avg = total / static_cast<double>(times.size());
    auto pct = [&](double q) { return times[std::min(times.size() - 1, static_cast<size_t>(q * static_cast<double>(times.size())))] / period * 100.0; };
    state.counters["avg_pct"] = avg / period * 100.0;
    state.counters["p99_pct"] = pct(0.99);
    state.counters["p999_pct"] = pct(0.999);
    state.counters["worst_pct"] = times.back() / period * 100.0;
    state.counters["rt_factor"] = period / avg;
}

// The main figures; arg 0 frames, arg 1 tuner on. The run is played three times from the same
// start: the raw figures come from the first pass, and the repeatable worst block is the worst of
// each block's fastest pass, which keeps what the rig itself costs and drops the moments the
// machine took the core away (those do not come back at the same block).
void BM_Rig(benchmark::State& state) {
    constexpr int kPasses = 3;
    const int frames = static_cast<int>(state.range(0));
    const bool tuner = state.range(1) != 0;
    const auto& x = signal();
    std::vector<double> times, fastest;
    double worstWall = 0.0;
    double period = 0.0;
    for (auto _ : state) {
        for (int pass = 0; pass < kPasses; ++pass) {
            Rig rig(frames);
            period = rig.period();
            tavrix_engine_set_tuner_mode_enabled(rig.h, tuner);
            rig.warmUp(x);
            size_t block = 0;
            for (size_t pos = 0; pos + static_cast<size_t>(rig.frames) <= x.size(); pos += static_cast<size_t>(rig.frames), ++block) {
                const double t = rig.block(x, pos);
                if (pass == 0) {
                    times.push_back(t);
                    fastest.push_back(t);
                    worstWall = std::max(worstWall, rig.wallSeconds);
                } else {
                    fastest[block] = std::min(fastest[block], t);
                }
            }
        }
    }
    const auto worst = std::max_element(fastest.begin(), fastest.end());
    state.counters["worst_repeatable_pct"] = *worst / period * 100.0;
    state.counters["worst_repeatable_block"] = static_cast<double>(worst - fastest.begin());
    report(state, times, period, worstWall);
    if (frames == 128 && !tuner) tavrix::bench::reportCoreShareBudget(state, state.counters["avg_pct"], 400.0);
}
BENCHMARK(BM_Rig)->ArgNames({"frames", "tuner"})->Args({128, 0})->Args({256, 0})->Args({128, 1})->Args({256, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// Each node's share of the average block: the graph's post-node hook stamps the time after every
// node, so a node's time is the gap since the previous stamp. The first node of the order (input
// gain) shares its gap with the block path in front of the chain, counted as "outside".
struct Profile {
    TavrixEngineHandle* h = nullptr;
    double last = 0.0;
    bool started = false;
    double node[16] = {};
};

void profileHook(void* context, int nodeIndex, tavrix::AudioBufferView& view) {
    auto* p = static_cast<Profile*>(context);
    tavrix::PickupStage::postNodeHook(&p->h->pickup, nodeIndex, view);
    const double now = Rig::threadSeconds();
    if (p->started && nodeIndex != 0) p->node[nodeIndex] += now - p->last;
    p->last = now;
    p->started = true;
}

void BM_RigNodeShares(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    Profile profile;
    profile.h = rig.h;
    rig.h->graph.setPostNodeHook(&profileHook, &profile);
    const auto& x = signal();
    rig.warmUp(x);
    profile = Profile{};
    profile.h = rig.h;
    double total = 0.0;
    for (auto _ : state) {
        for (size_t pos = 0; pos + static_cast<size_t>(rig.frames) <= x.size(); pos += static_cast<size_t>(rig.frames)) {
            profile.started = false;
            total += rig.block(x, pos);
        }
    }
    static const char* kNames[13] = {"gain", "gate", "comp", "drive", "amp", "cab", "eq", "delay", "chorus", "reverb", "dero80", "wah", "phaser"};
    double inNodes = 0.0;
    for (int n = 1; n < 13; ++n) {
        state.counters[std::string("pct_") + std::to_string(n) + "_" + kNames[n]] = profile.node[n] / total * 100.0;
        inNodes += profile.node[n];
    }
    state.counters["pct_outside"] = (total - inNodes) / total * 100.0;
}
BENCHMARK(BM_RigNodeShares)->ArgName("frames")->Arg(128)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

// Worst block while a new model (another A1 16/8) or a new cabinet crossfades in. The load runs on
// this thread between blocks and is not counted; the blocks of the next 100 ms are. Arg 1: 0 amp
// model, 1 cabinet.
void BM_RigCrossfadeWorst(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    const bool cabinet = state.range(1) != 0;
    const auto& x = signal();
    rig.warmUp(x);
    const std::string models[2] = {modelPath(2), modelPath(1)};
    const std::string cabinets[2] = {cabinetPath("tavrix_mesa_bal"), cabinetPath("tavrix_v30_mix")};
    const size_t span = static_cast<size_t>(0.1 * kRate);
    std::vector<double> times;
    double worstWall = 0.0;
    size_t pos = 0;
    for (auto _ : state) {
        for (int k = 0; k < 20; ++k) {
            if (cabinet) {
                tavrix_engine_load_cabinet_ir(rig.h, cabinets[k % 2].c_str());
            } else {
                tavrix_engine_select_nam_file(rig.h, models[k % 2].c_str(), false);
                tavrix_engine_reload_nam_model_if_pending(rig.h);
            }
            for (size_t done = 0; done < span; done += static_cast<size_t>(rig.frames), pos += static_cast<size_t>(rig.frames)) {
                times.push_back(rig.block(x, pos));
                worstWall = std::max(worstWall, rig.wallSeconds);
            }
        }
    }
    report(state, times, rig.period(), worstWall);
}
BENCHMARK(BM_RigCrossfadeWorst)->ArgNames({"frames", "cabinet"})->Args({128, 0})->Args({128, 1})->Args({256, 0})->Args({256, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// A prepare at the sizes already prepared (what a restart of audio pays), with the user model.
void BM_RigPrepareSameSize(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    rig.warmUp(signal());
    for (auto _ : state) tavrix_engine_prepare(rig.h, kRate, rig.frames, 2);
}
BENCHMARK(BM_RigPrepareSameSize)->ArgName("frames")->Arg(128)->Arg(256)->Iterations(10)->Unit(benchmark::kMillisecond);

// An LSTM 1 x hidden in a 0.5.4 file (the run-time-sized LSTM), random weights.
std::string lstmPath(int hidden) {
    const auto path = std::filesystem::temp_directory_path() / ("tavrix_bench_rig_lstm_1x" + std::to_string(hidden) + ".nam");
    if (!std::filesystem::exists(path)) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
        std::vector<float> weights(static_cast<size_t>(4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1));
        for (float& v : weights) v = dist(rng);
        const nlohmann::json file{{"version", "0.5.4"},
                                  {"architecture", "LSTM"},
                                  {"sample_rate", 48000},
                                  {"config", {{"input_size", 1}, {"hidden_size", hidden}, {"num_layers", 1}}},
                                  {"weights", weights}};
        std::ofstream out(path);
        out << file.dump();
    }
    return path.string();
}

// The amp node's path with an LSTM model through the C interface: an engine with every node
// bypassed but the amp against the same engine with every node bypassed, block for block on this
// thread. rt_factor is the period over the difference of their average blocks. Arg 0 the frames,
// arg 1 the model: 0 an LSTM 1 x 16 user file, 1 the factory lstm.nam (hidden size 7).
void BM_LstmAmpPath(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const bool factory = state.range(1) != 0;
    const std::string modelDir = std::string(TAVRIX_SOURCE_DIR) + "/assets/nam";
    auto makeEngine = [&](bool ampOn) {
        TavrixEngineHandle* h = tavrix_engine_create();
        tavrix_engine_set_nam_model_dir(h, modelDir.c_str());
        if (!factory) tavrix_engine_select_nam_file(h, lstmPath(16).c_str(), false);
        tavrix_engine_prepare(h, kRate, frames, 2);
        for (int n = 0; n <= 12; ++n) tavrix_engine_set_node_state(h, n, n == 4 && ampOn ? 0 : 2);
        return h;
    };
    TavrixEngineHandle* engines[2] = {makeEngine(false), makeEngine(true)};
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* ch[2] = {left.data(), right.data()};
    const auto& x = signal();
    double total[2] = {0.0, 0.0};
    size_t blocks = 0;
    for (auto _ : state) {
        for (size_t pos = 0; pos + static_cast<size_t>(frames) <= x.size(); pos += static_cast<size_t>(frames)) {
            const bool counted = pos >= static_cast<size_t>(kWarmUpSeconds * kRate);
            for (int e = 0; e < 2; ++e) {
                std::copy(x.begin() + static_cast<std::ptrdiff_t>(pos), x.begin() + static_cast<std::ptrdiff_t>(pos) + frames, left.begin());
                std::copy(left.begin(), left.end(), right.begin());
                const double start = Rig::threadSeconds();
                tavrix_engine_process(engines[e], ch, 2, frames);
                if (counted) total[e] += Rig::threadSeconds() - start;
                benchmark::DoNotOptimize(left.data());
            }
            if (counted) ++blocks;
        }
    }
    const double period = frames / kRate;
    const double perBlock = (total[1] - total[0]) / static_cast<double>(blocks);
    state.counters["rt_factor"] = period / perBlock;
    state.counters["bypassed_pct"] = total[0] / static_cast<double>(blocks) / period * 100.0;
    state.SetLabel(factory ? "factory lstm.nam (1x7)" : "lstm 1x16 user file");
    for (TavrixEngineHandle* h : engines) tavrix_engine_destroy(h);
    if (frames == 256) tavrix::bench::reportRealTimeBudget(state, period / perBlock, 4.0);
}
BENCHMARK(BM_LstmAmpPath)->ArgNames({"frames", "factory"})->Args({256, 0})->Args({256, 1})->Args({128, 0})->Args({128, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// The machine's reference: a dense float32 product, m x k by k x n.
void BM_DenseMatrixProduct(benchmark::State& state) {
    tavrix::bench::DenseFloatProduct product(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                             static_cast<int>(state.range(2)));
    for (auto _ : state) {
        product.run();
        benchmark::DoNotOptimize(product.c.data());
    }
    state.counters["GFLOPs"] = benchmark::Counter(static_cast<double>(state.iterations()) * product.flops() / 1e9, benchmark::Counter::kIsRate);
}
// The 256-cube swings widely on a shared machine; 16 x 16 by 16 x 256 is the size of one WaveNet
// layer's product at 256 frames, the reference the nodes' figures are read against.
BENCHMARK(BM_DenseMatrixProduct)->Args({256, 256, 256})->Args({16, 16, 256});

}  // namespace
