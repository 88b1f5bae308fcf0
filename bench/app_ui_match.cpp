// The tone match page: painting a chart box with 479-point curves (at most 2 ms), one 100 ms
// recording tick with its level read and the page's redraw, on the stand-in engine (at most 0.5 ms
// on the UI thread), the longest UI-thread stall while a 30 s analysis and its merge into a 1 s
// cabinet run on the worker over the real engine (under 16 ms), and reading a 300 s reference
// from a 1 GB file (time and the peak resident memory the read adds).
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "core/timing/tavrix_timers.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_match/application/tone_match_analysis.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"
#include "features/tone_match/presentation/tone_match_chart_painter.h"
#include "features/tone_match/presentation/tone_match_screen.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tavrix;

// 479 points from 20 Hz to 20 kHz, log spaced: smooth spectra as a 1/6-octave analysis gives
// them, or (jagged) a ripple of a few points, the stroker's worst case.
ToneMatchAnalysis matchBenchAnalysis(bool jagged) {
    ToneMatchAnalysis a;
    a.ok = true;
    constexpr int kPoints = 479;
    for (int i = 0; i < kPoints; ++i) {
        const double hz = 20.0 * std::pow(1000.0, static_cast<double>(i) / (kPoints - 1));
        const double octave = std::log2(hz / 1000.0);
        const double ripple = jagged ? 5.0 * std::sin(static_cast<double>(i) * 0.37) : 4.0 * std::sin(octave * 2.1);
        const double reference = -1.5 * octave * octave + ripple;
        const double own = -1.5 * octave * octave + 3.0 * std::exp(-(octave - 1.5) * (octave - 1.5));
        const double wanted = std::clamp(reference - own, -12.0, 12.0);
        a.frequencies.push_back(hz);
        a.referenceCurve.push_back(reference);
        a.ownCurve.push_back(own);
        a.targetCurve.push_back(wanted);
        a.realCurve.push_back(0.85 * wanted);
    }
    a.beforeDb = 4.2;
    a.afterDb = 1.1;
    a.confidence = 0.8;
    return a;
}

// Arguments: the mode (0 spectra, 1 correction), the curves (0 smooth, 1 jagged) and the paint (0 a
// repaint, as when the column scrolls; 1 drawn afresh, as at a new width).
void BM_ToneMatchChartPaint(benchmark::State& state) {
    const bool spectra = state.range(0) == 0;
    ToneMatchChart chart(spectra ? QStringLiteral("REFERÊNCIA x TAVRIX (antes)") : QStringLiteral("CORREÇÃO NO GABINETE"),
                         ToneMatchChartPainter(matchBenchAnalysis(state.range(1) != 0),
                                               spectra ? ToneMatchChartMode::spectra : ToneMatchChartMode::correction));
    // The result column's width on a 1440 wide window.
    chart.resize(940, 170);
    const bool fresh = state.range(2) != 0;
    QImage image(QSize(941, 170), QImage::Format_ARGB32_Premultiplied);
    int width = 940;
    for (auto _ : state) {
        if (fresh) {
            width = width == 940 ? 941 : 940;
            chart.resize(width, 170);
        }
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ToneMatchChartPaint)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// Keeps the recording poll in hand, so each tick is called by the benchmark itself.
class MatchBenchTimers final : public TavrixTimers {
public:
    void every(int, QObject* context, std::function<void()> fire) override {
        context_ = context;
        fire_ = std::move(fire);
    }
    bool fire() {
        if (!context_) return false;
        fire_();
        return true;
    }

private:
    QPointer<QObject> context_;
    std::function<void()> fire_;
};

// The stand-in engine's scriptable capture tap and inputs.
struct MatchBenchRecorder {
    MatchBenchRecorder() {
        lib = ::dlopen(TAVRIX_BENCH_RECORDING_ENGINE, RTLD_NOW | RTLD_LOCAL);
        if (!lib) std::abort();
        setInput = reinterpret_cast<void (*)(int, int, const float*, int)>(::dlsym(lib, "rec_set_input"));
        setAvailable = reinterpret_cast<void (*)(int)>(::dlsym(lib, "rec_set_capture_available"));
        setCapture = reinterpret_cast<void (*)(int, int, int, int, double)>(::dlsym(lib, "rec_set_tm_capture"));
        setText = reinterpret_cast<void (*)(int, const char*)>(::dlsym(lib, "rec_set_text"));
        if (!setInput || !setAvailable || !setCapture || !setText) std::abort();
    }
    ~MatchBenchRecorder() {
        setText(0, "");
        setCapture(0, 0, 0, 0, 0.0);
        setAvailable(0);
        ::dlclose(lib);
    }
    void* lib = nullptr;
    void (*setInput)(int, int, const float*, int) = nullptr;
    void (*setAvailable)(int) = nullptr;
    void (*setCapture)(int, int, int, int, double) = nullptr;
    void (*setText)(int, const char*) = nullptr;
};

void matchBenchSpin() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void BM_ToneMatchRecordingTick(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
    auto store = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
    store->load();
    MatchBenchRecorder recorder;
    const float levels[] = {0.5f, 0.25f};
    recorder.setInput(2, 0, levels, 2);
    recorder.setAvailable(4800);
    recorder.setCapture(1, 1, 0, 48000 * 30, 48000.0);
    // The match pages tell running audio by the interface sheet of a running stream (text 0).
    recorder.setText(0, "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0");
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_BENCH_RECORDING_ENGINE)};
    {
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
        container.overrideWith(tavrixEngineBridgeProvider, [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container.overrideWith(toneLibraryIrSourceProvider, [root = dir.filePath(QStringLiteral("library"))](ProviderRef&) {
            return std::make_shared<ToneLibraryIrSource>(root);
        });
        auto timers = std::make_shared<MatchBenchTimers>();
        MatchViewSeams seams;
        seams.timers = timers;
        auto page = std::make_unique<ToneMatchScreen>(
            container, [](const QString&, std::function<void(ToneMatchSaveAnswer)> done) { done({QStringLiteral("x"), {}}); }, seams);
        page->resize(1440, 900);
        page->show();
        matchBenchSpin();
        ToneMatchController& controller = page->controller();
        controller.setSource(ToneMatchSource::live);
        controller.setRefChannel(1);
        controller.startRecording();
        for (int i = 0; i < 5000 && controller.phase() == ToneMatchPhase::setup && !controller.error(); ++i) {
            TavrixCabinetIrManager::waitForIdle(container);
            matchBenchSpin();
            if (controller.phase() == ToneMatchPhase::setup) QThread::msleep(1);
        }
        if (controller.phase() != ToneMatchPhase::recording) {
            state.SkipWithError(("the recording did not start: " + controller.error().value_or(QString()).toStdString()).c_str());
        } else {
            int position = 0;
            for (auto _ : state) {
                // One tick of audio further each time, so the progress text changes as it does live.
                position = (position + 4800) % (48000 * 30);
                recorder.setCapture(1, 1, position, 48000 * 30, 48000.0);
                if (!timers->fire()) {
                    state.SkipWithError("the recording poll stopped");
                    break;
                }
                matchBenchSpin();
            }
            controller.cancelRecording();
        }
        page.reset();
        TavrixCabinetIrManager::waitForIdle(container);
        matchBenchSpin();
    }
    store->flush();
    qputenv("TMPDIR", oldTmp);
}
BENCHMARK(BM_ToneMatchRecordingTick)->Unit(benchmark::kMicrosecond);

// Target: the UI loop never stalls 16 ms or more while a 30 s tone match and its merge into a
// 1 s cabinet run on the worker. Needs the engine's tone match exports.
void BM_UiStallDuringToneMatch(benchmark::State& state) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    ToneMatchRequest request;
    request.referenceSamples.resize(48000 * 30);
    for (auto& s : request.referenceSamples) s = noise(rng);
    request.ownSamples = request.referenceSamples;
    // The rig a little darker than the reference: a one-pole low-pass over the same playing.
    float memory = 0.0f;
    for (auto& s : request.ownSamples) s = memory = 0.6f * s + 0.4f * memory;
    std::vector<float> cabinet(48000);
    for (size_t i = 0; i < cabinet.size(); ++i) cabinet[i] = static_cast<float>(std::exp(-static_cast<double>(i) / 800.0)) * noise(rng);
    request.cabinetSamples = cabinet;
    request.live = true;
    double worstMs = 0;
    QString failure;
    for (auto _ : state) {
        QObject receiver;
        QEventLoop loop;
        QElapsedTimer sinceLastTurn;
        sinceLastTurn.start();
        QTimer tick;  // a zero timer runs once per turn of the loop
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstMs = std::max(worstMs, static_cast<double>(sinceLastTurn.nsecsElapsed()) / 1e6);
            sinceLastTurn.restart();
        });
        tick.start();
        // As the page does: the worker copies the takes, the UI thread only starts it.
        nativeToneMatchAnalyzer(&receiver, QStringLiteral(TAVRIX_BENCH_REAL_ENGINE), [&request] { return request; },
                                [&](TavrixAnalysisOutcome<ToneMatchAnalysis> outcome) {
                                    if (!outcome.value) failure = outcome.error;
                                    else if (!outcome.value->ok) failure = outcome.value->message;
                                    loop.quit();
                                });
        loop.exec();
    }
    if (!failure.isEmpty()) state.SkipWithError(("the analysis failed: " + failure.toStdString()).c_str());
    state.counters["longest_stall_ms"] = worstMs;
}
BENCHMARK(BM_UiStallDuringToneMatch)->Unit(benchmark::kMillisecond)->Iterations(1);

long long matchBenchPeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

// Forgets the peak so far, so the next reading is the peak from here on; false where the system
// does not allow it.
bool matchBenchResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

void matchBenchPut(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 1 GB 16-bit stereo 48 kHz WAV whose data chunk fills the file; sparse, so it costs no disk.
bool matchBenchWriteHugeWav(const QString& path) {
    constexpr qint64 kSize = qint64(1) << 30;
    std::string header = "RIFF";
    matchBenchPut(header, static_cast<std::uint32_t>(kSize - 8), 4);
    header += "WAVEfmt ";
    matchBenchPut(header, 16, 4);
    matchBenchPut(header, 1, 2);
    matchBenchPut(header, 2, 2);
    matchBenchPut(header, 48000, 4);
    matchBenchPut(header, 48000 * 4, 4);
    matchBenchPut(header, 4, 2);
    matchBenchPut(header, 16, 2);
    header += "data";
    matchBenchPut(header, static_cast<std::uint32_t>(kSize - 44), 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(header.data(), static_cast<qint64>(header.size())) != static_cast<qint64>(header.size())) return false;
    return file.resize(kSize);
}

void BM_ToneMatchReadHugeReference(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.wav"));
    if (!matchBenchWriteHugeWav(path)) {
        state.SkipWithError("could not create the sparse 1 GB file");
        return;
    }
    const bool peakKnown = matchBenchResetPeak();
    long long addedKb = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        matchBenchResetPeak();
        const long long before = matchBenchPeakResidentKb();
        state.ResumeTiming();
        ToneMatchAudio audio;
        try {
            audio = ToneMatchWav::read(path);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.PauseTiming();
        addedKb = std::max(addedKb, matchBenchPeakResidentKb() - before);
        seconds = audio.seconds();
        audio = {};
        state.ResumeTiming();
    }
    state.counters["seconds_read"] = seconds;
    if (peakKnown) state.counters["peak_added_MB"] = static_cast<double>(addedKb) / 1024.0;
    state.counters["file_MB"] = 1024;
}
BENCHMARK(BM_ToneMatchReadHugeReference)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
