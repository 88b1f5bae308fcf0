// The tone library: the rig's catalogue warming up over generated libraries (budget: 100 ms for
// 1,000 items and 500 ms for 5,000, no turn of the UI thread above 16 ms), and the impulse-response
// conversion resampling a response of the engine's longest length from 44.1 kHz (budget: 50 ms).
#include "features/tone_library/domain/ir_resampler.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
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
        // player would feel.
        while (!done) {
            const auto start = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longestTurnMs =
                std::max(longestTurnMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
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

}  // namespace
