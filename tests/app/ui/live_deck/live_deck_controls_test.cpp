// The Live page's performance controls against the recording engine: morph lookup, switching and
// its follow-up, the expression pedal's morph, the morph editor on the page stack, clean bypass,
// the foot-switch keys and MIDI (through the real wah and expression controller).
#include "core/platform/virtual_midi_in.h"
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/shell/app_shell.h"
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

// One parameter message as the recording engine saw it.
struct Sent {
    int target = 0;
    int param = 0;
    double value = 0;
    bool ok = false;
};

class LiveDeckControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        TavrixPresetValues::resetSharedState();
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
            tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
        }
        TavrixCabinetIrManager::resetLoadedIrIdForTests();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        PreferenceStore::setShared(store);
        TavrixPresetVault::setDirectory([this] { return dir.path() + QStringLiteral("/vault"); });
        setTavrixConsoleSink([this](const QString& line) {
            if (line.startsWith(QStringLiteral("TAVRIX DEBUG: LiveDeckScreen.build"))) {
                ++builds;
            } else {
                logs.push_back(line.toStdString());
            }
        });
        auto api = std::make_unique<platform::VirtualMidiIn>();
        ports = api.get();
        port = ports->plug(u"Pedaleira");
        midi = std::make_unique<TavrixMidiInput>(std::move(api), midiTimers, [](const QString&) {});
        LiveDeckServices services;
        services.midiInput = midi.get();
        services.timers = timers;
        services.seedChain = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.stageDesk = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.cabinet.preferences = store;
        services.cabinet.appSupport = [this] { return dir.path() + QStringLiteral("/support"); };
        services.wah.preferences = store;
        services.wah.timers = wahTimers;
        LiveDeckScreen::setDefaultServices(services);
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
    }
    void TearDown() override {
        shell.reset();
        router.reset();
        live.reset();
        settle();
        EXPECT_TRUE(TavrixPresetVault::waitForIdle());
        container.reset();
        spinEventLoop();
        midi.reset();
        LiveDeckScreen::setDefaultServices({});
        TavrixPresetVault::setDirectory({});
        setTavrixConsoleSink({});
        store->flush();
        PreferenceStore::setShared(nullptr);
        TavrixPresetValues::resetSharedState();
        ToneLibraryIrSource::setRootResolver({});
    }
    static void settle() {
        ToneLibraryIrSource::waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        TavrixCabinetIrManager::waitForIdle();
        spinEventLoop();
    }
    // The page on its own (no shell).
    LiveDeckScreen* open() {
        live = std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        settle();
        EXPECT_TRUE(live->startUpFinished());
        prepareCards();
        return live.get();
    }
    // The page as the routed page of a shell.
    LiveDeckScreen* openInShell() {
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
        for (auto& preset : tavrixFactoryPresets()) {
            preset->morphJson.reset();
            preset->namModel = kModelA;
            preset->guitarModel.reset();
        }
        recorder.reset();
        logs.clear();
        builds = 0;
    }
    static void giveMorph(int card, bool m2, bool momentary = false) {
        auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(card));
        TavrixMorphSettings s = TavrixMorphSettings::fromA(preset);
        s.b.eqHighDb = preset.eqHighDb + 4;
        if (m2) s.b.namModel = kModelB;
        s.momentary = momentary;
        preset.morphJson = s.toJson();
    }
    static void setCardOrder(LiveDeckScreen* page, std::vector<int> order) { page->cardOrder_ = std::move(order); }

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
            if (s.target == 11 && s.param == code) out.push_back(s.value);
        }
        return out;
    }
    // The amp models selected, in order (the discrete switches and card applications).
    std::vector<int> ampModels() const {
        std::vector<int> out;
        for (const std::string& call : recorder.callsStartingWith("select_nam_model ")) {
            out.push_back(std::stoi(call.substr(call.rfind(' ') + 1)));
        }
        return out;
    }
    size_t count(const std::string& prefix) const { return recorder.callsStartingWith(prefix).size(); }
    bool hasLog(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

    static bool key(LiveDeckScreen* page, int k, bool pressed, bool repeat = false,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(pressed ? QEvent::KeyPress : QEvent::KeyRelease, k, modifiers, QString(), repeat);
        return page->onPedalKey(&event, pressed);
    }
    // Held: the press, then `repeats` auto-repeat release and press pairs, then the release.
    static void hold(LiveDeckScreen* page, int k, int repeats) {
        key(page, k, true);
        for (int i = 0; i < repeats; ++i) {
            key(page, k, false, true);
            key(page, k, true, true);
        }
        key(page, k, false);
    }
    void sendMidi(int status, int data1, int data2) {
        ASSERT_TRUE(ports->sendShort(port, status, data1, data2));
        spinEventLoop();
    }
    static bool mapPresent() { return tavrixMidiAction(TavrixMidiMessage{0xC0, 0, 0}).has_value(); }

    static constexpr TavrixNamModelId kModelA = TavrixNamModelId::jubilee;
    static constexpr TavrixNamModelId kModelB = TavrixNamModelId::plexi;
    static constexpr int kA = static_cast<int>(kModelA);
    static constexpr int kB = static_cast<int>(kModelB);

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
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

namespace {

// ---- Morph lookup ------------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, EachMorphStaysWithItsBankAndCard) {
    LiveDeckScreen* page = open();
    const auto banks = page->bankContents();
    ASSERT_GE(banks.size(), 2u);
    EXPECT_FALSE(page->morphFor(-1).has_value());
    EXPECT_FALSE(page->morphFor(8).has_value());

    // A morph made in the editor for card 2, whose preset carries none, is kept under
    // "tavrix_bank1#2".
    page->dispatchMidiAction(TavrixMidiAction{TavrixMidiActionType::selectCard, 2, 0});
    ASSERT_EQ(page->currentIndex(), 2);
    EXPECT_EQ(page->morphKey(), QStringLiteral("tavrix_bank1#2"));
    page->openMorphEditor();
    ASSERT_NE(page->morphEditor(), nullptr);
    page->morphEditor()->controller().edit([](TavrixPresetValues& b) { b.eqLowDb = 3; });
    page->morphEditor()->controller().save();
    spinEventLoop();
    ASSERT_TRUE(page->morphFor(2).has_value());
    EXPECT_EQ(page->morphFor(2)->b.eqLowDb, 3);
    EXPECT_FALSE(page->morphFor(1).has_value());

    // Not on card 2 of another bank, back with the first bank.
    page->applyFactoryBankContent(banks[1], false);
    EXPECT_FALSE(page->morphFor(2).has_value());
    page->applyFactoryBankContent(banks[0], false);
    ASSERT_TRUE(page->morphFor(2).has_value());
    EXPECT_EQ(page->morphFor(2)->b.eqLowDb, 3);
    // Nor under a song.
    TavrixSongBoard board;
    board.id = QStringLiteral("s1");
    board.songName = QStringLiteral("Song");
    page->applySongBoard(board);
    EXPECT_FALSE(page->morphFor(2).has_value());
}

TEST_F(LiveDeckControlsTest, APresetsOwnMorphIsReadAgainWhenItsMapChanges) {
    LiveDeckScreen* page = open();
    auto& preset = *tavrixFactoryPresets()[5];
    TavrixMorphSettings s = TavrixMorphSettings::fromA(preset);
    s.riseMs = 120;
    preset.morphJson = s.toJson();
    ASSERT_TRUE(page->morphFor(5).has_value());
    EXPECT_EQ(page->morphFor(5)->riseMs, 120);
    // Replaced in place by value: the next lookup sees the new map.
    s.riseMs = 900;
    s.momentary = true;
    preset.morphJson = s.toJson();
    ASSERT_TRUE(page->morphFor(5).has_value());
    EXPECT_EQ(page->morphFor(5)->riseMs, 900);
    EXPECT_TRUE(page->morphFor(5)->momentary);
    // A map that does not read is no morph.
    preset.morphJson = TavrixJsonMap{{"b", 3}};
    EXPECT_FALSE(page->morphFor(5).has_value());
    preset.morphJson.reset();
    EXPECT_FALSE(page->morphFor(5).has_value());
}

// ---- Card application and its morph table --------------------------------------------------------

TEST_F(LiveDeckControlsTest, ApplyingACardSendsItsMorphTableOrLogsAFullQueue) {
    LiveDeckScreen* page = open();
    giveMorph(1, false);
    page->dispatchMidiAction(TavrixMidiAction{TavrixMidiActionType::nextPreset, 0, 0});
    ASSERT_EQ(page->currentIndex(), 1);
    EXPECT_EQ(morphEvents(0), std::vector<double>{0});  // the reset, before the preset
    EXPECT_EQ(morphEvents(1).size(), 1u);             // begin
    EXPECT_EQ(morphEvents(6).size(), 1u);             // commit
    EXPECT_FALSE(page->morphOnB());

    // A refused message in the table: no commit, one log line, the card still applied.
    const auto first = sent();
    const auto begin = std::find_if(first.begin(), first.end(), [](const Sent& s) { return s.target == 11 && s.param == 1; });
    ASSERT_NE(begin, first.end());
    recorder.reset();
    recorder.refuseEnqueue(static_cast<int>(begin - first.begin()) + 2);
    page->applyPresetAt(1);
    EXPECT_TRUE(morphEvents(6).empty());
    EXPECT_TRUE(hasLog("TAVRIX MORPH: fila do motor cheia, tabela não enviada"));
    EXPECT_FALSE(page->morphOnB());
}

// ---- Switching and the follow-up -----------------------------------------------------------------

TEST_F(LiveDeckControlsTest, SwitchingSidesSendsEvent9AndTheDiscreteSettingsOnlyWhenTheyDiffer) {
    LiveDeckScreen* page = open();
    // Without a morph nothing happens at all.
    page->setMorphB(true);
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_FALSE(page->morphOnB());

    giveMorph(0, false);
    page->applyPresetAt(0);
    recorder.reset();
    page->setMorphB(true);
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(morphEvents(9), std::vector<double>{1});
    EXPECT_TRUE(ampModels().empty());  // only continuous differences: they glide

    giveMorph(0, true);
    page->applyPresetAt(0);
    recorder.reset();
    page->setMorphB(true);
    page->setMorphB(false);
    EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0}));
    EXPECT_EQ(ampModels(), (std::vector<int>{kB, kA}));
    EXPECT_FALSE(page->morphOnB());
}

struct FollowCase {
    float enginePosition;
    bool toB;
    int ticks;  // morph position reads before the follow-up stops
};

TEST_F(LiveDeckControlsTest, TheFollowUpStopsWithin0001OrAtTick451) {
    LiveDeckScreen* page = open();
    giveMorph(0, false);
    page->applyPresetAt(0);
    const FollowCase cases[] = {
        {1.0f, true, 1},       // exactly there
        {0.9995f, true, 1},    // within 0.001
        {0.0005f, false, 1},
        {0.998f, true, 451},   // 0.002 short: never close enough
        {0.25f, true, 451},    // the engine does not move (stopped)
        {0.9995f, false, 451},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enginePosition << (c.toB ? " to B" : " to A"));
        recorder.setMorphPosition(c.enginePosition);
        page->setMorphB(c.toB);
        recorder.reset();
        recorder.setMorphPosition(c.enginePosition);
        EXPECT_TRUE(page->morphFollowing());
        timers->advance(20000);
        EXPECT_EQ(static_cast<int>(count("morph_position ")), c.ticks);
        EXPECT_FALSE(page->morphFollowing());
        EXPECT_DOUBLE_EQ(page->morphPosition(), static_cast<double>(c.enginePosition));
        spinEventLoop();
    }
    // Every cancelled follow-up has gone; none replaced another one's ticks.
    EXPECT_EQ(timers->count(), 0);
}

TEST_F(LiveDeckControlsTest, ANewSwitchOrACardReplacesTheRunningFollowUp) {
    LiveDeckScreen* page = open();
    giveMorph(0, false);
    page->applyPresetAt(0);
    page->setMorphB(true);
    timers->advance(33 * 10);
    page->setMorphB(false);
    recorder.reset();
    timers->advance(33 * 451);
    EXPECT_EQ(count("morph_position "), 451u);  // one follow-up, counted from the second switch

    page->setMorphB(true);
    timers->advance(33 * 3);
    page->applyPresetAt(0);  // back to A at position 0, the follow-up cancelled
    EXPECT_FALSE(page->morphFollowing());
    EXPECT_FALSE(page->morphOnB());
    EXPECT_EQ(page->morphPosition(), 0.0);
    recorder.reset();
    timers->advance(33 * 20);
    EXPECT_EQ(count("morph_position "), 0u);
}

TEST_F(LiveDeckControlsTest, ToggleMorphSwitchesSidesOrOpensTheEditor) {
    LiveDeckScreen* page = open();
    page->toggleMorph();
    ASSERT_NE(page->morphEditor(), nullptr);  // no morph: the editor
    page->morphEditor()->controller().save(true);
    spinEventLoop();
    EXPECT_EQ(page->morphEditor(), nullptr);

    giveMorph(0, false);
    page->applyPresetAt(0);
    page->toggleMorph();
    EXPECT_TRUE(page->morphOnB());
    page->toggleMorph();
    EXPECT_FALSE(page->morphOnB());
    EXPECT_EQ(page->morphEditor(), nullptr);
}

// ---- The expression pedal ------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, APedalGoing03To07To03SwitchesTheDiscreteSettingsTwice) {
    LiveDeckScreen* page = open();
    page->expressionMorph(0.7);  // no morph: nothing
    EXPECT_TRUE(recorder.calls().empty());

    giveMorph(0, true);
    page->applyPresetAt(0);
    recorder.reset();
    for (double x : {0.3, 0.45, 0.7, 0.9, 0.55, 0.3, 0.1}) page->expressionMorph(x);
    EXPECT_EQ(morphEvents(10), (std::vector<double>{0.3, 0.45, 0.7, 0.9, 0.55, 0.3, 0.1}));
    EXPECT_EQ(ampModels(), (std::vector<int>{kB, kA}));  // once at each crossing of 0.5
    EXPECT_FALSE(page->morphOnB());
    EXPECT_DOUBLE_EQ(page->morphPosition(), 0.1);
    EXPECT_TRUE(morphEvents(9).empty());
}

TEST_F(LiveDeckControlsTest, AfterACardChangeTheNextPedalValueAppliesItsSidesDiscreteSettings) {
    LiveDeckScreen* page = open();
    giveMorph(0, true);
    giveMorph(1, true);
    page->applyPresetAt(0);
    page->expressionMorph(0.7);
    EXPECT_TRUE(page->expressionOnB());
    // The pedal stays down while the player changes card: the new card starts on A...
    EXPECT_TRUE(key(page, Qt::Key_PageDown, true));
    ASSERT_EQ(page->currentIndex(), 1);
    EXPECT_FALSE(page->expressionOnB());
    // ...and the pedal's next value takes its amp, drive, cabinet and guitar to B with the glide.
    recorder.reset();
    page->expressionMorph(0.71);
    EXPECT_EQ(ampModels(), std::vector<int>{kB});
    EXPECT_TRUE(page->morphOnB());
}

TEST_F(LiveDeckControlsTest, Pedal1DrivesTheMorphThroughTheWahAndExpressionController) {
    LiveDeckScreen* page = open();
    giveMorph(0, true);
    page->applyPresetAt(0);
    recorder.reset();
    sendMidi(0xB3, 11, 127);  // any channel
    ASSERT_EQ(morphEvents(10).size(), 1u);
    EXPECT_EQ(morphEvents(10)[0], 1);
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(ampModels(), std::vector<int>{kB});
}

// ---- The morph editor --------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, TheEditorIsAPushedPageAndClosingItReappliesTheCardOnSideA) {
    LiveDeckScreen* page = openInShell();
    ASSERT_NE(page, nullptr);
    giveMorph(0, false);
    page->applyPresetAt(0);
    page->setMorphB(true);
    ASSERT_TRUE(page->morphOnB());

    page->openMorphEditor();
    MorphEditorScreen* editor = page->morphEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(shell->topPage(), editor);
    EXPECT_EQ(shell->pushedCount(), 1);
    page->openMorphEditor();  // one at a time
    EXPECT_EQ(shell->pushedCount(), 1);

    editor->controller().edit([](TavrixPresetValues& b) { b.eqMidDb = -2; });
    recorder.reset();
    editor->controller().save();
    spinEventLoop();
    EXPECT_EQ(shell->pushedCount(), 0);
    EXPECT_EQ(page->morphEditor(), nullptr);
    EXPECT_EQ(page->morphEditorPage(), nullptr);
    // The card again, with its new morph, on side A.
    EXPECT_EQ(morphEvents(0), std::vector<double>{0});
    EXPECT_EQ(morphEvents(6).size(), 1u);
    EXPECT_FALSE(page->morphOnB());
    EXPECT_EQ(page->morphPosition(), 0.0);
    // The card preset carried a morph map: the editor's save replaced it.
    EXPECT_EQ(page->morphFor(0)->b.eqMidDb, -2);
    ASSERT_TRUE(tavrixFactoryPresets()[0]->morphJson.has_value());

    // The back arrow closes it the same way.
    page->openMorphEditor();
    ASSERT_NE(page->morphEditor(), nullptr);
    recorder.reset();
    emit page->morphEditor()->closeRequested();
    spinEventLoop();
    EXPECT_EQ(shell->pushedCount(), 0);
    EXPECT_EQ(morphEvents(0), std::vector<double>{0});
}

TEST_F(LiveDeckControlsTest, APageThatGoesWithItsEditorOpenDropsTheEditorWithoutApplyingTheCard) {
    // On its own: the editor covers the page's window.
    LiveDeckScreen* page = open();
    page->openMorphEditor();
    QPointer<MorphEditorScreen> editor = page->morphEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(page->morphEditorPage(), editor.data());
    recorder.reset();
    live.reset();
    spinEventLoop();
    EXPECT_TRUE(editor.isNull());
    EXPECT_TRUE(morphEvents(0).empty());

    // In a shell: the pushed editor is popped with the page.
    page = openInShell();
    ASSERT_NE(page, nullptr);
    page->openMorphEditor();
    editor = page->morphEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(page->morphEditorPage(), editor.data());
    recorder.reset();
    delete page;
    spinEventLoop();
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(shell->pushedCount(), 0);
    EXPECT_TRUE(morphEvents(0).empty());
}

TEST_F(LiveDeckControlsTest, ThePreviewSwitchesTheDiscreteSettingsWithThePagesGuitar) {
    LiveDeckScreen* page = open();
    page->setGuitar(TavrixGuitarSettings{5, 2, 7.0, 4.0, false});
    page->openMorphEditor();
    ASSERT_NE(page->morphEditor(), nullptr);
    auto& controller = page->morphEditor()->controller();
    controller.editM2([](TavrixPresetValues& b) { b.namModel = kModelB; });
    recorder.reset();
    controller.listen(true);
    EXPECT_EQ(ampModels(), std::vector<int>{kB});
    // B has no guitar of its own: the page's goes with it, so the guitar does not stay on A's.
    const auto all = sent();
    const auto guitarModel =
        std::find_if(all.begin(), all.end(), [](const Sent& s) { return s.target == 10 && s.param == 3; });
    ASSERT_NE(guitarModel, all.end());
    EXPECT_EQ(guitarModel->value, 5);
    controller.save(true);
    spinEventLoop();
}

TEST_F(LiveDeckControlsTest, SaveAsPresetReplacesTheEntryOfTheSameTrimmedUpperCaseNameAndKeepsItsId) {
    TavrixUserPresetStore presets(store);
    presets.save(QStringLiteral("HIGH GAIN"), TavrixPresetValues(QStringLiteral("x")), std::nullopt,
                 QStringLiteral("hg-id"));
    presets.save(QStringLiteral("Outro"), TavrixPresetValues(QStringLiteral("y")), std::nullopt, QStringLiteral("o-id"));
    ASSERT_TRUE(TavrixPresetVault::waitForIdle());
    LiveDeckScreen* page = openInShell();
    ASSERT_NE(page, nullptr);
    page->openMorphEditor();
    ASSERT_NE(page->morphEditor(), nullptr);
    page->morphEditor()->controller().edit([](TavrixPresetValues& b) { b.eqHighDb = 6; });
    page->morphEditor()->controller().saveAsPreset(QStringLiteral(" high gain "));
    ASSERT_TRUE(TavrixPresetVault::waitForIdle());
    spinEventLoop();

    const auto all = presets.loadAll();
    ASSERT_EQ(all.size(), 2u);
    const auto entry = std::find_if(all.begin(), all.end(), [](const TavrixUserPreset& p) { return p.id == "hg-id"; });
    ASSERT_NE(entry, all.end());
    EXPECT_EQ(entry->name.trimmed().toUpper(), QStringLiteral("HIGH GAIN"));
    ASSERT_TRUE(entry->values.morphJson.has_value());
    EXPECT_EQ(TavrixMorphSettings::fromJson(*entry->values.morphJson).b.eqHighDb, 6);
    EXPECT_EQ(shell->pushedCount(), 0);
    // The card keeps the morph, under its bank's key.
    EXPECT_TRUE(page->morphFor(0).has_value());
}

// ---- Clean bypass ------------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, CleanBypassChangesOnlyWhenTheEngineTookTheMessage) {
    LiveDeckScreen* page = open();
    recorder.setQueueRoom(0);
    page->toggleCleanBypass();
    EXPECT_FALSE(page->cleanBypass());
    EXPECT_EQ(builds, 0);  // nothing repainted
    recorder.setQueueRoom(-1);

    page->toggleCleanBypass();
    EXPECT_TRUE(page->cleanBypass());
    EXPECT_EQ(builds, 1);
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent().back().target, 10);
    EXPECT_EQ(sent().back().param, 1);
    EXPECT_EQ(sent().back().value, 1);

    // A card change keeps it, in the engine and on the page.
    recorder.reset();
    EXPECT_TRUE(key(page, Qt::Key_PageDown, true));
    EXPECT_EQ(page->currentIndex(), 1);
    EXPECT_TRUE(page->cleanBypass());
    for (const Sent& s : sent()) EXPECT_FALSE(s.target == 10 && s.param == 1);

    EXPECT_TRUE(key(page, Qt::Key_L, true));
    EXPECT_FALSE(page->cleanBypass());
}

// ---- Keys --------------------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, MHeldOnAMomentaryMorphGivesBOnceThenAOnRelease) {
    LiveDeckScreen* page = open();
    giveMorph(0, true, true);
    page->applyPresetAt(0);
    for (int k : {Qt::Key_M, Qt::Key_Space}) {
        SCOPED_TRACE(k);
        recorder.reset();
        EXPECT_TRUE(key(page, k, true));
        EXPECT_TRUE(page->morphOnB());
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(key(page, k, false, true));
            EXPECT_TRUE(page->morphOnB());  // an auto-repeat's release is no release
            EXPECT_TRUE(key(page, k, true, true));
        }
        EXPECT_TRUE(key(page, k, false));
        EXPECT_FALSE(page->morphOnB());
        EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0}));
        EXPECT_EQ(ampModels(), (std::vector<int>{kB, kA}));
    }
}

TEST_F(LiveDeckControlsTest, MOnAToggleMorphSwitchesOnKeyDownOnly) {
    LiveDeckScreen* page = open();
    giveMorph(0, false);
    page->applyPresetAt(0);
    recorder.reset();
    hold(page, Qt::Key_M, 4);
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(morphEvents(9), std::vector<double>{1});
    EXPECT_FALSE(key(page, Qt::Key_M, false));  // a plain release goes on to the parent
    EXPECT_TRUE(key(page, Qt::Key_M, true, false, Qt::ShiftModifier));  // modifiers are not looked at
    EXPECT_FALSE(page->morphOnB());
}

TEST_F(LiveDeckControlsTest, PageDownHeldStepsOnce) {
    LiveDeckScreen* page = open();
    hold(page, Qt::Key_PageDown, 10);
    EXPECT_EQ(page->currentIndex(), 1);
    EXPECT_EQ(morphEvents(0).size(), 1u);  // one card application
}

struct StepCase {
    int key;
    int from;
    int to;
};

TEST_F(LiveDeckControlsTest, StepKeysGoByCardNumberAndWrap) {
    LiveDeckScreen* page = open();
    setCardOrder(page, {3, 1, 2, 0, 4, 5, 6, 7});  // display order plays no part
    const StepCase cases[] = {
        {Qt::Key_PageDown, 7, 0}, {Qt::Key_Right, 7, 0}, {Qt::Key_PageUp, 0, 7},
        {Qt::Key_Left, 0, 7},     {Qt::Key_PageDown, 0, 1}, {Qt::Key_PageUp, 3, 2},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " from " << c.from);
        page->dispatchMidiAction(TavrixMidiAction{TavrixMidiActionType::selectCard,
                                                  static_cast<int>(std::find(page->cardOrder().begin(),
                                                                             page->cardOrder().end(), c.from) -
                                                                   page->cardOrder().begin()),
                                                  0});
        ASSERT_EQ(page->currentIndex(), c.from);
        recorder.reset();
        EXPECT_TRUE(key(page, c.key, true));
        EXPECT_EQ(page->currentIndex(), c.to);
        EXPECT_EQ(morphEvents(0).size(), 1u);
    }
}

TEST_F(LiveDeckControlsTest, OtherKeysAndReleasesGoOnToTheParent) {
    LiveDeckScreen* page = open();
    for (int k : {Qt::Key_A, Qt::Key_Return, Qt::Key_Down, Qt::Key_7, Qt::Key_Escape}) {
        EXPECT_FALSE(key(page, k, true));
    }
    for (int k : {Qt::Key_L, Qt::Key_PageDown, Qt::Key_Left}) {
        EXPECT_FALSE(key(page, k, false));
        EXPECT_FALSE(key(page, k, true, true));
    }
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_FALSE(page->cleanBypass());
}

// ---- MIDI --------------------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, WithTheDefaultRigCc7IsThePedalsVolumeWithItsDeadZone) {
    open();
    sendMidi(0xB0, 7, 2);  // through the page's subscription to the MIDI input
    std::vector<Sent> volume;
    for (const Sent& s : sent()) {
        if (s.target == 10 && s.param == 7) volume.push_back(s);
    }
    ASSERT_EQ(volume.size(), 1u);
    EXPECT_EQ(volume[0].value, 0.0);  // not 2 / 127
}

TEST_F(LiveDeckControlsTest, ProgramChangesFollowTheDisplayOrderWhilePageDownFollowsTheNumbers) {
    LiveDeckScreen* page = open();
    if (!mapPresent()) GTEST_SKIP() << "the fixed MIDI map answers nothing yet";
    setCardOrder(page, {1, 2, 0, 3, 4, 5, 6, 7});  // card 0 dragged to the third place
    sendMidi(0xC5, 0, 0);
    EXPECT_EQ(page->currentIndex(), 1);  // the card now shown first
    sendMidi(0xC0, 2, 0);
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_TRUE(key(page, Qt::Key_PageDown, true));
    EXPECT_EQ(page->currentIndex(), 1);  // the next number, not the next shown (3)
    sendMidi(0xC0, 9, 0);                // 9 AND 7 = 1: the second shown
    EXPECT_EQ(page->currentIndex(), 2);
}

TEST_F(LiveDeckControlsTest, AProgramChangeForTheCurrentCardTogglesItsMorphOrAppliesItAgain) {
    LiveDeckScreen* page = open();
    if (!mapPresent()) GTEST_SKIP() << "the fixed MIDI map answers nothing yet";
    sendMidi(0xC0, 0, 0);
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_EQ(morphEvents(0).size(), 1u);  // applied again
    giveMorph(0, false);
    recorder.reset();
    sendMidi(0xC0, 0, 0);
    EXPECT_TRUE(page->morphOnB());
    sendMidi(0xC0, 0, 0);
    EXPECT_FALSE(page->morphOnB());
    EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0}));
    EXPECT_TRUE(morphEvents(0).empty());
}

TEST_F(LiveDeckControlsTest, MappedActionsActOnThePage) {
    LiveDeckScreen* page = open();
    using T = TavrixMidiActionType;
    setCardOrder(page, {1, 2, 0, 3, 4, 5, 6, 7});
    page->dispatchMidiAction({T::selectCard, 0, 0});
    EXPECT_EQ(page->currentIndex(), 1);
    page->dispatchMidiAction({T::selectCard, 2, 0});
    EXPECT_EQ(page->currentIndex(), 0);

    // Selecting the current card: toggles its morph, else applies it again.
    recorder.reset();
    page->dispatchMidiAction({T::selectCard, 2, 0});
    EXPECT_EQ(morphEvents(0).size(), 1u);
    giveMorph(0, false);
    recorder.reset();
    page->dispatchMidiAction({T::selectCard, 2, 0});
    page->dispatchMidiAction({T::selectCard, 2, 0});
    EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0}));
    EXPECT_TRUE(morphEvents(0).empty());

    // The fixed map's volume, when the pedals are elsewhere.
    recorder.reset();
    page->dispatchMidiAction({T::volumePedal, 0, 2.0 / 127});
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].target, 10);
    EXPECT_NEAR(sent()[0].value, 2.0 / 127, 1e-6);

    page->dispatchMidiAction({T::expressionMorph, 0, 0.8});
    EXPECT_EQ(morphEvents(10), std::vector<double>{0.8});

    page->dispatchMidiAction({T::cleanToggle, 0, 0});
    EXPECT_TRUE(page->cleanBypass());
    ASSERT_NE(page->phaser(), nullptr);
    const bool phaserOn = page->phaser()->settings().on;
    page->dispatchMidiAction({T::phaserToggle, 0, 0});
    EXPECT_NE(page->phaser()->settings().on, phaserOn);

    page->dispatchMidiAction({T::nextPreset, 0, 0});
    EXPECT_EQ(page->currentIndex(), 1);
    page->dispatchMidiAction({T::previousPreset, 0, 0});
    page->dispatchMidiAction({T::previousPreset, 0, 0});
    EXPECT_EQ(page->currentIndex(), 7);
}

TEST_F(LiveDeckControlsTest, MorphPressAndReleaseFollowTheMorphsMode) {
    LiveDeckScreen* page = open();
    using T = TavrixMidiActionType;
    // Momentary: press B, release A.
    giveMorph(0, false, true);
    page->applyPresetAt(0);
    recorder.reset();
    page->dispatchMidiAction({T::morphPress, 0, 0});
    EXPECT_TRUE(page->morphOnB());
    page->dispatchMidiAction({T::morphRelease, 0, 0});
    EXPECT_FALSE(page->morphOnB());
    // Toggle: the press switches, the release does nothing.
    giveMorph(0, false, false);
    page->dispatchMidiAction({T::morphPress, 0, 0});
    page->dispatchMidiAction({T::morphRelease, 0, 0});
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0, 1}));
    // No morph: the press opens the editor.
    page->dispatchMidiAction({T::nextPreset, 0, 0});
    page->dispatchMidiAction({T::morphRelease, 0, 0});
    EXPECT_EQ(page->morphEditor(), nullptr);
    page->dispatchMidiAction({T::morphPress, 0, 0});
    EXPECT_NE(page->morphEditor(), nullptr);
}

TEST_F(LiveDeckControlsTest, AVaultThatCannotBeWrittenIsShownOnceOnTheMessageBar) {
    LiveDeckScreen* page = open();
    TavrixNotice* bar = page->messageBar();
    const QString blocker = dir.path() + QStringLiteral("/blocker");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A file where the vault's folder should be: every mirror of MY PRESETS fails.
    TavrixPresetVault::setDirectory([blocker] { return blocker + QStringLiteral("/Presets"); });
    TavrixUserPresetStore presets(store);
    presets.save(QStringLiteral("Um"), TavrixPresetValues(QStringLiteral("1")));
    ASSERT_TRUE(TavrixPresetVault::waitForIdle());
    EXPECT_EQ(bar->text(), QStringLiteral("Não foi possível salvar a cópia dos presets."));
    EXPECT_FALSE(bar->isHidden());

    bar->clear();
    bar->hide();
    presets.save(QStringLiteral("Dois"), TavrixPresetValues(QStringLiteral("2")));
    presets.save(QStringLiteral("Tres"), TavrixPresetValues(QStringLiteral("3")));
    ASSERT_TRUE(TavrixPresetVault::waitForIdle());
    EXPECT_TRUE(bar->text().isEmpty());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(presets.loadAll().size(), 3u);  // the preference store keeps them all the same
}

}  // namespace
}  // namespace tavrix
