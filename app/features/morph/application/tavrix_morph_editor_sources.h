#pragma once

#include "features/guitar/domain/tavrix_guitar_settings.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

class ToneLibraryIrSource;

// What the morph editor reads from the live rig (guitar models, the built-in cabinet catalogue
// and its display names) and from the tone library (its usable impulse responses).
// `rig()` gives the real ones; tests hand the editor their own.
struct TavrixMorphEditorSources {
    using IrIdsDelivered = std::function<void(std::vector<QString> ids)>;

    std::vector<TavrixGuitarModel> guitarModels;
    std::vector<QString> builtInCabinetIds;
    std::function<QString(const QString& id)> cabinetDisplayName;
    // Starts the lookup; calls `delivered` later on the UI thread, or never on a failure.
    std::function<void(IrIdsDelivered delivered)> usableIrIds;

    // The guitar models, the factory cabinets, the cabinet manager's display names and the usable
    // impulse responses of the tone library catalogue `library` (none lists none).
    static TavrixMorphEditorSources rig(std::shared_ptr<ToneLibraryIrSource> library = {});
};

}  // namespace tavrix
