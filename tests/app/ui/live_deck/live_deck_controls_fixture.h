/*
 * Builds a real page on a provider container whose engine bridge, preference store, vault and page
 * services are swapped for ones the test controls. A test opens the page alone or inside a shell,
 * drives it by key, MIDI or direct call, and reads the effect back from the calls the recorder
 * kept as text. Opening waits for the start-up work and then clears calls, logs and build count,
 * so a test sees just what it caused. Teardown runs in dependency order, widgets before the
 * container and the container before the MIDI input.
 */
#pragma once

// The Live page over the recording engine, with the MIDI ports, timers and preset store its
// performance controls use: the morph, switching, pedal and key and MIDI tests share it.

#include "composition/app_router_provider.h"
#include "core/platform/virtual_midi_in.h"
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "design_system/shell/app_shell.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/logging/tavrix_console_log.h"
#include "features/pedals/application/tavrix_midi_action.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/morph/presentation/morph_editor_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/recording_engine_control.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace tavrix {

using testing::spinEventLoop;

// The morph editor the page has pushed, if any.
inline MorphEditorScreen* liveDeckMorphEditor(const LiveDeckScreen* page) {
    // qobject_cast passes a null page through as null, so tests can compare the result with
    // nullptr once the editor has closed.
    return qobject_cast<MorphEditorScreen*>(page->morphEditorPage());
}

// One parameter message as the recording engine saw it.
struct Sent {
    int target = 0;
    int param = 0;
    double value = 0;
    // False when the engine refused the message; refused messages are still listed.
    bool ok = false;
};

class LiveDeckControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        TavrixPresetValues::resetSharedState();
        // The factory presets are shared by the whole process, and prepareCards() and giveMorph()
        // write to them, so values left by an earlier test are put back here.
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
            tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
        }
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
        setTavrixConsoleSink([this](const QString& line) {
            // Build lines are counted instead of stored, so `logs` holds just the other messages
            // and a test can check repaints through `builds`.
            if (line.startsWith(QStringLiteral("TAVRIX DEBUG: LiveDeckScreen.build"))) {
                ++builds;
            } else {
                logs.push_back(line.toStdString());
            }
        });
        auto api = std::make_unique<platform::VirtualMidiIn>();
        // The raw pointer is taken before ownership moves into `midi`; it is valid only while
        // `midi` lives.
        ports = api.get();
        port = ports->plug(u"Pedaleira");
        midi = std::make_unique<TavrixMidiInput>(std::move(api), midiTimers, [](const QString&) {});
        LiveDeckServices services;
        // The page gets a plain pointer, which is why TearDown() drops the page and container
        // before `midi`.
        services.midiInput = midi.get();
        services.timers = timers;
        // Empty callbacks: these two steps add no engine calls of their own to the recording.
        services.seedChain = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.stageDesk = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.cabinet.preferences = store;
        services.cabinet.appSupport = [this] { return dir.path() + QStringLiteral("/support"); };
        services.wah.preferences = store;
        services.wah.timers = wahTimers;
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        container->overrideWith(liveDeckServicesProvider,
                                [services](ProviderRef&) { return std::make_shared<const LiveDeckServices>(services); });
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
    }
    void TearDown() override {
        // The shell was built on a reference to the router, so it goes first. The container must
        // still exist here because settle() reads from it.
        shell.reset();
        router.reset();
        live.reset();
        settle();
        // Background vault work has to end before `dir` is destroyed, which deletes the folder it
        // writes to.
        EXPECT_TRUE(vault->waitForIdle());
        container.reset();
        spinEventLoop();
        midi.reset();
        // The sink captures this fixture, so it must be removed before the fixture is destroyed.
        setTavrixConsoleSink({});
        store->flush();
        TavrixPresetValues::resetSharedState();
    }
    void settle() {
        // Reading the provider needs a live container, so settle() can't be called after
        // container.reset().
        container->read(toneLibraryIrSourceProvider)->waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
    }
    // The page on its own (no shell).
    LiveDeckScreen* open() {
        // The fixture owns this page; a test may reset `live` to destroy it early.
        live = std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        settle();
        EXPECT_TRUE(live->startUpFinished());
        prepareCards();
        return live.get();
    }
    // The page as the routed page of a shell.
    LiveDeckScreen* openInShell() {
        // The shell creates and holds this page through the route, so `live` stays empty. The
        // result can be null if the route gave another widget, and EXPECT_NE does not stop the
        // test, so callers assert on it.
        router = std::make_unique<AppRouter>(QStringLiteral("/live"));
        router->addRoute(QStringLiteral("/live"), [this](const std::any&) -> QWidget* {
            return new LiveDeckScreen(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        });
        shell = std::make_unique<AppShell>(*router);
        router->start();
        settle();
        auto* page = qobject_cast<LiveDeckScreen*>(shell->currentPage());
        EXPECT_NE(page, nullptr);
        EXPECT_TRUE(page && page->startUpFinished());
        prepareCards();
        return page;
    }
    // Every card starts without a morph of its own and on the model `kModelA`.
    void prepareCards() {
        // Runs after start-up, so the card already applied used the earlier values. Tests that
        // need the engine to match call applyPresetAt() again.
        for (auto& preset : tavrixFactoryPresets()) {
            preset->morphJson.reset();
            preset->namModel = kModelA;
            preset->guitarModel.reset();
        }
        recorder.reset();
        logs.clear();
        builds = 0;
    }
    // Side B differs from A by 4 dB of high EQ, a continuous setting that glides: 1 dB on A gives
    // 5 dB on B. With `m2` the amp model differs too, which makes a switch send discrete settings.
    // This writes just the shared preset; the engine gets the table when the card is applied. A
    // card index out of range throws from at().
    static void giveMorph(int card, bool m2, bool momentary = false) {
        auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(card));
        TavrixMorphSettings s = TavrixMorphSettings::fromA(preset);
        s.b.eqHighDb = preset.eqHighDb + 4;
        if (m2) s.b.namModel = kModelB;
        s.momentary = momentary;
        preset.morphJson = s.toJson();
    }
    // Changes the stored order alone; call build() on the page afterwards to show it.
    static void setCardOrder(LiveDeckScreen* page, std::vector<int> order) { page->cardOrder_ = std::move(order); }

    // Splits each recorded line on spaces: "enqueue 1 11 9 1 ok" gives target 11, param 9, value 1
    // and ok true. The handle is read to keep the fields aligned and then dropped.
    std::vector<Sent> sent() const {
        std::vector<Sent> out;
        for (const std::string& call : recorder.callsStartingWith("enqueue ")) {
            std::istringstream in(call);
            std::string name, status;
            int handle = 0;
            Sent s;
            in >> name >> handle >> s.target >> s.param >> s.value >> status;
            s.ok = status == "ok";
            out.push_back(s);
        }
        return out;
    }
    // Values of the morph events with this code.
    std::vector<double> morphEvents(int code) const {
        std::vector<double> out;
        for (const Sent& s : sent()) {
            // `ok` is not checked, so a refused event counts here as well.
            if (s.target == 11 && s.param == code) out.push_back(s.value);
        }
        return out;
    }
    // The amp models selected, in order (the discrete switches and card applications).
    std::vector<int> ampModels() const {
        std::vector<int> out;
        for (const std::string& call : recorder.callsStartingWith("select_nam_model ")) {
            // The model is the text after the last space, so "select_nam_model 1 4" yields 4;
            // std::stoi throws if that text is not a number.
            out.push_back(std::stoi(call.substr(call.rfind(' ') + 1)));
        }
        return out;
    }
    // End the prefix with a space, as in "morph_position ", so that a longer call name with the
    // same start is not counted.
    size_t count(const std::string& prefix) const { return recorder.callsStartingWith(prefix).size(); }
    // Compares the whole line, not a part of it.
    bool hasLog(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

    // Calls the page's handler directly, so neither focus nor Qt's event delivery plays a part;
    // the result is the handler's own.
    static bool key(LiveDeckScreen* page, int k, bool pressed, bool repeat = false,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(pressed ? QEvent::KeyPress : QEvent::KeyRelease, k, modifiers, QString(), repeat);
        return page->onPedalKey(&event, pressed);
    }
    // Held: the press, then `repeats` auto-repeat release and press pairs, then the release.
    static void hold(LiveDeckScreen* page, int k, int repeats) {
        // Only the first press and the last release lack the auto-repeat flag. With `repeats` at 2
        // the page sees six events: press, two release and press pairs, release.
        key(page, k, true);
        for (int i = 0; i < repeats; ++i) {
            key(page, k, false, true);
            key(page, k, true, true);
        }
        key(page, k, false);
    }
    void sendMidi(int status, int data1, int data2) {
        // A failed ASSERT leaves just this helper; the calling test runs on.
        ASSERT_TRUE(ports->sendShort(port, status, data1, data2));
        spinEventLoop();
    }
    // Probes with a program change to program 0 on the first channel; true when that message maps
    // to an action.
    static bool mapPresent() { return tavrixMidiAction(TavrixMidiMessage{0xC0, 0, 0}).has_value(); }

    static constexpr TavrixNamModelId kModelA = TavrixNamModelId::jubilee;
    static constexpr TavrixNamModelId kModelB = TavrixNamModelId::plexi;
    // Integer forms of the two models, for comparing with the numbers ampModels() returns.
    static constexpr int kA = static_cast<int>(kModelA);
    static constexpr int kB = static_cast<int>(kModelB);

    // Declared first and so destroyed last, after the members that keep files in it.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<TavrixPresetVault> vault;
    // The recorder and `library` name the same engine path, so the calls the page makes through
    // the bridge can be read back here.
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    // Three separate clocks: advancing `timers` leaves the wah and MIDI timers where they are, and
    // timers->count() covers the page's services alone.
    std::shared_ptr<testing::FakeTimers> timers = std::make_shared<testing::FakeTimers>();
    std::shared_ptr<testing::FakeTimers> wahTimers = std::make_shared<testing::FakeTimers>();
    std::shared_ptr<testing::FakeTimers> midiTimers = std::make_shared<testing::FakeTimers>();
    platform::VirtualMidiIn* ports = nullptr;
    int port = 0;
    std::unique_ptr<TavrixMidiInput> midi;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<LiveDeckScreen> live;
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<AppShell> shell;
    std::vector<std::string> logs;
    int builds = 0;
};

}  // namespace tavrix
