// The Live page's way into the rig setup editor: the editor works on the current card's record
// with the card's morph, and leaving it applies the card again only when the card had morph
// settings at opening or has them now.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "design_system/shell/app_shell.h"
#include "composition/tavrix_app.h"
#include "core/router/app_router.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/effect_match/presentation/effect_match_screen.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/rig_setup/presentation/live_setup_chain.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/morph/presentation/morph_editor_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// Searches windows only, so a page embedded in another widget is not found. The shell test relies
// on that: null here means the pushed editor did not become a window of its own.
template <typename T>
T* topLevel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* page = qobject_cast<T*>(w); page && !page->isHidden()) return page;
    }
    return nullptr;
}

// A page shown anywhere: a window of its own or covering the opener's window.
template <typename T>
T* shownPage() {
    // Walks every widget, children included, so it finds a page however it was opened. isHidden()
    // reads the widget's own flag, so a page inside a window that was never shown still counts,
    // which isVisible() would miss.
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* page = qobject_cast<T*>(w); page && !page->isHidden()) return page;
    }
    return nullptr;
}

// Runs a real Live page over a container whose preference store and vault live in a temporary
// directory and whose engine bridge talks to a recording library. The tests open the editor from
// the page, change the record under it, leave, and judge the result by the record and by the calls
// the recorder holds.
class LiveSetupOpenerTest : public ::testing::Test {
protected:
    // The overrides have to be in place before the page is built from the container. The page's
    // start-up work is then drained in two waits, and the event loop runs so that its results are
    // delivered, before startUpFinished() is checked.
    void SetUp() override {
        recorder.reset();
        // This state is static and would pass from one test to the next, so it is reset before
        // anything is built and again in TearDown.
        TavrixPresetValues::resetSharedState();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        // The container gets the fixture's own shared vault, which lets TearDown wait for its work
        // after the container is gone.
        container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        live = std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
        ASSERT_TRUE(live->startUpFinished());
    }
    // The page goes first because it was built on the container. Background work is then drained
    // while the container still exists, and the vault and the store finish their writes while the
    // temporary directory is still there.
    void TearDown() override {
        live.reset();
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
        container.reset();
        EXPECT_TRUE(vault->waitForIdle());
        store->flush();
        TavrixPresetValues::resetSharedState();
    }
    // Returns null when no editor is shown, so callers assert on the result before using it.
    LiveSetupScreen* openSetup() {
        live->openLiveSetup();
        spinEventLoop();
        return shownPage<LiveSetupScreen>();
    }
    // Leaves the editor; answers whether the card was applied again.
    bool leaveAndCountApplications(LiveSetupScreen* setup) {
        // Drops whatever was sent while editing, so only calls made by leaving are counted.
        recorder.reset();
        setup->leave();
        spinEventLoop();
        // Applying a card may involve cabinet work, so it is finished before the calls are read.
        TavrixCabinetIrManager::waitForIdle(*container);
        EXPECT_EQ(shownPage<LiveSetupScreen>(), nullptr);
        const auto calls = recorder.calls();
        // A call that starts with select_nam_model is taken as the mark of a whole card being
        // applied; single parameter messages start with enqueue and do not count.
        return std::any_of(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.rfind("select_nam_model", 0) == 0; });
    }

    // Members are destroyed in reverse order, so the directory outlasts the files in it, the
    // engine library outlasts the container whose bridge uses it, and the page goes before the
    // container.
    QTemporaryDir dir;
    std::shared_ptr<TavrixPresetVault> vault;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<LiveDeckScreen> live;
};

TEST_F(LiveSetupOpenerTest, TheEditorWorksOnTheCurrentCardsRecord) {
    QTest::mouseClick(live->cardAt(3), Qt::LeftButton);
    ASSERT_EQ(live->currentIndex(), 3);
    TavrixCabinetIrManager::waitForIdle(*container);  // the card's own cabinet
    spinEventLoop();
    // Choosing the card made calls of its own; they are drained and cleared here so that the check
    // below sees only what opening the editor sends.
    recorder.reset();
    LiveSetupScreen* setup = openSetup();
    ASSERT_NE(setup, nullptr);
    // Compares addresses, not values: the editor must hold the preset record itself. That is why
    // the eqHighDb written below is found in the factory preset without any save.
    EXPECT_EQ(&setup->values(), tavrixFactoryPresets().at(3).get());
    EXPECT_EQ(setup->titleText(), QStringLiteral("LIVE SETUP"));
    EXPECT_EQ(setup->subtitleText(), live->cards().at(3).name);
    EXPECT_FALSE(setup->songMode());
    // Opening sends nothing.
    for (const auto& c : recorder.calls()) {
        // rfind with position 0 tests only the start of the string, so npos means the call does
        // not begin with that word.
        EXPECT_EQ(c.rfind("enqueue", 0), std::string::npos) << c;
        EXPECT_EQ(c.rfind("load_cabinet_ir", 0), std::string::npos) << c;
    }
    setup->values().eqHighDb = 4.5;
    EXPECT_FALSE(leaveAndCountApplications(setup));  // no morph: only repainted
    EXPECT_EQ(tavrixFactoryPresets().at(3)->eqHighDb, 4.5);
}

// Three visits to the same record cover the cases: morph at opening but gone at leaving applies
// the card, no morph at either end does not, and none at opening but one at leaving does. The
// visits depend on their order, since each one starts from the record the last one left.
TEST_F(LiveSetupOpenerTest, ACardWithAMorphAtOpeningOrAfterIsAppliedAgain) {
    auto& card = *tavrixFactoryPresets().at(static_cast<size_t>(live->currentIndex()));
    card.morphJson = TavrixMorphSettings::fromA(card).toJson();
    LiveSetupScreen* setup = openSetup();
    ASSERT_NE(setup, nullptr);
    setup->values().morphJson.reset();  // gone while editing: it had one at opening
    EXPECT_TRUE(leaveAndCountApplications(setup));

    setup = openSetup();
    ASSERT_NE(setup, nullptr);
    EXPECT_FALSE(leaveAndCountApplications(setup));
    setup = openSetup();
    ASSERT_NE(setup, nullptr);
    setup->values().morphJson = TavrixMorphSettings::fromA(card).toJson();  // has one now
    EXPECT_TRUE(leaveAndCountApplications(setup));
}

TEST_F(LiveSetupOpenerTest, TheCardsMorphKeptByThePageGoesIntoASave) {
    live->morphButton()->click();
    spinEventLoop();
    ASSERT_NE(live->morphEditorPage(), nullptr);
    MorphEditorScreen* editor = qobject_cast<MorphEditorScreen*>(live->morphEditorPage());
    ASSERT_NE(editor, nullptr);
    // The value 5 on the morph's b side is a marker, looked for again in the saved preset at the
    // end.
    editor->controller().edit([](TavrixPresetValues& b) { b.eqLowDb = 5; });
    // This button leaves the morph with the page only. The two assertions that follow confirm the
    // split, without which the save below would prove nothing about merging.
    editor->findChild<QPushButton*>(QStringLiteral("morphTestWithoutSaving"))->click();
    spinEventLoop();
    ASSERT_TRUE(live->morphFor(live->currentIndex()).has_value());
    ASSERT_FALSE(live->morphCard().morphJson.has_value());  // kept by the page, not the preset

    LiveSetupScreen* setup = openSetup();
    ASSERT_NE(setup, nullptr);
    setup->saveAsUserPreset();
    setup->nameDialog()->findChild<QLineEdit*>(QStringLiteral("setupSaveName"))->setText(QStringLiteral("Com morph"));
    setup->nameDialog()->findChild<QPushButton*>(QStringLiteral("setupSaveConfirm"))->click();
    // Saving can leave vault work pending, so it is waited for before the presets are read back.
    ASSERT_TRUE(vault->waitForIdle());
    // A new preset store over the same preferences reads what was really saved, not anything the
    // editor still holds.
    const auto all = TavrixUserPresetStore(store).loadAll();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(all[0].values.morphJson.has_value());
    EXPECT_EQ(TavrixMorphSettings::fromJson(*all[0].values.morphJson).b.eqLowDb, 5);
    // The record had no morph when the editor was opened, yet leaving applies the card again,
    // because the morph kept by the page counts too.
    EXPECT_TRUE(leaveAndCountApplications(setup));
}

TEST_F(LiveSetupOpenerTest, EffectMatchIsPushedWithAHostOverTheEditedRecordAndRepaintsOnReturn) {
    LiveSetupScreen* setup = openSetup();
    ASSERT_NE(setup, nullptr);
    auto* button = setup->findChild<QPushButton*>(QStringLiteral("setupEffectMatch"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("CLONAR EFEITOS (delay, chorus e reverb de uma referência)"));
    // The button comes after the last card.
    EXPECT_EQ(setup->cardsInOrder().back()->title(), QStringLiteral("REVERB"));
    button->click();
    spinEventLoop();
    auto* effectMatch = shownPage<EffectMatchScreen>();
    ASSERT_NE(effectMatch, nullptr);
    ASSERT_NE(effectMatch->host(), nullptr);
    // Written straight into the record, so the delay card is not told. Its light can match the new
    // value below only if closing the effect match page makes the editor repaint.
    setup->values().delayOn = !setup->values().delayOn;  // as an applied result would
    effectMatch->close();
    spinEventLoop();
    EXPECT_EQ(shownPage<EffectMatchScreen>(), nullptr);
    EXPECT_EQ(setup->card(TavrixNodeId::delay)->isLit(), setup->values().delayOn);
    EXPECT_FALSE(leaveAndCountApplications(setup));
}

// In the app the editor is pushed on the shell's page stack over the Live page, and its back
// arrow pops it.
TEST(LiveSetupInTheShell, PushedOverTheLivePageAndPoppedByItsBackArrow) {
    // The recorder, store and engine library are declared outside the inner block so that they
    // outlive the container and the app, which are destroyed at its end.
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    recorder.reset();
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    TavrixPresetValues::resetSharedState();
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    {
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(container);
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        // Built after the overrides, so the app starts on the temporary store and the recording
        // engine.
        TavrixApp app(container);
        container.read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(container);
        spinEventLoop();
        auto* live = app.router().currentPage()->findChild<LiveDeckScreen*>();
        // findChild looks only at descendants, so the case where the current page is itself the
        // Live page needs this cast.
        if (!live) live = qobject_cast<LiveDeckScreen*>(app.router().currentPage());
        ASSERT_NE(live, nullptr);
        AppShell& shell = app.shell();
        live->openLiveSetup();
        spinEventLoop();
        ASSERT_EQ(shell.pushedCount(), 1);
        auto* setup = qobject_cast<LiveSetupScreen*>(shell.topPage());
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(AppShell::of(setup), &shell);
        EXPECT_EQ(topLevel<LiveSetupScreen>(), nullptr);  // not a window of its own
        QTest::mouseClick(setup->findChild<QToolButton*>(QStringLiteral("tavrixBackArrow")), Qt::LeftButton);
        spinEventLoop();
        EXPECT_EQ(shell.pushedCount(), 0);
        // With nothing pushed, the top page is the shell's current page again.
        EXPECT_EQ(shell.topPage(), shell.currentPage());
        // These waits need the container, so they come before the block ends and destroys it.
        container.read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(container);
    }
    spinEventLoop();
    store->flush();
    TavrixPresetValues::resetSharedState();
}

}  // namespace
}  // namespace tavrix
