#pragma once

#include "features/presets/domain/tavrix_preset_values.h"

namespace tavrix {

// Side B of a preset's morph, with its transition times and the morph button's mode. A preset
// carries it as its "morph" JSON object.
struct TavrixMorphSettings {
    TavrixPresetValues b;
    double riseMs = 400;
    double fallMs = 400;
    bool momentary = false;

    // b is side A with its own morph removed; 400 ms both ways, momentary off.
    static TavrixMorphSettings fromA(const TavrixPresetValues& a);

    // Throws TavrixJsonTypeError when "b" is not an object or a value has the wrong kind; a
    // missing or null time is 400, a missing or null "momentary" false.
    static TavrixMorphSettings fromJson(const TavrixJsonMap& json);
    // {"b": side B without "morph", "riseMs", "fallMs", "momentary"}.
    TavrixJsonMap toJson() const;

    bool operator==(const TavrixMorphSettings&) const = default;
};

}  // namespace tavrix
