/*
 * Looks up the Live card name of a factory card id in a fixed table of eight.
 */
#include "features/presets/domain/tavrix_preset_display_names.h"

#include <array>
#include <utility>

namespace tavrix {

std::optional<QString> tavrixPresetDisplayName(const QString& factoryPresetId) {
    static const std::array<std::pair<const char*, const char*>, 8> names = {{
        {"clean", "TAVRIX CLEAN PRO"},
        {"rock", "TAVRIX ROCK STAGE"},
        {"drive", "TAVRIX DRIVE PRO"},
        {"metal", "TAVRIX HIGH GAIN"},
        {"lead", "TAVRIX CRUNCH VINTAGE"},
        {"ambient", "TAVRIX WorShip"},
        {"solo", "TAVRIX S-CLASS SOLO"},
        {"acoustic", "TAVRIX AMERICAN CLEAN"},
    }};
    for (const auto& [id, name] : names) {
        // The comparison is exact, case included, so "Rock" finds nothing, and neither does a bank
        // id such as "k1_clean_top".
        if (factoryPresetId == QLatin1String(id)) return QString::fromLatin1(name);
    }
    return std::nullopt;
}

}  // namespace tavrix
