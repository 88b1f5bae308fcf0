#pragma once

#include "features/guitar/domain/tavrix_guitar_settings.h"
#include "features/morph/domain/tavrix_morph_settings.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class TavrixCabinetIrManager;
class TavrixEngineBridge;
class TavrixUserPresetStore;

// The live rig's apply-M2 action of the morph editor: the side's direct switches, then the current
// guitar when the side has none, then, on the cabinet manager's queue, the side's cabinet, or the
// card's (its own or the stored choice) when the side names none, as a side B without a cabinet
// plays side A's.
void applyTavrixMorphSideOnRig(const std::shared_ptr<TavrixEngineBridge>& bridge, const TavrixPresetValues& side,
                               const TavrixPresetValues& card, const TavrixGuitarSettings& currentGuitar,
                               const TavrixCabinetIrManager& cabinets);

// The live rig's save-as-preset action of the morph editor: a copy of the card preset carrying
// the morph (and the current guitar when it has none) is saved as a user preset, replacing the
// one whose name matches after trimming and upper-casing both. `done` runs when the store has
// finished (also after a failed save, which the store reports itself).
void saveTavrixMorphAsUserPreset(TavrixUserPresetStore& store, const TavrixPresetValues& card, const QString& name,
                                 const TavrixMorphSettings& settings, const std::optional<QString>& selectedCabinetId,
                                 std::function<void()> done);

}  // namespace tavrix
