// The app's two large JSON texts, both read by its own checking reader (json_text): MY PRESETS (a
// JSON array of 40,000 presets) checked and cut into its elements with their ids, and the records
// of a tone library index (40,000 and 100,000 items) read into the record document, alone and as
// the library's opening reads the whole file. Every result carries dense_gflops.
#include "dense_float_rate.h"
#include "start_profile.h"
#include "tone_library_big_fixture.h"

#include "core/json/tavrix_json_text.h"
#include "core/prefs/preference_store.h"
#include "features/tone_library/infrastructure/tone_index_pieces.h"
#include "features/tone_library/infrastructure/tone_index_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tavrix;

QCoreApplication& jrApp() {
    static int argc = 1;
    static char name[] = "json_readers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

double jrDenseGflops() {
    static const double rate = bench::denseFloatGflops();
    return rate;
}

// The MY PRESETS text of a profile of `presets` presets, as the preference file holds it.
const std::string& jrPresetsText(int presets) {
    static std::map<int, std::string> made;
    std::string& text = made[presets];
    if (!text.empty()) return text;
    jrApp();
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    bench::writeStartProfile(dirs.back()->path(), presets);
    PreferenceStore prefs(AppFolders::preferencesFile());
    if (!prefs.load()) throw std::runtime_error("the profile did not read");
    text = prefs.getString(QStringLiteral("tavrix_user_presets_v1")).value_or(QString()).toStdString();
    return text;
}

// The records of a tone index of `count` items, one after another.
struct JrRecords {
    std::unique_ptr<QTemporaryDir> dir;  // holds the index file
    std::string text;
    std::vector<std::pair<size_t, size_t>> at;
    size_t bytes = 0;
};

const JrRecords& jrToneRecords(int count) {
    static std::map<int, JrRecords> made;
    JrRecords& records = made[count];
    if (!records.at.empty()) return records;
    jrApp();
    records.dir = std::make_unique<QTemporaryDir>();
    if (!tone_bench::writeIndex(records.dir->path(), count)) throw std::runtime_error("the index was not written");
    QFile file(records.dir->path() + QStringLiteral("/library.json"));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the index did not open");
    const QByteArray whole = file.readAll();
    const std::string_view text(whole.constData(), size_t(whole.size()));
    const auto members = json_text::objectMembers(text);
    for (const auto& [key, value] : *members) {
        if (key != "\"items\"") continue;
        const auto elements = json_text::arrayElements(value);
        if (!elements) throw std::runtime_error("the index's items did not read");
        for (const json_text::Element& e : elements->items) {
            records.at.emplace_back(records.text.size(), e.text.size());
            records.text.append(e.text);
            records.bytes += e.text.size();
        }
    }
    return records;
}

// --- MY PRESETS ---------------------------------------------------------------------------------

void BM_PresetsCutter(benchmark::State& state) {
    const std::string& text = jrPresetsText(int(state.range(0)));
    size_t count = 0;
    for (auto _ : state) {
        const auto elements = json_text::arrayElements(text);
        count = elements->items.size();
        size_t ids = 0;
        for (const json_text::Element& e : elements->items) ids += e.id ? 1 : 0;
        benchmark::DoNotOptimize(ids);
    }
    state.counters["elements"] = double(count);
    state.counters["MB"] = double(text.size()) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["dense_gflops"] = jrDenseGflops();
}

// Each record read into the record document as the index reader reads it.
void BM_ToneRecords(benchmark::State& state) {
    const JrRecords& records = jrToneRecords(int(state.range(0)));
    ToneIndexPieceReader reader;
    std::optional<ToneLibraryItem> item;
    for (auto _ : state) {
        for (const auto& [at, size] : records.at) {
            if (reader.record(records.text.data() + at, size, item) == ToneIndexPieceReader::Record::invalid)
                state.SkipWithError("a record was refused");
            benchmark::DoNotOptimize(item);
        }
    }
    state.counters["MB"] = double(records.bytes) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(records.bytes));
    state.counters["dense_gflops"] = jrDenseGflops();
}

// The whole index file read as the library's opening reads it (its scan, its readers of records on
// their threads, each item made), by the record reader the app holds. Process time: the reading
// runs on several threads.
class JrCountedRecords final : public ToneIndexRecords {
public:
    size_t items = 0;
    void restart() override { items = 0; }
    void item(ToneLibraryItem&& item, std::uint8_t) override {
        benchmark::DoNotOptimize(item);
        ++items;
    }
    void unreadable() override {}
};

void BM_ToneIndexFile(benchmark::State& state) {
    const JrRecords& records = jrToneRecords(int(state.range(0)));
    const QString path = records.dir->path() + QStringLiteral("/library.json");
    size_t items = 0;
    for (auto _ : state) {
        JrCountedRecords counted;
        if (!readToneIndexFile(path, counted)) state.SkipWithError("the index did not read");
        items = counted.items;
    }
    state.counters["items"] = double(items);
    state.counters["dense_gflops"] = jrDenseGflops();
}

}  // namespace

BENCHMARK(BM_ToneIndexFile)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PresetsCutter)->Arg(40000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ToneRecords)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
