/*
 * Gathers the editor's lists and lookups from the live rig. The guitar models and factory cabinet
 * ids are copied once, while display names and library impulse responses are looked up at each
 * call.
 */
#include "features/morph/application/tavrix_morph_editor_sources.h"

#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

namespace tavrix {

TavrixMorphEditorSources TavrixMorphEditorSources::rig(std::shared_ptr<ToneLibraryIrSource> library) {
    TavrixMorphEditorSources s;
    s.guitarModels = tavrixGuitarModels();
    for (const auto& entry : tavrixCabinetIrCatalog()) s.builtInCabinetIds.push_back(entry.id);
    // The closure owns its cabinet manager, so names can be looked up for as long as the sources
    // exist.
    s.cabinetDisplayName = [cabinets = TavrixCabinetIrManager({{}, {}, library})](const QString& id) {
        QString name = cabinets.displayNameFor(id);
        // The bare "MINHA BIBLIOTECA" of a cabinet the library can no longer name says why.
        const auto& source = cabinets.library();
        if (source && ToneLibraryIrSource::isLibraryId(id) && !source->cachedName(id) && source->unreadable())
            name += QStringLiteral(" (não foi possível ler a biblioteca)");
        return name;
    };
    // Without a library usableIrIds stays an empty function, which throws if called, so callers
    // must test it first.
    if (!library) return s;
    // Holding the shared pointer keeps the library alive as long as this function.
    s.usableIrIds = [library](IrIdsDelivered delivered) {
        library->usableIrs([delivered = std::move(delivered)](std::vector<LibraryIrEntry> entries) {
            std::vector<QString> ids;
            ids.reserve(entries.size());
            for (const LibraryIrEntry& e : entries) ids.push_back(e.id);
            if (delivered) delivered(std::move(ids));
        });
    };
    return s;
}

}  // namespace tavrix
