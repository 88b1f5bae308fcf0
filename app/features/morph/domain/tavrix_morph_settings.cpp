/*
 * Builds a morph's side B and its timing from side A or from JSON, and writes them back to JSON. A
 * nested morph is dropped when side A is copied and when side B is written, so the JSON never
 * holds a morph inside a morph.
 */
#include "features/morph/domain/tavrix_morph_settings.h"

#include "core/json/tavrix_json_reading.h"

namespace tavrix {

namespace {
constexpr double kDefaultTransitionMs = 400;
}  // namespace

TavrixMorphSettings TavrixMorphSettings::fromA(const TavrixPresetValues& a) {
    TavrixMorphSettings s{a.copy(), kDefaultTransitionMs, kDefaultTransitionMs, false};
    s.b.morphJson.reset();
    return s;
}

TavrixMorphSettings TavrixMorphSettings::fromJson(const TavrixJsonMap& json) {
    if (!json.is_object()) throw TavrixJsonTypeError("morph settings must be a JSON object");
    const auto b = json.find("b");
    // The end check comes first because a missing key has nothing to dereference. A null "b" is
    // not an object, so it is refused as well.
    if (b == json.end() || !b->is_object()) throw TavrixJsonTypeError("\"b\" must be a JSON object");
    TavrixPresetValues side = TavrixPresetValues::fromJson(*b);
    const double rise = json_read::number(json, "riseMs").value_or(kDefaultTransitionMs);
    const double fall = json_read::number(json, "fallMs").value_or(kDefaultTransitionMs);
    const bool momentary = json_read::boolean(json, "momentary").value_or(false);
    return TavrixMorphSettings{std::move(side), rise, fall, momentary};
}

TavrixJsonMap TavrixMorphSettings::toJson() const {
    TavrixJsonMap side = b.toJson();
    side.erase("morph");
    TavrixJsonMap json = TavrixJsonMap::object();
    json["b"] = std::move(side);
    json["riseMs"] = riseMs;
    json["fallMs"] = fallMs;
    json["momentary"] = momentary;
    return json;
}

}  // namespace tavrix
