/*
 * Turns library entries and their converted-copy records into JSON and reads them back. Reading
 * accepts two sources, a parsed JSON object and a ToneRecordNode, and both go through the same
 * templates, so a rule added there holds for both. The identity of a record is checked before
 * anything is built from it: the id first, then the stored file name against the id, then the
 * conversion's file name. A bad id, stored name or analysis refuses the whole entry, while a bad
 * conversion is merely dropped.
 */
#include "features/tone_library/domain/tone_library_item.h"

#include "features/tone_library/domain/tone_analysis_codec.h"
#include "features/tone_library/domain/tone_json.h"
#include "features/tone_library/domain/tone_record.h"

namespace tavrix {

using namespace tone_json;

// Upper-case digits are refused, not lowered: the file names below are compared with the id
// character by character, so one content must have one spelling.
bool isToneItemId(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

ToneIrConversion::Json ToneIrConversion::toJson() const {
    // An ordered_json keeps its keys in the order they are assigned, so moving these lines changes
    // the written text.
    Json out = Json::object();
    out["fileName"] = fileName;
    out["sha256"] = sha256;
    Json stepList = Json::array();
    for (const std::string& step : steps) stepList.push_back(step);
    out["steps"] = std::move(stepList);
    out["gainDb"] = gainDb;
    out["frames"] = frames;
    out["sourceSampleRate"] = sourceSampleRate;
    out["trimmedMs"] = trimmedMs;
    out["truncated"] = truncated;
    out["converterVersion"] = converterVersion;
    return out;
}

namespace {

template <class J>
std::optional<ToneIrConversion> toneConversionFrom(const J& object) {
    auto fileName = optionalText(object, "fileName");
    auto sha256 = optionalText(object, "sha256");
    // These two are the only fields that can refuse the record; the rest are read without a check
    // here.
    if (!fileName || !sha256) return std::nullopt;
    ToneIrConversion out;
    out.fileName = std::move(*fileName);
    out.sha256 = std::move(*sha256);
    out.steps = texts(object, "steps");
    out.gainDb = real(object, "gainDb");
    out.frames = integer(object, "frames");
    out.sourceSampleRate = integer(object, "sourceSampleRate");
    out.trimmedMs = real(object, "trimmedMs");
    out.truncated = isTrue(object, "truncated");
    out.converterVersion = text(object, "converterVersion");
    return out;
}

}  // namespace

std::optional<ToneIrConversion> ToneIrConversion::fromJson(const Json& object) { return toneConversionFrom(object); }

// Starts from a full copy, so a field without a change keeps its value. For conversion, style and
// notes the outer optional says "change this" and the inner one is the new value: an outer one
// holding an empty inner one clears the field. updatedAt is not stamped here; the caller passes it
// along with the other changes.
ToneLibraryItem ToneLibraryItem::copyWith(const ToneLibraryItemChanges& c) const {
    ToneLibraryItem out = *this;
    if (c.analysis) out.analysis = *c.analysis;
    if (c.analyzerVersion) out.analyzerVersion = *c.analyzerVersion;
    if (c.collections) out.collections = *c.collections;
    if (c.conversion) out.conversion = *c.conversion;
    if (c.displayName) out.displayName = *c.displayName;
    if (c.favorite) out.favorite = *c.favorite;
    if (c.fileStatus) out.fileStatus = *c.fileStatus;
    if (c.notes) out.notes = *c.notes;
    if (c.style) out.style = *c.style;
    if (c.tags) out.tags = *c.tags;
    if (c.updatedAt) out.updatedAt = *c.updatedAt;
    return out;
}

namespace {

ToneLibraryItem::Json textArray(const std::vector<std::string>& values) {
    ToneLibraryItem::Json out = ToneLibraryItem::Json::array();
    for (const std::string& value : values) out.push_back(value);
    return out;
}

// A record without the date is still read, with a default ToneDateTime in its place.
template <class J>
ToneDateTime toneItemDateAt(const J& object, const char* key) {
    const auto value = optionalText(object, key);
    return value ? ToneDateTime::parse(*value) : ToneDateTime{};
}

}  // namespace

ToneLibraryItem::Json ToneLibraryItem::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["kind"] = std::string(toneName(kind));
    out["displayName"] = displayName;
    out["originalFileName"] = originalFileName;
    out["sourcePath"] = sourcePath;
    out["storedFileName"] = storedFileName;
    out["sizeBytes"] = sizeBytes;
    out["importedAt"] = importedAt.toIso();
    out["updatedAt"] = updatedAt.toIso();
    out["analyzerVersion"] = analyzerVersion;
    out["favorite"] = favorite;
    out["tags"] = textArray(tags);
    out["collections"] = textArray(collections);
    // A style, notes or conversion that is none leaves its key out instead of writing a null.
    if (style) out["style"] = *style;
    if (notes) out["notes"] = *notes;
    out["analysis"] = ToneAnalysisCodec::toJson(analysis);
    if (conversion) out["conversion"] = conversion->toJson();
    return out;
}

namespace {

// The overload pair picks the codec call by source type, which lets toneItemFrom stay one
// template.
ToneAnalysis toneItemAnalysisOf(const ToneLibraryItem::Json& object) { return ToneAnalysisCodec::fromJson(object); }
ToneAnalysis toneItemAnalysisOf(const ToneRecordNode& object) { return ToneAnalysisCodec::fromRecord(object); }

template <class J>
std::optional<ToneLibraryItem> toneItemFrom(const J& object) {
    auto id = optionalText(object, "id");
    auto stored = optionalText(object, "storedFileName");
    const J* analysis = find(object, "analysis");
    if (!id || !isToneItemId(*id) || !stored || analysis == nullptr || !analysis->is_object()) return std::nullopt;
    const std::string_view storedName = *stored;
    // The order of the tests matters: substr(64) throws on a text shorter than 64, but such a text
    // already differs from the 64-digit id in the first test, so the later ones are not reached.
    if (storedName.substr(0, 64) != *id || (storedName.substr(64) != ".nam" && storedName.substr(64) != ".wav"))
        return std::nullopt;

    // The texts read are moved into the item, not copied: a large index is read item after item.
    ToneLibraryItem item;
    // Read before the other fields because the kind comes from it, not from the record's own
    // "kind" key, and its size is the fallback for "sizeBytes".
    item.analysis = toneItemAnalysisOf(*analysis);
    item.kind = item.analysis.kind;
    auto original = optionalText(object, "originalFileName");
    auto display = optionalText(object, "displayName");
    // An absent or empty display name falls back to the original file name, then to the id. The
    // original is copied here because the next line still moves it.
    item.displayName = display && !display->empty() ? std::move(*display) : original ? *original : *id;
    item.originalFileName = original ? std::move(*original) : std::string();
    item.sourcePath = text(object, "sourcePath");
    item.storedFileName = std::move(*stored);
    item.sizeBytes = integer(object, "sizeBytes", item.analysis.sizeBytes);
    item.importedAt = toneItemDateAt(object, "importedAt");
    item.updatedAt = toneItemDateAt(object, "updatedAt");
    item.analyzerVersion = text(object, "analyzerVersion");
    item.favorite = isTrue(object, "favorite");
    item.tags = texts(object, "tags");
    item.collections = texts(object, "collections");
    item.style = optionalText(object, "style");
    item.notes = optionalText(object, "notes");
    const J* conversion = find(object, "conversion");
    if (conversion != nullptr) {
        auto read = toneConversionFrom(*conversion);
        // Only the item's own engine copy: the name becomes a path.
        if (read && read->fileName.size() == 68 && std::string_view(read->fileName).substr(0, 64) == *id &&
            std::string_view(read->fileName).substr(64) == ".wav")
            item.conversion = std::move(*read);
    }
    // Moved last, since the name checks and the display name above still read it.
    item.id = std::move(*id);
    return item;
}

}  // namespace

std::optional<ToneLibraryItem> ToneLibraryItem::fromJson(const Json& object) { return toneItemFrom(object); }

std::optional<ToneLibraryItem> ToneLibraryItem::fromRecord(const ToneRecordNode& object) { return toneItemFrom(object); }

}  // namespace tavrix
