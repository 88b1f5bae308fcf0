// The Live page as the player sees and drives it, offscreen against the recording engine: the
// header and where its buttons lead, the banners, the switches and MORPH in each state, the cards
// with their badges, taps and drags, and the page keeping the keyboard.
#include "composition/app_router_provider.h"
#include "core/platform/virtual_game_controller.h"
#include "core/platform/virtual_midi_in.h"
#include "core/router/app_router.h"
#include "design_system/shell/app_shell.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_round_switch.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/effects/application/rack80_state.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/morph/application/morph_editor_request.h"
#include "features/pedals/application/tavrix_pedal_input_providers.h"
#include "features/rig_setup/application/live_setup_request.h"
#include "features/songs/application/song_presets_request.h"
#include "features/songs/presentation/song_preset_screen.h"
#include "features/tuner/presentation/tavrix_tuner_screen.h"
#include "features/songs/presentation/song_playback_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "page_kit/output_level_chip.h"
#include "page_kit/tavrix_guitar_picker.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/recording_engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace tavrix {

// Puts the page in states that only its performance controls reach otherwise.
class LiveDeckScreenTestAccess {
public:
    // Writes the side and the ring position straight into the page and redraws it. Nothing is sent
    // to the engine, so combinations such as side B at 0.6 can be shown without playing the morph.
    static void setMorphSide(LiveDeckScreen& page, bool onB, double position) {
        page.morphOnB_ = onB;
        page.morphPosition_ = position;
        page.build();
    }
    // Gives access to the page's own morph store, so a test can save a morph as the editor would.
    static TavrixLiveMorphs& morphs(LiveDeckScreen& page) { return page.morphs_; }
    // Sets the flag without asking the engine, unlike a click on the switch, and redraws.
    static void setCleanBypass(LiveDeckScreen& page, bool on) {
        page.cleanBypass_ = on;
        page.build();
    }
};

namespace {

using testing::spinEventLoop;

// Receives what the page passes on.
class KeyParent : public QWidget {
public:
    std::vector<int> keys;

protected:
    // Qt offers a key to the parent when the child leaves the event unaccepted. The base class is
    // not called, so the event stays accepted and the key ends here.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// Runs the real page in a real provider container, with its edges replaced: the engine library
// records calls, MIDI comes from a virtual port, time moves when a test advances it, and
// preferences and vault lie in a temporary folder. Pages opened with open() belong to the fixture,
// which destroys them before what they borrow.
class LiveDeckLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        // Presets, their shared state and the rack state are global to the process. Without these
        // resets a morph or a switch left by one test would show up in the next.
        TavrixPresetValues::resetSharedState();
        Rack80State::reset();
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
            // Values are copied into the existing preset objects instead of replacing them, so
            // pointers to the presets stay valid.
            tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
        }
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
        auto api = std::make_unique<platform::VirtualMidiIn>();
        // The pointer is taken before ownership moves into the MIDI input. It is good only as long
        // as `midi` lives, and tests use it to plug devices.
        ports = api.get();
        midi = std::make_unique<TavrixMidiInput>(std::move(api), midiTimers, [](const QString&) {});
        // Empty functions keep the page's start-up from starting MIDI or sending the chain and
        // stage desk set-up, so tests decide when MIDI starts.
        services.startMidi = [] {};
        services.seedChain = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.stageDesk = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.cabinet.preferences = store;
        services.cabinet.appSupport = [this] { return dir.path() + QStringLiteral("/support"); };
        // A bare pointer: the page borrows the input, so `midi` has to outlive the pages.
        services.midiInput = midi.get();
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        // The lambda keeps a copy of the services as they are now. A test that changes `services`
        // later has to override this provider again, before it opens a page.
        container->overrideWith(liveDeckServicesProvider, [services = services](ProviderRef&) {
            return std::make_shared<const LiveDeckServices>(services);
        });
        provideTavrixAppRouter(*container);
        // The bridge is made by the ordinary function but on the recording library, so the page's
        // own sending code is what the tests exercise.
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
    }
    void TearDown() override {
        // The pages go first because they hold a reference to the container and a pointer to the
        // MIDI input.
        pages.clear();
        container->read(toneLibraryIrSourceProvider)->waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        TavrixCabinetIrManager::waitForIdle(*container);
        vault->waitForIdle();
        // Results queued by the finished background work are delivered while the container still
        // exists. The second spin, after its reset, runs what its destruction left in the queue.
        spinEventLoop();
        container.reset();
        spinEventLoop();
        // The MIDI input follows the pages and the container, so nothing that was handed its
        // pointer is still there.
        midi.reset();
        // Pending preferences are written while the temporary folder still exists; `dir` removes
        // it when the fixture is destroyed.
        store->flush();
        TavrixPresetValues::resetSharedState();
        Rack80State::reset();
    }
    // Opens a page and returns it once its start-up is through. Earlier pages stay open, so a test
    // can compare two. A show's id and name are passed only for a page opened from a show.
    LiveDeckScreen* open(std::optional<int> showId = std::nullopt, std::optional<QString> showName = std::nullopt) {
        pages.push_back(std::make_unique<LiveDeckScreen>(*container, nullptr, showId, showName, std::nullopt));
        LiveDeckScreen* page = pages.back().get();
        page->resize(1440, 820);
        page->show();
        settle();
        // An EXPECT is used because a function that returns a value cannot contain a gtest ASSERT.
        EXPECT_TRUE(page->startUpFinished());
        return page;
    }
    // The order matters: cabinets are loaded once the catalogue has warmed up, so the catalogue is
    // waited for first, then the loads, and last the event loop runs to deliver their results to
    // the page.
    void settle() {
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
    }
    // Writes a morph made from the preset's own values into the preset. Nothing is redrawn, so a
    // test that looks at widgets has to call build() afterwards.
    static void giveMorph(int card, bool momentary) {
        auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(card));
        TavrixMorphSettings morph = TavrixMorphSettings::fromA(preset);
        morph.momentary = momentary;
        preset.morphJson = morph.toJson();
    }
    static std::vector<int> order(const LiveDeckScreen& page) { return page.cardOrder(); }

    // Declared first and therefore destroyed last, after the stores that write into it.
    QTemporaryDir dir;
    std::shared_ptr<TavrixPresetVault> vault;
    std::shared_ptr<PreferenceStore> store;
    // The recorder and the engine library name the same path, so calls made through the page's
    // bridge are the ones the recorder reads.
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    // Shared by the inputs the tests create, so one advance() moves their rescans together.
    std::shared_ptr<testing::FakeTimers> midiTimers = std::make_shared<testing::FakeTimers>();
    platform::VirtualMidiIn* ports = nullptr;
    std::unique_ptr<TavrixMidiInput> midi;
    LiveDeckServices services;  // the test's input and MIDI start
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::unique_ptr<LiveDeckScreen>> pages;
};

TEST(LiveDeckInitials, FirstLettersOfTheWordsElseTheNameItself) {
    // Words are split at blanks only, so S-CLASS counts as one word and gives one S. Runs of
    // blanks and tabs count as one gap, and letters come out as capitals.
    const struct {
        const char* name;
        const char* initials;
    } cases[] = {
        {"Worship Delay", "W D"},
        {"  lead \t  melodico ", "L M"},
        {"TAVRIX S-CLASS SOLO", "T S S"},
        {"Solo", "S"},
        {"\xC3\xA1gua viva", "\xC3\x81 V"},  // "água viva" gives "Á V"
        {"   ", "   "},                       // only blanks: the name itself
        {"", ""},
    };
    for (const auto& c : cases) {
        // toStdString() gives UTF-8, the encoding of the expected bytes, so the accented capital
        // can be compared too.
        EXPECT_EQ(LiveDeckScreen::initialsOf(QString::fromUtf8(c.name)).toStdString(), c.initials) << c.name;
    }
}

TEST(LiveDeckMorphGestures, EachGestureByTheCardsMorph) {
    TavrixMorphSettings toggle = TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("a")));
    // The two settings differ in this flag alone, so a difference between the columns can only
    // come from the mode.
    TavrixMorphSettings momentary = toggle;
    momentary.momentary = true;
    using G = LiveMorphGesture;
    using A = LiveMorphAction;
    // One click produces a press, a release and a tap. A toggle answers only the tap and a
    // momentary morph only the press and the release, so a click never acts twice. Without a
    // morph, a tap or a long press leads to the editor.
    const struct {
        G gesture;
        A none, toggleMorph, momentaryMorph;
    } rows[] = {
        {G::tap, A::openEditor, A::toggle, A::none},
        {G::press, A::none, A::none, A::toB},
        {G::release, A::none, A::none, A::toA},
        {G::longPress, A::openEditor, A::none, A::none},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(liveMorphButtonAction(r.gesture, std::nullopt), r.none) << static_cast<int>(r.gesture);
        EXPECT_EQ(liveMorphButtonAction(r.gesture, toggle), r.toggleMorph) << static_cast<int>(r.gesture);
        EXPECT_EQ(liveMorphButtonAction(r.gesture, momentary), r.momentaryMorph) << static_cast<int>(r.gesture);
    }
}

TEST_F(LiveDeckLayoutTest, HeaderLeftToRightAndNoPlaceholderLeft) {
    LiveDeckScreen* page = open();
    auto* brand = page->findChild<TavrixBrandMark*>(QStringLiteral("liveBrandMark"));
    auto* pill = page->findChild<QLabel*>(QStringLiteral("livePill"));
    ASSERT_NE(brand, nullptr);
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(brand->markHeight(), 30);
    // The widgets in their expected order from left to right. Their geometries are compared
    // directly, which needs them to share one parent.
    const std::vector<QWidget*> header = {page->musicLibraryButton(), page->midiButton(), page->songPresetsButton(),
                                          brand, page->tunerButton(), page->outputChip(), pill};
    for (size_t i = 0; i < header.size(); ++i) {
        ASSERT_NE(header[i], nullptr) << i;
        EXPECT_TRUE(header[i]->isVisible()) << i;
        if (i > 0) {
            EXPECT_LE(header[i - 1]->geometry().right(), header[i]->geometry().left()) << i;  // in order, no overlap
        }
    }
    EXPECT_EQ(page->musicLibraryButton()->size(), QSize(44, 44));
    // The brand mark takes the width the others leave.
    EXPECT_GT(brand->width(), page->width() / 3);
    EXPECT_EQ(page->midiButton()->text(), QStringLiteral("MIDI"));
    EXPECT_EQ(page->editButton()->text(), QStringLiteral("EDIT"));
    EXPECT_EQ(page->factoryButton()->text(), QStringLiteral("FACTORY"));

    // "Em breve" is Portuguese for "coming soon". findChildren also returns hidden widgets, so a
    // placeholder that is not currently shown fails as well.
    for (auto* label : page->findChildren<QLabel*>()) {
        EXPECT_THAT(label->text().toStdString(), ::testing::Not(::testing::HasSubstr("Em breve")));
    }
    for (auto* button : page->findChildren<QAbstractButton*>()) {
        EXPECT_THAT(button->text().toStdString(), ::testing::Not(::testing::HasSubstr("Em breve")));
    }
}

// Audio that did not start: the pill says so, in the header's order and uncut down to the small
// window.
TEST_F(LiveDeckLayoutTest, StoppedAudioPillFitsTheHeader) {
    const testing::ScopedAppTheme theme;
    // Has to come before open(), since the audio is started during the page's start-up.
    recorder.setStartAudioResult(false);
    LiveDeckScreen* page = open();
    auto* pill = page->findChild<QLabel*>(QStringLiteral("livePill"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->accessibleName(), QString::fromUtf8("ÁUDIO PARADO"));
    EXPECT_FALSE(pill->text().contains(QStringLiteral("LIVE")));
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    // Both window sizes are checked on the same page, so the header also has to adapt to a resize
    // and not just to its first layout.
    for (const QSize size : {QSize(1440, 820), QSize(1024, 640)}) {
        SCOPED_TRACE(size.width());
        page->resize(size);
        spinEventLoop();
        EXPECT_LE(page->outputChip()->geometry().right(), pill->geometry().left());
        EXPECT_LE(pill->geometry().right(), page->width());
        // A width below the size hint would mean that the layout squeezed the label and cut its
        // text.
        EXPECT_GE(pill->width(), pill->sizeHint().width());
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    }
    // The picture shows the last size of the loop, 1024 by 640, where room is shortest.
    EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/live_deck_audio_stopped.png")));
}

TEST_F(LiveDeckLayoutTest, HeaderButtonsPushTheirPagesWithThePagesArguments) {
    LiveDeckScreen* page = open();
    // There is no shell around this page, so it has to lay the pushed page over itself.
    page->tunerButton()->click();
    auto* tuner = qobject_cast<TavrixTunerScreen*>(page->pushedPage());
    ASSERT_NE(tuner, nullptr);
    EXPECT_TRUE(tuner->isVisible());
    EXPECT_EQ(tuner->geometry(), page->rect());  // covers the page it was pushed from
    tuner->close();
    // The closed page is deleted from the event loop. Only after that can pushedPage() be expected
    // to be null.
    spinEventLoop();
    EXPECT_EQ(page->pushedPage(), nullptr);

    page->musicLibraryButton()->click();
    ASSERT_NE(qobject_cast<SongPlaybackScreen*>(page->pushedPage()), nullptr);
    // Its back arrow closes it.
    page->pushedPage()->findChild<QToolButton*>(QStringLiteral("tavrixBackArrow"))->click();
    spinEventLoop();
    EXPECT_EQ(page->pushedPage(), nullptr);

    page->songPresetsButton()->click();
    auto* songs = qobject_cast<SongPresetScreen*>(page->pushedPage());
    ASSERT_NE(songs, nullptr);
    // The song page works on the same engine bridge as the Live page and not on a second one.
    EXPECT_EQ(songs->bridge(), page->bridge());
    EXPECT_EQ(songs->cabinetIrManager().selectedId(), QStringLiteral("default_cabinet"));
    // Its apply callback is the page's song board application.
    TavrixSongBoard board{QStringLiteral("77"), QStringLiteral("Hino da Vitoria"), {}};
    // Only the first slot gets a name. That is enough to see the board arrive on card 0.
    TavrixSongSlot slot;
    slot.basePresetName = QStringLiteral("Hino Lead");
    board.songSlots[0] = slot;
    // The callback is checked before it is called, since calling an empty std::function throws.
    ASSERT_TRUE(songs->apply());
    songs->apply()(board);
    EXPECT_EQ(page->bankName(), QStringLiteral("Hino da Vitoria"));
    EXPECT_EQ(page->cards().at(0).name, QStringLiteral("Hino Lead"));
}

TEST_F(LiveDeckLayoutTest, OtherRoomsPagesOpenByTheirPathsThroughTheContainersRouter) {
    LiveDeckScreen* page = open();
    const auto router = container->read(appRouterProvider);
    // Each factory call adds its path and the argument it received, so the order and the contents
    // of the openings can be checked afterwards.
    std::vector<std::pair<QString, std::any>> pushed;
    // A QPointer turns null when its widget is deleted, so the assertion below also shows that the
    // factory's widget is still alive.
    QPointer<QWidget> last;
    for (const char* path : {"/tuner", "/song-playback", "/song-presets", "/live-setup", "/morph-editor"}) {
        const QString name = QString::fromUtf8(path);
        // The path is captured by value because `name` ends with the loop round, while the factory
        // runs only when a button is clicked. The two outer variables outlive the router's use
        // here and are captured by reference.
        router->addPushedPage(name, [&pushed, &last, name](const std::any& extra) -> QWidget* {
            pushed.emplace_back(name, extra);
            last = new QWidget;
            return last.data();
        });
    }
    // Each opener is paired with the path it must lead to. The morph editor is opened through the
    // page's method, which does not depend on what a tap on MORPH would do for this card.
    const std::vector<std::pair<std::function<void()>, QString>> openers = {
        {[page] { page->tunerButton()->click(); }, QStringLiteral("/tuner")},
        {[page] { page->musicLibraryButton()->click(); }, QStringLiteral("/song-playback")},
        {[page] { page->songPresetsButton()->click(); }, QStringLiteral("/song-presets")},
        {[page] { page->editButton()->click(); }, QStringLiteral("/live-setup")},
        {[page] { page->openMorphEditor(); }, QStringLiteral("/morph-editor")},
    };
    for (const auto& [open, path] : openers) {
        pushed.clear();
        open();
        ASSERT_EQ(pushed.size(), 1u) << path.toStdString();
        EXPECT_EQ(pushed.front().first, path);
        ASSERT_FALSE(last.isNull());
        // Each page is closed before the next opener runs, so every opening starts from the
        // uncovered Live page.
        last->close();
        spinEventLoop();
    }
    // The extras carry what the pages were built with before.
    pushed.clear();
    // The four pages are opened on top of one another this time. click() called from code needs no
    // pointer, so it reaches a button that is covered.
    page->tunerButton()->click();
    page->songPresetsButton()->click();
    page->editButton()->click();
    page->openMorphEditor();
    ASSERT_EQ(pushed.size(), 4u);
    // The pointer form of any_cast gives null for a wrong type instead of throwing. The type must
    // match exactly: a plain pointer to the bridge would fail here.
    const auto* bridge = std::any_cast<std::shared_ptr<TavrixEngineBridge>>(&pushed[0].second);
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(*bridge, page->bridge());
    const auto* songs = std::any_cast<SongPresetsRequest>(&pushed[1].second);
    ASSERT_NE(songs, nullptr);
    EXPECT_EQ(songs->bridge, page->bridge());
    ASSERT_TRUE(songs->apply);
    const auto* setup = std::any_cast<LiveSetupRequest>(&pushed[2].second);
    ASSERT_NE(setup, nullptr);
    // The addresses are compared, so the set-up page must receive the preset object itself and not
    // an equal copy.
    EXPECT_EQ(setup->values, tavrixFactoryPresets().at(static_cast<size_t>(page->currentIndex())).get());
    EXPECT_EQ(setup->presetName, page->cards().at(static_cast<size_t>(page->currentIndex())).name);
    EXPECT_EQ(QColor::fromRgba(setup->accentArgb), page->cards().at(static_cast<size_t>(page->currentIndex())).color);
    // The card comes from no song, so no song context may be passed.
    EXPECT_FALSE(setup->songContextLabel.has_value());
    const auto* morph = std::any_cast<MorphEditorRequest>(&pushed[3].second);
    ASSERT_NE(morph, nullptr);
    EXPECT_EQ(morph->bridge, page->bridge());
    EXPECT_EQ(morph->cardName, page->cards().at(static_cast<size_t>(page->currentIndex())).name);
    EXPECT_EQ(QColor::fromRgba(morph->cardArgb), page->cards().at(static_cast<size_t>(page->currentIndex())).color);
    EXPECT_EQ(morph->sideA, page->morphCard());
    // Written to hold with or without a morph on the current card: the request only has to agree
    // with the page.
    EXPECT_EQ(morph->morph.has_value(), page->morphFor(page->currentIndex()).has_value());
    // The editor hands its results back through these three callbacks, so an empty one would leave
    // an action without effect.
    EXPECT_TRUE(morph->actions.save && morph->actions.applyM2 && morph->actions.saveAsPreset);
}

TEST_F(LiveDeckLayoutTest, InTheShellTheTunerGoesOnThePageStack) {
    AppRouter router(QStringLiteral("/live"));
    // The shell takes the page, so it is not put into `pages`. The QPointer lets the test notice
    // if it is destroyed.
    QPointer<LiveDeckScreen> live;
    router.addRoute(QStringLiteral("/live"), [&](const std::any&) {
        live = new LiveDeckScreen(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return live.data();
    });
    {
        // The inner scope ends the shell, and the Live page in it, before the local router goes
        // and before TearDown resets the container they use.
        AppShell shell(router);
        router.start();
        shell.resize(1440, 900);
        shell.show();
        settle();
        ASSERT_FALSE(live.isNull());
        live->tunerButton()->click();
        EXPECT_EQ(shell.pushedCount(), 1);
        EXPECT_NE(qobject_cast<TavrixTunerScreen*>(shell.topPage()), nullptr);
        // Asked from either side, the pushed page is the same one: the page has used the shell's
        // stack and not laid a page over itself.
        EXPECT_EQ(live->pushedPage(), shell.topPage());
        EXPECT_FALSE(live->isVisible());  // covered, not destroyed
        // true means that a page was taken off. The event loop then has to run before the Live
        // page can show and forget its pushed page.
        EXPECT_TRUE(shell.pop());
        spinEventLoop();
        EXPECT_TRUE(live->isVisible());
        EXPECT_EQ(live->pushedPage(), nullptr);
        // It holds the keys again: the page, or the tuner button when the app's keyboard filter,
        // installed once per process, took the click for a press without the mouse.
        QWidget* focus = live->window()->focusWidget();
        EXPECT_TRUE(focus == live.data() || focus == live->tunerButton()) << focus;
    }
    // Deletions still queued when the shell went are run while the container is alive.
    spinEventLoop();
}

TEST_F(LiveDeckLayoutTest, MidiButtonFollowsTheConnectedDevices) {
    LiveDeckScreen* page = open();
    // The fixture's services start no MIDI, so the test does it. With no device plugged in, the
    // button shows the grey colour and says so in its tooltip.
    midi->start();
    EXPECT_EQ(page->midiButton()->toolTip(), QStringLiteral("MIDI: nenhum aparelho"));
    EXPECT_THAT(page->midiButton()->styleSheet().toStdString(), ::testing::HasSubstr("#9aa3b2"));
    ports->plug(u"Pedaleira X");
    ports->plug(u"Teclado");
    // Plugging a device only changes the virtual ports. The input notices at its next rescan,
    // which the fake timers bring about without real waiting.
    midiTimers->advance(2000);  // the rescan
    EXPECT_EQ(page->midiButton()->toolTip(), QStringLiteral("MIDI: Pedaleira X, Teclado"));
    EXPECT_THAT(page->midiButton()->styleSheet().toStdString(), ::testing::HasSubstr("#3ddc84"));
    // The old colour must be gone too, since a style sheet with both could still contain the
    // green.
    EXPECT_THAT(page->midiButton()->styleSheet().toStdString(), ::testing::Not(::testing::HasSubstr("#9aa3b2")));
}

// Given no inputs of its own, the page starts its container's MIDI input and follows it and the
// container's game controllers, the wah sheet's device lines included.
TEST_F(LiveDeckLayoutTest, WithoutInputsOfItsOwnThePageTakesItsContainers) {
    // A second set of virtual devices, apart from the fixture's own MIDI input. If the page
    // followed the wrong input, the devices plugged in below would not appear.
    auto midiApi = std::make_unique<platform::VirtualMidiIn>();
    platform::VirtualMidiIn* containerPorts = midiApi.get();
    auto padApi = std::make_unique<platform::VirtualGameController>();
    platform::VirtualGameController* containerPads = padApi.get();
    auto containerMidi = std::make_shared<TavrixMidiInput>(std::move(midiApi), midiTimers, [](const QString&) {});
    auto containerPedals = std::make_shared<TavrixGamePedalInput>(std::move(padApi), midiTimers, [](const QString&) {});
    container->overrideWith(tavrixMidiInputProvider, [containerMidi](ProviderRef&) { return containerMidi; });
    container->overrideWith(tavrixGamePedalInputProvider, [containerPedals](ProviderRef&) { return containerPedals; });
    // The copy leaves the fixture's services as they are. Clearing both members makes the page
    // turn to the container for its input and start it itself.
    LiveDeckServices own = services;
    own.startMidi = nullptr;
    own.midiInput = nullptr;
    container->overrideWith(liveDeckServicesProvider,
                            [own](ProviderRef&) { return std::make_shared<const LiveDeckServices>(own); });

    LiveDeckScreen* page = open();
    // The test starts neither input, so these two checks show that the page's start-up did.
    EXPECT_TRUE(containerMidi->isStarted());
    EXPECT_TRUE(containerPedals->isStarted());
    containerPorts->plug(u"Pedaleira X");
    // The pad is plugged into slot 0 and listed below as "1.", since the text counts from one.
    containerPads->plug(0, u"Pedal USB");
    midiTimers->advance(2000);  // the rescans
    EXPECT_EQ(page->midiButton()->toolTip(), QStringLiteral("MIDI: Pedaleira X"));
    // The wah switch opens its sheet, whose lines are then found as descendants of the page.
    page->wahSwitch()->click();
    spinEventLoop();
    const auto* midiLine = page->findChild<QLabel*>(QStringLiteral("wahDevicesMidi"));
    const auto* usbLine = page->findChild<QLabel*>(QStringLiteral("wahDevicesUsb"));
    ASSERT_NE(midiLine, nullptr);
    ASSERT_NE(usbLine, nullptr);
    EXPECT_EQ(midiLine->text(), QStringLiteral("MIDI: Pedaleira X"));
    EXPECT_EQ(usbLine->text(), QStringLiteral("USB (controle de jogo): 1. Pedal USB"));
}

TEST_F(LiveDeckLayoutTest, ShowBannerOnlyForAPageOpenedOnAShow) {
    LiveDeckScreen* plain = open();
    // Without a show the banner does not exist at all; it is not merely hidden.
    EXPECT_EQ(plain->findChild<QWidget*>(QStringLiteral("liveShowBanner")), nullptr);
    EXPECT_EQ(plain->setlistButton(), nullptr);

    LiveDeckScreen* show = open(7, QStringLiteral("Culto de Domingo"));
    auto* banner = show->findChild<QWidget*>(QStringLiteral("liveShowBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(show->findChild<QLabel*>(QStringLiteral("liveShowName"))->text(), QStringLiteral("Culto de Domingo"));
    EXPECT_EQ(show->setlistButton()->text(), QStringLiteral("SETLIST"));
    // Between the header and the bank banner.
    auto* header = show->findChild<QWidget*>(QStringLiteral("liveHeader"));
    auto* bank = show->findChild<QWidget*>(QStringLiteral("liveBankBanner"));
    // The three bars are stacked without overlap: the last row of pixels of one lies above the
    // first row of the next.
    EXPECT_LT(header->geometry().bottom(), banner->geometry().top());
    EXPECT_LT(banner->geometry().bottom(), bank->geometry().top());
}

TEST_F(LiveDeckLayoutTest, SwitchesAndMorphInEachState) {
    LiveDeckScreen* page = open();
    const QString cleanOn = QStringLiteral("Som LIMPO ligado (guitarra sem efeitos). Toque para voltar");
    const QString cleanOff = QStringLiteral("Tocar com o som limpo da guitarra, sem nenhum efeito");
    enum Morph { none, toggle, momentary };
    // The first eight columns set the state and the last six say what the page must show for it.
    // The rows mix the switches, so that one lighting up because of another would be noticed.
    const struct Row {
        bool clean, rack80, wah, wahAuto, phaser;
        Morph morph;
        bool onB;
        double position;
        const char *cleanWord, *rack80Word, *wahWord, *phaserWord, *letter, *morphTip;
    } rows[] = {
        {false, false, false, false, false, none, false, 0, "OFF", "OFF", "OFF", "OFF", "+",
         "Configurar o MORPH deste preset"},
        {true, true, true, false, true, toggle, false, 0, "ON", "ON", "ON", "ON", "A", "Toque: A/B"},
        {false, false, true, true, false, toggle, true, 0.6, "OFF", "OFF", "AUTO", "OFF", "B", "Toque: A/B"},
        {true, false, false, true, false, momentary, true, 1.0, "ON", "OFF", "OFF", "OFF", "B",
         "Segure: B   Solte: A"},
        {false, true, true, false, true, momentary, false, 0.25, "OFF", "ON", "ON", "ON", "A",
         "Segure: B   Solte: A"},
        {false, false, false, false, false, none, true, 0.5, "OFF", "OFF", "OFF", "OFF", "+",
         "Configurar o MORPH deste preset"},  // no morph: no side and an empty ring
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(n++);
        auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(page->currentIndex()));
        // The morph is removed before each row sets its own, since a row without one would
        // otherwise inherit it from the row before.
        preset.morphJson.reset();
        if (r.morph != none) giveMorph(page->currentIndex(), r.morph == momentary);
        Rack80State::on = r.rack80;
        // AUTO is shown only while the wah is on. The fourth row has the automatic wah set but the
        // wah off, and expects OFF.
        page->wahExp()->updateWah([&](TavrixWahSettings& w) {
            w.on = r.wah;
            w.autoWah = r.wahAuto;
        });
        page->phaser()->update([&](TavrixPhaserSettings& p) { p.on = r.phaser; });
        // These two setters come last because they rebuild the page. The values written directly
        // above become visible only then.
        LiveDeckScreenTestAccess::setCleanBypass(*page, r.clean);
        LiveDeckScreenTestAccess::setMorphSide(*page, r.onB, r.position);

        const struct {
            TavrixRoundSwitch* sw;
            bool lit;
            const char* word;
        } switches[] = {{page->cleanSwitch(), r.clean, r.cleanWord},
                        {page->rack80Switch(), r.rack80, r.rack80Word},
                        {page->wahSwitch(), r.wah, r.wahWord},
                        {page->phaserSwitch(), r.phaser, r.phaserWord}};
        for (const auto& s : switches) {
            // A wah on AUTO counts as lit like one on ON: the light follows the on flag and only
            // the word tells the two apart.
            EXPECT_EQ(s.sw->isLit(), s.lit) << s.sw->caption().toStdString();
            EXPECT_EQ(s.sw->stateWord().toStdString(), s.word) << s.sw->caption().toStdString();
            EXPECT_EQ(s.sw->size(), QSize(64, 64));
        }
        EXPECT_EQ(page->cleanSwitch()->toolTip(), r.clean ? cleanOn : cleanOff);
        LiveMorphButton* morph = page->morphButton();
        // The letter goes by the side and not by the ring: position 0.25 on side A still shows A.
        // Without a morph it is a plus sign, even when the side was left on B.
        EXPECT_EQ(morph->letter().toStdString(), r.letter);
        EXPECT_EQ(morph->toolTip().toStdString(), r.morphTip);
        // The last row leaves the position at 0.5 without a morph, and the ring must be empty all
        // the same.
        EXPECT_DOUBLE_EQ(morph->ringPosition(), r.morph == none ? 0.0 : r.position);
        EXPECT_EQ(morph->size(), QSize(64, 64));
        EXPECT_EQ(morph->editButton()->isVisible(), r.morph != none);
    }
    // Captions and the remaining tooltips do not depend on the state, so one check after the loop
    // is enough.
    EXPECT_EQ(page->cleanSwitch()->caption(), QStringLiteral("LIMPO"));
    EXPECT_EQ(page->rack80Switch()->toolTip(), QStringLiteral("DERO 80: delays, chorus e reverb estilo rack de estudio"));
    EXPECT_EQ(page->wahSwitch()->toolTip(), QString::fromUtf8("WAH e pedal de expressão (wah, volume, MORPH, drive...)"));
    EXPECT_EQ(page->phaserSwitch()->toolTip(), QStringLiteral("PHASER: pedal de phaser (groove, funk, ambiente)"));
    EXPECT_EQ(page->morphButton()->editButton()->toolTip(), QStringLiteral("Editar o MORPH deste preset"));
}

TEST_F(LiveDeckLayoutTest, PanelControlsInOrderInsideThePanel) {
    LiveDeckScreen* page = open();
    auto* panel = page->findChild<QWidget*>(QStringLiteral("liveCurrentPreset"));
    ASSERT_NE(panel, nullptr);
    const std::vector<QWidget*> controls = {page->guitarChip(),  page->cleanSwitch(),  page->rack80Switch(),
                                            page->wahSwitch(),   page->phaserSwitch(), page->morphButton(),
                                            page->findChild<QWidget*>(QStringLiteral("liveCurrentChevron"))};
    QRect previous;
    for (size_t i = 0; i < controls.size(); ++i) {
        ASSERT_NE(controls[i], nullptr) << i;
        // The controls may sit in nested widgets, so their corners are mapped to the panel before
        // they are compared.
        const QRect r(controls[i]->mapTo(panel, QPoint(0, 0)), controls[i]->size());
        EXPECT_TRUE(panel->rect().contains(r)) << i;
        if (i > 0) {
            // Strictly less, so neighbours do not share even one column of pixels.
            EXPECT_LT(previous.right(), r.left()) << i;
        }
        previous = r;
    }
}

TEST_F(LiveDeckLayoutTest, EditIconAppearsOnceAMorphIsSaved) {
    LiveDeckScreen* page = open();
    EXPECT_FALSE(page->morphButton()->editButton()->isVisible());
    // The current card shows a check mark as long as it has no morph. The badge exists from the
    // start but stays hidden.
    EXPECT_TRUE(page->cardAt(0)->showsCheck());
    EXPECT_FALSE(page->cardAt(0)->badge()->isVisible());
    // What the morph editor's save does for a card whose preset carries no morph.
    TavrixMorphSettings morph = TavrixMorphSettings::fromA(page->morphCard());
    // Saved under the page's own key for the current card, so the page finds it again when it is
    // rebuilt.
    LiveDeckScreenTestAccess::morphs(*page).save(page->morphKey(), *tavrixFactoryPresets().at(0), morph);
    page->build();
    EXPECT_TRUE(page->morphButton()->editButton()->isVisible());
    EXPECT_EQ(page->morphButton()->letter(), QStringLiteral("A"));
    // The card trades its check mark for the badge.
    EXPECT_FALSE(page->cardAt(0)->showsCheck());
    ASSERT_TRUE(page->cardAt(0)->badge()->isVisible());
    EXPECT_TRUE(page->cardAt(0)->badge()->isCurrent());
    EXPECT_EQ(page->cardAt(0)->badge()->toolTip(), QStringLiteral("MORPH: toque no card para alternar A/B"));
}

TEST_F(LiveDeckLayoutTest, MorphBadgesOnTheCurrentCardAndTheOthers) {
    LiveDeckScreen* page = open();
    giveMorph(0, false);
    giveMorph(5, true);
    // Comes after both morphs were written, because this call also rebuilds the cards that show
    // them.
    LiveDeckScreenTestAccess::setMorphSide(*page, true, 1.0);
    LiveMorphBadge* current = page->cardAt(0)->badge();
    LiveMorphBadge* other = page->cardAt(5)->badge();
    ASSERT_TRUE(current->isVisible());
    ASSERT_TRUE(other->isVisible());
    EXPECT_TRUE(current->isCurrent());
    EXPECT_TRUE(current->onB());
    EXPECT_FALSE(other->isCurrent());
    EXPECT_FALSE(other->onB());  // neither letter filled off the current card
    EXPECT_EQ(other->toolTip(), QStringLiteral("Este preset tem MORPH (A/B)"));
    // Cards with neither a morph nor the selection show no mark at all, while the current card
    // gives up its check mark to the badge.
    for (int i : {1, 2, 3, 4, 6, 7}) {
        EXPECT_FALSE(page->cardAt(i)->badge()->isVisible()) << i;
        EXPECT_FALSE(page->cardAt(i)->showsCheck()) << i;
    }
    EXPECT_FALSE(page->cardAt(0)->showsCheck());
}

TEST_F(LiveDeckLayoutTest, TappingAnotherCardWhileOnBAppliesItOnSideA) {
    LiveDeckScreen* page = open();
    giveMorph(0, false);
    giveMorph(2, false);
    LiveDeckScreenTestAccess::setMorphSide(*page, true, 1.0);
    // Only what the tap sends may be in the list, since its first entry is checked below.
    recorder.reset();
    QTest::mouseClick(page->cardAt(2), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->currentIndex(), 2);
    EXPECT_FALSE(page->morphOnB());
    // The position returns to 0 together with the side. A page that reset only the side would show
    // A with a full ring.
    EXPECT_EQ(page->morphPosition(), 0.0);
    EXPECT_EQ(page->morphButton()->letter(), QStringLiteral("A"));
    EXPECT_FALSE(page->cardAt(2)->badge()->onB());
    // The morph reset (event 0) goes first, before the card's preset.
    const auto calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_THAT(calls.front(), ::testing::HasSubstr(" 11 0 0"));
}

TEST_F(LiveDeckLayoutTest, CardTapsByCurrentCardAndMorph) {
    LiveDeckScreen* page = open();
    // The current card without a morph is sent again.
    recorder.reset();
    QTest::mouseClick(page->cardAt(0), Qt::LeftButton);
    settle();
    EXPECT_FALSE(recorder.calls().empty());
    // With a morph, a tap on it only switches side: the card is not sent again.
    giveMorph(0, false);
    page->build();
    recorder.reset();
    QTest::mouseClick(page->cardAt(0), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->currentIndex(), 0);
    // The tap may send other messages, as the side switch is one. What must be missing is the
    // reset that begins a card application.
    for (const auto& call : recorder.calls()) EXPECT_THAT(call, ::testing::Not(::testing::HasSubstr(" 11 0 0")));
    // The tap goes by display position: after a move the cell shows another card.
    page->moveCard(0, 3);
    // Moving card 0 onto card 3 gives 1, 2, 3, 0, 4 and so on, so the first cell now holds card 1
    // and the tap selects that one.
    QTest::mouseClick(page->cardAt(0), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->currentIndex(), 1);
    // cardAt() counts cells, not card numbers: cell 0 is marked as current while the current index
    // is 1.
    EXPECT_TRUE(page->cardAt(0)->isCurrent());
}

TEST_F(LiveDeckLayoutTest, MorphButtonGesturesAndLimpoReachTheControls) {
    LiveDeckScreen* page = open();
    // A morph that toggles: a tap goes to B and the next back to A; press and release alone do nothing.
    giveMorph(0, false);
    page->build();
    // click() presses, releases and taps in one call. Ending on B shows that the three together
    // switched only once.
    page->morphButton()->click();
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(page->morphButton()->letter(), QStringLiteral("B"));
    EXPECT_TRUE(page->cardAt(0)->badge()->onB());
    page->morphButton()->click();
    EXPECT_FALSE(page->morphOnB());
    // A tap on the current card switches side too.
    QTest::mouseClick(page->cardAt(0), Qt::LeftButton);
    EXPECT_TRUE(page->morphOnB());
    QTest::mouseClick(page->cardAt(0), Qt::LeftButton);
    EXPECT_FALSE(page->morphOnB());

    // A momentary morph: B while pressed, A on release, and the tap does nothing more.
    giveMorph(0, true);
    page->build();
    // Press and release are sent apart to look at the side in between. The release also completes
    // a click, which a momentary morph has to ignore.
    QTest::mousePress(page->morphButton(), Qt::LeftButton);
    EXPECT_TRUE(page->morphOnB());
    QTest::mouseRelease(page->morphButton(), Qt::LeftButton);
    EXPECT_FALSE(page->morphOnB());

    // LIMPO asks the engine and lights when the message was queued.
    page->cleanSwitch()->click();
    EXPECT_TRUE(page->cleanBypass());
    EXPECT_TRUE(page->cleanSwitch()->isLit());
    EXPECT_EQ(page->cleanSwitch()->stateWord(), QStringLiteral("ON"));
    page->cleanSwitch()->click();
    EXPECT_FALSE(page->cleanSwitch()->isLit());
}

TEST_F(LiveDeckLayoutTest, DropTakesTheCardOutAndPutsItWhereTheTargetWas) {
    LiveDeckScreen* page = open();
    // The card is taken out first and then put in at the index the target had. Card 0 onto 2 gives
    // 1, 2, 3, ... and then 1, 2, 0, 3, so it lands behind the target. Card 3 onto 1 moves left
    // and lands in front: 0, 3, 1, 2.
    const struct {
        std::vector<int> before;
        int card, target;
        std::vector<int> after;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, 0, 2, {1, 2, 0, 3, 4, 5, 6, 7}},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 3, 1, {0, 3, 1, 2, 4, 5, 6, 7}},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 7, 0, {7, 0, 1, 2, 3, 4, 5, 6}},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 4, 4, {0, 1, 2, 3, 4, 5, 6, 7}},  // onto its own cell: nothing
    };
    for (const auto& c : cases) {
        // Back to the start order: move each card to the front in reverse.
        for (int k = 7; k >= 0; --k) page->moveCard(k, page->cardOrder().front());
        // Putting 7 in front, then 6, and so on down to 0 leaves 0 to 7 in order. A card that is
        // already in front is moved onto itself, which changes nothing.
        ASSERT_EQ(order(*page), c.before);
        page->moveCard(c.card, c.target);
        EXPECT_EQ(order(*page), c.after) << c.card << " onto " << c.target;
    }
    // Only the display order changes: the current card and the names stay with their numbers.
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_EQ(page->cardAt(0)->name(), page->cards().at(0).name);
}

TEST_F(LiveDeckLayoutTest, HoldingACardPicksItUpAndDroppingMovesIt) {
    LiveDeckScreen* page = open();
    page->activateWindow();
    LivePresetCard* first = page->cardAt(0);
    LivePresetCard* third = page->cardAt(2);
    const QString name = first->name();
    QTest::mousePress(first, Qt::LeftButton, {}, first->rect().center());
    // The card lifts only after it has been held for a while, so this polls instead of checking
    // once. The mouse button stays down meanwhile.
    QTRY_VERIFY(first->isLifted());
    auto* ghost = page->findChild<LiveCardGhost*>();
    ASSERT_NE(ghost, nullptr);
    EXPECT_TRUE(ghost->isVisible());
    EXPECT_EQ(ghost->size(), QSize(312, 339));
    // The ghost has to carry the name of the card that was picked up.
    EXPECT_EQ(ghost->style().name, name);
    // The pressed card keeps the pointer while it moves and is let go over the third cell.
    const QPoint over = first->mapFrom(page, third->mapTo(page, third->rect().center()));
    // The position is given relative to the first card, because that card received the press and
    // keeps getting the pointer's events although the pointer is over the third cell.
    QTest::mouseMove(first, over);
    QTest::mouseRelease(first, Qt::LeftButton, {}, over);
    EXPECT_FALSE(ghost->isVisible());
    EXPECT_FALSE(first->isLifted());
    // The result is the same as moving card 0 onto card 2 by code.
    EXPECT_EQ(order(*page), (std::vector<int>{1, 2, 0, 3, 4, 5, 6, 7}));
    // Cells keep their places and take on new contents, so the name moves from the first cell to
    // the third.
    EXPECT_EQ(page->cardAt(2)->name(), name);
    EXPECT_EQ(page->currentIndex(), 0);  // a drag is no tap
}

TEST_F(LiveDeckLayoutTest, ThePageKeepsTheKeyboardAndSpacePressesNoButton) {
    KeyParent parent;
    pages.push_back(std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt));
    LiveDeckScreen* page = pages.back().get();
    // The page now has two owners, the unique_ptr in `pages` and this parent. The parent is a
    // local and ends before TearDown, so the page is taken out again at the end of the test;
    // otherwise it would be deleted twice.
    page->setParent(&parent);
    parent.resize(1440, 820);
    page->resize(1440, 820);
    parent.show();
    settle();
    parent.activateWindow();
    // Activation may arrive later through the event loop, so the focus is waited for.
    QTRY_COMPARE(QApplication::focusWidget(), page);
    giveMorph(0, false);  // so that the morph key only switches side
    page->build();
    // No control takes the focus from a click (Tab reaches them; the keyboard test walks them).
    for (auto* child : page->findChildren<QWidget*>()) {
        // StrongFocus and WheelFocus contain the ClickFocus bit and fail here as well, while
        // TabFocus passes.
        EXPECT_FALSE(child->focusPolicy() & Qt::ClickFocus) << child->objectName().toStdString();
    }
    int clicks = 0;
    // Counts clicks on every button of the page together, so a key that pressed a button other
    // than the expected one is noticed too.
    for (auto* button : page->findChildren<QAbstractButton*>()) {
        QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    }
    // A click on a control leaves the focus on the page.
    QTest::mouseClick(page->cleanSwitch(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(QApplication::focusWidget(), page);
    // Space works as the morph foot switch and changes side, and Return means nothing to the page
    // itself. Neither may add to the one click made with the mouse.
    QTest::keyClick(page, Qt::Key_Space);
    QTest::keyClick(page, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(QApplication::focusWidget(), page);
    // A key that is no foot switch goes on to the parent.
    QTest::keyClick(page, Qt::Key_X);
    // Contains is used because other keys, such as the Return above, may reach the parent as well.
    EXPECT_THAT(parent.keys, ::testing::Contains(Qt::Key_X));
    // Takes the page away from the parent before the parent is destroyed, which leaves `pages` as
    // its only owner.
    page->setParent(nullptr);
}

TEST_F(LiveDeckLayoutTest, TheMessageBarFloatsOverTheCardsAndMovesNothing) {
    const testing::ScopedAppTheme theme;
    LiveDeckScreen* page = open();
    TavrixNotice* bar = page->messageBar();
    // The smallest rectangle around the eight cards. It starts out null, and uniting a null
    // rectangle with another gives the other.
    const auto grid = [page] {
        QRect box;
        for (int position = 0; position < 8; ++position) {
            box |= page->findChild<LivePresetCard*>(QStringLiteral("livePresetCard%1").arg(position))->geometry();
        }
        return box;
    };
    const struct {
        QSize window;
        const char* picture;
    } cases[] = {{{1440, 820}, "live_deck_message.png"}, {{1024, 640}, "live_deck_message_small.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        // The bar is still showing from the round before. It is hidden so that the positions
        // measured next are those of the page without a message.
        bar->hide();
        page->resize(c.window);
        spinEventLoop();
        const QRect cards = grid();
        // The button's geometry is relative to its parent, so the parent's position is added to
        // bring it into the page's coordinates.
        const QRect edit = page->editButton()->geometry().translated(page->editButton()->parentWidget()->pos());
        bar->showFor(QStringLiteral("BANK 2 TAVRIX carregado no Live"));
        spinEventLoop();
        // Both rectangles are measured again after the event loop has run, when a layout disturbed
        // by the bar would already have moved them.
        EXPECT_EQ(grid(), cards);
        EXPECT_EQ(page->editButton()->geometry().translated(page->editButton()->parentWidget()->pos()), edit);
        ASSERT_TRUE(bar->isVisible());
        const QRect shown = bar->geometry();
        // Over the bottom of the cards, clear of EDIT, and on top of what lies under it.
        EXPECT_TRUE(page->rect().contains(shown)) << shown.x() << "," << shown.y();
        EXPECT_LE(shown.bottom(), cards.bottom());
        // The bar has to begin below the middle of the card area, so it stays within the lower
        // half.
        EXPECT_GT(shown.top(), cards.center().y());
        EXPECT_LT(shown.bottom(), edit.top());
        // childAt() returns the topmost widget at a point. A bar hidden behind the cards would
        // give a card here.
        EXPECT_EQ(page->childAt(shown.center()), bar);
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
        EXPECT_EQ(bar->objectName(), QStringLiteral("liveMessage"));
        EXPECT_EQ(bar->accessibleName(), QStringLiteral("BANK 2 TAVRIX carregado no Live"));
        const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/") + QString::fromLatin1(c.picture)));
    }
}

}  // namespace
}  // namespace tavrix
