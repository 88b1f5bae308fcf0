// What lets a large library open and change quickly keeps the index as it was: the index text is
// written straight from the items (byte for byte the document's dump), read record by record
// (the items and unreadable counts a whole parsed document gives), the items are shared between
// the lists a change makes, and the search index follows a change rather than being made anew.

#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/domain/tone_index_text.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "tone_library_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavrix::tone_test {
namespace {

using Json = ToneLibraryItem::Json;

std::string toneLargeId(int i) { return sha(QByteArray("tone-large-") + QByteArray::number(i)); }

// An item with every part there is, in the shape an import gives.
ToneLibraryItem toneLargeFullItem(int i) {
    ToneLibraryItem item;
    item.id = toneLargeId(i);
    item.kind = i % 2 ? ToneFileKind::nam : ToneFileKind::impulseResponse;
    item.displayName = "Item " + std::to_string(i);
    item.originalFileName = item.displayName + (i % 2 ? ".nam" : ".wav");
    item.sourcePath = "/home/u/" + item.originalFileName;
    item.storedFileName = item.id + (i % 2 ? ".nam" : ".wav");
    item.sizeBytes = 32812;
    item.importedAt = ToneDateTime::parse("2025-03-14T15:30:12.345Z");
    item.updatedAt = ToneDateTime::parse("2025-03-14T15:30:12.345678Z");
    item.analyzerVersion = "tone-analyzer-1";
    item.favorite = i % 3 == 0;
    item.tags = {"rock", "4x12"};
    item.collections = {"show"};
    item.style = "metal";
    item.notes = "bom";
    ToneAnalysis& a = item.analysis;
    a.kind = item.kind;
    a.fileName = item.originalFileName;
    a.sizeBytes = 32812;
    a.sha256 = item.id;
    a.verification = ToneVerificationLevel::engine;
    a.engineProfileId = "motor-2026-10-19+conversao-e6";
    a.contentFingerprint = "ir:" + toneLargeId(i + 1000);
    a.findings = {{"probe_cpu", ToneFindingSeverity::info, "Uso de CPU: 0,3% de um núcleo.", std::nullopt},
                  {"ir_long", ToneFindingSeverity::limitation, "Longo demais.", std::string("Corte no início.")}};
    a.pendingChecks = {"Avaliação do som: só o seu ouvido pode fazer."};
    IrTechnicalInfo ir;
    ir.formatLabel = "Float 32 bits";
    ir.formatTag = 3;
    ir.bitsPerSample = 32;
    ir.isFloat = true;
    ir.channels = 1;
    ir.sampleRate = 48000;
    ir.frames = 8192;
    ir.peakDbfs = -23.21907918914721;
    ir.dcOffset = 1.1422472474040252e-12;
    a.ir = ir;
    NamTechnicalInfo nam;
    nam.version = "0.5.4";
    nam.architecture = "LSTM";
    nam.sampleRate = 48000.0;
    nam.weightCount = 709;
    nam.configSummary = "LSTM 1 camada(s) x 12";
    nam.includesCabinet = false;
    nam.metadata.name = "TAVRIX PLEXI";
    nam.metadata.loudness = -7.8362436;
    a.nam = nam;
    ToneProbeMetrics probe;
    probe.probeVersion = "tavrix-probe-1";
    probe.loadMs = 2.5;
    probe.realtimePercent = 0.29;
    probe.pluckPeakDbfs = -13.44;
    probe.silencePeakDbfs = -200.0;
    a.probe = probe;
    ToneIrConversion conversion;
    conversion.fileName = item.id + ".wav";
    conversion.sha256 = toneLargeId(i + 2000);
    conversion.steps = {"Nível igualado aos gabinetes da TAVRIX (-0,0 dB)."};
    conversion.gainDb = -1.3002625211890748e-07;
    conversion.frames = 8192;
    conversion.sourceSampleRate = 48000;
    conversion.converterVersion = "ir-converter-1";
    item.conversion = conversion;
    return item;
}

// Items whose texts and numbers are what a dump writes in its own way: escapes, control
// characters, bytes that are not UTF-8 (replaced), non-finite and signed-zero reals, the integer
// extremes, empty lists and absent parts.
std::vector<ToneLibraryItem> toneLargeAwkwardItems() {
    std::vector<ToneLibraryItem> items;
    const std::vector<std::string> texts = {"aspas \" e barra \\ e /",
                                            "linha\nnova\ttab\rvolta\b\f",
                                            std::string("nulo\0meio", 9),
                                            "\x01\x1f\x7f fim",
                                            "ação é ç ñ 🎸 日本",
                                            "\xff solto",
                                            "\xc3",
                                            "\xc0\xaf longo",
                                            "\xed\xa0\x80 metade",
                                            "\xf4\x90\x80\x80 alto",
                                            "\xf0\x9f\x8e corte",
                                            "\xe2\x82\xac ok \xe2\x82",
                                            ""};
    for (size_t t = 0; t < texts.size(); ++t) {
        ToneLibraryItem item = toneLargeFullItem(static_cast<int>(t));
        item.displayName = texts[t];
        item.sourcePath = "/pasta/" + texts[t];
        item.tags = {texts[t], "x"};
        item.notes = texts[t];
        item.analysis.findings[0].message = texts[t];
        item.analysis.nam->metadata.modeledBy = texts[t];
        item.conversion->steps = {texts[t]};
        items.push_back(std::move(item));
    }
    ToneLibraryItem reals = toneLargeFullItem(50);
    reals.analysis.ir->peakDbfs = -std::numeric_limits<double>::infinity();
    reals.analysis.ir->dcOffset = std::nan("");
    reals.analysis.ir->leadingSilenceMs = -0.0;
    reals.analysis.ir->energyBeyondLimitPercent = 1e300;
    reals.analysis.nam->sampleRate = std::numeric_limits<double>::infinity();
    reals.analysis.probe->loadMs = 5e-324;
    reals.analysis.probe->usPerSample64 = 0.1;
    reals.analysis.probe->inharmonicDb = std::nan("");
    reals.conversion->gainDb = 123456789012345678.0;
    reals.conversion->trimmedMs = -1.5e-7;
    reals.sizeBytes = std::numeric_limits<std::int64_t>::min();
    reals.analysis.sizeBytes = std::numeric_limits<std::int64_t>::max();
    reals.analysis.ir->clippedSamples = -1;
    items.push_back(std::move(reals));
    ToneLibraryItem bare = toneLargeFullItem(51);
    bare.tags.clear();
    bare.collections.clear();
    bare.style.reset();
    bare.notes.reset();
    bare.conversion.reset();
    bare.analysis = ToneAnalysis{};
    items.push_back(std::move(bare));
    ToneLibraryItem partial = toneLargeFullItem(52);
    partial.analysis.ir.reset();
    partial.analysis.probe.reset();
    partial.analysis.nam->includesCabinet.reset();
    partial.analysis.nam->metadata = NamMetadata{};
    partial.analysis.sha256.reset();
    partial.analysis.contentFingerprint.reset();
    partial.analysis.findings.clear();
    items.push_back(std::move(partial));
    return items;
}

TEST(ToneIndexFile, TheTextWrittenIsTheDumpOfTheIndexDocument) {
    const ToneDateTime savedAt = ToneDateTime::parse("2025-03-14T15:30:12.345678Z");
    for (const auto& items : {std::vector<ToneLibraryItem>{}, std::vector<ToneLibraryItem>{toneLargeFullItem(1)},
                              toneLargeAwkwardItems()}) {
        ToneIndexText text(savedAt);
        for (const ToneLibraryItem& item : items) text.add(item);
        const std::string expected =
            ToneLibraryStore::indexJson(items, savedAt).dump(1, ' ', false, Json::error_handler_t::replace);
        EXPECT_EQ(text.finish().toStdString(), expected);
    }
}

TEST(ToneIndexFile, SaveWritesTheDumpAndKeepsThePreviousOneAsBackup) {
    QTemporaryDir dir;
    ToneLibraryStore store(dir.path());
    const auto first = std::vector<ToneLibraryItem>{toneLargeFullItem(1)};
    const auto second = toneLargeAwkwardItems();
    store.saveIndex(first);
    const QByteArray firstText = readAll(store.indexFile());
    store.saveIndex(second);
    const QByteArray written = readAll(store.indexFile());
    const Json saved = Json::parse(written.toStdString());
    const std::string expected = ToneLibraryStore::indexJson(second, ToneDateTime::parse(saved["savedAt"].get<std::string>()))
                                     .dump(1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(written.toStdString(), expected);
    EXPECT_EQ(readAll(store.backupFile()), firstText);
}

// What the index read as one parsed document gives: the items of the last "items" of an index of
// ours, and the count of the records that do not read as items.
ToneIndexLoad toneLargeWholeDocumentRead(const std::string& text) {
    ToneIndexLoad load;
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return load;
    const auto format = value.find("format");
    if (format == value.end() || !format->is_string() || format->get<std::string>() != "tavrix-tone-library") return load;
    const auto items = value.find("items");
    if (items == value.end() || !items->is_array()) return load;
    load.source = ToneIndexSource::main;
    for (const Json& element : *items) {
        if (auto item = ToneLibraryItem::fromJson(element)) {
            load.items.push_back(std::move(*item));
        } else {
            ++load.unreadable;
        }
    }
    return load;
}

std::string toneLargeRecord(int i) { return toneLargeFullItem(i).toJson().dump(); }

TEST(ToneIndexFile, ReadingRecordByRecordGivesWhatTheWholeDocumentGives) {
    const std::string head = R"({"format":"tavrix-tone-library","version":1,"items":[)";
    const std::string a = toneLargeRecord(1);
    const std::string b = toneLargeRecord(2);
    const std::string id3 = toneLargeId(3);
    std::string many = head;
    for (int i = 0; i < 300; ++i) many += (i ? "," : "") + toneLargeRecord(i);  // past one chunk of the reader
    many += "]}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"two items", head + a + "," + b + "]}"},
        {"more than a chunk", many},
        {"a byte order mark first", "\xef\xbb\xbf" + head + a + "]}"},
        {"elements that are not objects", head + R"(1,"x",null,true,[],[{"id":1}],)" + a + R"(,{},{"id":")" + id3 + R"("}])"},
        {"a key given twice keeps its last value",
         head + R"({"id":")" + id3 + R"(","displayName":"primeiro","storedFileName":")" + id3 + R"(.wav","analysis":{"kind":"nam"},"displayName":"segundo","analysis":{"kind":"impulseResponse","findings":[{"severity":"blocking"}]},"tags":["a"],"tags":"b"}])"},
        {"a later analysis that is no object makes the record unreadable",
         head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","analysis":{"kind":"nam"},"analysis":5}])"},
        {"an id given twice, the first one wrong", head + R"({"id":5,"storedFileName":")" + id3 + R"(.nam","analysis":{},"id":")" + id3 + R"("}])"},
        {"a later conversion that lacks its checksum",
         head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","analysis":{},"conversion":{"fileName":")" + id3 +
             R"(.wav","sha256":"x"},"conversion":{"fileName":")" + id3 + R"(.wav"}}])"},
        {"numbers of every kind",
         head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","sizeBytes":1.0e3,"analysis":{"sizeBytes":18446744073709551615,"ir":{"frames":-5,"peakDbfs":1e400,"dcOffset":-0.0,"sampleRate":64.5,"channels":2.0}},"conversion":{"fileName":")" +
             id3 + R"(.wav","sha256":"s","frames":9223372036854775807,"gainDb":-1E-7}}])"},
        {"escaped texts and keys",
         head + R"({"i\u0064":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","analysis":{},"displayName":"\u00e9 \ud83c\udfb8 \"q\" \\ \/ \u0000 \n"}])"},
        {"unknown keys with deep values", head + R"({"x":{"y":[[{"z":[1,{"w":null}]}]]},"id":")" + id3 + R"(","storedFileName":")" + id3 +
                                              R"(.nam","analysis":{"nam":{"metadata":{"name":"n","extra":{"a":[1,2]}}},"other":[{}]}}])"},
        {"items given twice: the last one counts", head + a + R"(,7],"items":[)" + b + "]}"},
        {"items given twice, the last one no list", head + a + R"(],"items":{"0":)" + b + "}}"},
        {"the format after the items", R"({"items":[)" + a + R"(],"format":"tavrix-tone-library"})"},
        {"the format given twice, the last one another", head + a + R"(],"format":"outra"})"},
        {"the format given twice, the last one ours", R"({"format":"outra","items":[)" + a + R"(],"format":"tavrix-tone-library"})"},
        {"the format as a list", R"({"format":["tavrix-tone-library"],"items":[)" + a + "]}"},
        {"no items", R"({"format":"tavrix-tone-library","version":1})"},
        {"no format", R"({"items":[)" + a + "]}"},
        {"a list at the top", "[" + a + "]"},
        {"a text at the top", R"("tavrix-tone-library")"},
        {"cut short", head + a + "," + b.substr(0, b.size() / 2)},
        {"something after the document", head + a + "]} x"},
        {"a second document after the first", head + a + "]}{}"},
        {"a byte that is not UTF-8 in a text", head + R"({"id":")" + id3 + "\",\"displayName\":\"\xff\"}]}"},
        {"a control character in a text", head + R"({"id":")" + id3 + "\",\"displayName\":\"a\x01" + "b\"}]}"},
        {"a lone surrogate escape", head + R"({"id":")" + id3 + R"(","displayName":"\ud83c"}]})"},
        {"a number with a leading zero", head + R"({"sizeBytes":01}]})"},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        ToneLibraryStore store(dir.path());
        writeAll(store.indexFile(), QByteArray::fromStdString(text));
        const ToneIndexLoad expected = toneLargeWholeDocumentRead(text);
        const ToneIndexLoad read = store.loadIndex();
        EXPECT_EQ(read.source, expected.source);
        EXPECT_EQ(read.unreadable, expected.unreadable);
        EXPECT_EQ(read.items, expected.items);
    }
}

TEST(ToneIndexFile, AnIndexThatDoesNotReadLeavesNothingOfItsItemsBeforeTheBackup) {
    QTemporaryDir dir;
    ToneLibraryStore store(dir.path());
    const std::string a = toneLargeRecord(1);
    const std::string b = toneLargeRecord(2);
    writeAll(store.indexFile(), QByteArray::fromStdString(R"({"format":"tavrix-tone-library","items":[)" + a + "," + b + "]"));
    writeAll(store.backupFile(), QByteArray::fromStdString(R"({"format":"tavrix-tone-library","items":[)" + b + "]}"));
    const ToneIndexLoad load = store.loadIndex();
    EXPECT_EQ(load.source, ToneIndexSource::backup);
    ASSERT_EQ(load.items.size(), 1u);
    EXPECT_EQ(load.items[0], toneLargeFullItem(2));
}

TEST(ToneItemMap, AChangeSharesEveryItemItDidNotChange) {
    ToneItemMap map;
    for (int i = 0; i < 3; ++i) map.put(toneLargeFullItem(i));
    ToneItemMap changed = map;  // what a change starts from
    ToneLibraryItem renamed = *changed.find(toneLargeId(1));
    renamed.displayName = "Outro nome";
    changed.put(renamed);
    changed.put(toneLargeFullItem(3));
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(&changed.list()[0], &map.list()[0]);
    EXPECT_EQ(&changed.list()[2], &map.list()[2]);
    EXPECT_EQ(changed.list()[1].displayName, "Outro nome");
    EXPECT_EQ(map.list()[1].displayName, "Item 1");  // the map it came from is as it was
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(changed.find(toneLargeId(1)), &changed.list()[1]);
    changed.erase(toneLargeId(0));
    EXPECT_EQ(&changed.list()[1], &map.list()[2]);
    EXPECT_EQ(changed.find(toneLargeId(2)), &changed.list()[1]);
    EXPECT_EQ(map.find(toneLargeId(0)), &map.list()[0]);
}

// Positions found by a search, as ids.
std::vector<std::string> toneLargeFound(const ToneItemMap& map, const ToneSearchIndex& index, const ToneLibraryQuery& query) {
    std::vector<std::string> ids;
    for (const size_t at : index.find(map.list(), query)) ids.push_back(map.list()[at].id);
    return ids;
}

TEST(ToneSearchIndex, AnIndexFollowingChangesFindsWhatOneMadeAnewFinds) {
    const char* names[] = {"Ámp Crunch", "amp crunch", "Gabinete 4x12", "Ácido Lead", "zebra", "Plexi", "plexi", "Mesa Cab"};
    ToneItemMap map;
    for (int i = 0; i < 40; ++i) {
        ToneLibraryItem item = toneLargeFullItem(i);
        item.displayName = names[i % 8];
        item.importedAt = ToneDateTime::fromMicros(1'000'000 * (i % 5));
        item.analysis.findings.clear();
        if (i % 6 == 2) item.analysis.findings.push_back({"limit", ToneFindingSeverity::limitation, "m", std::nullopt});
        map.put(std::move(item));
    }
    map.prepareSearch();
    // Each step changes a few items, as one edit, import or removal does.
    const std::vector<std::function<void(ToneItemMap&)>> steps = {
        [](ToneItemMap& m) {
            ToneLibraryItem item = *m.find(toneLargeId(4));
            item.displayName = "amp crunch";
            m.put(item);
        },
        [](ToneItemMap& m) {
            ToneLibraryItem item = toneLargeFullItem(100);
            item.displayName = "Plexi";
            item.importedAt = ToneDateTime::fromMicros(2'000'000);
            m.put(item);
        },
        [](ToneItemMap& m) { m.erase(toneLargeId(0)); },
        [](ToneItemMap& m) {
            ToneLibraryItem item = *m.find(toneLargeId(7));
            item.analysis.findings.push_back({"block", ToneFindingSeverity::blocking, "m", std::nullopt});
            m.put(item);
            m.erase(toneLargeId(13));
        },
        [](ToneItemMap& m) {
            m.put(toneLargeFullItem(0));  // back, at the end
            ToneLibraryItem item = *m.find(toneLargeId(39));
            item.displayName = "Ácido Lead";
            item.tags = {"novo"};
            m.put(item);
        },
    };
    std::vector<ToneLibraryQuery> queries;
    for (const char* text : {"", "amp", "acido", "plexi cab", "novo", "4x12"}) {
        for (const auto sort : {ToneLibrarySort::name, ToneLibrarySort::newest, ToneLibrarySort::compatibility}) {
            ToneLibraryQuery query;
            query.text = text;
            query.sort = sort;
            queries.push_back(query);
        }
    }
    for (size_t s = 0; s < steps.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        ToneItemMap next = map;
        steps[s](next);
        next.prepareSearch();
        const ToneSearchIndex anew{ToneItemsView(next.list())};
        for (const auto& query : queries) {
            SCOPED_TRACE("\"" + query.text + "\", " + toneText(query.sort));
            EXPECT_EQ(toneLargeFound(next, *next.searchIndex(), query), toneLargeFound(next, anew, query));
        }
        map = next;
    }
}

}  // namespace
}  // namespace tavrix::tone_test
