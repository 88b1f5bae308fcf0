/*
 * Turns song boards and their slots into JSON and back. A board hands each filled slot to the
 * slot's own reader or writer, which passes the preset itself on to TavrixPresetValues. Reading
 * fills a local record and returns it only at the end, so a throw leaves the caller with no
 * half-read board.
 */
#include "features/presets/domain/tavrix_song_board.h"

#include "core/json/tavrix_json_reading.h"

namespace tavrix {

QString tavrixSongPresetBaseSourceName(TavrixSongPresetBaseSource source) {
    // The slot reader compares against this exact spelling, so changing it would make stored
    // "myPreset" slots read back as factory.
    return source == TavrixSongPresetBaseSource::myPreset ? QStringLiteral("myPreset") : QStringLiteral("factory");
}

QString tavrixSongPresetBaseSourceText(TavrixSongPresetBaseSource source) {
    return QStringLiteral("TavrixSongPresetBaseSource.") + tavrixSongPresetBaseSourceName(source);
}

namespace {

QString requiredText(const TavrixJsonMap& json, const char* key) {
    const auto it = json.find(key);
    // A missing key and a null both throw; an empty text passes.
    if (it == json.end() || !it->is_string()) throw TavrixJsonTypeError(std::string("\"") + key + "\" must be a text");
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

TavrixSongSlot TavrixSongSlot::fromJson(const TavrixJsonMap& json) {
    if (!json.is_object()) throw TavrixJsonTypeError("a song slot must be a JSON object");
    TavrixSongSlot slot;
    const auto source = json.find("baseSource");
    if (source != json.end() && source->is_string() && source->get<std::string>() == "myPreset")
        slot.baseSource = TavrixSongPresetBaseSource::myPreset;
    slot.basePresetId = requiredText(json, "basePresetId");
    slot.basePresetName = requiredText(json, "basePresetName");
    const auto values = json.find("values");
    if (values == json.end() || !values->is_object()) throw TavrixJsonTypeError("\"values\" must be an object");
    slot.values = TavrixPresetValues::fromJson(*values);
    return slot;
}

TavrixJsonMap TavrixSongSlot::toJson() const {
    TavrixJsonMap j = TavrixJsonMap::object();
    j["baseSource"] = tavrixSongPresetBaseSourceName(baseSource).toStdString();
    j["basePresetId"] = basePresetId.toStdString();
    j["basePresetName"] = basePresetName.toStdString();
    j["values"] = values.toJson();
    return j;
}

TavrixSongBoard TavrixSongBoard::fromJson(const TavrixJsonMap& json) {
    if (!json.is_object()) throw TavrixJsonTypeError("a song board must be a JSON object");
    TavrixSongBoard board;
    const auto songSlots = json.find("slots");
    if (songSlots != json.end() && !songSlots->is_null()) {
        if (!songSlots->is_array()) throw TavrixJsonTypeError("\"slots\" must be an array");
        // Entries past the eighth are not looked at, so a wrong kind there does not throw.
        for (int i = 0; i < kSlotCount && i < static_cast<int>(songSlots->size()); ++i) {
            const auto& element = (*songSlots)[static_cast<size_t>(i)];
            // Skipping without shifting keeps positions: [null, A] leaves slot 0 empty and puts A
            // in slot 1.
            if (element.is_null()) continue;
            if (!element.is_object()) throw TavrixJsonTypeError("a song slot must be a JSON object");
            board.songSlots[static_cast<size_t>(i)] = TavrixSongSlot::fromJson(element);
        }
    }
    board.id = requiredText(json, "id");
    board.songName = requiredText(json, "songName");
    return board;
}

TavrixJsonMap TavrixSongBoard::toJson() const {
    TavrixJsonMap j = TavrixJsonMap::object();
    j["id"] = id.toStdString();
    j["songName"] = songName.toStdString();
    TavrixJsonMap list = TavrixJsonMap::array();
    // Empty slots are written as null to hold their index: with only slot 2 filled, the list is
    // null, null, the slot, then five nulls.
    for (const auto& slot : songSlots) list.push_back(slot ? slot->toJson() : TavrixJsonMap(nullptr));
    j["slots"] = std::move(list);
    return j;
}

}  // namespace tavrix
