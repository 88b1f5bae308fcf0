#pragma once

#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <optional>

namespace tavrix {

// One entry of MY PRESETS.
struct TavrixUserPreset {
    QString id;
    QString name;
    TavrixPresetValues values;
    std::optional<QString> cabinetIrId;

    // Throws TavrixJsonTypeError for any other shape than {"id": text, "name": text,
    // "values": preset object, "cabinetIrId": text, null or absent}.
    static TavrixUserPreset fromJson(const TavrixJsonMap& json);
    TavrixJsonMap toJson() const;

    bool operator==(const TavrixUserPreset&) const = default;
};

}  // namespace tavrix
