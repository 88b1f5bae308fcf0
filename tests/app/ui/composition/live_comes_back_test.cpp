// The player leaves Live for another page and comes back by the bottom bar: the page shows what
// they left and the engine keeps playing it.
#include "ui/composition/players_app_fixture.h"

#include "engine/tavrix_engine_bridge.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/morph/presentation/morph_editor_screen.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/songs/domain/live_song_board_request.h"
#include "features/studio_deck/domain/studio_chain.h"
#include "features/studio_deck/presentation/studio_deck_components.h"
#include "features/studio_deck/presentation/studio_deck_controls.h"
#include "features/studio_deck/presentation/studio_deck_screen.h"

#include <QLabel>
#include <QPushButton>

#include <string>

namespace tavrix {
namespace {

// Moves the app between Live and its other pages through the router, then checks both what Live
// shows and which engine calls the recorder logged. Most tests follow one path: put Live into a
// state, call forgetCalls(), navigate away and back, fetch the page again with live(), and expect
// soundCalls() to be empty. An empty list shows that coming back resent nothing, so forgetCalls()
// has to come after the set-up and before the navigation. The recorder and the app come from the
// fixture and are shared by every helper.
class LiveComesBackTest : public PlayersAppFixture {
protected:
    void SetUp() override {
        PlayersAppFixture::SetUp();
        app->resize(1024, 680);
        // The running stage text is set before the wait. live() is tested first because it is null
        // while the current page holds no Live screen.
        app->show();
        audioRuns();
        settleUntil([this] { return live() && live()->startUpFinished(); });
    }
    // The audio runs, as it does once Live has started it on a real interface.
    void audioRuns() { recorder.setText(testing::kTextStageInfo, kPlayersStage); }
    // Forgets the calls so far; the audio still runs.
    void forgetCalls() {
        // Cabinet work still under way could log its call after the reset and be counted against
        // the navigation under test, so it is waited out before the calls are dropped.
        TavrixCabinetIrManager::waitForIdle(*container);
        settle();
        recorder.reset();
        audioRuns();
    }
    // Looks the screen up from the router's current page each time, and gives null when another
    // page is current. Tests call it again after navigating instead of relying on a pointer from
    // before.
    LiveDeckScreen* live() const {
        QWidget* current = app->router().currentPage();
        return current ? current->findChild<LiveDeckScreen*>() : nullptr;
    }
    // BANK 2, its third card ("Clean Boutique").
    LiveDeckScreen* chooseBank2Card3() {
        LiveDeckScreen* page = live();
        // EXPECT and an early return, because gtest's ASSERT macros need a void function. Callers
        // assert that the result is not null.
        EXPECT_NE(page, nullptr);
        if (!page) return nullptr;
        // Both indexes count from zero: at(1) is the second bank and cardAt(2) the third card. The
        // signal is emitted directly, so no mouse event is involved.
        page->applyFactoryBankContent(page->bankContents().at(1));
        emit page->cardAt(2)->tapped();
        settle();
        EXPECT_EQ(page->bankName(), QStringLiteral("BANK 2 TAVRIX"));
        EXPECT_EQ(page->cards().at(2).name, QStringLiteral("Clean Boutique"));
        return page;
    }
    // What reached the engine that changes the sound: presets, models, cabinets, morph tables.
    std::vector<std::string> soundCalls() const {
        std::vector<std::string> out;
        for (const std::string& call : recorder.calls()) {
            for (const char* prefix : {"enqueue", "load_cabinet_ir", "select_nam", "reload_nam", "morph_position"}) {
                // rfind(prefix, 0) matches only at the start of the call, so "prepare" is left out
                // while "select_nam_model" passes by "select_nam". None of the prefixes begins
                // another, so a call is added at most once, in the order logged.
                if (call.rfind(prefix, 0) == 0) out.push_back(call);
            }
        }
        return out;
    }
    void goAndBack(const char* route) {
        app->router().go(QString::fromUtf8(route));
        // Settling between the two moves lets the app handle the leaving before Live is asked for
        // again.
        settle();
        app->router().go(QStringLiteral("/live"));
        settle();
    }
};

TEST_F(LiveComesBackTest, EveryTabLeavesTheBankAndCardAndSendsNothingAgain) {
    ASSERT_NE(chooseBank2Card3(), nullptr);
    for (const char* route : {"/studio", "/profile", "/settings"}) {
        SCOPED_TRACE(route);
        // Cleared on each pass so that a resend is reported under the route that caused it. The
        // bank and card are chosen once and have to last through all three trips.
        forgetCalls();
        goAndBack(route);
        LiveDeckScreen* page = live();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->startUpFinished());
        EXPECT_EQ(page->bankName(), QStringLiteral("BANK 2 TAVRIX"));
        EXPECT_EQ(page->currentIndex(), 2);
        EXPECT_EQ(page->cards().at(2).name, QStringLiteral("Clean Boutique"));
        EXPECT_EQ(soundCalls(), std::vector<std::string>{});
    }
}

TEST_F(LiveComesBackTest, AnEngineReleasedOnTheWayIsSentTheCardThePlayerLeft) {
    ASSERT_NE(chooseBank2Card3(), nullptr);
    // The leading space keeps the number whole: " 2" would not match a call ending in " 12".
    // Preset 2 belongs to the card at index 2 of this bank.
    const std::string boutiqueModel = " " + std::to_string(static_cast<int>(tavrixFactoryPresets().at(2)->namModel));
    recorder.reset();
    // The credits page releases the engine; Live prepares it again.
    goAndBack("/credits");
    LiveDeckScreen* page = live();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->bankName(), QStringLiteral("BANK 2 TAVRIX"));
    EXPECT_EQ(page->currentIndex(), 2);
    EXPECT_FALSE(recorder.callsStartingWith("prepare").empty());
    const auto selected = recorder.callsStartingWith("select_nam_model");
    ASSERT_FALSE(selected.empty());
    // Only the last selection counts, since it is the model the engine is left with, whatever was
    // selected before it.
    EXPECT_TRUE(selected.back().ends_with(boutiqueModel)) << selected.back();
}

TEST_F(LiveComesBackTest, ASongBoardAndItsShowStay) {
    LiveSongBoardRequest request;
    request.showId = 7;
    request.showName = QStringLiteral("Culto de Domingo");
    request.songBoard = std::make_shared<TavrixSongBoard>();
    // The board is made as a non-const object, so writing through the cast is defined. It is
    // filled before the request goes to the router.
    auto& board = const_cast<TavrixSongBoard&>(*request.songBoard);
    board.id = QStringLiteral("1700000000000001");
    board.songName = QStringLiteral("Oceanos");
    TavrixSongSlot slot;
    slot.basePresetName = QStringLiteral("Oceanos intro");
    // Slot 1 is the card at index 1, the one tapped below and expected to be current after the
    // return.
    board.songSlots[1] = slot;
    // "Tocar Agora" of a show's songs on the Perfil page.
    app->router().go(QStringLiteral("/profile"));
    settle();
    app->router().go(QStringLiteral("/live"), request);
    settle();
    ASSERT_NE(live(), nullptr);
    emit live()->cardAt(1)->tapped();
    settle();

    forgetCalls();
    // This return to Live carries no request, so the board and show names checked below cannot
    // come from a second one.
    goAndBack("/profile");
    LiveDeckScreen* page = live();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->bankName(), QStringLiteral("Oceanos"));
    EXPECT_EQ(page->cards().at(1).name, QStringLiteral("Oceanos intro"));
    EXPECT_EQ(page->currentIndex(), 1);
    EXPECT_EQ(page->sourceShowName(), QStringLiteral("Culto de Domingo"));
    ASSERT_NE(page->setlistButton(), nullptr);
    EXPECT_TRUE(page->setlistButton()->isVisibleTo(page));
    EXPECT_EQ(soundCalls(), std::vector<std::string>{});
}

TEST_F(LiveComesBackTest, AMorphUnderTestStaysOnItsCard) {
    LiveDeckScreen* page = live();
    ASSERT_NE(page, nullptr);
    page->morphButton()->click();
    settle();
    auto* editor = qobject_cast<MorphEditorScreen*>(page->morphEditorPage());
    ASSERT_NE(editor, nullptr);
    editor->findChild<QPushButton*>(QStringLiteral("morphTestWithoutSaving"))->click();
    settle();
    ASSERT_TRUE(page->morphFor(page->currentIndex()).has_value());
    // The B side is switched on only once the card is known to hold a morph. "morph_position" is
    // among the soundCalls() prefixes, so sending the position again on return would fail the
    // test.
    page->setMorphB(true);
    settle();

    forgetCalls();
    goAndBack("/settings");
    page = live();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->morphFor(page->currentIndex()).has_value());
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(soundCalls(), std::vector<std::string>{});
}

TEST_F(LiveComesBackTest, ACabinetPutToPlayFromTheLibraryKeepsPlaying) {
    ASSERT_NE(chooseBank2Card3(), nullptr);
    app->router().go(QStringLiteral("/settings"));
    settle();
    pushToneLibrary(app->shell().topPage(), false);
    toastInToneLibrary(app->shell().topPage());
    const auto loads = recorder.callsStartingWith("load_cabinet_ir");
    ASSERT_FALSE(loads.empty());
    tavrixPopPage(app->shell().topPage());
    settle();

    // Waits for the library's cabinet work too, so a "load_cabinet_ir" logged after this comes
    // from the return to Live.
    forgetCalls();
    app->router().go(QStringLiteral("/live"));
    settle();
    ASSERT_NE(live(), nullptr);
    EXPECT_EQ(live()->currentIndex(), 2);
    EXPECT_EQ(soundCalls(), std::vector<std::string>{});
}

TEST_F(LiveComesBackTest, TheStudioOpensOnTheCardThatPlays) {
    ASSERT_NE(chooseBank2Card3(), nullptr);
    for (const int card : {2, 5, 7}) {
        SCOPED_TRACE(card);
        // From the second pass on, the Studio is the current page, so Live must be opened before a
        // card can be tapped.
        app->router().go(QStringLiteral("/live"));
        settle();
        ASSERT_NE(live(), nullptr);
        emit live()->cardAt(card)->tapped();
        settle();
        const QString name = live()->cards().at(static_cast<size_t>(card)).name;
        // In this bank a card's index is also its factory preset's index, which gives the expected
        // cabinet here and the expected knob values below.
        const QString cabinet = tavrixCabinetIrFind(tavrixFactoryPresets().at(static_cast<size_t>(card))->cabinetIrId).name;
        forgetCalls();

        app->router().go(QStringLiteral("/studio"));
        settle();
        QWidget* current = app->router().currentPage();
        auto* studio = current ? current->findChild<StudioDeckScreen*>() : nullptr;
        ASSERT_NE(studio, nullptr);
        EXPECT_EQ(studio->presetIndex(), card);
        const QList<QLabel*> header = studio->findChild<StudioHeader*>()->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(header.begin(), header.end(), [&](QLabel* l) { return l->text() == name; }))
            << name.toStdString();
        const auto* grid = studio->findChild<StudioPresetGrid*>();
        ASSERT_NE(grid, nullptr);
        // Checks all eight cards, so a second one left selected fails as well: for card 5, only i
        // == 5 may be selected.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(grid->cards().at(static_cast<size_t>(i))->isSelectedCard(), i == card) << i;
        EXPECT_EQ(grid->cards().at(static_cast<size_t>(card))->accessibleName(), name);
        const auto& labels = studioQuickKnobLabels();
        const auto& knobs = studio->quickControls()->knobs();
        // Equal sizes are asserted first because the loop indexes labels by the knob's position.
        ASSERT_EQ(knobs.size(), labels.size());
        for (size_t k = 0; k < knobs.size(); ++k) {
            EXPECT_DOUBLE_EQ(knobs[k]->value(),
                             studioQuickKnobFromPreset(labels[k], *tavrixFactoryPresets().at(static_cast<size_t>(card))))
                << labels[k].toStdString();
        }
        // The cabinet the card plays is the one the page names, and opening sent nothing.
        EXPECT_EQ(studio->cabinetName(), cabinet);
        EXPECT_EQ(soundCalls(), std::vector<std::string>{});
    }

    // A preset chosen in the Studio plays, and Live comes back on it.
    QWidget* current = app->router().currentPage();
    auto* studio = current ? current->findChild<StudioDeckScreen*>() : nullptr;
    ASSERT_NE(studio, nullptr);
    studio->selectPreset(4);
    // Drops whatever selectPreset() sent, so the last check covers only the move to Live.
    forgetCalls();
    app->router().go(QStringLiteral("/live"));
    settle();
    ASSERT_NE(live(), nullptr);
    EXPECT_EQ(live()->currentIndex(), 4);
    EXPECT_EQ(live()->bankName(), QStringLiteral("BANK 2 TAVRIX"));
    EXPECT_EQ(soundCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavrix
