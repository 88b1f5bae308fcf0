/*
 * Reads and writes a pack's manifest. fromJson first settles whether this is a pack it can read,
 * then cleans the texts, drops unusable presets, resources and tags, and keeps unknown top-level
 * keys in `extras`; toJson starts from those extras and writes its own keys over them. Optional
 * texts of the wrong type count as absent, while the fields read through the strict helpers throw
 * TavrixPackTypeError, which ends the whole read. The nested types convert themselves, and the
 * manifest's platform is handed down to the presets' calibrations.
 */
#include "features/tone_pack/domain/tavrix_pack_manifest.h"

#include "features/tone_pack/domain/tavrix_pack_rules.h"

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

namespace tavrix {

namespace {

using Json = TavrixPackJson;

constexpr std::size_t kMaxTags = 20;

// The value under `key`, or null when `object` is not a map or lacks the key. A JSON null counts
// as absent too: writers leave optional keys out, and an explicit null says the same.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// The lenient reader: a value of the wrong type is treated as absent. strictText below throws for
// the same input.
std::optional<std::string> text(const Json& object, const char* key) {
    const Json* v = field(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string textOrEmpty(const Json& object, const char* key) { return text(object, key).value_or(std::string()); }

const Json& mapOrEmpty(const Json& object, const char* key) {
    // The empty map is static because the result is a reference that callers keep, as fromJson
    // does with createdWith.
    static const Json empty = Json::object();
    const Json* v = field(object, key);
    return v != nullptr && v->is_object() ? *v : empty;
}

[[noreturn]] void typeError(const char* key, const char* expected) {
    throw TavrixPackTypeError(std::string("O campo \"") + key + "\" do manifesto não é " + expected + ".");
}

// A number truncated toward zero, saturating at the 64-bit range.
std::int64_t truncated(const Json& v) {
    // Unsigned comes first because is_number_integer() is also true for unsigned values, and
    // reading one above the signed maximum as int64 would turn it negative. 2^63 gives the maximum
    // instead.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return u > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    const double d = v.get<double>();
    // Converting a NaN or an out-of-range double to an integer is undefined behaviour, so these
    // cases are answered before the cast.
    if (std::isnan(d)) return 0;
    // The largest int64, 2^63 - 1, has no exact double, while 2^63 has; comparing with `>=`
    // against it catches each double that does not fit. Below that, 2.9 gives 2 and -2.9 gives -2.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (d >= limit) return std::numeric_limits<std::int64_t>::max();
    if (d <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(d));
}

// A number where one must be: absent gives `fallback`, any other type is a type error.
std::int64_t strictInteger(const Json& object, const char* key, std::int64_t fallback) {
    const Json* v = field(object, key);
    if (v == nullptr) return fallback;
    if (!v->is_number()) typeError(key, "um número");
    return truncated(*v);
}

// Text where text must be: absent gives nothing, any other type is a type error.
std::optional<std::string> strictText(const Json& object, const char* key) {
    const Json* v = field(object, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) typeError(key, "um texto");
    return v->get<std::string>();
}

// Length in UTF-16 units of valid UTF-8 text.
std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        // Continuation bytes (10xxxxxx) add nothing. A lead byte from 0xF0 starts a four-byte
        // character, which takes a surrogate pair in UTF-16: "é" has two bytes and counts 1, an
        // emoji of four bytes counts 2.
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The top-level keys the manifest handles itself; the others go to `extras`. A key that toJson
// writes only when it is not empty, such as "description", must be listed, or the value read
// earlier would come back from `extras` after being cleared.
constexpr std::array<const char*, 15> kKnownKeys = {"format",      "formatVersion", "packId",    "kind",      "title",
                                                    "description", "tags",          "creator",   "createdAt", "createdWith",
                                                    "requires",    "reference",     "presets",   "resources", "signature"};

bool isKnownKey(const std::string& key) {
    for (const char* known : kKnownKeys) {
        if (key == known) return true;
    }
    return false;
}

}  // namespace

Json TavrixPackRights::toJson() const {
    Json out = Json::object();
    // The licence is written even when unknown; the other fields only when they have text.
    out["license"] = std::string(tavrixPackCode(license));
    if (!author.empty()) out["author"] = author;
    if (!credit.empty()) out["credit"] = credit;
    if (!source.empty()) out["source"] = source;
    return out;
}

TavrixPackRights TavrixPackRights::fromJson(const Json& value) {
    TavrixPackRights r;
    // An absent or unrecognised licence becomes unknown, which may not travel, but one that is not
    // text throws.
    r.license = tavrixPackLicenseFromCode(strictText(value, "license"));
    r.author = TavrixPackRules::cleanText(textOrEmpty(value, "author"), 120);
    r.credit = TavrixPackRules::cleanText(textOrEmpty(value, "credit"), 300);
    r.source = TavrixPackRules::cleanText(textOrEmpty(value, "source"), 300);
    return r;
}

// The name is built from the hash and the type. The "file" key that toJson writes is not read
// back, so a manifest cannot point a resource at another entry.
std::optional<std::string> TavrixPackResource::file() const {
    if (!included) return std::nullopt;
    return TavrixPackRules::resourceFileName(sha256, type);
}

Json TavrixPackResource::toJson() const {
    Json out = Json::object();
    out["id"] = libraryId();
    out["type"] = std::string(tavrixPackCode(type));
    out["sha256"] = sha256;
    out["displayName"] = displayName;
    out["included"] = included;
    // file() has a value only for an included resource, so the dereference depends on this branch.
    if (included) {
        out["file"] = *file();
        out["bytes"] = bytes;
    }
    out["rights"] = rights.toJson();
    return out;
}

std::optional<TavrixPackResource> TavrixPackResource::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto sha = text(value, "sha256");
    const auto typeCode = text(value, "type");
    // Without a valid hash and a known type the entry cannot be identified, so it is dropped and
    // the rest of the manifest is still read.
    if (!sha || !TavrixPackRules::isSha256(*sha) || !typeCode) return std::nullopt;
    const auto type = tavrixPackResourceTypeFromCode(*typeCode);
    if (!type) return std::nullopt;
    TavrixPackResource r;
    r.sha256 = *sha;
    r.type = *type;
    r.displayName = TavrixPackRules::cleanName(textOrEmpty(value, "displayName"),
                                               *type == TavrixPackResourceType::nam ? "NAM" : "IR");
    const Json* included = field(value, "included");
    // Only a JSON true counts; 1 or "true" reads as not included. The decoder then does not look
    // for the file, and refuses the pack if it finds it.
    r.included = included != nullptr && included->is_boolean() && included->get<bool>();
    // Unlike the fields above, a "bytes" of the wrong type throws and so fails the whole manifest,
    // not just this entry.
    r.bytes = strictInteger(value, "bytes", 0);
    r.rights = TavrixPackRights::fromJson(mapOrEmpty(value, "rights"));
    return r;
}

Json TavrixPackCalibration::toJson() const {
    Json out = Json::object();
    out["platform"] = std::string(tavrixPackCode(platform));
    if (basePresetId) out["basePresetId"] = *basePresetId;
    if (baseFactoryLevelDb) out["baseFactoryLevelDb"] = *baseFactoryLevelDb;
    return out;
}

TavrixPackCalibration TavrixPackCalibration::fromJson(const Json& value, TavrixPackPlatform manifestPlatform) {
    TavrixPackCalibration c;
    const auto platformCode = text(value, "platform");
    // Only a missing platform inherits the manifest's. A present but unrecognised code becomes
    // other, so with a windows manifest "ios" gives other and no key gives windows.
    c.platform = platformCode ? tavrixPackPlatformFromCode(platformCode) : manifestPlatform;
    if (const auto id = text(value, "basePresetId")) {
        const std::size_t length = utf16Length(*id);
        // An id that is empty or longer than 80 UTF-16 units is left out; tavrixImportLevel then
        // finds no base and falls back to the cap.
        if (length >= 1 && length <= 80) c.basePresetId = *id;
    }
    if (const Json* level = field(value, "baseFactoryLevelDb")) {
        if (!level->is_number()) typeError("baseFactoryLevelDb", "um número");
        const double db = level->get<double>();
        // The level is subtracted from a factory level during import, so an infinite or NaN value
        // would spoil the result.
        if (std::isfinite(db)) c.baseFactoryLevelDb = db;
    }
    return c;
}

Json TavrixPackPresetEntry::toJson() const {
    Json out = Json::object();
    out["file"] = file;
    out["name"] = name;
    out["resources"] = resources;
    out["calibration"] = calibration.toJson();
    return out;
}

std::optional<TavrixPackPresetEntry> TavrixPackPresetEntry::fromJson(const Json& value, TavrixPackPlatform manifestPlatform) {
    if (!value.is_object()) return std::nullopt;
    const auto file = text(value, "file");
    // The file name is the one required field: it links the entry to the archive and to the
    // decoded preset map.
    if (!file || !TavrixPackRules::isPresetFile(*file)) return std::nullopt;
    TavrixPackPresetEntry e;
    e.file = *file;
    e.name = TavrixPackRules::cleanName(textOrEmpty(value, "name"));
    if (const Json* list = field(value, "resources"); list != nullptr && list->is_array()) {
        for (const Json& element : *list) {
            // Malformed hashes are skipped and the preset is kept with the remaining ones.
            if (element.is_string() && TavrixPackRules::isSha256(element.get_ref<const std::string&>()))
                e.resources.push_back(element.get<std::string>());
        }
    }
    const Json* calibration = field(value, "calibration");
    // A missing calibration is passed as a JSON null, in which field() finds no key; the result
    // has the manifest's platform and no base preset.
    e.calibration = TavrixPackCalibration::fromJson(calibration != nullptr ? *calibration : Json(), manifestPlatform);
    return e;
}

// The pointer leads into `resources`, so it is valid only until that vector changes or the
// manifest goes away. Null means no such hash.
const TavrixPackResource* TavrixPackManifest::resource(std::string_view sha256) const {
    for (const TavrixPackResource& r : resources) {
        if (r.sha256 == sha256) return &r;
    }
    return nullptr;
}

Json TavrixPackManifest::toJson() const {
    // Starting from the extras lets the assignments below win over an extra of the same name, so
    // foreign keys cannot replace the manifest's own.
    Json out = extras.is_object() ? extras : Json::object();
    out["format"] = "tavrix-pack";
    out["formatVersion"] = formatVersion;
    out["packId"] = packId;
    out["kind"] = kind;
    out["title"] = title;
    if (!description.empty()) out["description"] = description;
    if (!tags.empty()) out["tags"] = tags;
    out["creator"] = Json{{"displayName", displayName}};
    out["createdAt"] = createdAt.toIso();
    Json createdWith = Json::object();
    createdWith["app"] = "TAVRIX Rigwerk";
    createdWith["version"] = version;
    createdWith["platform"] = std::string(tavrixPackCode(platform));
    out["createdWith"] = std::move(createdWith);
    out["requires"] = Json{{"minFormatVersion", 1}};
    if (!reference.empty()) {
        Json map = Json::object();
        // Pairs are appended to the container beneath the ordered map, because its own insertion
        // searches all earlier keys each time. That skips its duplicate check, so `at` takes over
        // the job by mapping each key to its index.
        auto& items = static_cast<Json::object_t::Container&>(map.get_ref<Json::object_t&>());
        std::unordered_map<std::string, std::size_t> at;
        for (const auto& [key, value] : reference) {
            // items.size() is read before the append, so it is the index the new pair will get.
            // With a=1, b=2, a=3 the result is a=3, b=2: first position, last value.
            const auto [found, added] = at.try_emplace(key, items.size());
            if (added) {
                items.emplace_back(key, value);
            } else {
                items[found->second].second = value;
            }
        }
        out["reference"] = std::move(map);
    }
    Json presetList = Json::array();
    for (const TavrixPackPresetEntry& p : presets) presetList.push_back(p.toJson());
    out["presets"] = std::move(presetList);
    Json resourceList = Json::array();
    for (const TavrixPackResource& r : resources) resourceList.push_back(r.toJson());
    out["resources"] = std::move(resourceList);
    out["signature"] = nullptr;
    return out;
}

TavrixPackManifest TavrixPackManifest::fromJson(const Json& value) {
    // text() gives nothing for a missing or non-text "format", so this one comparison covers those
    // cases as well as a different name.
    if (!value.is_object() || text(value, "format") != std::optional<std::string>("tavrix-pack"))
        throw TavrixPackFormatError(TavrixPackFormatError::kNotAPack);
    if (const Json* needs = field(value, "requires"); needs != nullptr && needs->is_object()) {
        // Checked before the fields below, so a newer pack is reported as newer rather than
        // failing on a field whose type has changed. Fractions are truncated: 1.9 passes as 1, 2
        // is refused. "formatVersion" itself is stored without being compared.
        if (strictInteger(*needs, "minFormatVersion", 1) > 1) throw TavrixPackFormatError(TavrixPackFormatError::kNewer);
    }
    TavrixPackManifest m;
    m.formatVersion = strictInteger(value, "formatVersion", 1);
    const Json& createdWith = mapOrEmpty(value, "createdWith");
    // Must be read before the presets, whose calibrations fall back to it.
    m.platform = tavrixPackPlatformFromCode(strictText(createdWith, "platform"));
    m.packId = TavrixPackRules::cleanText(textOrEmpty(value, "packId"), 64);
    m.kind = TavrixPackRules::cleanText(textOrEmpty(value, "kind"), 20);
    if (m.kind.empty()) m.kind = "preset";
    m.title = TavrixPackRules::cleanName(textOrEmpty(value, "title"));
    m.description = TavrixPackRules::cleanText(textOrEmpty(value, "description"), 500);
    if (const Json* tags = field(value, "tags"); tags != nullptr && tags->is_array()) {
        // The limit counts positions, not tags kept: if the first 5 of 25 elements are numbers, at
        // most 15 tags result.
        for (std::size_t i = 0; i < tags->size() && i < kMaxTags; ++i) {
            const Json& tag = (*tags)[i];
            if (!tag.is_string()) continue;
            // The empty fallback makes a tag with nothing left after cleaning recognisable, so it
            // can be dropped.
            std::string cleaned = TavrixPackRules::cleanName(tag.get_ref<const std::string&>(), "");
            if (!cleaned.empty()) m.tags.push_back(std::move(cleaned));
        }
    }
    m.displayName = TavrixPackRules::cleanName(textOrEmpty(mapOrEmpty(value, "creator"), "displayName"), "");
    if (const auto at = text(value, "createdAt")) m.createdAt = ToneDateTime::parse(*at);
    m.version = TavrixPackRules::cleanText(textOrEmpty(createdWith, "version"), 20);
    if (const Json* reference = field(value, "reference"); reference != nullptr && reference->is_object()) {
        std::unordered_map<std::string, std::size_t> seen;  // a big map must not cost a walk per key
        for (const auto& [rawKey, rawValue] : reference->items()) {
            if (!rawValue.is_string()) continue;
            std::string key = TavrixPackRules::cleanText(rawKey, 30);
            std::string cleanedValue = TavrixPackRules::cleanText(rawValue.get_ref<const std::string&>(), 80);
            // Duplicates are judged on the cleaned key, since two different raw keys can be equal
            // once cleaned. The first position and the last value are kept, as in toJson.
            // try_emplace copies `key`, so it can still be moved from below.
            const auto [at, added] = seen.try_emplace(key, m.reference.size());
            if (added) {
                m.reference.emplace_back(std::move(key), std::move(cleanedValue));
            } else {
                m.reference[at->second].second = std::move(cleanedValue);
            }
        }
    }
    // One preset per file and one resource per SHA-256: a repeat would import the same preset
    // again, or add a file twice and leave an undo that can never finish.
    if (const Json* presets = field(value, "presets"); presets != nullptr && presets->is_array()) {
        std::set<std::string> files;
        for (const Json& element : *presets) {
            auto entry = TavrixPackPresetEntry::fromJson(element, m.platform);
            // The first usable entry for a file wins; an unusable one is never inserted, so it
            // does not block a later good one.
            if (entry && files.insert(entry->file).second) m.presets.push_back(std::move(*entry));
        }
    }
    if (const Json* resources = field(value, "resources"); resources != nullptr && resources->is_array()) {
        std::set<std::string> hashes;
        for (const Json& element : *resources) {
            auto resource = TavrixPackResource::fromJson(element);
            // The decoder relies on this uniqueness when it moves each resource's bytes out of the
            // archive.
            if (resource && hashes.insert(resource->sha256).second) m.resources.push_back(std::move(*resource));
        }
    }
    // The keys of a read map are unique already: appended directly, without a lookup each.
    auto& extras = static_cast<Json::object_t::Container&>(m.extras.get_ref<Json::object_t&>());
    // Unknown keys keep their values and order, so a manifest that is read and written again does
    // not lose them.
    for (const auto& [key, item] : value.items()) {
        if (!isKnownKey(key)) extras.emplace_back(key, item);
    }
    return m;
}

}  // namespace tavrix
