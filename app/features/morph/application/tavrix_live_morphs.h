#pragma once

#include "features/morph/domain/tavrix_morph_settings.h"

#include <QString>

#include <map>
#include <optional>

namespace tavrix {

// The Live page's morphs of its cards. A card preset that carries a "morph" object keeps its
// morph there; any other card's morph lives only in this map (until the app closes).
class TavrixLiveMorphs {
public:
    // The card's morph: its own "morph" object when that reads, else the map's entry.
    std::optional<TavrixMorphSettings> morphOf(const QString& cardKey, const TavrixPresetValues& card) const;
    // The morph editor's save action: none removes the morph.
    void save(const QString& cardKey, TavrixPresetValues& card, const std::optional<TavrixMorphSettings>& settings);
    void clear() { inMemory_.clear(); }

private:
    std::map<QString, TavrixMorphSettings> inMemory_;
};

}  // namespace tavrix
