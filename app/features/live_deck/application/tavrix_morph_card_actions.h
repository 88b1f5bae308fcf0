#pragma once

#include "features/live_deck/domain/tavrix_morph_settings.h"

#include <QString>

#include <functional>
#include <optional>

namespace tavrix {

class TavrixUserPresetStore;

// The live rig's save-as-preset action of the morph editor: a copy of the card preset carrying
// the morph (and the current guitar when it has none) is saved as a user preset, replacing the
// one whose name matches after trimming and upper-casing both. `done` runs when the store has
// finished (also after a failed save, which the store reports itself).
void saveTavrixMorphAsUserPreset(TavrixUserPresetStore& store, const TavrixPresetValues& card, const QString& name,
                                 const TavrixMorphSettings& settings, const std::optional<QString>& selectedCabinetId,
                                 std::function<void()> done);

}  // namespace tavrix
