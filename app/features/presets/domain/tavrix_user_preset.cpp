/*
 * Reads and writes one user preset as JSON, leaving the sound settings to TavrixPresetValues and
 * checking the required keys before the record is built.
 */
#include "features/presets/domain/tavrix_user_preset.h"

#include "core/json/tavrix_json_reading.h"

namespace tavrix {

TavrixUserPreset TavrixUserPreset::fromJson(const TavrixJsonMap& json) {
    if (!json.is_object()) throw TavrixJsonTypeError("a user preset must be a JSON object");
    const auto id = json_read::text(json, "id");
    const auto name = json_read::text(json, "name");
    if (!id) throw TavrixJsonTypeError("\"id\" must be a text");
    if (!name) throw TavrixJsonTypeError("\"name\" must be a text");
    const auto values = json.find("values");
    if (values == json.end() || !values->is_object()) throw TavrixJsonTypeError("\"values\" must be an object");
    const auto cabinet = json_read::text(json, "cabinetIrId");
    // The initialiser goes by position, so it must follow the field order in the header; swapped
    // id and name would still compile.
    return TavrixUserPreset{QString::fromStdString(*id), QString::fromStdString(*name),
                            TavrixPresetValues::fromJson(*values),
                            cabinet ? std::optional<QString>(QString::fromStdString(*cabinet)) : std::nullopt};
}

TavrixJsonMap TavrixUserPreset::toJson() const {
    TavrixJsonMap j = TavrixJsonMap::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["values"] = values.toJson();
    // The key is written even without a cabinet, as null. An empty text is still a value and stays
    // "".
    j["cabinetIrId"] = cabinetIrId ? TavrixJsonMap(cabinetIrId->toStdString()) : TavrixJsonMap(nullptr);
    return j;
}

}  // namespace tavrix
