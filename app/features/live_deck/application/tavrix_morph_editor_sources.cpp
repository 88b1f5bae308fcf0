/*
 * Fills the morph editor's sources from the guitar models, the cabinet catalogue and two
 * infrastructure helpers; `usableIrIds` delivers an empty list before it returns.
 */
#include "features/live_deck/application/tavrix_morph_editor_sources.h"

#include "features/live_deck/domain/tavrix_cabinet_ir_catalog.h"
#include "features/live_deck/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

namespace tavrix {

TavrixMorphEditorSources TavrixMorphEditorSources::standIn() {
    TavrixMorphEditorSources s;
    s.guitarModels = tavrixGuitarModels();
    for (const auto& entry : tavrixCabinetIrCatalog()) s.builtInCabinetIds.push_back(entry.id);
    s.cabinetDisplayName = [](const QString& id) { return TavrixCabinetIrManager::displayNameFor(id); };
    // Wrapped in a lambda, so building the sources does not itself prepare the root; that waits
    // until the function is called.
    s.ensureToneLibraryRoot = [] { ToneLibraryIrSource::ensureToneLibraryRoot(); };
    // The library's list of usable impulse responses arrives with the tone library.
    s.usableIrIds = [](IrIdsDelivered delivered) { delivered({}); };
    return s;
}

}  // namespace tavrix
