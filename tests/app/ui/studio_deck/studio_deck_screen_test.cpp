// The Studio page offscreen over the recording engine.
#include "composition/app_router_provider.h"
#include "features/studio_deck/presentation/studio_deck_screen.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/songs/presentation/song_preset_screen.h"
#include "features/studio_deck/presentation/studio_deck_chain.h"
#include "features/studio_deck/presentation/studio_deck_components.h"
#include "features/studio_deck/presentation/studio_deck_controls.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QAccessible>
#include <QDir>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace tavrix {
namespace {

using testing::spinEventLoop;
using ::testing::ElementsAre;

// The interface text of a running audio stream, tab-separated. Tests that need the audio stopped
// replace it with an empty text before opening the page.
constexpr const char* kStudioRunningSheet = "Alto-falantes\t2\tMicrofone\t1\tCOMPARTILHADO\t48000\t480\t10.0";

// Fixture for the real page on the recording engine. Besides the container and the store it has to
// look after two things that outlive a page: the factory presets, which are shared by the whole
// process and edited in place, and the background loading of cabinets and impulse responses, which
// settle() waits for.
class StudioDeckScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        TavrixPresetValues::resetSharedState();
        // The factory presets are global objects, so values are copied back into them instead of
        // replacing the objects. Without this a gain changed by one test would be the starting
        // value of the next.
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
            tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
        }
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        // The router is needed because the edit and song buttons open other pages from this one.
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        // The audio runs, as the Live page leaves it: the engine describes its interface.
        recorder.setText(testing::kTextStageInfo, kStudioRunningSheet);
    }
    // The waits need a live container, so they come after the page is gone and before the
    // container is. The event loop then delivers what the finished work posted. Restoring the
    // presets last also protects other tests in the same process that do not use this fixture.
    void TearDown() override {
        page.reset();
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
        container.reset();
        store->flush();
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
            tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
        }
    }
    void open(QSize size = {1440, 900}) {
        page = std::make_unique<StudioDeckScreen>(*container);
        page->resize(size);
        page->show();
        spinEventLoop();
    }
    // Waits for the cabinet and impulse response work, then runs the event loop so that its
    // results reach the page. Call it before checking that something was not sent, or a late
    // result could still arrive after the check.
    void settle() {
        TavrixCabinetIrManager::waitForIdle(*container);
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        spinEventLoop();
    }
    // Recorded calls with the engine handle taken out, so expectations do not depend on its
    // number.
    std::vector<std::string> engineCalls(const std::string& prefix) {
        std::vector<std::string> out;
        // Taken by value because the text is cut below.
        for (std::string c : recorder.callsStartingWith(prefix)) {
            // Drop the handle id ("enqueue 1 4 0 10 ok" -> "enqueue 4 0 10 ok").
            const auto first = c.find(' ');
            const auto second = c.find(' ', first + 1);
            // In "enqueue 1 4 0 10 ok" the spaces are at 7 and 9, so two characters, the space and
            // the 1, are erased from position 7. A call with fewer than two spaces is kept whole,
            // as there is no second space to mark the end of an id.
            if (first != std::string::npos && second != std::string::npos) c.erase(first, second - first);
            out.push_back(c);
        }
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<StudioDeckScreen> page;
};

TEST_F(StudioDeckScreenTest, OpensOnTheFirstPresetAndSendsNothing) {
    open();
    EXPECT_EQ(page->presetIndex(), 0);
    EXPECT_TRUE(page->playing());
    EXPECT_EQ(page->cabinetName(), QStringLiteral("TAVRIX DEFAULT"));
    // Twelve modules stand in a row, so eleven connectors join them. Ten have a tile of their own.
    EXPECT_EQ(page->modules().size(), 12u);
    EXPECT_EQ(page->playButton()->text(), QStringLiteral("PAUSE"));
    const auto* grid = page->findChild<StudioPresetGrid*>();
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->cards()[0]->isSelectedCard());
    EXPECT_EQ(grid->cards()[0]->accessibleName(), QStringLiteral("TAVRIX CLEAN PRO"));
    EXPECT_EQ(page->findChildren<ModuleTile*>().size(), 10u);
    EXPECT_EQ(page->findChildren<StudioChainConnector*>().size(), 11u);
    // Opening must not change the sound that is already playing. The wait comes first so that a
    // cabinet load started in the background would show up in the checks below.
    settle();
    EXPECT_TRUE(engineCalls("enqueue").empty());
    EXPECT_TRUE(engineCalls("node_state").empty());
    EXPECT_TRUE(engineCalls("load_cabinet").empty());
}

TEST_F(StudioDeckScreenTest, ModulesSwitchTheirEngineNodes) {
    open();
    page->toggleModule(QStringLiteral("gate"));
    // State 2 switches a node off and state 0 switches it on again. The gate of the first preset
    // starts on, so the first toggle sends 2.
    EXPECT_THAT(engineCalls("node_state"), ElementsAre("node_state 1 2"));
    page->toggleModule(QStringLiteral("gate"));
    EXPECT_THAT(engineCalls("node_state"), ElementsAre("node_state 1 2", "node_state 1 0"));
    // "fx" and "output" have no engine node: their enabled flags change on the page, while the
    // total number of engine calls, of whatever kind, stays the same.
    const auto before = recorder.calls().size();
    page->toggleModule(QStringLiteral("fx"));
    page->toggleModule(QStringLiteral("output"));
    EXPECT_EQ(recorder.calls().size(), before);
    EXPECT_FALSE(page->modules()[10].enabled);
    EXPECT_FALSE(page->modules()[11].enabled);
    // The page takes up the toggles first, so the tile found below is one that stays in place for
    // the click.
    spinEventLoop();
    // The tile's switch does the same.
    ModuleTile* drive = nullptr;
    for (auto* t : page->findChildren<ModuleTile*>()) {
        if (t->moduleSwitch()->accessibleName() == QStringLiteral("DRIVE")) drive = t;
    }
    ASSERT_NE(drive, nullptr);
    // The expected call depends on how the preset left the drive, so the state is read before the
    // click instead of being assumed.
    const bool wasOn = page->modules()[3].enabled;
    drive->moduleSwitch()->click();
    EXPECT_EQ(page->modules()[3].enabled, !wasOn);
    EXPECT_EQ(engineCalls("node_state").back(), wasOn ? "node_state 3 2" : "node_state 3 0");
}

TEST_F(StudioDeckScreenTest, PreviousAndNextWrapAndApplyThePreset) {
    open();
    // Index 7 is the last preset: next goes from 7 to 0, and previous goes from 0 back to 7.
    page->selectPreset(7);
    EXPECT_EQ(page->presetIndex(), 7);
    // Applying a preset sends the state of the nodes again, at least ten of them, whether or not
    // they differ from the preset before.
    EXPECT_GE(engineCalls("node_state").size(), 10u);
    spinEventLoop();
    for (auto* b : page->findChildren<StudioIconButton*>()) {
        if (b->accessibleName() == QStringLiteral("Próximo preset")) {
            b->click();
            // Leave the loop after one press. The list was gathered before the click, and the
            // button for the second press is looked up afresh further down.
            break;
        }
    }
    EXPECT_EQ(page->presetIndex(), 0);
    spinEventLoop();
    for (auto* b : page->findChildren<StudioIconButton*>()) {
        if (b->accessibleName() == QStringLiteral("Preset anterior")) {
            b->click();
            break;
        }
    }
    EXPECT_EQ(page->presetIndex(), 7);
    settle();
}

TEST_F(StudioDeckScreenTest, QuickKnobsBothWays) {
    // The preset is changed before open(), because the panel takes its knob positions from it.
    // Gain 5 gives 0.5 on a scale of 0 to 10, a bass of -12 dB is the bottom of its knob, and a
    // mid of 18 dB is the top.
    TavrixPresetValues& first = *tavrixFactoryPresets()[0];
    first.ampBassDb = -12;
    first.ampMidDb = 18;
    first.ampGain = 5;
    open();
    QuickControlsPanel* panel = page->quickControls();
    ASSERT_NE(panel, nullptr);
    EXPECT_DOUBLE_EQ(panel->valueOf(QStringLiteral("BASS")), 0.0);
    EXPECT_DOUBLE_EQ(panel->valueOf(QStringLiteral("MID")), 1.0);
    EXPECT_DOUBLE_EQ(panel->valueOf(QStringLiteral("GAIN")), 0.5);
    EXPECT_EQ(panel->knob(QStringLiteral("GAIN"))->valueText(), QStringLiteral("50"));
    recorder.reset();
    page->applyQuickControlChange(QStringLiteral("PRESENCE"), 0.75);
    page->applyQuickControlChange(QStringLiteral("MASTER"), 0.3);
    page->applyQuickControlChange(QStringLiteral("GAIN"), 1.0);
    page->applyQuickControlChange(QStringLiteral("OTHER"), 1.0);
    // Knob positions are turned into engine units before they are sent: presence 0.75 becomes 6,
    // master stays 0.3, and gain 1.0 becomes 10. The unknown name "OTHER" is ignored, so four
    // changes make three calls.
    EXPECT_THAT(engineCalls("enqueue"), ElementsAre("enqueue 6 2 6 ok", "enqueue 4 1 0.3 ok", "enqueue 4 0 10 ok"));
    // A drag of 60 px up from 0.5 reaches 1.0 and sends it; the panel keeps it until the preset changes.
    StudioKnob* gain = panel->knob(QStringLiteral("GAIN"));
    const QPoint centre = gain->dialRect().center();
    recorder.reset();
    QTest::mousePress(gain, Qt::LeftButton, {}, centre);
    // Built by hand so that the event says the left button is held down during the move, which is
    // what makes it a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre.x(), centre.y() - 60), gain->mapToGlobal(QPointF(centre.x(), centre.y() - 60)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(gain, &move);
    QTest::mouseRelease(gain, Qt::LeftButton, {}, QPoint(centre.x(), centre.y() - 60));
    EXPECT_DOUBLE_EQ(panel->valueOf(QStringLiteral("GAIN")), 1.0);
    EXPECT_EQ(gain->valueText(), QStringLiteral("100"));
    // Press, move and release together make one send: the press and the release do not repeat the
    // value.
    EXPECT_THAT(engineCalls("enqueue"), ElementsAre("enqueue 4 0 10 ok"));
    // Switching a module must not replace the panel, or the turned knob would jump back to the
    // preset's value. Selecting another preset does replace it, and that is when the turned value
    // goes.
    page->toggleModule(QStringLiteral("fx"));
    spinEventLoop();
    EXPECT_EQ(page->quickControls(), panel);
    EXPECT_DOUBLE_EQ(panel->valueOf(QStringLiteral("GAIN")), 1.0);
    page->selectPreset(1);
    spinEventLoop();
    EXPECT_NE(page->quickControls(), panel);
    settle();

    // A negative distance is upwards and raises the value. Both results are held at the ends, so a
    // drag past the limit cannot leave the range 0 to 1.
    EXPECT_DOUBLE_EQ(StudioKnob::dragged(0.9, -24), 1.0);
    EXPECT_DOUBLE_EQ(StudioKnob::dragged(0.1, 24), 0.0);
    // The shown number is the position times 100, rounded: 12.5 goes up to 13 and 12.4 down to 12.
    EXPECT_EQ(StudioKnob::shownNumber(0.125), QStringLiteral("13"));
    EXPECT_EQ(StudioKnob::shownNumber(0.124), QStringLiteral("12"));
    EXPECT_EQ(QuickControlsPanel::knobWidth(360), 112);
}

TEST_F(StudioDeckScreenTest, SongBoardOverwritesOnlyFilledSlots) {
    open();
    const double untouched = tavrixFactoryPresets()[1]->ampGain;
    TavrixSongBoard board{QStringLiteral("1"), QStringLiteral("Aquarela"), {}};
    // Slots 0 and 3 are filled with gains of 9.5 - 0 = 9.5 and 9.5 - 3 = 6.5; the others stay
    // empty. An empty slot means "leave this preset alone", not "reset it", which preset 1 is
    // there to show.
    for (int i : {0, 3}) {
        TavrixSongSlot slot;
        slot.values.ampGain = 9.5 - i;
        board.songSlots[static_cast<size_t>(i)] = slot;
    }
    recorder.reset();
    page->applySongBoard(board);
    EXPECT_EQ(tavrixFactoryPresets()[0]->ampGain, 9.5);
    EXPECT_EQ(tavrixFactoryPresets()[3]->ampGain, 6.5);
    EXPECT_EQ(tavrixFactoryPresets()[1]->ampGain, untouched);
    EXPECT_GE(engineCalls("node_state").size(), 10u);  // the current preset went to the engine again
    EXPECT_EQ(page->notice()->text(), QStringLiteral("Música \"Aquarela\" carregada (áudio atualizado)"));
    settle();
}

TEST_F(StudioDeckScreenTest, PauseStopsAndAFailedStartShowsPlay) {
    open();
    page->playButton()->click();
    // The page starts as playing because SetUp gave the engine a running sheet, so the first press
    // pauses.
    EXPECT_FALSE(page->playing());
    EXPECT_EQ(page->playButton()->text(), QStringLiteral("PLAY"));
    EXPECT_EQ(engineCalls("stop_audio").size(), 1u);
    recorder.setStartAudioResult(false);
    page->playButton()->click();
    // The start is tried once and not repeated. The button shows what the engine answered, not
    // what was asked for, so after the failure it still says PLAY and another press tries again.
    EXPECT_EQ(engineCalls("start_audio").size(), 1u);
    EXPECT_FALSE(page->playing());
    EXPECT_EQ(page->playButton()->text(), QStringLiteral("PLAY"));
    EXPECT_EQ(page->notice()->text(), QStringLiteral("O áudio não iniciou."));
    recorder.setStartAudioResult(true);
    page->playButton()->click();
    EXPECT_TRUE(page->playing());
    EXPECT_EQ(page->playButton()->text(), QStringLiteral("PAUSE"));
}

// The play button opens on the audio as it is: PAUSE while it runs, PLAY once another visit
// paused it; PLAY then starts it.
TEST_F(StudioDeckScreenTest, OpensOnTheAudioAsItIs) {
    const struct {
        const char* name;
        const char* sheet;  // what the engine says of its interface; empty while audio is stopped
        bool playing;
        const char* button;
    } cases[] = {
        {"running", kStudioRunningSheet, true, "PAUSE"},
        {"stopped", "", false, "PLAY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.reset();
        // The sheet has to be set after the reset and before open(), since the page decides
        // between PAUSE and PLAY from it as it opens.
        recorder.setText(testing::kTextStageInfo, c.sheet);
        open();
        EXPECT_EQ(page->playing(), c.playing);
        EXPECT_EQ(page->playButton()->text(), QString::fromUtf8(c.button));
        EXPECT_EQ(page->playButton()->accessibleName(), QString::fromUtf8(c.button));
        // Showing the state must not alter it: opening neither stops a running stream nor starts a
        // stopped one.
        EXPECT_TRUE(engineCalls("stop_audio").empty());
        EXPECT_TRUE(engineCalls("start_audio").empty());
        page.reset();
        spinEventLoop();
    }
    // Relies on the last row of the table being the stopped one: its empty sheet and its cleared
    // recorder still apply, so the page opens on PLAY and the single start counted here comes from
    // the click.
    open();
    page->playButton()->click();
    EXPECT_EQ(engineCalls("start_audio").size(), 1u);
    EXPECT_TRUE(page->playing());
    EXPECT_EQ(page->playButton()->text(), QStringLiteral("PAUSE"));
}

TEST_F(StudioDeckScreenTest, EditAndSongPresetsOpenTheirPages) {
    open();
    page->selectPreset(2);
    settle();
    page->openEdit();
    spinEventLoop();
    auto* setup = page->window()->findChild<LiveSetupScreen*>();
    ASSERT_NE(setup, nullptr);
    // Compares addresses, not values: the setup page works on the shared preset object itself, so
    // what is changed there needs no copying back.
    EXPECT_EQ(&setup->values(), tavrixFactoryPresets()[2].get());  // edited in place
    setup->close();
    spinEventLoop();
    settle();
    // The closed setup page must really be gone from the window and not just hidden, or each edit
    // would leave one behind.
    EXPECT_EQ(page->window()->findChild<LiveSetupScreen*>(), nullptr);

    auto* header = page->findChild<StudioHeader*>();
    ASSERT_NE(header, nullptr);
    header->folderButton()->click();
    spinEventLoop();
    auto* songs = page->window()->findChild<SongPresetScreen*>();
    ASSERT_NE(songs, nullptr);
    TavrixSongBoard board{QStringLiteral("2"), QStringLiteral("Noite"), {}};
    TavrixSongSlot slot;
    slot.values.ampGain = 7.25;
    board.songSlots[2] = slot;
    // Calls the callback that the song page was given, as if a song had been picked there. Slot 2
    // is the preset in use, so its gain changes while the selected index stays at 2.
    songs->apply()(board);
    EXPECT_EQ(tavrixFactoryPresets()[2]->ampGain, 7.25);
    EXPECT_EQ(page->presetIndex(), 2);
    EXPECT_EQ(page->notice()->text(), QStringLiteral("Música \"Noite\" carregada (áudio atualizado)"));
    songs->close();
    settle();
}

// Switching from the keyboard, down the page or in the action bar: the page stays where it was
// scrolled to and the focus stays on the switch that was pressed.
TEST_F(StudioDeckScreenTest, SwitchesKeepTheScrollPositionAndTheFocus) {
    // The small window makes the page taller than its viewport, which is needed to have a scroll
    // position to lose.
    open({1024, 640});
    settle();
    page->activateWindow();
    // Keyboard focus works only in an active window, so the test stops here if the window does not
    // become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("studioScroll"));
    ASSERT_NE(scroll, nullptr);
    // Class names are compared by their ending because Qt reports them with the namespace in
    // front. The name is compared by its beginning, so a control may add more to its accessible
    // name.
    const auto find = [this](const char* kind, const QString& name) -> QAbstractButton* {
        for (auto* b : page->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && QString::fromLatin1(b->metaObject()->className()).endsWith(QLatin1String(kind)) &&
                b->accessibleName().startsWith(name))
                return b;
        }
        return nullptr;
    };
    const struct {
        const char* kind;
        const char* name;
        const char* after;  // what the pressed control is called afterwards
    } presses[] = {
        {"StudioSwitch", "DELAY", "DELAY"},
        {"StudioSwitch", "REVERB", "REVERB"},
        {"StudioChainNode", "EQ", "EQ"},
        {"StudioSwitch", "DELAY", "DELAY"},
        {"QAbstractButton", "PAUSE", "PLAY"},  // the action bar, outside the scrolling part
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        QAbstractButton* control = find(press.kind, QString::fromUtf8(press.name));
        ASSERT_NE(control, nullptr);
        // Puts the control 40 px below the top edge of the viewport. The action bar is not inside
        // the scroll area, so for its button the position of the row before is kept.
        if (scroll->isAncestorOf(control)) scroll->verticalScrollBar()->setValue(control->mapTo(scroll->widget(), QPoint(0, 0)).y() - 40);
        spinEventLoop();
        const int scrolled = scroll->verticalScrollBar()->value();
        // A page standing at 0 would pass the check below even if a press threw it back to the
        // top, so it has to be scrolled down first.
        ASSERT_GT(scrolled, 0);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        QTest::keyClick(control, Qt::Key_Space);
        settle();
        EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
        // The focused widget is judged by name and class, not by pointer: the page may have put a
        // new widget in the place of the pressed one, and the focus then has to be on the new one.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(focus->isVisible());
        EXPECT_TRUE(focus->accessibleName().startsWith(QString::fromUtf8(press.after))) << focus->accessibleName().toStdString();
        EXPECT_TRUE(QString::fromLatin1(focus->metaObject()->className()).endsWith(QLatin1String(press.kind)));
    }
}

// The page's messages float centred over its foot, above the action bar, as wide as their text
// within the page, like every page's notice.
TEST_F(StudioDeckScreenTest, MessagesFloatAboveTheActionBar) {
    const testing::ScopedAppTheme theme;
    open({1024, 640});
    settle();
    auto* bar = page->findChild<QWidget*>(QStringLiteral("studioActionBar"));
    ASSERT_NE(bar, nullptr);
    TavrixSongBoard board{QStringLiteral("1"), QStringLiteral("Aquarela de uma tarde muito longa no interior"), {}};
    page->applySongBoard(board);
    spinEventLoop();
    recorder.setStartAudioResult(false);
    for (const bool failedStart : {false, true}) {
        SCOPED_TRACE(failedStart);
        if (failedStart) {
            // The first toggle pauses the running audio, and the second asks for a start, which
            // the recorder refuses. That gives the second message of the loop.
            page->togglePlay();
            page->togglePlay();
            spinEventLoop();
            ASSERT_EQ(page->notice()->text(), QStringLiteral("O áudio não iniciou."));
        }
        TavrixNotice* notice = page->notice();
        ASSERT_TRUE(notice->isVisible());
        const QRect box = notice->geometry();
        // The box stays between 320 and 720 px and is at least as wide as the text on one line.
        EXPECT_GE(box.width(), 320);
        EXPECT_LE(box.width(), 720);
        EXPECT_GE(box.width(), notice->fontMetrics().horizontalAdvance(notice->text()));
        // One pixel of slack, since halving an odd width rounds.
        EXPECT_LE(std::abs(box.center().x() - page->width() / 2), 1);
        EXPECT_EQ(box.height(), notice->heightForWidth(box.width()));
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge.
        // The gap to the action bar is 12 px.
        EXPECT_EQ(box.bottom() + 1, bar->y() - 12);
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
        const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/studio_deck_message%1.png").arg(failedStart ? 2 : 1)));
    }
}

// The quick knobs as a screen reader reads them: sliders over the numbers they show, which the
// keyboard turns once they have the focus, reached by Tab after the CAB card.
TEST_F(StudioDeckScreenTest, KnobsAreSlidersOverTheirShownNumbersThatTheKeyboardTurns) {
    open();
    settle();
    QuickControlsPanel* quick = page->quickControls();
    ASSERT_EQ(quick->knobs().size(), 6u);
    for (StudioKnob* knob : quick->knobs()) {
        SCOPED_TRACE(knob->accessibleName().toStdString());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(knob);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::Slider);
        EXPECT_EQ(node->text(QAccessible::Description), QString());
        EXPECT_EQ(node->text(QAccessible::Value), knob->valueText());
        EXPECT_TRUE(node->state().focusable);
        QAccessibleValueInterface* value = node->valueInterface();
        ASSERT_NE(value, nullptr);
        // The accessible value uses the shown scale of 0 to 100 in whole steps, not the 0 to 1
        // that the panel stores, so the number read out is the number on the screen.
        EXPECT_EQ(value->currentValue().toInt(), knob->valueText().toInt());
        EXPECT_EQ(value->minimumValue().toInt(), 0);
        EXPECT_EQ(value->maximumValue().toInt(), 100);
        EXPECT_EQ(value->minimumStepSize().toInt(), 1);
    }
    auto* spotlight = page->findChild<AmpCabSpotlight*>();
    ASSERT_NE(spotlight, nullptr);
    // Walks the focus chain from the CAB card: the first knob has to come straight after it, and
    // each knob straight after the one before, with no other widget in between.
    QWidget* before = spotlight->cabCard();
    for (StudioKnob* knob : quick->knobs()) {
        EXPECT_EQ(before->nextInFocusChain(), knob) << knob->accessibleName().toStdString();
        before = knob;
    }

    StudioKnob* mid = quick->knob(QStringLiteral("MID"));
    ASSERT_NE(mid, nullptr);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(mid);
    // Sets the value the way assistive software does, through the accessible interface. 40 there
    // has to arrive in the panel as 0.40.
    node->valueInterface()->setCurrentValue(40);
    EXPECT_EQ(quick->valueOf(QStringLiteral("MID")), 0.40);
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("40"));
    const struct {
        Qt::Key key;
        int shown;
    } keys[] = {{Qt::Key_Right, 41},   {Qt::Key_Up, 42},      {Qt::Key_Left, 41}, {Qt::Key_Down, 40},
                {Qt::Key_PageUp, 50},  {Qt::Key_PageDown, 40}, {Qt::Key_End, 100}, {Qt::Key_Up, 100},
                {Qt::Key_Home, 0},     {Qt::Key_Left, 0}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        QTest::keyClick(mid, k.key);
        EXPECT_EQ(node->valueInterface()->currentValue().toInt(), k.shown);
        EXPECT_EQ(quick->valueOf(QStringLiteral("MID")), k.shown / 100.0);
    }
    EXPECT_FALSE(engineCalls("enqueue").empty());  // the engine hears the turns
}

// What a screen reader would hear of each alert: whose, and what it says.
struct StudioHeardAlert {
    QObject* object = nullptr;
    QString said;
    bool shown = false;
};

// A notice is an alert, announced with its text as it shows.
TEST_F(StudioDeckScreenTest, NoticesAreAlertsAnnouncedAsTheyShow) {
    open();
    settle();
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(page->notice());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::AlertMessage);
    std::vector<StudioHeardAlert> studioHeardAlerts;
    // Name and visibility are read inside the watcher, at the moment of the announcement. The same
    // notice object is used for both messages, so reading it afterwards would give the last text
    // twice.
    setTavrixAlertWatcher([&studioHeardAlerts](QWidget* widget) {
        QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(widget);
        studioHeardAlerts.push_back({widget, heard ? heard->text(QAccessible::Name) : QString(),
                                     heard && !heard->state().invisible});
    });
    // All slots of this board are empty, but applying it still shows its message.
    page->applySongBoard(TavrixSongBoard{QStringLiteral("2"), QStringLiteral("Noite"), {}});
    recorder.setStartAudioResult(false);
    page->togglePlay();
    page->togglePlay();  // a start that fails
    // The watcher is set outside the fixture and holds a reference to a local vector, so it is
    // removed before the vector goes out of scope.
    setTavrixAlertWatcher({});
    // Two alerts for three actions: the song and the failed start. The pause in between announces
    // nothing.
    ASSERT_EQ(studioHeardAlerts.size(), 2u);
    const char* said[] = {"Música \"Noite\" carregada (áudio atualizado)", "O áudio não iniciou."};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(studioHeardAlerts[i].object, page->notice());
        EXPECT_EQ(studioHeardAlerts[i].said, QString::fromUtf8(said[i]));
        EXPECT_TRUE(studioHeardAlerts[i].shown);
    }
}

TEST_F(StudioDeckScreenTest, Screenshots) {
    const testing::ScopedAppTheme theme;
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    for (const QSize size : {QSize(1440, 900), QSize(1024, 640)}) {
        SCOPED_TRACE(size.width());
        open(size);
        // Background loading has to finish before the pictures are taken, or they could differ
        // from run to run.
        settle();
        const QString suffix = size.width() == 1440 ? QString() : QStringLiteral("_small");
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
        EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/studio_deck") + suffix + QStringLiteral(".png")));
        auto* scroll = page->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // The second picture takes the widget inside the scroll area, so the part of the page
        // below the window is in it as well.
        EXPECT_TRUE(scroll->widget()->grab().save(folder + QStringLiteral("/studio_deck_full") + suffix +
                                                  QStringLiteral(".png")));
        page.reset();
        spinEventLoop();
    }
}

}  // namespace
}  // namespace tavrix
