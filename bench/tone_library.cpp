// The tone library: the rig's catalogue warming up over generated libraries (budget: 100 ms for
// 1,000 items and 500 ms for 5,000, no turn of the UI thread above 16 ms), the impulse-response
// conversion resampling a response of the engine's longest length from 44.1 kHz (budget: 50 ms),
// and the library service: opening 2,000 items with nothing to repair (budget: 300 ms), a search of
// two terms over 5,000 items (budget: 30 ms, and at most 4.5 times that over 20,000), copying while hashing (throughput, and memory that
// does not grow with the file) and the preview of 1,000 small WAV files with the least analysis.
#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/domain/ir_engine_conversion.h"
#include "features/tone_library/domain/ir_resampler.h"
#include "features/tone_library/infrastructure/tone_file_inspector.h"
#include "features/tone_library/infrastructure/tone_intelligence.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "tone_library";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

void touch(const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write("x");
}

// A library of `count` items, half converted impulse responses and half probed models, each with
// its copy on disk, the way a large real library looks to the catalogue. Kept for the whole run.
QString libraryOf(int count) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    auto& dir = made[count];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        const QString root = dir->path();
        ToneLibraryStore store(root);
        QDir().mkpath(store.originals());
        QDir().mkpath(store.converted());
        std::vector<ToneLibraryItem> items;
        for (int i = 0; i < count; ++i) {
            char id[65];
            std::snprintf(id, sizeof id, "%064x", i * 2654435761u);
            ToneLibraryItem item;
            item.id = id;
            item.kind = i % 2 ? ToneFileKind::nam : ToneFileKind::impulseResponse;
            item.displayName = (i % 3 ? "Timbre " : "timbre ") + std::to_string((i * 7919) % count);
            item.storedFileName = item.id + (i % 2 ? ".nam" : ".wav");
            item.analysis.kind = item.kind;
            item.analysis.verification = i % 2 ? ToneVerificationLevel::engine : ToneVerificationLevel::structure;
            if (i % 2) {
                item.analysis.nam = NamTechnicalInfo{};
                item.analysis.nam->includesCabinet = i % 4 == 1;
            } else {
                ToneIrConversion conversion;
                conversion.fileName = item.id + ".wav";
                conversion.sha256 = std::string(64, 'a');
                item.conversion = conversion;
                touch(store.convertedFile(QString::fromStdString(conversion.fileName)));
            }
            touch(store.storedFile(QString::fromStdString(item.storedFileName)));
            items.push_back(std::move(item));
        }
        store.saveIndex(items);
    }
    return dir->path();
}

void BM_WarmUp(benchmark::State& state) {
    app();
    const QString root = libraryOf(static_cast<int>(state.range(0)));
    ToneLibraryIrSource::setRootResolver([root]() -> std::optional<QString> { return root; });
    double longestTurnMs = 0;
    for (auto _ : state) {
        ToneLibraryIrSource::resetCachesForTests();
        bool done = false;
        ToneLibraryIrSource::warmUp([&] { done = true; });
        // The UI thread keeps turning while the catalogue reads; its longest turn is the stall a
        // player would feel. Between turns it sleeps, as an idle event loop does, rather than
        // spinning on the one pinned core that the catalogue's worker needs too.
        while (!done) {
            const auto start = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longestTurnMs =
                std::max(longestTurnMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!done) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    if (!ToneLibraryIrSource::cachedName(QStringLiteral("lib:") + QString(64, QLatin1Char('0')))) {
        state.SkipWithError("the first item was not listed");
    }
    ToneLibraryIrSource::setRootResolver({});
    state.counters["longest_ui_turn_ms"] = longestTurnMs;
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(BM_WarmUp)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResampleSinc8192From44100(benchmark::State& state) {
    std::vector<double> input(8192);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = std::exp(-static_cast<double>(i) / 900.0) * std::sin(0.21 * static_cast<double>(i));
    for (auto _ : state) {
        auto output = tavrix::resampleSinc(input, 44100);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetLabel("8192 samples, 44100 -> 48000 Hz");
}
BENCHMARK(BM_ResampleSinc8192From44100)->Unit(benchmark::kMillisecond);

void BM_ResampleSinc8192From96000(benchmark::State& state) {
    std::vector<double> input(8192);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = std::exp(-static_cast<double>(i) / 1800.0) * std::sin(0.11 * static_cast<double>(i));
    for (auto _ : state) {
        auto output = tavrix::resampleSinc(input, 96000);
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_ResampleSinc8192From96000)->Unit(benchmark::kMillisecond);

// A library whose every item is in order: stored copies of the recorded size, impulse responses
// with a complete engine copy. Kept for the whole run.
QString intactLibraryOf(int count) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    auto& dir = made[count];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        ToneLibraryStore store(dir->path());
        QDir().mkpath(store.originals());
        QDir().mkpath(store.converted());
        std::vector<ToneLibraryItem> items;
        for (int i = 0; i < count; ++i) {
            char id[65];
            std::snprintf(id, sizeof id, "%064x", i * 2654435761u);
            ToneLibraryItem item;
            item.id = id;
            item.kind = i % 2 ? ToneFileKind::nam : ToneFileKind::impulseResponse;
            item.displayName = std::string(i % 3 ? "Plexi Crunch " : "Mesa Cab ") + std::to_string(i);
            item.originalFileName = item.displayName + (i % 2 ? ".nam" : ".wav");
            item.tags = {"Rock", i % 5 ? "Clean" : "Metal"};
            item.storedFileName = item.id + (i % 2 ? ".nam" : ".wav");
            item.sizeBytes = 1;
            item.analysis.kind = item.kind;
            item.analysis.verification = ToneVerificationLevel::structure;
            item.analyzerVersion = "tone-analyzer-1";
            if (!(i % 2)) {
                ToneIrConversion conversion;
                conversion.fileName = item.id + ".wav";
                conversion.sha256 = std::string(64, 'a');
                conversion.frames = 0;
                conversion.converterVersion = "ir-converter-1";
                item.conversion = conversion;
                QFile f(store.convertedFile(QString::fromStdString(conversion.fileName)));
                if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(44, 0));
            }
            touch(store.storedFile(QString::fromStdString(item.storedFileName)));
            items.push_back(std::move(item));
        }
        store.saveIndex(items);
    }
    return dir->path();
}

template <class T, class Start>
ToneResult<T> awaitAnswer(Start start) {
    std::optional<ToneResult<T>> got;
    QEventLoop loop;
    start([&](ToneResult<T> result) {
        got.emplace(std::move(result));
        loop.quit();
    });
    if (!got) loop.exec();
    return std::move(*got);
}

std::shared_ptr<ToneLibrary> openLibrary(const QString& root) {
    auto opened = awaitAnswer<std::shared_ptr<ToneLibrary>>(
        [&](auto done) { ToneLibrary::open(root, toneLibraryCollaborators(), std::move(done)); });
    return opened.ok() ? opened.value() : nullptr;
}

void closeLibrary(const std::shared_ptr<ToneLibrary>& library) {
    awaitAnswer<ToneNothing>([&](auto done) { library->close(std::move(done)); });
}

void BM_OpenIntactLibrary(benchmark::State& state) {
    app();
    const QString root = intactLibraryOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto library = openLibrary(root);
        if (!library || library->openReport().rebuilt != 0 || library->items().size() != static_cast<size_t>(state.range(0))) {
            state.SkipWithError("the library did not open as it is");
            return;
        }
        state.PauseTiming();
        closeLibrary(library);
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(BM_OpenIntactLibrary)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchTwoTerms(benchmark::State& state) {
    app();
    auto library = openLibrary(intactLibraryOf(static_cast<int>(state.range(0))));
    ToneLibraryQuery query;
    query.text = "crunch rock";
    size_t found = 0;
    for (auto _ : state) {
        const auto items = library->search(query);
        found = items.size();
        benchmark::DoNotOptimize(items);
    }
    closeLibrary(library);
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchTwoTerms)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_CopyAndHash(benchmark::State& state) {
    QTemporaryDir dir;
    const QString source = dir.path() + QStringLiteral("/source.wav");
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly)) return;
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < state.range(0); ++i) f.write(block);
    }
    const long rssBefore = maxRssKb();
    for (auto _ : state) {
        const std::string digest = ToneLibraryStore::copyAndHash(source, dir.path() + QStringLiteral("/copy.part"));
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * (1 << 20));
    // The high-water mark of the process: a copy that held the file would raise it by its size.
    state.counters["max_rss_growth_kb"] = static_cast<double>(maxRssKb() - rssBefore);
    state.SetLabel(std::to_string(state.range(0)) + " MB");
}
BENCHMARK(BM_CopyAndHash)->Arg(256)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewSmallWavs(benchmark::State& state) {
    app();
    QTemporaryDir sources;
    for (int i = 0; i < state.range(0); ++i) {
        QFile f(sources.path() + QStringLiteral("/ir%1.wav").arg(i));
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(4096, static_cast<char>(i)) + QByteArray::number(i));
    }
    QTemporaryDir root;
    auto library = openLibrary(root.path());
    for (auto _ : state) {
        auto previewed = awaitAnswer<std::vector<ToneImportCandidate>>(
            [&](auto done) { library->preview({sources.path()}, std::move(done)); });
        if (!previewed.ok() || previewed.value().size() != static_cast<size_t>(state.range(0))) {
            state.SkipWithError("the preview did not list every file");
            break;
        }
    }
    closeLibrary(library);
    state.SetLabel(std::to_string(state.range(0)) + " files");
}
BENCHMARK(BM_PreviewSmallWavs)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 16-bit PCM WAV header for `frames` mono samples at 48 kHz.
QByteArray wav16Header(qint64 frames, int rate, int channels, int bits) {
    QByteArray h("RIFF");
    auto le = [&](quint64 v, int n) {
        for (int i = 0; i < n; ++i) h.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const quint64 data = static_cast<quint64>(frames) * channels * (bits / 8);
    le(36 + data, 4);
    h.append("WAVEfmt ");
    le(16, 4);
    le(1, 2);
    le(static_cast<quint64>(channels), 2);
    le(static_cast<quint64>(rate), 4);
    le(static_cast<quint64>(rate) * channels * (bits / 8), 4);
    le(static_cast<quint64>(channels * (bits / 8)), 2);
    le(static_cast<quint64>(bits), 2);
    h.append("data");
    le(data, 4);
    return h;
}

// Inspecting the largest file the library reads: a 64 MiB 16-bit WAV (limit 3 s, 600 MB peak).
void BM_Inspect64MiBWav(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/big.wav");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return;
        const qint64 frames = (64LL * 1024 * 1024 - 44) / 2;
        f.write(wav16Header(frames, 48000, 1, 16));
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); i += 2) block[i + 1] = static_cast<char>((i / 2) % 97 - 48);
        qint64 left = frames * 2;
        while (left > 0) left -= f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    for (auto _ : state) {
        const ToneAnalysis a = ToneFileInspector::inspectFile(path);
        benchmark::DoNotOptimize(a.contentFingerprint);
        if (!a.ir) {
            state.SkipWithError("the WAV was not analysed");
            break;
        }
    }
    state.counters["max_rss_mb"] = static_cast<double>(maxRssKb()) / 1024.0;
}
BENCHMARK(BM_Inspect64MiBWav)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversion of a 1 s 44.1 kHz 24-bit stereo response (limit 100 ms).
void BM_ConvertIr44k24BitStereo(benchmark::State& state) {
    const int frames = 44100;
    QByteArray wav = wav16Header(frames, 44100, 2, 24);
    std::uint32_t seed = 1;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double v = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 0.5 * std::exp(-i / 2000.0);
            const auto s = static_cast<std::int32_t>(std::lround(v * 8388607.0));
            for (int b = 0; b < 3; ++b) wav.append(static_cast<char>((s >> (8 * b)) & 0xFF));
        }
    }
    for (auto _ : state) {
        const IrConversionResult r = convertIrForEngine(wav);
        benchmark::DoNotOptimize(r.wavBytes);
        if (!r.wavBytes) {
            state.SkipWithError("the conversion failed");
            break;
        }
    }
}
BENCHMARK(BM_ConvertIr44k24BitStereo)->Unit(benchmark::kMillisecond);

#if defined(TAVRIX_TONE_PROBE_PATH)
// The probe program on each built-in model, start to answer (limit 5 s each).
void BM_ToneProbeBuiltInModel(benchmark::State& state) {
    app();
    const QDir models(QFileInfo(QStringLiteral(TAVRIX_TONE_PROBE_PATH)).absoluteDir().filePath(QStringLiteral("nam")));
    const QStringList names = models.entryList({QStringLiteral("*.nam")}, QDir::Files);
    if (state.range(0) >= names.size()) {
        state.SkipWithError("no such built-in model");
        return;
    }
    const QString model = models.filePath(names[static_cast<int>(state.range(0))]);
    for (auto _ : state) {
        QProcess probe;
        probe.start(QStringLiteral(TAVRIX_TONE_PROBE_PATH), {QStringLiteral("--nam"), model});
        probe.closeWriteChannel();
        if (!probe.waitForFinished(60000)) {
            state.SkipWithError("the probe did not answer");
            break;
        }
        const auto answer = ToneEngineProbe::answerIn(probe.readAllStandardOutput());
        if (!answer) {
            state.SkipWithError("the probe did not answer");
            break;
        }
        // The figures the CPU and load-time findings judge (factory amps: up to about 14 %).
        const auto cpu = answer->value("cpu", nlohmann::ordered_json::object());
        state.counters["cpu_percent"] = cpu.is_object() ? cpu.value("realtimePercent", 0.0) : 0.0;
        state.counters["load_ms"] = answer->value("loadMs", 0.0);
    }
    state.SetLabel(names[static_cast<int>(state.range(0))].toStdString());
}
BENCHMARK(BM_ToneProbeBuiltInModel)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#endif

}  // namespace
