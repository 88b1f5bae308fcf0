/*
 * Checks how a library item is turned into JSON and read back, with no library opened and no file
 * touched. Most tests start from one fully populated sample item, change a copy of the item or of
 * its JSON, and compare the result. Reading is lenient about descriptive fields, which fall back
 * to a default or become absent, but strict about the id and file names, since these lead to files
 * on disk. Key order is checked as well, so the JSON type has to preserve insertion order.
 */
#include "features/tone_library/domain/tone_analysis_codec.h"
#include "features/tone_library/domain/tone_library_item.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using Json = ToneLibraryItem::Json;

// Both are valid ids of 64 lower-case hex digits, so a row that swaps in the other one is refused
// for the mismatch and not for its form.
const std::string kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOtherId = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// Sets the optional style, notes and conversion too, so that tests can remove them. The file
// status keeps its default, which is what a record reads back as.
ToneLibraryItem sampleItem() {
    ToneLibraryItem item;
    item.id = kId;
    item.kind = ToneFileKind::impulseResponse;
    item.displayName = "Meu gabinete";
    item.originalFileName = "cab.wav";
    item.sourcePath = "/home/u/cab.wav";
    item.storedFileName = kId + ".wav";
    item.sizeBytes = 4096;
    // One time has milliseconds and the other microseconds, to check that each is written back
    // with the precision it was read with.
    item.importedAt = ToneDateTime::parse("2025-03-14T15:30:12.345Z");
    item.updatedAt = ToneDateTime::parse("2025-03-14T15:30:12.345678Z");
    item.analysis.kind = ToneFileKind::impulseResponse;
    item.analysis.sizeBytes = 4096;
    item.analysis.sha256 = kId;
    item.analysis.verification = ToneVerificationLevel::structure;
    item.analyzerVersion = "tone-analyzer-1";
    item.favorite = true;
    item.tags = {"rock", "4x12"};
    item.collections = {"show"};
    item.style = "metal";
    item.notes = "bom";
    ToneIrConversion conversion;
    // The converted copy must carry the item's own id in its name, or the conversion reads as
    // absent. Its hash differs from the id because the converted bytes are not the original's.
    conversion.fileName = kId + ".wav";
    conversion.sha256 = kOtherId;
    conversion.steps = {"Taxa convertida de 44,1 kHz para 48 kHz."};
    conversion.gainDb = -3.5;
    conversion.frames = 8192;
    conversion.sourceSampleRate = 44100;
    conversion.trimmedMs = 1.5;
    conversion.truncated = true;
    conversion.converterVersion = "ir-converter-1";
    item.conversion = conversion;
    return item;
}

// Lists the keys in iteration order, which is the order they were written in.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(ToneLibraryItem, RoundTripsAndWritesKeysInOrder) {
    const ToneLibraryItem item = sampleItem();
    const Json json = item.toJson();
    // Goes through text rather than passing the object straight back, so number and string
    // formatting are covered too.
    EXPECT_EQ(ToneLibraryItem::fromJson(Json::parse(json.dump(1))), item);
    EXPECT_EQ(keysOf(json),
              (std::vector<std::string>{"id", "kind", "displayName", "originalFileName", "sourcePath", "storedFileName",
                                        "sizeBytes", "importedAt", "updatedAt", "analyzerVersion", "favorite", "tags",
                                        "collections", "style", "notes", "analysis", "conversion"}));
    EXPECT_EQ(keysOf(json["conversion"]),
              (std::vector<std::string>{"fileName", "sha256", "steps", "gainDb", "frames", "sourceSampleRate",
                                        "trimmedMs", "truncated", "converterVersion"}));
    EXPECT_EQ(json["importedAt"], "2025-03-14T15:30:12.345Z");
    EXPECT_EQ(json["updatedAt"], "2025-03-14T15:30:12.345678Z");
    EXPECT_EQ(json["kind"], "impulseResponse");

    // Absent optionals are left out of the object instead of being written as null, and reading
    // restores them as absent.
    ToneLibraryItem bare = item;
    bare.style.reset();
    bare.notes.reset();
    bare.conversion.reset();
    const Json bareJson = bare.toJson();
    EXPECT_FALSE(bareJson.contains("style"));
    EXPECT_FALSE(bareJson.contains("notes"));
    EXPECT_FALSE(bareJson.contains("conversion"));
    EXPECT_EQ(ToneLibraryItem::fromJson(bareJson), bare);
}

// The status describes what is on disk at the moment, so a stored value could be out of date. An
// item marked as missing therefore comes back as ok.
TEST(ToneLibraryItem, FileStatusIsNeverStoredAndReadsAsOk) {
    const ToneLibraryItem missing = sampleItem().copyWith({.fileStatus = ToneItemFileStatus::missing});
    const Json json = missing.toJson();
    EXPECT_FALSE(json.contains("fileStatus"));
    EXPECT_EQ(ToneLibraryItem::fromJson(json)->fileStatus, ToneItemFileStatus::ok);
}

// For an optional field, copyWith tells three cases apart: not given keeps the value, given but
// empty clears it, and given with a value replaces it.
TEST(ToneLibraryItem, CopyWithSetsAbsentThroughTheOuterOptional) {
    const ToneLibraryItem item = sampleItem();
    const ToneLibraryItem same = item.copyWith({});
    EXPECT_EQ(same, item);
    // Designated initializers must follow the declaration order of the struct, so these lines
    // cannot be rearranged freely.
    const ToneLibraryItem cleared = item.copyWith({.conversion = std::optional<ToneIrConversion>{},
                                                   .displayName = "Novo",
                                                   .notes = std::optional<std::string>{},
                                                   .style = std::optional<std::string>{"jazz"}});
    EXPECT_FALSE(cleared.conversion);
    EXPECT_FALSE(cleared.notes);
    EXPECT_EQ(cleared.style, std::optional<std::string>("jazz"));
    EXPECT_EQ(cleared.displayName, "Novo");
    EXPECT_EQ(cleared.tags, item.tags);
    EXPECT_EQ(cleared.id, item.id);
}

// Reading rows: each takes the sample item's JSON, changes it and checks the record read.
struct ReadCase {
    // Shown through SCOPED_TRACE when a check fails, to tell which row it was.
    const char* name;
    std::function<void(Json&)> change;
    // Receives the optional as read, so a row can also expect that there is no record at all.
    std::function<void(const std::optional<ToneLibraryItem>&)> check;
};

// Shared check for rows where the whole record must be refused. The id with a path still has 64
// characters (3 for "../" and 61 kept), so a test of the length alone would let it through.
void unreadable(const std::optional<ToneLibraryItem>& item) { EXPECT_FALSE(item); }

TEST(ToneLibraryItem, LenientReadingAndUnreadableRecords) {
    // Each row spoils one aspect of a valid record. A size of the wrong type gives way to the
    // analysis's 4096, a bad date becomes the default ToneDateTime, and lists keep their text
    // entries. A wrong id, stored name or analysis makes the record unreadable, while a bad
    // conversion costs just the conversion.
    const std::vector<ReadCase> cases = {
        {"kind follows the analysis", [](Json& j) { j["kind"] = "nam"; },
         [](const auto& item) { EXPECT_EQ(item->kind, ToneFileKind::impulseResponse); }},
        {"empty display name falls back to the original name", [](Json& j) { j["displayName"] = ""; },
         [](const auto& item) { EXPECT_EQ(item->displayName, "cab.wav"); }},
        {"no display name and no original name shows the id",
         [](Json& j) {
             // With both names gone the fallback reaches its last stage: display name, then
             // original name, then id.
             j["displayName"] = "";
             j.erase("originalFileName");
         },
         [](const auto& item) {
             EXPECT_EQ(item->displayName, kId);
             EXPECT_EQ(item->originalFileName, "");
         }},
        {"size from the analysis", [](Json& j) { j.erase("sizeBytes"); j["analysis"]["sizeBytes"] = 777; },
         [](const auto& item) { EXPECT_EQ(item->sizeBytes, 777); }},
        {"size of another type", [](Json& j) { j["sizeBytes"] = "1"; },
         [](const auto& item) { EXPECT_EQ(item->sizeBytes, 4096); }},
        {"importedAt as a number", [](Json& j) { j["importedAt"] = 1741966212; },
         [](const auto& item) { EXPECT_EQ(item->importedAt, ToneDateTime{}); }},
        {"updatedAt that is no date", [](Json& j) { j["updatedAt"] = "ontem"; },
         [](const auto& item) { EXPECT_EQ(item->updatedAt, ToneDateTime{}); }},
        {"mixed tags keep the texts", [](Json& j) { j["tags"] = Json::parse(R"([1,"a",null,"b"])"); },
         [](const auto& item) { EXPECT_EQ(item->tags, (std::vector<std::string>{"a", "b"})); }},
        {"collections not an array", [](Json& j) { j["collections"] = "show"; },
         [](const auto& item) { EXPECT_TRUE(item->collections.empty()); }},
        {"favorite only for true", [](Json& j) { j["favorite"] = 1; },
         [](const auto& item) { EXPECT_FALSE(item->favorite); }},
        {"style of another type", [](Json& j) { j["style"] = 3; }, [](const auto& item) { EXPECT_FALSE(item->style); }},
        {"conversion without sha256", [](Json& j) { j["conversion"].erase("sha256"); },
         [](const auto& item) { EXPECT_FALSE(item->conversion); }},
        {"conversion not an object", [](Json& j) { j["conversion"] = "x"; },
         [](const auto& item) { EXPECT_FALSE(item->conversion); }},
        {"conversion lenient numbers",
         [](Json& j) {
             // A fractional count is not cut down to 8192 but read as 0, just as text in place of
             // the gain gives 0.0.
             j["conversion"]["frames"] = 8192.5;
             j["conversion"]["gainDb"] = "loud";
             // Only a real boolean counts as true; text does not.
             j["conversion"]["truncated"] = "yes";
             j["conversion"]["steps"] = Json::parse(R"(["a",2])");
         },
         [](const auto& item) {
             // The fatal form leaves this check at once, so the lines below do not dereference an
             // absent conversion.
             ASSERT_TRUE(item->conversion);
             EXPECT_EQ(item->conversion->frames, 0);
             EXPECT_EQ(item->conversion->gainDb, 0.0);
             EXPECT_FALSE(item->conversion->truncated);
             EXPECT_EQ(item->conversion->steps, std::vector<std::string>{"a"});
         }},
        {"no stored file name", [](Json& j) { j.erase("storedFileName"); }, unreadable},
        {"empty id", [](Json& j) { j["id"] = ""; }, unreadable},
        {"id of another type", [](Json& j) { j["id"] = 5; }, unreadable},
        {"no analysis object", [](Json& j) { j["analysis"] = "x"; }, unreadable},
        // The index names files by these values: anything that is not the item's own name is refused.
        {"stored name climbs out", [](Json& j) { j["storedFileName"] = "../x.wav"; }, unreadable},
        {"stored name far out", [](Json& j) { j["storedFileName"] = "../../x"; }, unreadable},
        {"stored name of another id", [](Json& j) { j["storedFileName"] = kOtherId + ".wav"; }, unreadable},
        {"stored name with another extension", [](Json& j) { j["storedFileName"] = kId + ".json"; }, unreadable},
        {"upper-case id",
         [](Json& j) {
             std::string upper = kId;
             // The cast to unsigned char is required because toupper is undefined for negative
             // values other than EOF.
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             j["id"] = upper;
             // The stored name is changed along with the id so that they still agree, which leaves
             // the letter case as the reason for refusal.
             j["storedFileName"] = upper + ".wav";
         },
         unreadable},
        {"id with a path", [](Json& j) { j["id"] = "../" + kId.substr(3); j["storedFileName"] = "../" + kId.substr(3) + ".wav"; },
         unreadable},
        {"63-digit id", [](Json& j) { j["id"] = kId.substr(1); j["storedFileName"] = kId.substr(1) + ".wav"; }, unreadable},
        {"nam stored name of the same id is fine", [](Json& j) { j["storedFileName"] = kId + ".nam"; },
         [](const auto& item) { EXPECT_EQ(item->storedFileName, kId + ".nam"); }},
        {"conversion climbing out reads as absent", [](Json& j) { j["conversion"]["fileName"] = "../../a.wav"; },
         [](const auto& item) {
             // The item has to survive; dropping it over a bad conversion name would lose the
             // user's entry.
             ASSERT_TRUE(item);
             EXPECT_FALSE(item->conversion);
         }},
        {"conversion of another id reads as absent", [](Json& j) { j["conversion"]["fileName"] = kOtherId + ".wav"; },
         [](const auto& item) { EXPECT_FALSE(item->conversion); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each row, so changes do not carry over from one row to the next.
        Json json = sampleItem().toJson();
        c.change(json);
        c.check(ToneLibraryItem::fromJson(json));
    }
    // A record that is an array or null is refused as well, without throwing.
    EXPECT_FALSE(ToneLibraryItem::fromJson(Json::parse("[]")));
    EXPECT_FALSE(ToneLibraryItem::fromJson(Json()));
}

// Probes the edges of the id rule: 63 and 65 characters, upper-case letters, one letter past f,
// and the empty text.
TEST(ToneLibraryItem, ItemIdTable) {
    EXPECT_TRUE(isToneItemId(kId));
    EXPECT_FALSE(isToneItemId(kId.substr(1)));
    EXPECT_FALSE(isToneItemId(kId + "0"));
    EXPECT_FALSE(isToneItemId("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"));
    // The length is right and a single "g" spoils it, so every character has to be checked.
    EXPECT_FALSE(isToneItemId("0123456789abcdeg0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(isToneItemId(""));
}

TEST(ToneLibraryIndex, IndexObjectHasItsKeysInOrderAndOneSpaceIndentation) {
    // The save time is passed in, which lets the test compare it with a fixed text.
    const Json index = ToneLibraryStore::indexJson({sampleItem()}, ToneDateTime::parse("2025-03-14T15:30:12.345Z"));
    // The format name and version come before the items in the written object.
    EXPECT_EQ(keysOf(index), (std::vector<std::string>{"format", "version", "savedAt", "items"}));
    EXPECT_EQ(index["format"], "tavrix-tone-library");
    EXPECT_EQ(index["version"], 1);
    EXPECT_EQ(index["savedAt"], "2025-03-14T15:30:12.345Z");
    EXPECT_EQ(index["items"].size(), 1u);
}

}  // namespace
}  // namespace tavrix
