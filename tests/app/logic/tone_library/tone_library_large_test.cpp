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

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <string>
#include <vector>

namespace tavrix::tone_test {
namespace {

using Json = ToneLibraryItem::Json;

// The same number gives the same id on each call, so a test names an item by its number instead of
// keeping its id. Other numbers share the series: the full item below takes i + 1000 for its
// fingerprint and i + 2000 for its conversion's checksum, which keeps them apart from item ids as
// long as the item numbers stay under 1000.
std::string toneLargeId(int i) { return sha(QByteArray("tone-large-") + QByteArray::number(i)); }

// An item with every part there is, in the shape an import gives.
ToneLibraryItem toneLargeFullItem(int i) {
    ToneLibraryItem item;
    item.id = toneLargeId(i);
    // Odd numbers are NAM captures and even ones impulse responses, and the file extensions below
    // follow the same parity: item 1 is "Item 1.nam", item 2 is "Item 2.wav".
    item.kind = i % 2 ? ToneFileKind::nam : ToneFileKind::impulseResponse;
    item.displayName = "Item " + std::to_string(i);
    item.originalFileName = item.displayName + (i % 2 ? ".nam" : ".wav");
    item.sourcePath = "/home/u/" + item.originalFileName;
    item.storedFileName = item.id + (i % 2 ? ".nam" : ".wav");
    item.sizeBytes = 32812;
    // One time with three decimals and the next with six, so both lengths of fraction pass through
    // the date text.
    item.importedAt = ToneDateTime::parse("2025-03-14T15:30:12.345Z");
    item.updatedAt = ToneDateTime::parse("2025-03-14T15:30:12.345678Z");
    item.analyzerVersion = "tone-analyzer-1";
    item.favorite = i % 3 == 0;
    item.tags = {"rock", "4x12"};
    item.collections = {"show"};
    item.style = "metal";
    item.notes = "bom";
    ToneAnalysis& a = item.analysis;
    // The analysis repeats the kind, name, size and checksum of the item itself; a test that
    // changes one of them on its own makes the two disagree.
    a.kind = item.kind;
    a.fileName = item.originalFileName;
    a.sizeBytes = 32812;
    a.sha256 = item.id;
    a.verification = ToneVerificationLevel::engine;
    a.engineProfileId = "motor-2026-10-19+conversao-e6";
    a.contentFingerprint = "ir:" + toneLargeId(i + 1000);
    // One finding without the optional last text and one with it, so each item carries both forms.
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
    // Set whatever the kind, as is the NAM part below: a full item has both technical parts, and
    // tests reach into either without looking at the parity of its number.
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
    // A real this small is written with an exponent and needs all its digits to come back as the
    // same double.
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
    // The text with a NUL inside is given its length, 4 + 1 + 4 = 9, because a plain literal would
    // end at the NUL and leave only the first word.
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
    // Each text goes to seven places: fields of the item itself, a list, and strings nested in the
    // analysis and the conversion, so escaping is met at every depth. The dereferences need the
    // full item, which has its findings, NAM part and conversion set. The text's position is the
    // item number, giving ids 0 to 12.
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
    // JSON has no infinity or NaN, and the JSON library's dump writes null for them. The finite
    // ones are hard in other ways: -0.0 must keep its sign, 5e-324 is the smallest double above
    // zero, and 123456789012345678 lies past 2^53, where the nearest double is 123456789012345680.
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
    // The least and greatest 64-bit integers, one in the item and one in its analysis: the longest
    // integers the writer has to fit.
    reals.sizeBytes = std::numeric_limits<std::int64_t>::min();
    reals.analysis.sizeBytes = std::numeric_limits<std::int64_t>::max();
    reals.analysis.ir->clippedSamples = -1;
    items.push_back(std::move(reals));
    // Absent at the top level: empty lists, no optional fields, and an analysis with nothing but
    // its defaults.
    ToneLibraryItem bare = toneLargeFullItem(51);
    bare.tags.clear();
    bare.collections.clear();
    bare.style.reset();
    bare.notes.reset();
    bare.conversion.reset();
    bare.analysis = ToneAnalysis{};
    items.push_back(std::move(bare));
    // Absent one level further in: the NAM part is there but its metadata is empty, while the
    // parts beside it are missing altogether.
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
    // No item, one item and sixteen: an empty list has a form of its own in an indented dump, a
    // single item needs no separator, and the awkward ones need both separators and escapes.
    for (const auto& items : {std::vector<ToneLibraryItem>{}, std::vector<ToneLibraryItem>{toneLargeFullItem(1)},
                              toneLargeAwkwardItems()}) {
        ToneIndexText text(savedAt);
        for (const ToneLibraryItem& item : items) text.add(item);
        // The dump fixes the format the writer has to match: one space of indent, non-ASCII text
        // left as it is, and bytes that are not UTF-8 replaced. With the library's default
        // handling the dump would throw on the awkward texts instead.
        const std::string expected =
            ToneLibraryStore::indexJson(items, savedAt).dump(1, ' ', false, Json::error_handler_t::replace);
        EXPECT_EQ(text.finish().toStdString(), expected);
    }
}

TEST(ToneIndexFile, SaveWritesTheDumpAndKeepsThePreviousOneAsBackup) {
    QTemporaryDir dir;
    ToneLibraryStore store(dir.path());
    const auto first = std::vector<ToneLibraryItem>{toneLargeFullItem(1)};
    // More than the megabyte a save writes at a time.
    auto second = toneLargeAwkwardItems();
    // Numbering from 100 keeps clear of the awkward items, whose numbers are 0 to 12 and 50 to 52,
    // so no id comes twice. Sixteen items are there already and 464 are added.
    for (int i = 100; second.size() < 480; ++i) second.push_back(toneLargeFullItem(i));
    store.saveIndex(first);
    // Taken before the second save, after which the same path holds the new index.
    const QByteArray firstText = readAll(store.indexFile());
    store.saveIndex(second);
    const QByteArray written = readAll(store.indexFile());
    const Json saved = Json::parse(written.toStdString());
    // The save puts in its own time, which the test cannot know beforehand. It is read back from
    // the written file and used for the expected document, so everything else can still be
    // compared byte for byte.
    const std::string expected = ToneLibraryStore::indexJson(second, ToneDateTime::parse(saved["savedAt"].get<std::string>()))
                                     .dump(1, ' ', false, Json::error_handler_t::replace);
    // Guards the test itself: 1 << 20 is 1,048,576 bytes, and should the items shrink below that,
    // the save in several pieces would no longer be exercised.
    ASSERT_GT(written.size(), 1 << 20);
    EXPECT_EQ(written.toStdString(), expected);
    // The backup has to be the earlier file's own bytes, not its items written out again.
    EXPECT_EQ(readAll(store.backupFile()), firstText);
}

// What the index read as one parsed document gives: the items of the last "items" of an index of
// ours, and the count of the records that do not read as items.
ToneIndexLoad toneLargeWholeDocumentRead(const std::string& text) {
    // The reference the store's reader is held to. An early return leaves the source at its
    // default, which is not main, and that is how a text that is no index is told from one with an
    // empty list.
    ToneIndexLoad load;
    // Parsing without exceptions gives a discarded value for bad text. The library also skips a
    // leading UTF-8 byte order mark and keeps the last value of a key given twice, so the reader
    // being tested has to do both.
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return load;
    const auto format = value.find("format");
    if (format == value.end() || !format->is_string() || format->get<std::string>() != "tavrix-tone-library") return load;
    const auto items = value.find("items");
    if (items == value.end() || !items->is_array()) return load;
    // Set once the format and the list have passed, and before any record is looked at: records
    // that do not read are counted, but do not make the file unreadable.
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
    // Ends inside the open list, so a case that is to read has to close it with "]}" after its
    // records.
    const std::string head = R"({"format":"tavrix-tone-library","version":1,"items":[)";
    const std::string a = toneLargeRecord(1);
    const std::string b = toneLargeRecord(2);
    const std::string id3 = toneLargeId(3);
    // Past one chunk of the reader, and many batches of records read side by side.
    std::string manyFirst;
    // The two halves carry no comma at their ends, so that a case can put its own elements, or the
    // end of one list and the start of another, between 100 records and the next 100.
    std::string manyLast;
    for (int i = 0; i < 100; ++i) manyFirst += (i ? "," : "") + toneLargeRecord(i);
    for (int i = 100; i < 200; ++i) manyLast += (i > 100 ? "," : "") + toneLargeRecord(i);
    const std::string many = head + manyFirst + "," + manyLast + "]}";
    struct Case {
        std::string name;
        std::string text;
        bool reads;  // whether the file is an index at all
        std::string sameAs = {};  // a text read the same way, when not the text itself
    };
    // The flag is a verdict given by hand, apart from what either reader says. In "items given
    // twice: the last one counts", the first list holds a record and a 7, the second one record;
    // the expected result is that one record and no unreadable ones, since the 7 went with the
    // first list. The control character case splits its literal after \x01 because a hex escape
    // would take the b that follows as another digit.
    std::vector<Case> cases = {
        {"two items", head + a + "," + b + "]}", true},
        {"more than a chunk", many, true},
        {"a byte order mark first", "\xef\xbb\xbf" + head + a + "]}", true},
        {"half a byte order mark", "\xef\xbb" + head + a + "]}", false},
        {"a broken byte order mark", "\xef\xbb\xbe" + head + a + "]}", false},
        {"two byte order marks", "\xef\xbb\xbf\xef\xbb\xbf" + head + a + "]}", false},
        {"elements that are not objects", head + R"(1,"x",null,true,[],[{"id":1}],)" + a + R"(,{},{"id":")" + id3 + R"("}]})", true},
        {"a key given twice keeps its last value",
         head + R"({"id":")" + id3 + R"(","displayName":"primeiro","storedFileName":")" + id3 + R"(.wav","analysis":{"kind":"nam"},"displayName":"segundo","analysis":{"kind":"impulseResponse","findings":[{"severity":"blocking"}]},"tags":["a"],"tags":"b"}]})", true},
        {"a later analysis that is no object makes the record unreadable",
         head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","analysis":{"kind":"nam"},"analysis":5}]})", true},
        {"an id given twice, the first one wrong", head + R"({"id":5,"storedFileName":")" + id3 + R"(.nam","analysis":{},"id":")" + id3 + R"("}]})", true},
        {"a later conversion that lacks its checksum",
         head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","analysis":{},"conversion":{"fileName":")" + id3 +
             R"(.wav","sha256":"x"},"conversion":{"fileName":")" + id3 + R"(.wav"}}]})", true},
        {"numbers of every kind",
         head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","sizeBytes":1.0e3,"analysis":{"sizeBytes":18446744073709551615,"ir":{"frames":-5,"peakDbfs":1e-400,"dcOffset":-0.0,"sampleRate":64.5,"channels":2.0}},"conversion":{"fileName":")" +
             id3 + R"(.wav","sha256":"s","frames":9223372036854775807,"gainDb":-1E-7}}]})", true},
        {"escaped texts and keys",
         head + R"({"i\u0064":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","analysis":{},"displayName":"\u00e9 \ud83c\udfb8 \"q\" \\ \/ \u0000 \n"}]})", true},
        {"unknown keys with deep values", head + R"({"x":{"y":[[{"z":[1,{"w":null}]}]]},"id":")" + id3 + R"(","storedFileName":")" + id3 +
                                              R"(.nam","analysis":{"nam":{"metadata":{"name":"n","extra":{"a":[1,2]}}},"other":[{}]}}]})", true},
        {"items given twice: the last one counts", head + a + R"(,7],"items":[)" + b + "]}", true},
        {"items given twice, the last one no list", head + a + R"(],"items":{"0":)" + b + "}}", false},
        {"the format after the items", R"({"items":[)" + a + R"(],"format":"tavrix-tone-library"})", true},
        {"the format given twice, the last one another", head + a + R"(],"format":"outra"})", false},
        {"the format given twice, the last one ours", R"({"format":"outra","items":[)" + a + R"(],"format":"tavrix-tone-library"})", true},
        {"the format as a list", R"({"format":["tavrix-tone-library"],"items":[)" + a + "]}", false},
        {"no items", R"({"format":"tavrix-tone-library","version":1})", false},
        {"no format", R"({"items":[)" + a + "]}", false},
        {"a list at the top", "[" + a + "]", false},
        {"a text at the top", R"("tavrix-tone-library")", false},
        {"cut short", head + a + "," + b.substr(0, b.size() / 2), false},
        {"something after the document", head + a + "]} x", false},
        {"a second document after the first", head + a + "]}{}", false},
        {"a byte that is not UTF-8 in a text", head + R"({"id":")" + id3 + "\",\"displayName\":\"\xff\"}]}", false},
        {"a control character in a text", head + R"({"id":")" + id3 + "\",\"displayName\":\"a\x01" + "b\"}]}", false},
        {"a lone surrogate escape", head + R"({"id":")" + id3 + R"(","displayName":"\ud83c"}]})", false},
        {"a number with a leading zero", head + R"({"sizeBytes":01}]})", false},
        {"a number too large for a double", head + R"({"sizeBytes":1e400}]})", false},
        {"empty", "", false},
        {"a byte order mark alone", "\xef\xbb\xbf", false},
        {"cut short in an escape", head + R"({"id":")" + id3 + R"(","displayName":"\u00)", false},
        {"cut short in a UTF-8 sequence", head + R"({"id":")" + id3 + R"(","displayName":"a)" + "\xe2\x82", false},
        {"cut short in a number", head + R"({"sizeBytes":-)", false},
        {"cut short after a key", head + R"({"id":)", false},
        {"items of another type", R"({"format":"tavrix-tone-library","items":5})", false},
        {"the format of another type", R"({"format":1,"items":[)" + a + "]}", false},
        {"an integer of 400 digits", head + R"({"sizeBytes":)" + std::string(400, '9') + "}]}", false},
        {"a negative number too large for a double", head + R"({"sizeBytes":-1e400}]})", false},
        {"a real of 20,000 digits", head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 +
                                         R"(.wav","analysis":{"ir":{"peakDbfs":-0.)" + std::string(20000, '3') + "}}}]}", true},
        {"a number below the smallest double", head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 +
                                                    R"(.wav","analysis":{"ir":{"peakDbfs":1e-99999}}}]})", true},
        // What the parser made for speed leaves to the JSON library, between records it reads.
        {"integers past 64 bits", head + a + R"(,{"id":")" + id3 + R"(","storedFileName":")" + id3 +
                                      R"(.wav","sizeBytes":18446744073709551616,"analysis":{"ir":{"frames":-9223372036854775809}}},)" + b + "]}", true},
        {"minus zero", head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","sizeBytes":-0,"analysis":{"sizeBytes":-0,"ir":{"channels":-0}}}]})", true},
        {"a record of more than a megabyte", head + a + R"(,{"id":")" + id3 + R"(","storedFileName":")" + id3 +
                                                 R"(.wav","analysis":{},"notes":")" + std::string(1500000, 'n') + R"("},)" + b + "]}", true},
        {"elements that are not objects among many records", head + manyFirst + R"(,1,[],null,"x",)" + manyLast + "]}", true},
        {"items given again after many records", head + manyFirst + R"(],"items":[)" + manyLast + "]}", true},
        {"a record that is no JSON after many", head + manyFirst + "," + manyLast + R"(,{"id":}]})", false},
        {"a record that is no JSON among many", head + manyFirst + R"(,{"id":]},)" + manyLast + "]}", false},
        {"cut short after many records", head + manyFirst + "," + manyLast, false},
    };
    // Nesting far deeper than any index has, inside a record, between records and cut short: read
    // as the same text with a shallow value in its place (a parsed document of it could not even
    // be copied).
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    // Each "@deep@" (six characters) becomes 20,000 nested lists in the text that is read, and
    // "[[]]" in the text the expected result comes from. Both are lists of lists, so only the
    // depth differs. The loops end because neither replacement contains the marker.
    const auto deepened = [&](const std::string& name, const std::string& text, bool reads) {
        std::string deepText = text;
        for (size_t at; (at = deepText.find("@deep@")) != std::string::npos;) deepText.replace(at, 6, deep);
        std::string shallow = text;
        for (size_t at; (at = shallow.find("@deep@")) != std::string::npos;) shallow.replace(at, 6, "[[]]");
        cases.push_back({name, deepText, reads, shallow});
    };
    // Here the deep value sits under a key the item does not know; in the next case it sits in the
    // findings and the tags, where the values are looked at.
    deepened("a record nested deep under a key of its own",
             head + R"({"x":@deep@,"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","analysis":{}}]})", true);
    deepened("a record nested deep where values are read",
             head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 + R"(.wav","analysis":{"findings":[@deep@,{"code":"c","severity":"info","message":"m"}]},"tags":[@deep@,"t"]}]})",
             true);
    deepened("an element nested deep", head + "@deep@," + a + "]}", true);
    deepened("a key of the top nested deep", R"({"x":@deep@,"format":"tavrix-tone-library","items":[)" + a + "]}", true);
    deepened("nested deep and cut short", head + R"({"x":@deep@)", false);
    // Every form of byte sequence a text can hold, well formed or not.
    const std::pair<std::string, bool> sequences[] = {
        {"\xc2\x80", true},  {"\xdf\xbf", true},          {"\xc0\xaf", false},         {"\xc1\xbf", false},
        {"\xe0\xa0\x80", true}, {"\xe0\x80\xaf", false},    {"\xed\x9f\xbf", true},      {"\xed\xa0\x80", false},
        {"\xef\xbf\xbf", true}, {"\xf0\x90\x80\x80", true}, {"\xf0\x8f\xbf\xbf", false}, {"\xf4\x8f\xbf\xbf", true},
        {"\xf4\x90\x80\x80", false}, {"\xf5\x80\x80\x80", false}, {"\xe2\x82", false}, {"\x80", false},
        {"\xbf", false},     {"\xf0\x9f\x8e\xb8", true}, {"\x7f", true},          {"\xfe", false},
        {"\xff", false}};
    // Whether the bytes are well formed decides whether the whole file reads: one bad sequence in
    // a name sends the reader to the backup, where writing would have replaced it. Among the bad
    // ones, C0 AF is an overlong form, ED A0 80 a surrogate and F4 90 80 80 past U+10FFFF. 7F is
    // accepted, as JSON bars raw control characters only below 20 hex.
    for (const auto& [bytes, valid] : sequences) {
        cases.push_back({"the bytes of a text", head + R"({"id":")" + id3 + R"(","storedFileName":")" + id3 +
                                                    R"(.wav","analysis":{},"displayName":"a)" + bytes + R"(b"}]})", valid});
    }
    // An index that does not read leaves the library its backup.
    const std::string backup = head + toneLargeRecord(9) + "]}";
    for (const auto& [name, text, reads, sameAs] : cases) {
        SCOPED_TRACE(name);
        // A new folder for each case, so no file of an earlier case can answer for this one.
        QTemporaryDir dir;
        ToneLibraryStore store(dir.path());
        writeAll(store.indexFile(), QByteArray::fromStdString(text));
        writeAll(store.backupFile(), QByteArray::fromStdString(backup));
        ToneIndexLoad expected = toneLargeWholeDocumentRead(sameAs.empty() ? text : sameAs);
        // Checks the reference against the verdict written in the case. Without it a mistyped text
        // that no longer parses would pass unnoticed, both readers agreeing on the backup.
        EXPECT_EQ(expected.source == ToneIndexSource::main, reads);
        if (!reads) {
            // The reference reports main for whatever text it accepts, so the source is relabelled
            // after the backup is read. The unreadable count becomes the backup's as well: nothing
            // counted in the rejected index may remain.
            expected = toneLargeWholeDocumentRead(backup);
            expected.source = ToneIndexSource::backup;
        }
        const ToneIndexLoad read = store.loadIndex();
        EXPECT_EQ(read.source, expected.source);
        EXPECT_EQ(read.unreadable, expected.unreadable);
        EXPECT_EQ(read.items, expected.items);
    }
}

// Index texts changed a few bytes at a time, at random but always the same way: whatever the
// reading of records makes of each, it is what the whole document gives (accepted or not, and
// then the same items).
TEST(ToneIndexFile, ReadingDamagedIndexesGivesWhatTheWholeDocumentGives) {
    const std::string id = toneLargeId(7);
    // One record with escapes, several kinds of number, a null and a tag that is no text, followed
    // by two elements that are no records. A small edit can therefore hit the structure, a string,
    // a number or a key.
    const std::string base =
        R"({"format":"tavrix-tone-library","version":1,"savedAt":"2025-03-14T15:30:12.345Z","items":[{"id":")" + id +
        R"(","displayName":"Caixa \"A\" \u00e9 \ud83c\udfb8 ç","originalFileName":"a.wav","storedFileName":")" + id +
        R"(.wav","sizeBytes":12,"importedAt":"2025-01-02T03:04:05.678Z","favorite":true,"tags":["x","y",3],"style":null,)"
        R"("analysis":{"kind":"impulseResponse","sizeBytes":-3,"verification":"structure","findings":[{"code":"c","severity":"limitation","message":"m"}],)"
        R"("ir":{"frames":1.0e3,"peakDbfs":-1.5E-2,"channels":18446744073709551615,"isFloat":false}},)"
        R"("conversion":{"fileName":")" + id + R"(.wav","sha256":"s","steps":[],"frames":0,"truncated":true}},[],17]})";
    // The second part needs its length of 17 because it begins with a NUL. It holds control
    // characters and single bytes of UTF-8 sequences, which make broken sequences when dropped
    // into the text.
    const std::string alphabet = std::string("{}[],:\"\\/ \t\n0123456789-+.eEtrufalsn") + std::string("\x00\x01\x1f\x7f\x80\xbf\xc2\xc3\xa9\xed\xa0\xef\xbb\xf0\xf4\x90\xff", 17);
    // The standard fixes the numbers this generator gives for a seed, and plain remainders are
    // used below because the results of the standard distributions may differ between libraries.
    std::mt19937 random(68);
    QTemporaryDir dir;
    ToneLibraryStore store(dir.path());
    int accepted = 0;
    for (int round = 0; round < 240; ++round) {
        std::string text = base;
        // One to three edits: few enough that a fair share of the texts still parses.
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // The position may be one past the end. An insertion then appends, while an erasure or
            // overwrite does nothing, so a round can end with fewer edits than it drew.
            const size_t at = random() % (text.size() + 1);
            // Drawn even when the edit turns out to be an erasure. Adding, dropping or reordering
            // a draw changes every text after it, and with them the number accepted.
            const char byte = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = byte; break;
            }
        }
        // The damaged text is shown with a failure, which is enough to repeat that round alone.
        SCOPED_TRACE(text);
        // No backup is written in this test, so a rejected text has to give the same empty load as
        // the reference.
        writeAll(store.indexFile(), QByteArray::fromStdString(text));
        const ToneIndexLoad expected = toneLargeWholeDocumentRead(text);
        const ToneIndexLoad read = store.loadIndex();
        ASSERT_EQ(read.source, expected.source);
        ASSERT_EQ(read.unreadable, expected.unreadable);
        ASSERT_EQ(read.items, expected.items);
        accepted += read.source == ToneIndexSource::main ? 1 : 0;
    }
    // Both kinds were met: texts still read and texts that no longer do.
    EXPECT_GT(accepted, 24);
    EXPECT_LT(accepted, 216);
}

TEST(ToneIndexFile, AnIndexThatDoesNotReadLeavesNothingOfItsItemsBeforeTheBackup) {
    QTemporaryDir dir;
    ToneLibraryStore store(dir.path());
    const std::string a = toneLargeRecord(1);
    const std::string b = toneLargeRecord(2);
    // Only the last brace is missing, so both records are complete and the fault shows after they
    // have been read.
    writeAll(store.indexFile(), QByteArray::fromStdString(R"({"format":"tavrix-tone-library","items":[)" + a + "," + b + "]"));
    writeAll(store.backupFile(), QByteArray::fromStdString(R"({"format":"tavrix-tone-library","items":[)" + b + "]}"));
    const ToneIndexLoad load = store.loadIndex();
    EXPECT_EQ(load.source, ToneIndexSource::backup);
    // The count is what proves it: item 2 is in both files, and items left over from the index
    // would make the list longer than one.
    ASSERT_EQ(load.items.size(), 1u);
    EXPECT_EQ(load.items[0], toneLargeFullItem(2));
}

// What the caller's look at an item or its taking of one throws stops the reading and comes out of
// it, wherever in the file it happens, with the threads that read records stopped; the progress
// told rises to the whole file.
TEST(ToneIndexFile, AThrowOfTheCallerStopsTheReadingAndComesOut) {
    QTemporaryDir dir;
    ToneLibraryStore store(dir.path());
    std::string text = R"({"format":"tavrix-tone-library","items":[)";
    // Enough records that the 350th look or taking comes well after the reading has begun.
    for (int i = 0; i < 400; ++i) text += (i ? "," : "") + toneLargeRecord(i);
    text += "]}";
    writeAll(store.indexFile(), QByteArray::fromStdString(text));
    struct Case {
        const char* name;
        // Counted from 0 in the order of the calls. As both counters start at 0 and rise, -1 is
        // never met.
        int prepareThrowsAt;  // -1: never
        int takeThrowsAt;
    };
    const Case cases[] = {{"nothing thrown", -1, -1},     {"the first look", 0, -1}, {"a look far in", 350, -1},
                          {"the first taking", -1, 0}, {"a taking far in", -1, 350}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because looks may come from several reading threads at once, so look 350 need not
        // be record 350. The plain counter of takings and the list of progress below rely on those
        // calls not overlapping.
        std::atomic<int> looked{0};
        int taken = 0;
        std::vector<std::pair<qint64, qint64>> told;
        // The reading has a thread of its own and answers through a promise, so that the test can
        // stop waiting. The future of std::async would wait for the reading in its destructor, and
        // a hang would hang the test as well.
        std::promise<bool> threw;
        std::future<bool> answer = threw.get_future();
        std::thread reading([&] {
            try {
                const auto read = store.loadIndex(
                    [] {},
                    [&](ToneLibraryItem&) -> std::uint8_t {
                        if (looked++ == c.prepareThrowsAt) throw std::runtime_error("look");
                        return 0;
                    },
                    [&](ToneLibraryItem&&, std::uint8_t) {
                        if (taken++ == c.takeThrowsAt) throw std::runtime_error("take");
                    },
                    [&](qint64 read, qint64 total) { told.emplace_back(read, total); });
                // A reading that ends without a throw but did not read the index also answers
                // true, so the case that throws nothing fails on it.
                threw.set_value(read.source != ToneIndexSource::main);
            } catch (const std::runtime_error&) {
                threw.set_value(true);
            }
        });
        // A reading that never ends can be neither joined nor left: join would wait for ever, and
        // destroying a joinable thread ends the program, while its lambda still refers to locals
        // of this loop. The process is therefore ended here, after a flush, since _Exit need not
        // write out buffered output and the failure message could be lost.
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the reading did not end";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        // Joined before the counter and the progress are read, as the other thread wrote them.
        reading.join();
        const bool throws = c.prepareThrowsAt >= 0 || c.takeThrowsAt >= 0;
        EXPECT_EQ(answer.get(), throws);
        // How far a stopped reading came is not fixed, so the counts are checked only for the
        // reading that ran to its end.
        if (throws) continue;
        EXPECT_EQ(taken, 400);
        ASSERT_FALSE(told.empty());
        // Strictly rising: the same position told twice fails as well.
        for (size_t i = 1; i < told.size(); ++i) EXPECT_LT(told[i - 1].first, told[i].first) << i;
        EXPECT_EQ(told.back(), std::make_pair(static_cast<qint64>(text.size()), static_cast<qint64>(text.size())));
        EXPECT_GT(told.size(), 2u);  // told on the way too
    }
}

TEST(ToneItemMap, AChangeSharesEveryItemItDidNotChange) {
    ToneItemMap map;
    for (int i = 0; i < 3; ++i) map.put(toneLargeFullItem(i));
    ToneItemMap changed = map;  // what a change starts from
    // A copy is edited and put back under the same id, which takes the old item's place in the
    // list instead of going to the end.
    ToneLibraryItem renamed = *changed.find(toneLargeId(1));
    renamed.displayName = "Outro nome";
    changed.put(renamed);
    changed.put(toneLargeFullItem(3));
    ASSERT_EQ(changed.size(), 4u);
    // Addresses are compared, not values: equal copies would pass a comparison of values although
    // nothing was shared.
    EXPECT_EQ(&changed.list()[0], &map.list()[0]);
    EXPECT_EQ(&changed.list()[2], &map.list()[2]);
    EXPECT_EQ(changed.list()[1].displayName, "Outro nome");
    EXPECT_EQ(map.list()[1].displayName, "Item 1");  // the map it came from is as it was
    EXPECT_EQ(map.size(), 3u);
    // The lookup by id has to lead to the replacement in the list, not to the item it replaced.
    EXPECT_EQ(changed.find(toneLargeId(1)), &changed.list()[1]);
    // Removing the first of 0, 1, 2, 3 leaves 1, 2, 3, so item 2 moves from position 2 to 1. It
    // must still be the object the first map holds, and the lookup by id has to follow the move.
    changed.erase(toneLargeId(0));
    EXPECT_EQ(&changed.list()[1], &map.list()[2]);
    EXPECT_EQ(changed.find(toneLargeId(2)), &changed.list()[1]);
    EXPECT_EQ(map.find(toneLargeId(0)), &map.list()[0]);
}

// Positions found by a search, as ids.
std::vector<std::string> toneLargeFound(const ToneItemMap& map, const ToneSearchIndex& index, const ToneLibraryQuery& query) {
    // The order of the search is kept, so comparing two results compares the sorting as well as
    // the matches. The index has to belong to this map's list, or its positions would name other
    // items.
    std::vector<std::string> ids;
    for (const size_t at : index.find(map.list(), query)) ids.push_back(map.list()[at].id);
    return ids;
}

TEST(ToneSearchIndex, AnIndexFollowingChangesFindsWhatOneMadeAnewFinds) {
    const char* names[] = {"Ámp Crunch", "amp crunch", "Gabinete 4x12", "Ácido Lead", "zebra", "Plexi", "plexi", "Mesa Cab"};
    ToneItemMap map;
    for (int i = 0; i < 40; ++i) {
        ToneLibraryItem item = toneLargeFullItem(i);
        // Eight names over forty items give each name five times, some differing only in case or
        // accent, and the times below repeat every five items. Sorting by either meets many ties,
        // where a followed index could most easily part from a new one.
        item.displayName = names[i % 8];
        item.importedAt = ToneDateTime::fromMicros(1'000'000 * (i % 5));
        item.analysis.findings.clear();
        // Items 2, 8, 14 and so on to 38 get a limitation; the rest have no findings, so sorting
        // by compatibility has two groups to begin with.
        if (i % 6 == 2) item.analysis.findings.push_back({"limit", ToneFindingSeverity::limitation, "m", std::nullopt});
        map.put(std::move(item));
    }
    // Prepared before the first step, so that even that step has an index to follow.
    map.prepareSearch();
    // Each step changes a few items, as one edit, import or removal does.
    const std::vector<std::function<void(ToneItemMap&)>> steps = {
        [](ToneItemMap& m) {
            // Item 4 was "zebra", so the new name takes it from the end of the name order into a
            // group of equal names.
            ToneLibraryItem item = *m.find(toneLargeId(4));
            item.displayName = "amp crunch";
            m.put(item);
        },
        [](ToneItemMap& m) {
            // A new id with a name and a time that other items already have, so its place depends
            // on how ties are settled in both orders.
            ToneLibraryItem item = toneLargeFullItem(100);
            item.displayName = "Plexi";
            item.importedAt = ToneDateTime::fromMicros(2'000'000);
            m.put(item);
        },
        [](ToneItemMap& m) { m.erase(toneLargeId(0)); },
        [](ToneItemMap& m) {
            // A blocking finding and a removal in the same step: one item changes its
            // compatibility group while the positions after the other move.
            ToneLibraryItem item = *m.find(toneLargeId(7));
            item.analysis.findings.push_back({"block", ToneFindingSeverity::blocking, "m", std::nullopt});
            m.put(item);
            m.erase(toneLargeId(13));
        },
        [](ToneItemMap& m) {
            // Relies on the third step having removed this id. It comes back as the plain full
            // item, named "Item 0", with its own date and findings and not those set up above.
            m.put(toneLargeFullItem(0));  // back, at the end
            ToneLibraryItem item = *m.find(toneLargeId(39));
            item.displayName = "Ácido Lead";
            // The query "novo" has a word to find only from this step on; the same change takes
            // the "4x12" tag from the item.
            item.tags = {"novo"};
            m.put(item);
        },
    };
    std::vector<ToneLibraryQuery> queries;
    // Six texts by three orders make 18 queries, run after each step. The two indexes are compared
    // only with each other, so the test says nothing of what a query ought to find.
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
        // The step works on a copy and the search is prepared after it, as the followed index has
        // to take in the change before it is compared.
        ToneItemMap next = map;
        steps[s](next);
        next.prepareSearch();
        // Made from the list alone, with no earlier index to lean on, which makes it the reference
        // for the followed one.
        const ToneSearchIndex anew{next.list()};
        for (const auto& query : queries) {
            SCOPED_TRACE("\"" + query.text + "\", " + toneText(query.sort));
            EXPECT_EQ(toneLargeFound(next, *next.searchIndex(), query), toneLargeFound(next, anew, query));
        }
        // Carried into the next step, so the followed index goes through all five changes in a row
        // and a small error left by one would still be there for the later queries.
        map = next;
    }
}

}  // namespace
}  // namespace tavrix::tone_test
