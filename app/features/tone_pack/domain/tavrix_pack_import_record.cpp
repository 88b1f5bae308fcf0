#include "features/tone_pack/domain/tavrix_pack_import_record.h"

#include <QDateTime>

#include <cstdio>

namespace tavrix {

namespace {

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
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace

std::string tavrixPackLocalIso(ToneDateTime when) {
    const std::int64_t micros = when.microsSinceEpoch;
    std::int64_t millis = micros / 1000;
    std::int64_t rest = micros % 1000;
    if (rest < 0) {
        rest += 1000;
        millis -= 1;
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    std::string text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    if (rest != 0) {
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
    return out;
}

std::optional<TavrixPackImportRecord> TavrixPackImportRecord::fromJson(const TavrixPackJson& value) {
    if (!value.is_object()) return std::nullopt;
    const auto at = value.find("importedAt");
    ToneDateTime when;
    if (at == value.end() || !at->is_string() || !ToneDateTime::tryParse(at->get<std::string>(), &when)) {
        return std::nullopt;
    }
    TavrixPackImportRecord record;
    record.packId = importRecordText(value, "packId");
    record.title = importRecordText(value, "title");
    record.importedAt = when;
    record.presetIds = importRecordList(value, "presetIds");
    record.newResources = importRecordList(value, "newResources");
    return record;
}

}  // namespace tavrix
