#include "features/morph/application/tavrix_morph_card_actions.h"

#include "engine/tavrix_engine_bridge.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/morph/application/tavrix_morph_protocol.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include <cstdio>
#include <exception>

namespace tavrix {

void applyTavrixMorphSideOnRig(const std::shared_ptr<TavrixEngineBridge>& bridge, const TavrixPresetValues& side,
                               const TavrixPresetValues& card, const TavrixGuitarSettings& currentGuitar,
                               const TavrixCabinetIrManager& cabinets) {
    applyTavrixMorphDiscrete(*bridge, side, TavrixLibraryNamLookup(cabinets.library()));
    if (!side.guitarModel) {
        bridge->setGuitar(currentGuitar.model, currentGuitar.piezoFx, currentGuitar.position, currentGuitar.tone,
                          currentGuitar.volume);
    }
    tavrixApplyPresetCabinetIr(cabinets, bridge, side.cabinetIrId ? side : card);
}

void saveTavrixMorphAsUserPreset(TavrixUserPresetStore& store, const TavrixPresetValues& card, const QString& name,
                                 const TavrixMorphSettings& settings, const std::optional<QString>& selectedCabinetId,
                                 std::function<void()> done) {
    TavrixPresetValues copy = card.copy();
    copy.captureCurrentGuitarIfUnset();
    copy.morphJson = settings.toJson();
    std::optional<QString> existingId;
    const QString wanted = name.trimmed().toUpper();
    try {
        for (const TavrixUserPreset& p : store.loadAll()) {
            if (p.name.trimmed().toUpper() == wanted) {
                existingId = p.id;
                break;
            }
        }
    } catch (const std::exception& e) {
        // An unreadable list: the save below reports the same error and writes nothing.
        std::fprintf(stderr, "TAVRIX PRESETS: %s\n", e.what());
    }
    store.save(name, copy, selectedCabinetId, existingId, [done = std::move(done)](auto&&, const QString& error) {
        if (!error.isEmpty()) std::fprintf(stderr, "TAVRIX PRESETS: %s\n", error.toUtf8().constData());
        if (done) done();
    });
}

}  // namespace tavrix
