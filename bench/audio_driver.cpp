// The Windows audio driver on the simulated Windows API, and its diagnostic log:
// - BM_DriverSubBlock: the driver's own work on one 256-frame stereo sub-block (capture
//   conversion, input route, tone-clone tap, direct render). Excluded: the engine callback, the
//   device calls and the loop's two inline peak meters. Target: <= 20 us (0.4 % of 5.33 ms).
// - BM_DriverVirtualMinute: start, 60 s of virtual time streaming, stop, with a trivial callback.
//   Target: <= 2 s of wall time. Its wall time per sub-block is the whole loop including the
//   simulated devices: an upper bound of the driver's share.
// - BM_DiagnosticLogWrite: DiagnosticLog::write latency from a thread other than the log's
//   writer while the writer drains and flushes. Target: p99 <= 20 us.
// The driver's log lines also go to standard error: run with 2>/dev/null for a clean table.
#include "bench_state_root.h"

#include <benchmark/benchmark.h>

#include "platform/simulated/sim.h"
#include "platform/simulated/wav_file.h"
#include "platform/windows/diagnostic_log.h"
#include "platform/windows/input_channel_selector.h"
#include "platform/windows/sample_conversion.h"
#include "platform/windows/tone_clone_capture.h"
#include "platform/windows/windows_audio_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavrix;
using namespace tavrix::dsp::platform::windows;
using Clock = std::chrono::steady_clock;

using bench::stateRoot;
const bool kStateRootSet = !stateRoot().empty();

float guitar(uint64_t i) { return 0.3f * std::sin(0.0575f * static_cast<float>(i)) * (0.6f + 0.4f * std::sin(0.0003f * static_cast<float>(i))); }
float hum(uint64_t i) { return 0.02f * std::sin(0.00785f * static_cast<float>(i)); }

// The mix formats the driver meets: shared mode's float32 and the integer widths it converts.
WAVEFORMATEXTENSIBLE deviceFormat(WORD channels, WORD bits, bool isFloat) {
    WAVEFORMATEXTENSIBLE x{};
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.nChannels = channels;
    x.Format.nSamplesPerSec = 48000;
    x.Format.wBitsPerSample = bits;
    x.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    x.Format.nAvgBytesPerSec = 48000u * x.Format.nBlockAlign;
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = bits;
    x.dwChannelMask = channels == 2 ? (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT) : 0;
    x.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return x;
}

void encode(float v, BYTE* out, WORD bits, bool isFloat) {
    if (isFloat) {
        std::memcpy(out, &v, 4);
    } else if (bits == 16) {
        const auto s = static_cast<int16_t>(std::lround(v * 32767.0f));
        std::memcpy(out, &s, 2);
    } else {
        const auto s = static_cast<int32_t>(std::lround(v * 8388607.0f));
        for (int b = 0; b < 3; ++b) out[b] = static_cast<BYTE>(static_cast<uint32_t>(s) >> (8 * b));
    }
}

// One sub-block in the order of the shared stream loop, minus the engine callback and the
// capture/render client calls. Arg: 0 = float32 (shared mode), 1 = PCM 16, 2 = PCM 24.
void BM_DriverSubBlock(benchmark::State& state) {
    constexpr uint32_t kFrames = 256;
    constexpr int32_t kChannels = 2;
    const int kind = static_cast<int>(state.range(0));
    const WORD bits = kind == 0 ? 32 : kind == 1 ? 16 : 24;
    const bool isFloat = kind == 0;
    const WAVEFORMATEXTENSIBLE fmt = deviceFormat(kChannels, bits, isFloat);
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(&fmt);
    state.SetLabel(kind == 0 ? "float32" : kind == 1 ? "pcm16" : "pcm24");

    std::vector<BYTE> capture(static_cast<size_t>(kFrames) * format->nBlockAlign);
    for (uint32_t i = 0; i < kFrames; ++i) {
        encode(guitar(i), &capture[static_cast<size_t>(i) * format->nBlockAlign], bits, isFloat);
        encode(hum(i), &capture[static_cast<size_t>(i) * format->nBlockAlign + bits / 8], bits, isFloat);
    }
    std::vector<BYTE> render(static_cast<size_t>(kFrames) * format->nBlockAlign);
    std::vector<float> interleaved(static_cast<size_t>(kFrames) * kChannels);
    std::vector<float> engineStorage(static_cast<size_t>(kFrames) * kChannels);
    float* engine[kChannels] = {engineStorage.data(), engineStorage.data() + kFrames};

    InputChannelSelector selector;
    selector.reset(kChannels, 48000.0);
    ToneCloneCapture tap;  // idle, as between tone captures
    tap.setSampleRate(48000.0);

    const auto begin = Clock::now();
    for (auto _ : state) {
        convertCaptureToFloat(capture.data(), interleaved.data(), kFrames, format);
        benchmark::DoNotOptimize(selector.route(interleaved.data(), kChannels, kFrames, engine, kChannels));
        tap.tap(interleaved.data(), kChannels, selector.activeChannel(), engine, kChannels, kFrames);
        double rms = 0.0, peak = 0.0;
        writeRenderSamples(render.data(), engine, kChannels, kFrames, format, &rms, &peak);
        benchmark::DoNotOptimize(rms);
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(render.data());
        benchmark::ClobberMemory();
    }
    const double perSubBlock = std::chrono::duration<double>(Clock::now() - begin).count() /
                               static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    if (selector.activeChannel() != 0) state.SkipWithError("the input route left the guitar channel");
    state.counters["pct_of_block"] = 100.0 * perSubBlock / (kFrames / 48000.0);
}
BENCHMARK(BM_DriverSubBlock)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Counts what the engine would have processed; leaves the samples as they are.
struct TrivialCallback {
    uint64_t blocks = 0;
    uint64_t frames = 0;
    static void call(void* ctx, AudioBufferView& v) {
        auto* self = static_cast<TrivialCallback*>(ctx);
        ++self->blocks;
        self->frames += static_cast<uint64_t>(v.frameCount);
    }
};

// A whole run on the virtual clock: the default 48 kHz stereo pair (10 ms packets of 480 frames),
// 256-frame blocks (sub-blocks 256 + 224), a guitar-like capture signal and a counting sink.
void BM_DriverVirtualMinute(benchmark::State& state) {
    constexpr double kVirtualMs = 60000.0;
    const std::wstring capId = L"{0.0.1.00000000}.{bench-cap}";
    const std::wstring renId = L"{0.0.0.00000000}.{bench-ren}";
    double wallSeconds = 0.0;
    uint64_t blocks = 0, frames = 0, sinkFrames = 0, underruns = 0;
    for (auto _ : state) {
        winsim::Sim sim(winsim::Sim::Clock::Virtual);
        winsim::EndpointSpec cap;
        cap.id = capId;
        cap.flow = eCapture;
        cap.friendlyName = L"Bench In";
        winsim::EndpointSpec ren;
        ren.id = renId;
        ren.flow = eRender;
        ren.friendlyName = L"Bench Out";
        sim.addEndpoint(cap);
        sim.addEndpoint(ren);
        sim.setDefault(eCapture, capId);
        sim.setDefault(eRender, renId);
        sim.setCaptureSource(capId, winsim::functionSource([](uint32_t ch, uint64_t i) { return ch == 0 ? guitar(i) : hum(i); }));
        auto sink = std::make_shared<winsim::WavSink>("/dev/null", false);
        sim.setRenderSink(renId, sink);
        DiagnosticLog::instance();  // the log's folder work is not part of the run

        TrivialCallback cb;
        AudioConfig cfg;
        cfg.sampleRate = 48000.0;
        cfg.blockFrames = 256;
        cfg.channels = 2;
        auto driver = std::make_unique<WindowsAudioDriver>();

        const auto t0 = Clock::now();
        const bool started = driver->start(cfg, BlockCallback{&TrivialCallback::call, &cb});
        if (started) {
            sim.advance(kVirtualMs, 2);
            sim.blocking([&] { driver->stop(); });
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);

        sim.blocking([&] { driver.reset(); });
        DiagnosticLog::instance().waitIdle();  // its sinks reach the Sim: drain before it goes
        if (!started) {
            state.SkipWithError("the driver did not start");
            break;
        }
        // A run that did not stream the whole minute is no measurement.
        if (cb.frames < static_cast<uint64_t>((kVirtualMs - 100.0) * 48.0)) {
            state.SkipWithError("the callback saw less than the minute");
            break;
        }
        wallSeconds += seconds;
        blocks += cb.blocks;
        frames += cb.frames;
        sinkFrames += sink->frames();
        underruns += sink->underruns();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["wall_s"] = wallSeconds / n;
    state.counters["virtual_per_wall"] = wallSeconds > 0 ? n * kVirtualMs / 1000.0 / wallSeconds : 0.0;
    state.counters["sub_blocks"] = static_cast<double>(blocks) / n;
    state.counters["wall_us_per_sub_block"] = blocks ? wallSeconds * 1e6 / static_cast<double>(blocks) : 0.0;
    state.counters["rendered_s"] = static_cast<double>(sinkFrames) / n / 48000.0;
    state.counters["sink_underruns"] = static_cast<double>(underruns) / n;
}
BENCHMARK(BM_DriverVirtualMinute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A log of its own in the temporary folder; like the process log it is never destroyed.
DiagnosticLog& benchLog() {
    static DiagnosticLog* log = [] {
        const auto root = stateRoot() / "write_bench";
        std::filesystem::create_directories(root);
        return DiagnosticLog::createForTest(root);
    }();
    return *log;
}

constexpr char kLine[] =
    "XRUN_FIX capturedFrames=480 subBlocks=2 sizes=[256,224] sumSubBlocks=480 renderedFrames=480 "
    "integridadeCapture=OK integridadeRender=OK";

// Writes from this thread, one every range(0) microseconds, timed one by one. range(1) = 1 adds a
// third thread writing back to back, so the writer is always flushing and the measured writes
// contend for the queue with the flood. At 10 us the writer mostly finds lines waiting; at 1 ms
// it sleeps between lines and every write has to wake it.
void BM_DiagnosticLogWrite(benchmark::State& state) {
    const auto spacing = std::chrono::microseconds(state.range(0));
    const bool flooded = state.range(1) != 0;
    state.SetLabel(flooded ? "flooding thread" : "");
    DiagnosticLog& log = benchLog();
    log.waitIdle();
    std::atomic<bool> stopFlood{false};
    std::thread flood;
    if (flooded)
        flood = std::thread([&] {
            while (!stopFlood.load(std::memory_order_relaxed)) log.write(kLine);
        });

    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(state.max_iterations));
    auto next = Clock::now();
    for (auto _ : state) {
        next += spacing;
        while (Clock::now() < next) {
        }
        const auto t0 = Clock::now();
        log.write(kLine);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        latencies.push_back(dt);
    }
    stopFlood.store(true);
    if (flood.joinable()) flood.join();
    log.waitIdle();

    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(latencies.size())));
        return latencies[std::min(latencies.size() - 1, i > 0 ? i - 1 : 0)] * 1e6;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = latencies.back() * 1e6;
}
BENCHMARK(BM_DiagnosticLogWrite)
    ->Args({10, 1})
    ->Args({10, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200000);
BENCHMARK(BM_DiagnosticLogWrite)->Args({1000, 0})->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
