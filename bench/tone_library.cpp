// The tone library: the rig's catalogue warming up over generated libraries (budget: 100 ms for
// 1,000 items and 500 ms for 5,000, no turn of the UI thread above 16 ms), repeated in one process
// and as the first warm-up of a fresh process, which is what a player meets at every start; the
// impulse-response conversion resampling a response of the engine's longest length from 44.1 kHz
// (budget: 50 ms), and the library service: opening 2,000 items with nothing to repair (budget:
// 300 ms), a search of two terms over 5,000 items (budget: 30 ms, and at most 4.5 times that over
// 20,000), copying while hashing (throughput, and memory that does not grow with the file), the
// preview of 1,000 small WAV files with the least analysis, and a library of the size IR collectors
// keep (10,000 and 40,000 items, tone_library_big_fixture.h): opening it (budget for 40,000: 2 s and
// at most 3 KB of memory per item) and importing one impulse response into it (budget: 0.5 s into
// 10,000 items and 1 s into 40,000, the index write included; into an empty library for comparison).
// Those two print the machine's dense float rate beside their result (dense_gflops), so their
// figures travel between machines.
#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/domain/ir_engine_conversion.h"
#include "features/tone_library/domain/ir_resampler.h"
#include "features/tone_library/infrastructure/tone_file_inspector.h"
#include "features/tone_library/infrastructure/tone_intelligence.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include "dense_float_rate.h"
#include "tone_library_big_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

// Measured once per process, outside every timing.
double toneBenchDenseGflops() {
    static const double rate = bench::denseFloatGflops();
    return rate;
}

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

struct WarmUpRun {
    double ms = 0;
    double longestTurnMs = 0;
};

// One warm-up of the catalogue while the UI thread keeps turning; its longest turn is the stall a
// player would feel. Between turns the thread sleeps, as an idle event loop does, rather than
// spinning on the one pinned core that the catalogue's worker needs too.
WarmUpRun timedWarmUp(ToneLibraryIrSource& source) {
    WarmUpRun run;
    bool done = false;
    const auto begin = Clock::now();
    source.warmUp([&] { done = true; });
    while (!done) {
        const auto start = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        run.longestTurnMs = std::max(run.longestTurnMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!done) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return run;
}

// Whether this process has warmed the catalogue up before: only its first warm-up is a first.
bool warmedUpBefore = false;

bool firstItemListed(const ToneLibraryIrSource& source) {
    return source.cachedName(QStringLiteral("lib:") + QString(64, QLatin1Char('0'))).has_value();
}

void BM_WarmUp(benchmark::State& state) {
    app();
    const QString root = libraryOf(static_cast<int>(state.range(0)));
    std::optional<ToneLibraryIrSource> source;
    double longestTurnMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        source.reset();
        source.emplace(root);  // empty caches
        state.ResumeTiming();
        longestTurnMs = std::max(longestTurnMs, timedWarmUp(*source).longestTurnMs);
        warmedUpBefore = true;
    }
    if (!source || !firstItemListed(*source)) state.SkipWithError("the first item was not listed");
    state.counters["longest_ui_turn_ms"] = longestTurnMs;
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(BM_WarmUp)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first warm-up of this process, alone: run it with a filter that picks one size, in a process
// of its own (BM_WarmUpFreshProcess does). The library is the one named by TAVRIX_BENCH_WARMUP_ROOT,
// else one made here first.
void BM_WarmUpFirstOfProcess(benchmark::State& state) {
    app();
    if (warmedUpBefore) {
        state.SkipWithError("not the first warm-up of this process: run one size alone");
        return;
    }
    const QString given = qEnvironmentVariable("TAVRIX_BENCH_WARMUP_ROOT");
    const QString root = given.isEmpty() ? libraryOf(static_cast<int>(state.range(0))) : given;
    ToneLibraryIrSource source(root);
    WarmUpRun run;
    for (auto _ : state) {
        run = timedWarmUp(source);
        warmedUpBefore = true;
        state.SetIterationTime(run.ms / 1000.0);
    }
    if (!firstItemListed(source)) state.SkipWithError("the first item was not listed");
    state.counters["longest_ui_turn_ms"] = run.longestTurnMs;
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(BM_WarmUpFirstOfProcess)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The first warm-up after start, once per iteration in a new process of this program (on the same
// cores, as it inherits them) over the same library: the time is each process's warm-up, and the
// counters give the median and the worst of them, the worst UI-thread turn and how many runs
// missed a budget (the size's time budget, or a turn over 16 ms).
void BM_WarmUpFreshProcess(benchmark::State& state) {
    app();
    const int count = static_cast<int>(state.range(0));
    const double budgetMs = count <= 1000 ? 100.0 : 500.0;
    const QString root = libraryOf(count);
    std::vector<double> times;
    double longestTurnMs = 0;
    int missed = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVRIX_BENCH_WARMUP_ROOT"), root);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--benchmark_filter=^BM_WarmUpFirstOfProcess/%1/").arg(count),
                     QStringLiteral("--benchmark_format=json")});
        if (!child.waitForFinished(120000)) {
            state.SkipWithError("the warm-up process did not end");
            return;
        }
        const auto report = nlohmann::json::parse(child.readAllStandardOutput().toStdString(), nullptr, false);
        if (report.is_discarded() || !report.contains("benchmarks") || report["benchmarks"].empty() ||
            report["benchmarks"][0].contains("error_occurred")) {
            state.SkipWithError("the warm-up process gave no figures");
            return;
        }
        const auto& figures = report["benchmarks"][0];
        const double ms = figures.value("real_time", 0.0);
        const double turnMs = figures.value("longest_ui_turn_ms", 0.0);
        times.push_back(ms);
        longestTurnMs = std::max(longestTurnMs, turnMs);
        if (ms > budgetMs || turnMs > 16.0) ++missed;
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
    state.counters["longest_ui_turn_ms"] = longestTurnMs;
    state.counters["runs_over_budget"] = missed;
    state.SetLabel(std::to_string(count) + " items, a new process each");
}
BENCHMARK(BM_WarmUpFreshProcess)->Arg(1000)->Arg(5000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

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

// A library the size IR collectors keep, opened (budget for 40,000 items: 2 s, and at most 3 KB
// per item). One opening per process: the memory counters (the process's high-water mark, and
// how far this opening raised it, per item) are the opening's own when one size runs alone in a
// fresh process.
void BM_OpenBigLibrary(benchmark::State& state) {
    app();
    const int count = static_cast<int>(state.range(0));
    const QString root = tone_bench::bigLibraryOf(count);
    if (root.isEmpty()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    const double gflops = toneBenchDenseGflops();
    const long rssBefore = maxRssKb();
    for (auto _ : state) {
        auto library = openLibrary(root);
        if (!library || library->openReport().rebuilt != 0 || library->openReport().missingCopies != 0 ||
            library->itemMap()->size() != static_cast<size_t>(count)) {
            state.SkipWithError("the library did not open as it is");
            return;
        }
        state.PauseTiming();
        closeLibrary(library);
        library.reset();
        state.ResumeTiming();
    }
    state.counters["max_rss_mb"] = static_cast<double>(maxRssKb()) / 1024.0;
    state.counters["max_rss_kb_per_item"] = static_cast<double>(maxRssKb()) / count;
    state.counters["rss_growth_kb_per_item"] = static_cast<double>(maxRssKb() - rssBefore) / count;
    state.counters["dense_gflops"] = gflops;
    state.SetLabel(std::to_string(count) + " items");
}
BENCHMARK(BM_OpenBigLibrary)->Arg(10000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Importing one impulse response (a built-in cabinet with one sample changed, so each is new) into
// an open library: its preview and its commit, copy, sidecar, engine copy and index write included
// (budget: 0.5 s into 10,000 items, 1 s into 40,000; into an empty one for comparison).
void BM_ImportIntoBigLibrary(benchmark::State& state) {
    app();
    const int count = static_cast<int>(state.range(0));
    const QString root = tone_bench::bigLibraryOf(count);
    QFile cabinet(QStringLiteral(TAVRIX_SOURCE_DIR "/assets/cabinet_irs/tavrix_v30_mix.wav"));
    if (root.isEmpty() || !cabinet.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the library or the cabinet could not be read");
        return;
    }
    const QByteArray wav = cabinet.readAll();
    const double gflops = toneBenchDenseGflops();
    auto library = openLibrary(root);
    if (!library) {
        state.SkipWithError("the library did not open");
        return;
    }
    QTemporaryDir sources;
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The last sample's lowest bits: the same response to the ear, another file to the library.
        QByteArray bytes = wav;
        ++made;
        bytes[bytes.size() - 4] = static_cast<char>(made & 0xFF);
        bytes[bytes.size() - 3] = static_cast<char>(((made >> 8) & 0x7F) ^ bytes[bytes.size() - 3]);
        const QString path = sources.path() + QStringLiteral("/cab %1.wav").arg(made);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            state.SkipWithError("the source could not be written");
            break;
        }
        f.close();
        state.ResumeTiming();
        auto previewed = awaitAnswer<std::vector<ToneImportCandidate>>(
            [&](auto done) { library->preview({path}, std::move(done)); });
        if (!previewed.ok() || previewed.value().size() != 1 || previewed.value()[0].blockReason()) {
            state.SkipWithError("the file could not be imported");
            break;
        }
        auto committed = awaitAnswer<std::vector<ToneImportOutcome>>(
            [&](auto done) { library->commit(previewed.value(), false, std::move(done)); });
        if (!committed.ok() || committed.value().size() != 1 || committed.value()[0].status != ToneImportStatus::imported ||
            !library->itemMap()->contains(*committed.value()[0].id)) {
            state.SkipWithError("the file was not imported");
            break;
        }
    }
    closeLibrary(library);
    state.counters["max_rss_mb"] = static_cast<double>(maxRssKb()) / 1024.0;
    state.counters["dense_gflops"] = gflops;
    state.SetLabel(std::to_string(count) + " items");
}
BENCHMARK(BM_ImportIntoBigLibrary)->Arg(0)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
