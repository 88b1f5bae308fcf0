#pragma once

#include "features/live_deck/domain/tavrix_morph_settings.h"

#include <QString>

#include <map>
#include <optional>

namespace tavrix {

class TavrixEngineBridge;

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

// Applies a card again after its morph changed: morph reset (side A, no table), the preset, then
// the card's morph table when it has one. Logs every refused table.
void applyTavrixCardWithMorph(TavrixEngineBridge& bridge, const TavrixPresetValues& card,
                              const std::optional<TavrixMorphSettings>& morph);

}  // namespace tavrix
