#include "features/tone_library/domain/tone_library_item.h"

#include "features/tone_library/domain/tone_analysis_codec.h"
#include "features/tone_library/domain/tone_json.h"

namespace tavrix {

using namespace tone_json;

bool isToneItemId(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

ToneIrConversion::Json ToneIrConversion::toJson() const {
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

std::optional<ToneIrConversion> ToneIrConversion::fromJson(const Json& object) {
    const auto fileName = optionalText(object, "fileName");
    const auto sha256 = optionalText(object, "sha256");
    if (!fileName || !sha256) return std::nullopt;
    ToneIrConversion out;
    out.fileName = *fileName;
    out.sha256 = *sha256;
    out.steps = texts(object, "steps");
    out.gainDb = real(object, "gainDb");
    out.frames = integer(object, "frames");
    out.sourceSampleRate = integer(object, "sourceSampleRate");
    out.trimmedMs = real(object, "trimmedMs");
    out.truncated = isTrue(object, "truncated");
    out.converterVersion = text(object, "converterVersion");
    return out;
}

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

ToneDateTime dateAt(const ToneLibraryItem::Json& object, const char* key) {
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
    if (style) out["style"] = *style;
    if (notes) out["notes"] = *notes;
    out["analysis"] = ToneAnalysisCodec::toJson(analysis);
    if (conversion) out["conversion"] = conversion->toJson();
    return out;
}

std::optional<ToneLibraryItem> ToneLibraryItem::fromJson(const Json& object) {
    const auto id = optionalText(object, "id");
    const auto stored = optionalText(object, "storedFileName");
    const Json* analysis = find(object, "analysis");
    if (!id || !isToneItemId(*id) || !stored || analysis == nullptr || !analysis->is_object()) return std::nullopt;
    if (*stored != *id + ".nam" && *stored != *id + ".wav") return std::nullopt;

    ToneLibraryItem item;
    item.id = *id;
    item.analysis = ToneAnalysisCodec::fromJson(*analysis);
    item.kind = item.analysis.kind;
    const auto original = optionalText(object, "originalFileName");
    const auto display = optionalText(object, "displayName");
    item.displayName = display && !display->empty() ? *display : original ? *original : *id;
    item.originalFileName = original.value_or(std::string());
    item.sourcePath = text(object, "sourcePath");
    item.storedFileName = *stored;
    item.sizeBytes = integer(object, "sizeBytes", item.analysis.sizeBytes);
    item.importedAt = dateAt(object, "importedAt");
    item.updatedAt = dateAt(object, "updatedAt");
    item.analyzerVersion = text(object, "analyzerVersion");
    item.favorite = isTrue(object, "favorite");
    item.tags = texts(object, "tags");
    item.collections = texts(object, "collections");
    item.style = optionalText(object, "style");
    item.notes = optionalText(object, "notes");
    const Json* conversion = find(object, "conversion");
    if (conversion != nullptr) {
        item.conversion = ToneIrConversion::fromJson(*conversion);
        if (item.conversion && item.conversion->fileName != *id + ".wav") item.conversion.reset();
    }
    return item;
}

}  // namespace tavrix
