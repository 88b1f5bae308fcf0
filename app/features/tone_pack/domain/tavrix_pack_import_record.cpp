/*
 * Converts the two notes an import leaves, the finished record and the intent written beforehand,
 * to JSON and back. The record is read leniently: missing fields become empty and stray list
 * elements are skipped, though a field of the wrong type throws. The intent is read strictly: one
 * malformed part gives nothing for the whole of it, so no half-read intent reaches the caller. The
 * record stores its time as local text, the intent as whole microseconds.
 */
#include "features/tone_pack/domain/tavrix_pack_import_record.h"

#include <QDateTime>

#include <cstdio>

namespace tavrix {

namespace {

// Absent and null both read as empty text, so older or sparse records still load.
std::string importRecordText(const TavrixPackJson& value, const char* key) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) return {};
    if (!it->is_string()) throw TavrixPackTypeError(std::string("\"") + key + "\" não é texto");
    return it->get<std::string>();
}

std::vector<std::string> importRecordList(const TavrixPackJson& value, const char* key) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) return {};
    if (!it->is_array()) throw TavrixPackTypeError(std::string("\"") + key + "\" não é uma lista");
    std::vector<std::string> out;
    for (const auto& element : *it) {
        // Elements that are not text are skipped here, whereas intentIds fails on them.
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

// An intent's optional list of ids under `key`; false when it is there but not a list of texts.
bool intentIds(const TavrixPackJson& value, const char* key, std::vector<std::string>& out) {
    const auto it = value.find(key);
    if (it == value.end()) return true;
    // An explicit null counts as present and fails here. On failure `out` may be partly filled, so
    // the caller has to discard it.
    if (!it->is_array()) return false;
    for (const auto& id : *it) {
        if (!id.is_string()) return false;
        out.push_back(id.get<std::string>());
    }
    return true;
}

}  // namespace

std::string tavrixPackLocalIso(ToneDateTime when) {
    const std::int64_t micros = when.microsSinceEpoch;
    std::int64_t millis = micros / 1000;
    std::int64_t rest = micros % 1000;
    // Division truncates toward zero, so times before 1970 leave a negative rest. For -1
    // microsecond, millis 0 and rest -1 become millis -1 and rest 999, which keeps the three
    // digits positive.
    if (rest < 0) {
        rest += 1000;
        millis -= 1;
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    // QDateTime holds milliseconds only, so the microseconds are appended by hand below. A time
    // 1500250 microseconds after the epoch ends in ".500" and then "250".
    std::string text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    if (rest != 0) {
        // Room for three digits and the terminator; rest is 1 to 999 here, and 7 is padded to
        // "007".
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(rest));
        text += digits;
    }
    return text;
}

TavrixPackJson TavrixPackImportRecord::toJson() const {
    TavrixPackJson out = TavrixPackJson::object();
    out["packId"] = packId;
    out["title"] = title;
    out["importedAt"] = tavrixPackLocalIso(importedAt);
    out["presetIds"] = presetIds;
    out["newResources"] = newResources;
    // The key is left out when empty; fromJson reads its absence as an empty map, so the record
    // still comes back equal.
    if (!presetContents.empty()) {
        TavrixPackJson contents = TavrixPackJson::object();
        for (const auto& [id, sha] : presetContents) contents[id] = sha;
        out["presetContents"] = std::move(contents);
    }
    return out;
}

std::optional<TavrixPackImportRecord> TavrixPackImportRecord::fromJson(const TavrixPackJson& value) {
    if (!value.is_object()) return std::nullopt;
    const auto at = value.find("importedAt");
    ToneDateTime when;
    // The date is tested before the other fields, so a value without a readable one gives nothing
    // even if another field has the wrong type and would throw.
    if (at == value.end() || !at->is_string() || !ToneDateTime::tryParse(at->get<std::string>(), &when)) {
        return std::nullopt;
    }
    TavrixPackImportRecord record;
    record.packId = importRecordText(value, "packId");
    record.title = importRecordText(value, "title");
    record.importedAt = when;
    record.presetIds = importRecordList(value, "presetIds");
    record.newResources = importRecordList(value, "newResources");
    if (const auto contents = value.find("presetContents"); contents != value.end() && !contents->is_null()) {
        if (!contents->is_object()) throw TavrixPackTypeError("\"presetContents\" não é um mapa");
        for (const auto& [id, sha] : contents->items()) {
            if (sha.is_string()) record.presetContents[id] = sha.get<std::string>();
        }
    }
    return record;
}

TavrixPackJson TavrixPackImportIntent::toJson() const {
    TavrixPackJson out = TavrixPackJson::object();
    out["packId"] = packId;
    out["startedAt"] = startedAt.microsSinceEpoch;
    out["resources"] = resources;
    TavrixPackJson list = TavrixPackJson::array();
    // In the JSON library, a braced list of pairs that each start with a text becomes an object,
    // so each element is {"name": ..., "content": ...}.
    for (const auto& preset : presets) list.push_back({{"name", preset.name}, {"content", preset.contentSha256}});
    out["presets"] = std::move(list);
    // Keys older versions did not write come after theirs, which those versions read unchanged.
    if (workDir) out["workDir"] = *workDir;
    TavrixPackJson files = TavrixPackJson::array();
    for (const auto& file : added) files.push_back({{"sha256", file.sha256}, {"updatedAt", file.updatedAt.microsSinceEpoch}});
    out["added"] = std::move(files);
    out["savedPresets"] = savedPresets;
    out["presetIds"] = presetIds;
    return out;
}

std::optional<TavrixPackImportIntent> TavrixPackImportIntent::fromJson(const TavrixPackJson& value) {
    if (!value.is_object()) return std::nullopt;
    const auto packId = value.find("packId");
    const auto startedAt = value.find("startedAt");
    const auto resources = value.find("resources");
    const auto presets = value.find("presets");
    // These four keys are required; the ones read further down may be absent.
    if (packId == value.end() || !packId->is_string() || startedAt == value.end() ||
        !startedAt->is_number_integer() || resources == value.end() || !resources->is_array() ||
        presets == value.end() || !presets->is_array()) {
        return std::nullopt;
    }
    TavrixPackImportIntent intent;
    intent.packId = packId->get<std::string>();
    intent.startedAt = ToneDateTime::fromMicros(startedAt->get<std::int64_t>());
    for (const auto& sha : *resources) {
        // A single bad element rejects the intent, since skipping it would silently shorten the
        // list of what the import touched.
        if (!sha.is_string()) return std::nullopt;
        intent.resources.push_back(sha.get<std::string>());
    }
    for (const auto& preset : *presets) {
        // find() on anything but an object answers end().
        const auto name = preset.find("name");
        const auto content = preset.find("content");
        if (name == preset.end() || !name->is_string() || content == preset.end() || !content->is_string()) {
            return std::nullopt;
        }
        intent.presets.push_back({name->get<std::string>(), content->get<std::string>()});
    }
    // Absent leaves workDir empty, but a present value that is not text, null included, rejects
    // the intent.
    if (const auto work = value.find("workDir"); work != value.end()) {
        if (!work->is_string()) return std::nullopt;
        intent.workDir = work->get<std::string>();
    }
    if (const auto added = value.find("added"); added != value.end()) {
        if (!added->is_array()) return std::nullopt;
        // Both the hash and the time are needed: the time is what tells an untouched file from one
        // the player changed later.
        for (const auto& file : *added) {
            const auto sha = file.find("sha256");
            const auto updatedAt = file.find("updatedAt");
            if (sha == file.end() || !sha->is_string() || updatedAt == file.end() || !updatedAt->is_number_integer()) {
                return std::nullopt;
            }
            intent.added.push_back({sha->get<std::string>(), ToneDateTime::fromMicros(updatedAt->get<std::int64_t>())});
        }
    }
    // The lengths are not compared with `presets`. An import cut short between two saves has fewer
    // savedPresets than presets, and its intent must still be readable.
    if (!intentIds(value, "savedPresets", intent.savedPresets) || !intentIds(value, "presetIds", intent.presetIds)) {
        return std::nullopt;
    }
    return intent;
}

}  // namespace tavrix
