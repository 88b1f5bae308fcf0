#include "features/morph/application/tavrix_morph_card_actions.h"

#include "engine/tavrix_engine_bridge.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/morph/application/tavrix_morph_protocol.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include <cstdio>
#include <exception>
#include <memory>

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

namespace {

// The save itself, once MY PRESETS is whole: a preset of the same name is replaced.
void saveMorphPresetByName(TavrixUserPresetStore store, const std::shared_ptr<const TavrixPresetValues>& values,
                           const QString& name, const std::optional<QString>& selectedCabinetId,
                           std::function<void()> done) {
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
    store.save(name, *values, selectedCabinetId, existingId, [done = std::move(done)](auto&&, const QString& error) {
        if (!error.isEmpty()) std::fprintf(stderr, "TAVRIX PRESETS: %s\n", error.toUtf8().constData());
        if (done) done();
    });
}

}  // namespace

void saveTavrixMorphAsUserPreset(TavrixUserPresetStore& store, const TavrixPresetValues& card, const QString& name,
                                 const TavrixMorphSettings& settings, const std::optional<QString>& selectedCabinetId,
                                 std::function<void()> done) {
    auto copy = std::make_shared<TavrixPresetValues>(card.copy());
    copy->captureCurrentGuitarIfUnset();
    copy->morphJson = settings.toJson();
    if (store.loading()) {
        // The preset of that name may be among those the vault is still putting back: the save
        // waits for the whole list rather than add a second one.
        store.whenLoaded(nullptr, [store, copy, name, selectedCabinetId, done = std::move(done)] {
            saveMorphPresetByName(store, copy, name, selectedCabinetId, done);
        });
        return;
    }
    saveMorphPresetByName(store, copy, name, selectedCabinetId, std::move(done));
}

}  // namespace tavrix
