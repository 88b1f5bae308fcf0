// Tone pack service: planning and applying a pack of 20 presets and 3 included files into a
// library of 1,000 items (each preset save rewrites the preference store and its mirror; the
// counters give the plan, the apply and their total), and reading an import records file of
// 1,000 imports.
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "support/tone_extension_collaborators.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tavrix;
using PackBenchClock = std::chrono::steady_clock;

// Both benchmarks call this, and the function-local static gives them the same application object,
// built on the first call. Qt keeps references to argc and argv rather than copies, so they are
// static too and live as long as the application. Test mode points the standard writable locations
// at test directories, away from the user's own.
QCoreApplication& packBenchApp() {
    static int argc = 1;
    static char name[] = "tone_pack_service";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    return instance;
}

// Lower-case hex of 64 characters, used both as library item id and as resource key, so items and
// pack files are identified in the same form.
std::string packBenchSha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// 1,000 items with their stored copies, written straight through the store.
void packBenchLibrary(const QString& root) {
    ToneLibraryStore store(root);
    // QFile does not create missing directories, so the folder has to exist before the loop opens
    // files in it.
    QDir().mkpath(store.originals());
    std::vector<ToneLibraryItem> items;
    for (int i = 0; i < 1000; ++i) {
        // The number makes each content, and so each id, distinct.
        const QByteArray bytes = "item " + QByteArray::number(i);
        ToneLibraryItem item;
        item.id = packBenchSha(bytes);
        item.kind = i % 2 ? ToneFileKind::nam : ToneFileKind::impulseResponse;
        item.displayName = "Timbre " + std::to_string(i);
        item.storedFileName = item.id + (i % 2 ? ".nam" : ".wav");
        item.sizeBytes = bytes.size();
        item.analysis.kind = item.kind;
        item.analysis.sha256 = item.id;
        QFile file(store.storedFile(QString::fromStdString(item.storedFileName)));
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        items.push_back(std::move(item));
    }
    // One index write after the loop, instead of one per item.
    store.saveIndex(items);
}

// Two keys tie the content together: a file's hash links its manifest resource, its bytes and the
// presets that use it, and a preset's path links its manifest entry to its JSON.
TavrixPackContent packBenchContent() {
    TavrixPackContent content;
    content.manifest.packId = "bench";
    content.manifest.title = "Bench";
    content.manifest.platform = TavrixPackPlatform::windows;
    std::vector<std::string> shas;
    for (int f = 0; f < 3; ++f) {
        // 11 characters of text, one digit and 4,096 filler letters: 4,108 bytes per file, unlike
        // the library's short "item N" texts, so the pack's hashes are new to it.
        const QByteArray bytes = QByteArray("bench file ") + QByteArray::number(f) + QByteArray(4096, char('a' + f));
        TavrixPackResource resource;
        resource.sha256 = packBenchSha(bytes);
        resource.type = f == 0 ? TavrixPackResourceType::nam : TavrixPackResourceType::ir;
        resource.displayName = "Arquivo " + std::to_string(f);
        resource.included = true;
        resource.bytes = bytes.size();
        content.resources[resource.sha256] = bytes;
        content.manifest.resources.push_back(resource);
        shas.push_back(resource.sha256);
    }
    for (int p = 0; p < 20; ++p) {
        TavrixUserPreset preset{QString::number(p), "Preset " + QString::number(p), TavrixPresetValues("clean"), {}};
        preset.values.namUserId = QString::fromStdString("lib:" + shas[0]);
        // Index 0 is the one nam file, and 1 + p % 2 alternates the two ir files: preset 0 takes
        // shas[1], preset 1 takes shas[2], ten presets each.
        preset.values.cabinetIrId = QString::fromStdString("lib:" + shas[1 + p % 2]);
        // Paths count from 1 while preset ids count from 0, so id "0" is stored in
        // presets/p1.json.
        const std::string file = "presets/p" + std::to_string(p + 1) + ".json";
        content.presets[file] = preset.toJson();
        TavrixPackPresetEntry entry;
        entry.file = file;
        entry.name = preset.name.toStdString();
        entry.calibration.platform = TavrixPackPlatform::windows;
        content.manifest.presets.push_back(entry);
    }
    return content;
}

void BM_PlanAndApply20PresetsInto1000Items(benchmark::State& state) {
    packBenchApp();
    // Declared first, so destroyed last, after the objects that work inside it.
    QTemporaryDir dir;
    // The index must be on disk before the library is opened on the same folder below.
    packBenchLibrary(dir.filePath("lib"));
    auto vault = std::make_shared<TavrixPresetVault>(dir.filePath("vault"));
    auto prefs = std::make_shared<PreferenceStore>(dir.filePath("prefs.json"));
    prefs->load();
    auto library = TavrixPackAppLibrary::open(dir.filePath("lib"), toneExtensionCollaborators());
    TavrixPackAppPresets presets(prefs, vault);
    const TavrixPackContent content = packBenchContent();
    double planMs = 0, applyMs = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = PackBenchClock::now();
        auto plan = tavrixPlanImport(content, {}, {}, *library, 6);
        const auto t1 = PackBenchClock::now();
        const auto record = tavrixApplyImport(*library, plan, presets, dir.filePath("work"));
        const auto t2 = PackBenchClock::now();
        planMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        applyMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        ++n;
        // The undo runs with the timer paused and after t2, so it counts in neither the
        // benchmark's time nor the counters; it takes the import back before the next iteration
        // plans again.
        state.PauseTiming();
        tavrixUndoImport(*library, presets, record);
        state.ResumeTiming();
    }
    // Means per iteration: 50 ms of planning summed over 5 iterations reports 10.
    state.counters["plan_ms"] = planMs / n;
    state.counters["apply_ms"] = applyMs / n;
    state.counters["total_ms"] = (planMs + applyMs) / n;
    // Library closed and vault idle before the locals go, so pending work does not meet a deleted
    // directory.
    library->close();
    vault->waitForIdle();
}
// The fixed count makes n 5, so the divisions above never see zero.
BENCHMARK(BM_PlanAndApply20PresetsInto1000Items)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Records1000Imports(benchmark::State& state) {
    packBenchApp();
    QTemporaryDir dir;
    const TavrixPackArchive archive(dir.path());
    QDir().mkpath(archive.dir());
    TavrixPackJson list = TavrixPackJson::array();
    for (int i = 0; i < 1000; ++i) {
        // Times step by 1,000,000 microseconds, so record 999 lies 999 seconds after record 0.
        TavrixPackImportRecord record{"pack" + std::to_string(i), "Som " + std::to_string(i),
                                      ToneDateTime::fromMicros(1765000000000000 + i * 1000000LL),
                                      {"1", "2", "3"}, {std::string(64, 'a'), std::string(64, 'b')}};
        list.push_back(record.toJson());
    }
    QFile file(archive.recordsPath());
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(list.dump()));
    // Closing flushes QFile's buffer; the object lives until the function ends, so without this
    // the reads could find truncated JSON.
    file.close();
    for (auto _ : state) {
        // Declared inside the loop, so freeing the records is timed along with reading them.
        auto records = archive.records();
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_Records1000Imports)->Unit(benchmark::kMillisecond);

}  // namespace
