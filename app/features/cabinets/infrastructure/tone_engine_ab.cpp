/*
 * Puts tone library items into the running engine, either for an A/B comparison or as the new
 * choice. ToneEngineAb asks its bridge source for the engine on each call, loads a cabinet or a
 * model, then sets the cabinet node and the level matching; restorePreset replays the last applied
 * preset. The toneUse functions also refresh the library listing and leave the level matching
 * alone. The two functions at the end wire both kinds of action to one shared cabinet manager.
 * Results arrive through callbacks, which may run after the starting call has returned.
 */
#include "features/cabinets/infrastructure/tone_engine_ab.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/tone_library/domain/tone_analysis.h"
#include "features/tone_library/infrastructure/tone_intelligence.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <utility>

namespace tavrix {

namespace {

// The model's own say on the cabinet, then the preset's: a capture with a cabinet never plays
// through a second one.
TavrixNodeState cabinetStateFor(bool includesCabinet) {
    if (includesCabinet) return TavrixNodeState::bypass;
    const auto& last = TavrixPresetValues::lastApplied;
    // Reads as (no preset yet, or the preset's cabinet is on) ? on : bypass, so a bare capture
    // gets a cabinet before any preset was applied.
    return !last || last->cabinetOn ? TavrixNodeState::on : TavrixNodeState::bypass;
}

// Selects the model file and reloads it; false when the engine refused it or failed to run it.
bool loadModel(TavrixEngineBridge& bridge, const QString& path, bool includesCabinet) {
    if (!bridge.selectNamFile(path, includesCabinet)) return false;
    // Has to run between selecting the file and asking for failure; otherwise the answer would not
    // cover a reload that is still pending.
    bridge.reloadNamModelIfPending();
    return !bridge.namUserModelFailed();
}

}  // namespace

ToneEngineAb::ToneEngineAb(BridgeSource bridge, std::shared_ptr<TavrixCabinetIrManager> cabinets)
    : bridge_(std::move(bridge)), cabinets_(std::move(cabinets)) {}

double ToneEngineAb::_baseDb() {
    const auto& last = TavrixPresetValues::lastApplied;
    return last ? last->effectivePresetLevelMatchingDb() : 0.0;
}

void ToneEngineAb::playIr(const std::string& libraryId, double trimDb, std::function<void(bool)> done) {
    auto bridge = bridge_();
    if (!bridge || !bridge->isPrepared()) return done(false);
    // The callback captures the bridge but not `this`; _baseDb is static, so the callback needs
    // nothing from this object when it finally runs.
    cabinets_->selectIr(bridge, QString::fromStdString(libraryId), false,
                        [bridge, trimDb, done](bool loaded) {
                            // Holding the shared pointer keeps the bridge object alive during the
                            // load, but it may have been disposed meanwhile, hence the second
                            // check.
                            if (!loaded || bridge->isDisposed()) return done(false);
                            // Switched on even when the preset bypasses its cabinet, as a bypassed
                            // node would make the chosen one inaudible.
                            bridge->setNodeState(TavrixNodeId::cabinet, TavrixNodeState::on);
                            // Built from the preset's level rather than the engine's present one,
                            // so trims do not add up: with a base of -3 dB, a trim of 2 gives -1,
                            // and a following trim of -1 gives -4, not -2.
                            bridge->setPresetLevelMatchingDb(_baseDb() + trimDb);
                            done(true);
                        });
}

// Unlike playIr this loads within the call, so `done` has run before it returns. When the load
// fails, neither the cabinet node nor the level matching is set here.
void ToneEngineAb::playNam(const QString& storedPath, bool includesCabinet, double trimDb,
                           std::function<void(bool)> done) {
    auto bridge = bridge_();
    if (!bridge || !bridge->isPrepared()) return done(false);
    if (!loadModel(*bridge, storedPath, includesCabinet)) return done(false);
    bridge->setNodeState(TavrixNodeId::cabinet, cabinetStateFor(includesCabinet));
    bridge->setPresetLevelMatchingDb(_baseDb() + trimDb);
    done(true);
}

// `done` may be empty here and is called on every path, including when there is nothing to restore
// or the cabinet fails to load.
void ToneEngineAb::restorePreset(std::function<void()> done) {
    auto bridge = bridge_();
    const auto& last = TavrixPresetValues::lastApplied;
    if (!bridge || !bridge->isPrepared() || !last) {
        if (done) done();
        return;
    }
    // A copy, so the steps below work from one set of values even if lastApplied is replaced
    // meanwhile.
    const TavrixPresetValues preset = *last;
    preset.applyTo(*bridge, TavrixLibraryNamLookup(cabinets_->library()));
    // A preset that names no cabinet gets the manager's selected one.
    const QString cabinet = preset.cabinetIrId.value_or(cabinets_->selectedId());
    // The saved choice stays as it is; a cabinet that no longer loads leaves the default playing.
    cabinets_->selectIr(bridge, cabinet, false, [done](bool) {
        if (done) done();
    });
}

void toneUseIrNow(const ToneEngineAb::BridgeSource& bridge, const TavrixCabinetIrManager& cabinets,
                  const std::string& libraryId, std::function<void(bool)> answer) {
    // Passes true where the A/B calls pass false, because this is a lasting choice and not a
    // trial. The library is captured by value since `cabinets` is only a reference.
    cabinets.selectIr(bridge(), QString::fromStdString(libraryId), true, [library = cabinets.library(), answer](bool loaded) {
        if (!library) return answer(loaded);
        // The rig's pickers list the library's cabinets from this refresh on.
        library->usableIrs([answer, loaded](auto) { answer(loaded); },
                           [answer, loaded](const QString&) { answer(loaded); });
    });
}

void toneUseNamNow(const ToneEngineAb::BridgeSource& bridge, std::shared_ptr<ToneLibraryIrSource> library,
                   const std::string& libraryId, std::function<void(bool)> answer) {
    if (!library) return answer(false);
    const QString id = QString::fromStdString(libraryId);
    // Captures copies, because the refresh may answer after the caller's references are gone. The
    // bridge is fetched inside for the same reason: the engine is looked up when it is needed.
    auto use = [bridge, library, id, answer] {
        const auto entry = library->cachedNam(id);
        auto engine = bridge();
        if (!entry || !engine || engine->isDisposed()) return answer(false);
        if (!loadModel(*engine, entry->path, entry->includesCabinet)) return answer(false);
        // Only a capture with its own cabinet changes the node; for others it stays as it was,
        // whereas playNam sets it from the preset.
        if (entry->includesCabinet) engine->setNodeState(TavrixNodeId::cabinet, TavrixNodeState::bypass);
        answer(true);
    };
    // A failed refresh still tries the model, since `use` looks it up in the cache.
    library->usableNams([use](auto) { use(); }, [use](const QString&) { use(); });
}

ToneLibraryController::Collaborators toneLibraryPageCollaborators(ToneEngineAb::BridgeSource bridge,
                                                                  std::shared_ptr<TavrixCabinetIrManager> cabinets,
                                                                  std::function<void(const QString&)> reveal) {
    auto intelligence = std::make_shared<const ToneIntelligence>(kTavrixEngineProfile, ToneIntelligence::defaultProbe());
    ToneLibraryController::Collaborators c;
    c.abEngine = std::make_shared<ToneEngineAb>(bridge, cabinets);
    c.probeAvailable = intelligence->probeAvailable();
    c.engineProfileId = std::string(kTavrixEngineProfile.id);
    // The captured shared pointer keeps the manager alive for as long as this action exists, so
    // dereferencing it for toneUseIrNow is valid.
    c.useIr = [bridge, cabinets](const std::string& libraryId, ToneLibraryController::Answer answer) {
        toneUseIrNow(bridge, *cabinets, libraryId, std::move(answer));
    };
    c.useNam = [bridge, library = cabinets->library()](const std::string& libraryId,
                                                      ToneLibraryController::Answer answer) {
        toneUseNamNow(bridge, library, libraryId, std::move(answer));
    };
    c.revealInExplorer = std::move(reveal);
    c.catalogue = cabinets->library();
    return c;
}

ToneLibraryController::Collaborators toneLibraryRig(ProviderContainer& container, ToneEngineAb::BridgeSource bridge,
                                                    std::function<void(const QString&)> reveal) {
    auto cabinets = std::make_shared<TavrixCabinetIrManager>(TavrixCabinetIrManager::Options{
        container.read(preferenceStoreProvider), {}, container.read(toneLibraryIrSourceProvider),
        container.read(tavrixCabinetIrLoadsProvider)});
    return toneLibraryPageCollaborators(std::move(bridge), std::move(cabinets), std::move(reveal));
}

}  // namespace tavrix
