// The Live page's MORPH button: the editor over the current card with the live rig's actions.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_controls.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/morph/presentation/morph_editor_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// Runs the live page against an on-disk preference file, a vault and an engine library that
// records the calls it gets. The tests click the page's own buttons, let the event loop run, then
// check the recorded calls, the page's kept morphs or the saved presets.
class LiveMorphEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        // These values are static and outlive a test, so they are cleared here and again in
        // TearDown. Otherwise the guitar set by one test would be picked up by the next.
        TavrixPresetValues::resetSharedState();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
        container = std::make_unique<ProviderContainer>();
        // The overrides are registered before the page is built from this container, so its
        // start-up already uses the test's store, engine and vault.
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        live = std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        container->read(toneLibraryIrSourceProvider)->waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        // The order of the waits matters. The catalogue's completion is what starts the cabinet
        // loads, so asking the cabinet manager first could find it idle too early. The event loop
        // then delivers the queued results.
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-started page. TearDown still runs.
        ASSERT_TRUE(live->startUpFinished());
    }
    void TearDown() override {
        // The page was built on a reference to the container, so it goes first. Background work is
        // then drained while the container still exists.
        live.reset();
        container->read(toneLibraryIrSourceProvider)->waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
        container.reset();
        // The fixture holds its own reference to the vault, so it can still be waited on after the
        // container is gone. EXPECT rather than ASSERT lets the flush and the reset below run even
        // when this fails.
        EXPECT_TRUE(vault->waitForIdle());
        store->flush();
        TavrixPresetValues::resetSharedState();
    }
    // A tap on MORPH opens the editor on a card without a morph; on a card with one, its pencil does.
    MorphEditorScreen* openEditor() {
        if (live->morphFor(live->currentIndex()).has_value()) {
            live->morphButton()->editButton()->click();
        } else {
            live->morphButton()->click();
        }
        spinEventLoop();
        // Gives null when no editor page is open, as qobject_cast passes null through, so callers
        // assert the result before using it.
        return qobject_cast<MorphEditorScreen*>(live->morphEditorPage());
    }

    // Declared first and so destroyed last: the folder is removed only after the store and the
    // vault that use paths inside it have been released by the fixture.
    QTemporaryDir dir;
    std::shared_ptr<TavrixPresetVault> vault;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    // Opens the same library file as the recorder, which is how the bridge's calls become readable
    // in the tests. It is declared before the container because the bridge is created from it.
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<LiveDeckScreen> live;
};

TEST_F(LiveMorphEntryTest, TestWithoutSavingKeepsTheMorphOnTheCardAndAppliesItAgain) {
    EXPECT_EQ(live->morphButton()->toolTip(), QStringLiteral("Configurar o MORPH deste preset"));
    MorphEditorScreen* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // Nothing is kept for this card yet, so there is nothing to remove.
    EXPECT_FALSE(editor->findChild<QPushButton*>(QStringLiteral("morphRemove"))->isEnabled());
    editor->findChild<TavrixSwitchRow*>(QStringLiteral("morphSwitch_Delay ligado em B"))->click();
    // Drops what start-up and the editor sent, so the calls read below come from the test button
    // alone.
    recorder.reset();
    editor->findChild<QPushButton*>(QStringLiteral("morphTestWithoutSaving"))->click();
    spinEventLoop();
    EXPECT_EQ(live->morphEditorPage(), nullptr);
    const auto morph = live->morphs().morphOf(live->morphKey(), live->morphCard());
    ASSERT_TRUE(morph.has_value());
    EXPECT_FALSE(morph->b.delayOn);
    // Applied again: morph reset, the preset, then the card's table with the delay switch.
    const auto calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_THAT(calls.front(), ::testing::HasSubstr(" 11 0 0"));
    // The handle number depends on earlier tests of this process: match after it.
    const auto switchSent = std::count_if(calls.begin(), calls.end(),
                                          [](const std::string& c) { return c.find(" 11 5 700 ok") != std::string::npos; });
    // Exactly one match: zero would mean side B's switch never reached the engine, two that the
    // card was applied twice.
    EXPECT_EQ(switchSent, 1);
    // The table ends the card's messages; the cabinet's load follows on its own queue.
    auto last = calls.rbegin();
    while (last != calls.rend() && last->rfind("load_cabinet_ir", 0) == 0) ++last;
    // If all the calls were cabinet loads, the loop above stops at rend, which must not be
    // dereferenced below.
    ASSERT_NE(last, calls.rend());
    EXPECT_THAT(*last, ::testing::HasSubstr(" 11 6 0"));

    // Opened again (its pencil now), the editor starts from the kept morph and can remove it.
    EXPECT_TRUE(live->morphButton()->editButton()->isVisibleTo(live.get()));
    // The first editor page has closed, so the old pointer is replaced before anything else is
    // looked up through it.
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->controller().settings().b.delayOn);
    auto* remove = editor->findChild<QPushButton*>(QStringLiteral("morphRemove"));
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    spinEventLoop();
    EXPECT_FALSE(live->morphs().morphOf(live->morphKey(), live->morphCard()).has_value());
}

// Two presets are seeded, with the ids "old" and "other". Saving under " MEU CLEAN " must trim the
// spaces, match "Meu Clean" regardless of case, and replace that entry instead of adding a third.
TEST_F(LiveMorphEntryTest, SaveAsPresetReplacesAUserPresetOfTheSameNameInOtherLetters) {
    TavrixUserPresetStore presets(store, vault);
    presets.save(QStringLiteral("Meu Clean"), TavrixPresetValues(QStringLiteral("x")), std::nullopt, QStringLiteral("old"));
    presets.save(QStringLiteral("Outro"), TavrixPresetValues(QStringLiteral("y")), std::nullopt, QStringLiteral("other"));
    ASSERT_TRUE(vault->waitForIdle());
    TavrixPresetValues::currentGuitar = TavrixCurrentGuitar{4, 2, 8, 6};

    MorphEditorScreen* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // Changes side B only. The value 5 is looked for again in the saved preset's morph JSON.
    editor->controller().edit([](TavrixPresetValues& b) { b.eqHighDb = 5; });
    editor->findChild<QPushButton*>(QStringLiteral("morphSaveAsPreset"))->click();
    ASSERT_NE(editor->nameDialog(), nullptr);
    editor->nameDialog()->findChild<QLineEdit*>(QStringLiteral("morphPresetName"))->setText(QStringLiteral(" MEU CLEAN "));
    editor->nameDialog()->findChild<QPushButton*>(QStringLiteral("morphNameSave"))->click();
    ASSERT_TRUE(vault->waitForIdle());
    spinEventLoop();

    const auto all = presets.loadAll();
    ASSERT_EQ(all.size(), 2u);
    // The replaced preset keeps its id but moves to the end of the list, behind "other", and takes
    // the newly typed spelling.
    EXPECT_EQ(all[0].id, QStringLiteral("other"));
    EXPECT_EQ(all[1].id, QStringLiteral("old"));
    EXPECT_EQ(all[1].name, QStringLiteral("MEU CLEAN"));
    // The seed was saved without a cabinet, so this id can only come from the new save.
    EXPECT_EQ(all[1].cabinetIrId, std::optional<QString>(QStringLiteral("default_cabinet")));
    ASSERT_TRUE(all[1].values.morphJson.has_value());
    EXPECT_EQ(TavrixMorphSettings::fromJson(*all[1].values.morphJson).b.eqHighDb, 5);
    EXPECT_EQ(all[1].values.guitarModel, std::optional<int>(4));  // the current guitar, as the card had none
    EXPECT_EQ(live->findChild<QLabel*>(QStringLiteral("liveMessage"))->text(),
              QStringLiteral("Preset \"MEU CLEAN\" salvo em MEUS PRESETS com o MORPH"));
    EXPECT_EQ(live->morphEditorPage(), nullptr);
    // The card keeps the morph until the app closes.
    EXPECT_TRUE(live->morphs().morphOf(live->morphKey(), live->morphCard()).has_value());
}

TEST_F(LiveMorphEntryTest, ListeningToBLoadsSideBsCabinet) {
    MorphEditorScreen* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    auto* cabinets = editor->findChild<QComboBox*>(QStringLiteral("morphCabinetChoice"));
    ASSERT_NE(cabinets, nullptr);
    const auto choices = editor->cabinetChoices();
    const auto mesa = std::find(choices.begin(), choices.end(), QStringLiteral("tavrix_mesa_tight"));
    ASSERT_NE(mesa, choices.end());
    const int index = static_cast<int>(mesa - choices.begin());
    cabinets->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
    // the signal is sent by hand.
    emit cabinets->activated(index);
    // Cleared after the choice, so the single load counted below belongs to the listen button.
    recorder.reset();
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("morphListenB")), Qt::LeftButton);
    container->read(toneLibraryIrSourceProvider)->waitForIdle();
    TavrixCabinetIrManager::waitForIdle(*container);
    const auto loads = recorder.callsStartingWith("load_cabinet_ir_utf8");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_THAT(loads.back(), ::testing::EndsWith("/tavrix_mesa_tight.wav"));
    EXPECT_EQ(container->read(tavrixCabinetIrLoadsProvider)->loadedId(), QStringLiteral("tavrix_mesa_tight"));
}

}  // namespace
}  // namespace tavrix
