// The exclusive-mode event loop on the simulated Windows API, one interface at a 3 ms period
// (144 frames at 48 kHz, PCM24), engine block 256 requested (144 taken):
// - BM_ExclusiveLoopCpuPerEvent: the audio thread's own CPU time per device event (render and
//   capture events both count) with a trivial callback, over 60 s of virtual time. It includes
//   the simulated devices' calls, so it is an upper bound of the loop's share. Target: <= 20 us.
// - BM_ExclusiveVirtualMinute: start (with its 400 ms pace test), 60 s of virtual time, stop,
//   trivial callback. Target: <= 2 s of wall time.
// - BM_ExclusiveVirtualMinuteBusyCallback: the same with a callback that spends 30 % of each
//   period (0.9 ms) on the simulated clock. Target: no underrun, no overflow drop.
// The driver's log lines also go to standard error: run with 2>/dev/null for a clean table.
#include "bench_state_root.h"

#include <benchmark/benchmark.h>

#include "platform/simulated/sim.h"
#include "platform/simulated/wav_file.h"
#include "platform/windows/diagnostic_log.h"
#include "platform/windows/windows_audio_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace tavrix;
using namespace tavrix::dsp::platform::windows;
using Clock = std::chrono::steady_clock;

using bench::stateRoot;
// Runs the Windows audio driver against a simulated Windows audio system for a minute of virtual
// time and measures what its event loop costs. runMinute builds a fresh simulator, starts the
// driver with a small callback, advances the clock, stops it and reads the driver's counters back
// from its log lines. The benchmarks add up the results of their iterations and report averages.
// This initializer calls stateRoot() before main, ahead of any driver being built.
const bool kStateRootSet = !stateRoot().empty();

constexpr double kVirtualMs = 60000.0;
const std::wstring kCapId = L"{0.0.1.00000000}.{bench-excl-cap}";
const std::wstring kRenId = L"{0.0.0.00000000}.{bench-excl-ren}";

// Reads the processor time of the calling thread, so it measures the audio thread only when called
// from inside the callback. Differences are meaningful only between readings of the same thread.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The context the driver passes back with a block. It is filled on the audio thread and read by
// runMinute once the driver is destroyed, so it must outlive the driver.
struct Callback {
    winsim::Sim* sim = nullptr;
    int64_t spendNs = 0;
    uint64_t blocks = 0;
    uint64_t frames = 0;
    // Negative means no block has arrived yet, a value that thread processor time cannot take.
    double firstCpu = -1.0;
    double lastCpu = 0.0;
    static void call(void* ctx, AudioBufferView& v) {
        auto* c = static_cast<Callback*>(ctx);
        const double cpu = threadCpuSeconds();
        // The baseline is taken at the first block, so thread start-up before it and the shutdown
        // after the last block are left out of the CPU figure.
        if (c->firstCpu < 0) c->firstCpu = cpu;
        c->lastCpu = cpu;
        ++c->blocks;
        c->frames += static_cast<uint64_t>(v.frameCount);
        if (c->spendNs > 0) c->sim->sleepNs(c->spendNs);
    }
};

// Returns the number right after the first occurrence of key, or 0 when the key is absent. The key
// includes its equals sign: "excessos=" in "excessos=12 " gives 12, as parsing stops at the space.
// A key must not also be the ending of an earlier one in the line.
uint64_t statValue(const std::string& line, const std::string& key) {
    const auto at = line.find(key);
    return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
}

struct RunResult {
    bool ok = false;
    const char* error = "";
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    uint64_t blocks = 0;
    uint64_t renderEvents = 0, packets = 0, underruns = 0, overflows = 0;
    uint64_t sinkUnderruns = 0;
};

RunResult runMinute(int64_t spendNs) {
    RunResult r;
    winsim::Sim sim(winsim::Sim::Clock::Virtual);
    for (const auto& [id, flow] : {std::pair{kCapId, eCapture}, std::pair{kRenId, eRender}}) {
        winsim::EndpointSpec s;
        s.id = id;
        s.flow = flow;
        s.friendlyName = flow == eCapture ? L"Bench Box In" : L"Bench Box Out";
        // Both endpoints carry the same container ID, the way Windows marks endpoints that belong
        // to one physical device.
        s.containerId = GUID{0x7a5e9100, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
        // Periods are in the 100 ns units of WASAPI: 2 ms minimum and 10 ms default, which leaves
        // room for the 3 ms period.
        s.minimumPeriod = 20000;
        s.defaultPeriod = 100000;
        s.exclusiveFormats = {{48000, 24, 24}};
        sim.addEndpoint(s);
    }
    sim.setDefault(eCapture, kCapId);
    sim.setDefault(eRender, kRenId);
    // A sine near 439 Hz, loud on the first channel and faint on the others. It depends only on
    // the frame index, so repeated runs capture identical input.
    sim.setCaptureSource(kCapId, winsim::functionSource([](uint32_t ch, uint64_t i) {
        return (ch == 0 ? 0.3f : 0.02f) * std::sin(0.0575f * static_cast<float>(i));
    }));
    // The rendered audio is discarded, but the shared pointer is kept so the sink's underrun count
    // can be read after the run.
    auto sink = std::make_shared<winsim::WavSink>("/dev/null", false);
    sim.setRenderSink(kRenId, sink);
    // The log is shared by the whole process. Waiting before clearing keeps late lines of an
    // earlier run from being counted in this one.
    DiagnosticLog::instance().waitIdle();
    sim.clearDebugLines();

    Callback cb;
    cb.sim = &sim;
    cb.spendNs = spendNs;
    AudioConfig cfg;
    cfg.sampleRate = 48000.0;
    cfg.blockFrames = 256;
    cfg.channels = 2;
    auto driver = std::make_unique<WindowsAudioDriver>();
    driver->setAudioBackend(2, "", 0);

    const auto t0 = Clock::now();
    const bool started = driver->start(cfg, BlockCallback{&Callback::call, &cb});
    if (started) {
        sim.advance(kVirtualMs + 50.0, 2);  // the statistics line of the sixth 10 s window is in
        sim.blockingOnceStarted([&] { return !driver->isRunning(); }, [&] { driver->stop(); });
    }
    // Covers start, the virtual minute and stop. It is read before the driver is destroyed and the
    // log drained, so neither adds to it.
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The driver must be gone and the log idle before the lines and the callback's totals are
    // read, or the last of them could be missed.
    sim.blocking([&] { driver.reset(); });
    DiagnosticLog::instance().waitIdle();
    if (!started) {
        r.error = "the driver did not start";
        return r;
    }
    // A successful start does not prove exclusive mode, so the connection line is checked too.
    // Calling rfind with position 0 tests for a prefix.
    bool exclusive = false;
    for (const auto& l : sim.debugLines()) {
        if (l.rfind("conectado: backend=WASAPI_EXCLUSIVE", 0) == 0) exclusive = true;
        if (l.rfind("EXCLUSIVE_STATS ", 0) == 0) {
            // A later statistics line overwrites an earlier one, so the last line gives the
            // result.
            r.renderEvents = statValue(l, "eventosSaida=");
            r.packets = statValue(l, "pacotesEntrada=");
            r.underruns = statValue(l, "faltas(estalo)=");
            r.overflows = statValue(l, "excessos=");
        }
    }
    // Zero render events also covers the case where no statistics line was found.
    if (!exclusive || r.renderEvents == 0) {
        r.error = "the stream did not run in exclusive mode";
        return r;
    }
    r.cpuSeconds = cb.lastCpu - cb.firstCpu;
    r.blocks = cb.blocks;
    r.sinkUnderruns = sink->underruns();
    r.ok = true;
    return r;
}

void report(benchmark::State& state, const RunResult& sum, double n) {
    state.counters["wall_s"] = sum.wallSeconds / n;
    state.counters["render_events"] = static_cast<double>(sum.renderEvents) / n;
    state.counters["capture_packets"] = static_cast<double>(sum.packets) / n;
    state.counters["underruns"] = static_cast<double>(sum.underruns) / n;
    state.counters["overflow_drops"] = static_cast<double>(sum.overflows) / n;
    state.counters["sink_underruns"] = static_cast<double>(sum.sinkUnderruns) / n;
}

// Adds the figures only. The ok and error fields are not merged, since callers stop at the first
// failed run before reaching this.
void accumulate(RunResult& sum, const RunResult& r) {
    sum.wallSeconds += r.wallSeconds;
    sum.cpuSeconds += r.cpuSeconds;
    sum.blocks += r.blocks;
    sum.renderEvents += r.renderEvents;
    sum.packets += r.packets;
    sum.underruns += r.underruns;
    sum.overflows += r.overflows;
    sum.sinkUnderruns += r.sinkUnderruns;
}

void BM_ExclusiveLoopCpuPerEvent(benchmark::State& state) {
    RunResult sum;
    for (auto _ : state) {
        const RunResult r = runMinute(0);
        if (!r.ok) {
            state.SkipWithError(r.error);
            break;
        }
        // The reported iteration time is the audio thread's CPU time for the minute, not wall
        // time.
        state.SetIterationTime(r.cpuSeconds);
        accumulate(sum, r);
    }
    // At least 1, so a run skipped with an error does not divide by zero.
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    // Render and capture events both count. With 20000 of each in a minute and 0.4 s of CPU, the
    // result is 10 us per event but 20 us per period, as a period is counted by its render event
    // alone.
    const double events = static_cast<double>(sum.renderEvents + sum.packets);
    state.counters["cpu_us_per_event"] = events > 0 ? sum.cpuSeconds * 1e6 / events : 0.0;
    state.counters["cpu_us_per_period"] = sum.renderEvents ? sum.cpuSeconds * 1e6 / static_cast<double>(sum.renderEvents) : 0.0;
    report(state, sum, n);
}
BENCHMARK(BM_ExclusiveLoopCpuPerEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExclusiveVirtualMinute(benchmark::State& state) {
    RunResult sum;
    for (auto _ : state) {
        const RunResult r = runMinute(0);
        if (!r.ok) {
            state.SkipWithError(r.error);
            break;
        }
        state.SetIterationTime(r.wallSeconds);
        accumulate(sum, r);
    }
    report(state, sum, static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())));
}
BENCHMARK(BM_ExclusiveVirtualMinute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExclusiveVirtualMinuteBusyCallback(benchmark::State& state) {
    RunResult sum;
    for (auto _ : state) {
        // Over some 20000 blocks this spends about 18 s of the virtual minute, on the simulated
        // clock rather than the processor.
        const RunResult r = runMinute(900000);  // 30 % of 3 ms per 144-frame block
        if (!r.ok) {
            state.SkipWithError(r.error);
            break;
        }
        state.SetIterationTime(r.wallSeconds);
        accumulate(sum, r);
    }
    report(state, sum, static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())));
}
BENCHMARK(BM_ExclusiveVirtualMinuteBusyCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
