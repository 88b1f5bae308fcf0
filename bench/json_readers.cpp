// The app's two large JSON texts, each read both ways the app knows: MY PRESETS (a JSON array of
// 40,000 presets) checked and cut into its elements with their ids, and the records of a tone
// library index (40,000 and 100,000 items) read into the record document. "Cutter" is the app's
// own checking cutter (json_text), "Simdjson" the simdjson DOM parser; each figure says what one
// of them would cost in the other's place. Every result carries dense_gflops.
#include "dense_float_rate.h"
#include "start_profile.h"
#include "tone_library_big_fixture.h"

#include "core/json/tavrix_json_text.h"
#include "core/prefs/preference_store.h"
#include "features/tone_library/domain/tone_record.h"
#include "features/tone_library/infrastructure/tone_index_pieces.h"
#include "features/tone_library/infrastructure/tone_index_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The records of a tone index of `count` items, each followed by the record reader's padding.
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
            records.text.append(ToneIndexPieceReader::kPadding, ' ');
            records.bytes += e.text.size();
        }
    }
    return records;
}

// --- MY PRESETS ---------------------------------------------------------------------------------

// What the callers take from the text: each element's extent, its depth and its "id".
struct JrElement {
    std::string_view text;
    std::optional<std::string> id;
    size_t depth = 0;
};

#if defined(__SSE2__)
template <char... Stops>
size_t jrFindStop(const char* data, size_t at, size_t end) {
    while (at + 16 <= end) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i hits = (_mm_cmpeq_epi8(block, _mm_set1_epi8(Stops)) | ...);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
        at += 16;
    }
    while (at < end && ((data[at] != Stops) && ...)) ++at;
    return at;
}
#else
template <char... Stops>
size_t jrFindStop(const char* data, size_t at, size_t end) {
    while (at < end && ((data[at] != Stops) && ...)) ++at;
    return at;
}
#endif

// simdjson's way: the DOM parse checks the text (and gives each element's "id"); the extents and
// depths of the elements, which its DOM does not keep, come from a scan of brackets and quotes.
bool jrPresetsBySimdjson(simdjson::dom::parser& parser, std::string_view text, std::vector<JrElement>& out,
                         bool& spaced) {
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), false).get(root) != simdjson::SUCCESS) return false;
    simdjson::dom::array array;
    if (root.get_array().get(array) != simdjson::SUCCESS) return false;
    out.clear();
    out.reserve(array.size());
    for (const simdjson::dom::element element : array) {
        JrElement e;
        simdjson::dom::object object;
        if (element.get_object().get(object) == simdjson::SUCCESS) {
            for (const simdjson::dom::key_value_pair field : object) {
                if (field.key == "id") {
                    std::string_view id;
                    if (field.value.get_string().get(id) == simdjson::SUCCESS) {
                        e.id = std::string(id);
                    } else {
                        e.id.reset();
                    }
                }
            }
        }
        out.push_back(std::move(e));
    }
    // The extents: a valid text, so brackets outside strings alone tell where elements lie.
    const char* data = text.data();
    const size_t n = text.size();
    size_t i = text.find('[') + 1;
    size_t depth = 1;
    size_t index = 0;
    size_t start = 0;
    spaced = false;
    bool inElement = false;
    while (i < n) {
        i = spaced ? jrFindStop<'"', '{', '}', '[', ']', ','>(data, i, n)
                   : jrFindStop<'"', '{', '}', '[', ']', ',', ' ', '\n', '\t', '\r'>(data, i, n);
        if (i >= n) break;
        const char c = data[i];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            spaced = true;
            ++i;
            continue;
        }
        if (!inElement && depth == 1 && c != ']' && c != ',') {
            inElement = true;
            start = i;
        }
        if (c == '"') {
            ++i;
            for (;;) {
                i = jrFindStop<'"', '\\'>(data, i, n);
                if (data[i] == '"') break;
                i += 2;
            }
            ++i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            if (inElement && depth - 1 > out[index].depth) out[index].depth = depth - 1;
        } else if (c == '}' || c == ']') {
            --depth;
        }
        if (depth == 1 && inElement && (c == '}' || c == ']' || c == ',')) {
            const size_t end = c == ',' ? i : i + 1;
            out[index].text = text.substr(start, end - start);
            ++index;
            inElement = false;
        } else if (depth == 0 && inElement) {
            out[index].text = text.substr(start, i - start);
            ++index;
            inElement = false;
        }
        ++i;
    }
    return true;
}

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

void BM_PresetsSimdjson(benchmark::State& state) {
    const std::string& text = jrPresetsText(int(state.range(0)));
    size_t count = 0;
    std::vector<JrElement> elements;
    // The text in a buffer with simdjson's padding after it, as the app could hold it.
    std::string padded = text;
    padded.append(simdjson::SIMDJSON_PADDING, ' ');
    const std::string_view body(padded.data(), text.size());
    // Argument 1: one parser for all runs; else a parser of its own each time, as a reading at the
    // start would have (its buffers, several times the text, made afresh).
    const bool reused = state.range(1) != 0;
    simdjson::dom::parser kept;
    const bool parseOnly = state.range(2) != 0;
    for (auto _ : state) {
        simdjson::dom::parser fresh;
        simdjson::dom::parser& parser = reused ? kept : fresh;
        bool spaced = false;
        if (parseOnly) {
            simdjson::dom::element root;
            if (parser.parse(body.data(), body.size(), false).get(root) != simdjson::SUCCESS) state.SkipWithError("refused");
            continue;
        }
        if (!jrPresetsBySimdjson(parser, body, elements, spaced)) state.SkipWithError("simdjson refused the text");
        count = elements.size();
        benchmark::DoNotOptimize(elements.data());
    }
    state.counters["elements"] = double(count);
    state.counters["MB"] = double(text.size()) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["dense_gflops"] = jrDenseGflops();
}

// --- Tone index records ---------------------------------------------------------------------------

// simdjson's way, as the index reader takes it: the record parsed into the tape, walked into the doc.
void jrWalkSimdjson(ToneRecordDoc& doc, simdjson::dom::element value) {
    using Type = simdjson::dom::element_type;
    switch (value.type()) {
        case Type::OBJECT:
            doc.beginObject();
            for (const simdjson::dom::key_value_pair field : simdjson::dom::object(value)) {
                doc.key(field.key);
                jrWalkSimdjson(doc, field.value);
            }
            doc.end();
            return;
        case Type::ARRAY:
            doc.beginArray();
            for (const simdjson::dom::element element : simdjson::dom::array(value)) jrWalkSimdjson(doc, element);
            doc.end();
            return;
        case Type::STRING: doc.string(std::string_view(value)); return;
        case Type::INT64: {
            const int64_t n = int64_t(value);
            if (n >= 0) {
                doc.unsignedInteger(uint64_t(n));
            } else {
                doc.integer(n);
            }
            return;
        }
        case Type::UINT64: doc.unsignedInteger(uint64_t(value)); return;
        case Type::DOUBLE: doc.real(double(value)); return;
        case Type::BOOL: doc.boolean(bool(value)); return;
        case Type::NULL_VALUE: doc.null(); return;
    }
}

// The cutter's way: the record checked by json_text, then walked (a valid text: no checks) into
// the doc, numbers read as the JSON library reads them.
struct JrCutterWalk {
    const char* p;
    const char* end;
    ToneRecordDoc& doc;
    std::string scratch;

    void space() {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
    }
    std::string_view string() {
        const char* start = p;
        ++p;
        bool escaped = false;
        for (;;) {
            p = start + jrFindStop<'"', '\\'>(start, size_t(p - start), size_t(end - start));
            if (*p == '"') break;
            escaped = true;
            p += 2;
        }
        ++p;
        const std::string_view quoted(start, size_t(p - start));
        if (!escaped) return quoted.substr(1, quoted.size() - 2);
        scratch.resize(quoted.size());
        scratch.resize(json_text::decodeInto(quoted, scratch.data()));
        return scratch;
    }
    void value() {
        space();
        const char c = *p;
        if (c == '{') {
            ++p;
            doc.beginObject();
            space();
            if (*p == '}') {
                ++p;
                doc.end();
                return;
            }
            for (;;) {
                space();
                doc.key(string());
                space();
                ++p;  // ':'
                value();
                space();
                if (*p++ == '}') break;
            }
            doc.end();
        } else if (c == '[') {
            ++p;
            doc.beginArray();
            space();
            if (*p == ']') {
                ++p;
                doc.end();
                return;
            }
            for (;;) {
                value();
                space();
                if (*p++ == ']') break;
            }
            doc.end();
        } else if (c == '"') {
            doc.string(string());
        } else if (c == 't') {
            p += 4;
            doc.boolean(true);
        } else if (c == 'f') {
            p += 5;
            doc.boolean(false);
        } else if (c == 'n') {
            p += 4;
            doc.null();
        } else {
            const char* start = p;
            bool real = false;
            while (p < end && ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E')) {
                real = real || *p == '.' || *p == 'e' || *p == 'E';
                ++p;
            }
            if (!real && *start != '-') {
                uint64_t u = 0;
                if (std::from_chars(start, p, u).ec == std::errc()) {
                    doc.unsignedInteger(u);
                    return;
                }
            } else if (!real) {
                int64_t s = 0;
                if (std::from_chars(start, p, s).ec == std::errc()) {
                    doc.integer(s);
                    return;
                }
            }
            double d = 0;
            std::from_chars(start, p, d);
            doc.real(d);
        }
    }
};

void BM_ToneRecordsSimdjson(benchmark::State& state) {
    const JrRecords& records = jrToneRecords(int(state.range(0)));
    simdjson::dom::parser parser;
    ToneRecordDoc doc;
    const bool walkToo = state.range(1) != 0;
    for (auto _ : state) {
        for (const auto& [at, size] : records.at) {
            doc.clear();
            simdjson::dom::element root;
            if (parser.parse(reinterpret_cast<const uint8_t*>(records.text.data() + at), size, false).get(root) !=
                simdjson::SUCCESS)
                state.SkipWithError("simdjson refused a record");
            if (!walkToo) continue;
            jrWalkSimdjson(doc, root);
            benchmark::DoNotOptimize(doc.root());
        }
    }
    state.counters["MB"] = double(records.bytes) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(records.bytes));
    state.counters["dense_gflops"] = jrDenseGflops();
}

void BM_ToneRecordsCutter(benchmark::State& state) {
    const JrRecords& records = jrToneRecords(int(state.range(0)));
    ToneRecordDoc doc;
    JrCutterWalk walk{nullptr, nullptr, doc, {}};
    const bool walkToo = state.range(1) != 0;
    const bool checks = state.range(1) != 2;
    for (auto _ : state) {
        for (const auto& [at, size] : records.at) {
            const std::string_view text(records.text.data() + at, size);
            if (checks && !json_text::isValid(text)) state.SkipWithError("the cutter refused a record");
            if (!walkToo) continue;
            doc.clear();
            walk.p = text.data();
            walk.end = text.data() + text.size();
            walk.value();
            benchmark::DoNotOptimize(doc.root());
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
// Arguments after the count: one parser for all runs (else a fresh one each time), the parse alone.
BENCHMARK(BM_PresetsSimdjson)->Args({40000, 0, 0})->Args({40000, 1, 0})->Args({40000, 1, 1})->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Second argument 0: the parse alone, without the walk into the doc.
BENCHMARK(BM_ToneRecordsSimdjson)->Args({40000, 1})->Args({100000, 1})->Args({40000, 0})->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Second argument 1: checked, then walked into the doc; 0: the check alone, a floor for any reading
// through the cutter; 2: the walk alone.
BENCHMARK(BM_ToneRecordsCutter)->Args({40000, 1})->Args({100000, 1})->Args({40000, 0})->Args({40000, 2})->Unit(benchmark::kMillisecond)->MinTime(2.0);
