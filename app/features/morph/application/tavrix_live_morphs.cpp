/*
 * Reads and writes a card's morph in one of two places. Whether the preset holds a morph object
 * decides which, in both directions, and the card key matters only for the map.
 */
#include "features/morph/application/tavrix_live_morphs.h"

#include "core/json/tavrix_json_reading.h"

#include <cstdio>

namespace tavrix {

std::optional<TavrixMorphSettings> TavrixLiveMorphs::morphOf(const QString& cardKey, const TavrixPresetValues& card) const {
    if (card.morphJson) {
        try {
            return TavrixMorphSettings::fromJson(*card.morphJson);
        } catch (const TavrixJsonTypeError& e) {
            std::fprintf(stderr, "TAVRIX MORPH: morph ignorado: %s\n", e.what());
            // An object that cannot be read counts as no morph; the map is not asked.
            return std::nullopt;
        }
    }
    const auto it = inMemory_.find(cardKey);
    if (it == inMemory_.end()) return std::nullopt;
    return it->second;
}

void TavrixLiveMorphs::save(const QString& cardKey, TavrixPresetValues& card,
                            const std::optional<TavrixMorphSettings>& settings) {
    if (card.morphJson) {
        if (settings) {
            card.morphJson = settings->toJson();
        } else {
            // From here on the card has no object, so its next morph goes to the map.
            card.morphJson.reset();
        }
        return;
    }
    if (settings) {
        inMemory_.insert_or_assign(cardKey, *settings);
    } else {
        inMemory_.erase(cardKey);
    }
}

}  // namespace tavrix
