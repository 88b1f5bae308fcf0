#include "features/live_deck/presentation/live_deck_internal.h"

#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/effects/application/rack80_state.h"
#include "core/logging/tavrix_console_log.h"
#include "features/effects/application/tavrix_phaser_controller.h"
#include "features/morph/infrastructure/tavrix_morph_store.h"
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/settings/infrastructure/tavrix_input_calibration.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavrix {

// Start-up: `initState` step 7 onwards. One run per page; it holds the bridge it started with and
// reaches the page only through `page`, which is null once the page has closed.
struct LiveDeckStartup : std::enable_shared_from_this<LiveDeckStartup> {
    QPointer<LiveDeckScreen> page;
    ProviderContainer* container = nullptr;
    LiveDeckServices services;
    TavrixCabinetIrManager cabinet;
    TavrixAudioDeviceManager audioDevices;
    std::shared_ptr<TavrixEngineBridge> bridge;
    // This start prepared the engine: nothing of the page's cards has reached it yet.
    bool enginePrepared = false;

    LiveDeckStartup(LiveDeckScreen* p, TavrixCabinetIrManager manager)
        : page(p), container(&p->container_), services(p->services_), cabinet(std::move(manager)),
          audioDevices(p->audioDeviceManager_) {}

    // Runs one step; an error ends the chain there.
    bool step(const QString& name, const std::function<void()>& body) {
        try {
            if (services.beforeStep) services.beforeStep(name);
            body();
            return true;
        } catch (const std::exception& e) {
            fail(name, QString::fromUtf8(e.what()));
        } catch (...) {
            fail(name, QStringLiteral("erro desconhecido"));
        }
        return false;
    }
    void fail(const QString& name, const QString& error) {
        tavrixConsoleLog(QStringLiteral("TAVRIX DEBUG: inicio do motor parou em ") + name + QStringLiteral(": ") + error);
        fillCatalogueBehind();
    }

    // The catalogue this start looked its card up in; it lists the whole library once the start has
    // ended, either way, so the pickers fill in without holding the first sound.
    std::shared_ptr<ToneLibraryIrSource> behind;
    void fillCatalogueBehind() {
        if (const auto library = std::exchange(behind, nullptr)) library->warmUp({});
    }

    // The library items the first sound may need: the cabinet chosen last, and the card's model and
    // cabinet, as the first bank and a song board waiting for the page leave the current card.
    std::vector<QString> currentCardLibraryIds() const {
        std::vector<QString> ids{cabinet.selectedId()};
        if (!page) return ids;
        const auto index = static_cast<size_t>(page->currentIndex_);
        const auto add = [&ids](const TavrixPresetValues& card) {
            if (card.namUserId) ids.push_back(*card.namUserId);
            if (card.cabinetIrId) ids.push_back(*card.cabinetIrId);
        };
        if (page->resumed_) {
            add(*tavrixFactoryPresets().at(index));
        } else if (!page->bankContents_.empty() && index < page->bankContents_.front().presets.size()) {
            add(*page->bankContents_.front().presets[index]);
        }
        if (const auto& board = page->initialSongBoard_; board && index < board->songSlots.size() && board->songSlots[index])
            add(board->songSlots[index]->values);
        return ids;
    }

    void initAudioEngine() {
        auto self = shared_from_this();
        if (!step(QStringLiteral("bridge"), [&] { bridge = container->read(tavrixEngineBridgeProvider); })) return;
        tavrixConsoleLog(QStringLiteral("TAVRIX FFI: EngineBridge criado: TavrixEngineBridge"));
        if (bridge->isPrepared()) {
            // Another page may have stopped the audio (the Studio's PAUSE): coming back here starts
            // it again, as the pages that find it stopped tell the player to do. The engine drops
            // its interface sheet when audio stops, so a sheet means audio runs.
            bool running = false;
            if (!step(QStringLiteral("audioState"), [&] { running = bridge->stageInfo().has_value(); })) return;
            if (!running) {
                tavrixConsoleLog(QString::fromUtf8(
                    "TAVRIX FFI: engine ja preparado com o audio parado \u2014 pulando prepare(), chamando startAudio()"));
                afterPrepare();
                return;
            }
            tavrixConsoleLog(QString::fromUtf8(
                "TAVRIX FFI: engine ja preparado \u2014 pulando prepare()/startAudio() (reconexao de UI)"));
            if (page) page->setAudioRunning(true);
            continuation();
            return;
        }
        enginePrepared = true;
        prepareEngineOnce([self] { self->afterPrepare(); });
    }

    void prepareEngineOnce(std::function<void()> then) {
        auto self = shared_from_this();
        std::shared_ptr<ToneLibraryIrSource> library = cabinet.library();
        if (!step(QStringLiteral("toneLibrary"), [&] {
                if (!library) library = container->read(toneLibraryIrSourceProvider);
            }))
            return;
        // Only what the card needs is found before the engine starts; the rest of the library is
        // listed after the card has been applied (fillCatalogueBehind).
        behind = library;
        library->lookUp(currentCardLibraryIds(), [self, then] {
            const int current = self->page ? self->page->currentIndex_ : 0;
            const bool ok =
                self->step(QStringLiteral("selectNamModel"),
                           [&] { self->bridge->selectNamModel(tavrixFactoryPresets().at(current)->namModel); }) &&
                self->step(QStringLiteral("prepare"), [&] { self->bridge->prepare(); }) &&
                self->step(QStringLiteral("inputTrim"),
                           [&] { TavrixInputCalibration(self->services.cabinet.preferences).applySaved(*self->bridge); }) &&
                self->step(QStringLiteral("guitar"), [&] {
                    const auto guitar = TavrixGuitarSettings::load(self->services.cabinet.preferences);
                    if (self->page) self->page->guitar_ = guitar;
                    guitar.applyTo(*self->bridge);
                    TavrixPresetValues::currentGuitar = {guitar.model, guitar.position, guitar.volume, guitar.tone};
                    TavrixPresetValues::currentGuitarPiezoFx = guitar.piezoFx;
                }) &&
                self->step(QStringLiteral("audioDevices"), [&] { self->audioDevices.applyPersistedSelection(*self->bridge); });
            if (!ok) return;
            self->cabinet.extractAll([self, then](std::optional<QString> error) {
                if (error) {
                    self->fail(QStringLiteral("extractAll"), *error);
                    return;
                }
                self->cabinet.loadPersistedSelection(self->bridge, [self, then](bool loaded) {
                    tavrixConsoleLog(QStringLiteral("TAVRIX CAB: IR persistida carregada (loaded=") +
                                     (loaded ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
                    if (!self->step(QStringLiteral("seedChain"), [&] {
                            if (self->services.seedChain) self->services.seedChain(self->bridge);
                        })) {
                        return;
                    }
                    then();
                });
            });
        });
    }

    void afterPrepare() {
        bool started = false;
        const bool ok =
            step(QStringLiteral("usbDeviceIds"),
                 [&] {
                     const auto ids = audioDevices.resolveAndroidDeviceIds();
                     bridge->setUsbDeviceIds(ids.inputDeviceId, ids.outputDeviceId);
                 }) &&
            step(QStringLiteral("startAudio"), [&] { started = bridge->startAudio(); });
        if (!ok) return;
        tavrixConsoleLog(QStringLiteral("TAVRIX OBOE: startAudio = ") +
                         (started ? QStringLiteral("true") : QStringLiteral("false")));
        if (page) page->setAudioRunning(started);
        const bool sent =
            step(QStringLiteral("rack80"), [&] { rack80ApplyAll(*bridge); }) &&
            step(QStringLiteral("wah"), [&] {
                if (page && page->wahExp_) page->wahExp_->reapply(*bridge);
            }) &&
            step(QStringLiteral("phaser"), [&] {
                if (page && page->phaser_) page->phaser_->reapply(*bridge);
            }) &&
            step(QStringLiteral("stageDesk"), [&] {
                if (!started) return;
                if (services.stageDesk) {
                    services.stageDesk(bridge);
                } else {
                    TavrixStageDeskStore::applySavedAfterStart(*services.cabinet.preferences, *bridge);
                }
            });
        if (!sent) return;
        continuation();
    }

    void continuation() {
        if (page && page->resumed_) {
            // The player is back from another page: the engine plays what they left, and the page
            // shows it. Only an engine prepared afresh is sent the current card again.
            if (enginePrepared) {
                page->applyPresetAt(page->currentIndex_);
                if (page->cleanBypass_ && !step(QStringLiteral("cleanBypass"), [&] { bridge->setMasterBypass(true); })) return;
            }
        } else {
            if (!step(QStringLiteral("morphStore"), [&] { TavrixMorphStore::clearAll(services.cabinet.preferences); })) return;
            if (!page) return fillCatalogueBehind();
            page->morphs_.clear();
            if (!page->bankContents_.empty()) page->applyFactoryBankContent(page->bankContents_.front(), false);
        }
        if (!page) return fillCatalogueBehind();
        page->applyPendingSongBoard();
        page->startUpFinished_ = true;
        page->build();
        emit page->startUpEnded();
        fillCatalogueBehind();
    }
};

void live_deck_detail::runLiveDeckStartup(LiveDeckScreen* page, const TavrixCabinetIrManager& cabinet) {
    auto startup = std::make_shared<LiveDeckStartup>(page, cabinet);
    startup->initAudioEngine();
}

}  // namespace tavrix
