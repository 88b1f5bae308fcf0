// The engine's prepare as the Live page's start calls it on the UI thread: a fresh engine, the
// clean card's amp model (the built-in LSTM) selected, then prepare at 48 kHz, 256 frames, stereo.
// Each run happens in a process of its own (forked), because a start meets every table and cache
// of the process for the first time; a second prepare in the same process would time less than
// any start does. prepare_ms is the wall-clock median; cpu_ms the child's processor time for the
// same call (the machine is shared), dense_gflops the machine's rate measured in the same run.
// first_block_ms is one 256-frame block through tavrix_engine_process straight after: it waits for
// the capture's buffers that prepare leaves zeroing beside it (the driver's thread does not wait).
//
// BM_EnginePrepareAgain is the same call on an engine of a process that has prepared one before:
// what a second engine (the Studio's, a reconnection) pays.
#include "dense_float_rate.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tavrix_engine/tavrix_engine.h"

namespace {

struct PrepareTiming {
    double wallMs = 0.0;
    double cpuMs = 0.0;
    double firstBlockMs = 0.0;
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

PrepareTiming prepareAsTheLiveStartDoes() {
    TavrixEngineHandle* h = tavrix_engine_create();
    const double cpu0 = threadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    tavrix_engine_select_nam_model(h, 0);
    tavrix_engine_prepare(h, 48000.0, 256, 2);
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu1 = threadCpuMs();
    // The first block straight after: it waits for whatever prepare left to finish beside it.
    std::vector<float> l(256, 0.1f), r(256, 0.1f);
    float* channels[2] = {l.data(), r.data()};
    tavrix_engine_process(h, channels, 2, 256);
    const auto t2 = std::chrono::steady_clock::now();
    tavrix_engine_destroy(h);
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), cpu1 - cpu0,
            std::chrono::duration<double, std::milli>(t2 - t1).count()};
}

// One prepare in a child process; false when the child failed.
bool prepareInFreshProcess(PrepareTiming& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        const PrepareTiming t = prepareAsTheLiveStartDoes();
        const bool written = write(fds[1], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    PrepareTiming t;
    const bool read_ok = read(fds[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!read_ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    out = t;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void report(benchmark::State& state, const std::vector<PrepareTiming>& runs) {
    std::vector<double> wall, cpu, first;
    for (const auto& r : runs) {
        wall.push_back(r.wallMs);
        cpu.push_back(r.cpuMs);
        first.push_back(r.firstBlockMs);
    }
    state.counters["prepare_ms"] = median(wall);
    state.counters["prepare_max_ms"] = wall.empty() ? 0.0 : *std::max_element(wall.begin(), wall.end());
    state.counters["cpu_ms"] = median(cpu);
    state.counters["first_block_ms"] = median(first);
    state.counters["dense_gflops"] = tavrix::bench::denseFloatGflops();
}

void BM_EnginePrepareFreshProcess(benchmark::State& state) {
    std::vector<PrepareTiming> runs;
    for (auto _ : state) {
        PrepareTiming t;
        if (!prepareInFreshProcess(t)) {
            state.SkipWithError("the child process failed");
            return;
        }
        state.SetIterationTime(t.wallMs / 1e3);
        runs.push_back(t);
    }
    report(state, runs);
}
BENCHMARK(BM_EnginePrepareFreshProcess)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_EnginePrepareAgain(benchmark::State& state) {
    (void)prepareAsTheLiveStartDoes();
    std::vector<PrepareTiming> runs;
    for (auto _ : state) {
        const PrepareTiming t = prepareAsTheLiveStartDoes();
        state.SetIterationTime(t.wallMs / 1e3);
        runs.push_back(t);
    }
    report(state, runs);
}
BENCHMARK(BM_EnginePrepareAgain)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
