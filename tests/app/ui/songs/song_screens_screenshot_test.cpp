// The song pages as a player sees them at 1440 x 900, written to the build folder; texts are checked
// for clipping, pixels are not compared. The pages opened from the Live page run on a real window
// system (under Xvfb on the xcb platform, by their own ctest entry).
#include "composition/app_router_provider.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/presentation/song_base_preset_picker.h"
#include "features/songs/presentation/song_board_editor_screen.h"
#include "features/songs/presentation/song_playback_screen.h"
#include "features/songs/presentation/song_preset_screen.h"
#include "features/songs/presentation/song_setlist_tab.h"
#include "features/songs/presentation/song_shows_page.h"
#include "features/songs/presentation/song_transport_panel.h"
#include "support/clipped_text.h"
#include "ui/songs/song_screen_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavrix {
namespace {

using song_ui_test::valueOf;
using song_ui_test::waitUntil;

// Saves what `widget` shows under `name` and checks that no text is cut.
void songShot(QWidget& widget, const char* name) {
    // Lets pending layout and data changes land before the widget is grabbed.
    testing::spinEventLoop();
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/") + QString::fromUtf8(name) + QStringLiteral(".png");
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next step and
    // the clipping check below is skipped for this picture.
    ASSERT_TRUE(widget.grab().save(file));
    std::printf("screenshot: %s\n", qPrintable(file));
    EXPECT_THAT(testing::clippedTexts(widget), ::testing::IsEmpty()) << name;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class SongScreensScreenshot : public song_ui_test::SongScreenFixture {};

TEST_F(SongScreensScreenshot, PlaybackPageTabsShowsAndReduction) {
    TavrixSongBoard board{QStringLiteral("b1"), QStringLiteral("Garota de Ipanema (ao vivo)"), {}};
    // Slots 0 to 4 are filled and the rest stay empty, so the board linked below is a partly
    // filled one.
    for (int i = 0; i < 5; ++i) {
        TavrixSongSlot slot;
        slot.basePresetName = QStringLiteral("TAVRIX CLEAN PRO");
        board.songSlots[i] = slot;
    }
    TavrixSongPresetStore(prefs, vault).saveAll({board});
    const QString path = music(QStringLiteral("Garota de Ipanema.wav"), 1.5);
    const LibraryTrack t1 = addTrack(QStringLiteral("Aquarela do Brasil"), QStringLiteral("h1"), 241.2);
    const LibraryTrack t2 = addTrack(QStringLiteral("Sweet Child O' Mine"), QStringLiteral("h2"), 356.0);
    // No duration is given here, so the pictures also cover a track whose length is unknown,
    // beside two that have one.
    const LibraryTrack t3 = addTrack(QStringLiteral("Asa Branca"), QStringLiteral("h3"));
    auto repository = container.read(songLibraryRepositoryProvider);
    const Show show = createShow(QStringLiteral("Banda Alpha — Sexta"));
    createShow(QStringLiteral("Casamento Ana & Léo"));
    // The setlist runs t2, t1, t3, which differs from the order in which the tracks were added,
    // and only its first entry is linked to the board.
    const SetlistItem first = addToShow(show.id, t2.id);
    addToShow(show.id, t1.id);
    addToShow(show.id, t3.id);
    valueOf<SongNone>([&](auto reply) { container.read(setlistRepositoryProvider)->setSongBoardId(first.id, QStringLiteral("b1"), reply); });
    // The show is made active before the page is built, so the page finds it on its first read.
    container.read(activeShowIdProvider)->select(show.id);

    // The host owns the page and lives on the stack, so both are gone before the fixture's
    // container is destroyed.
    QWidget host;
    host.resize(1440, 900);
    SongPlaybackSeams seams;
    // Stands in for the file dialog, which would otherwise wait for a person; the fixed date below
    // keeps the pictures the same from day to day.
    seams.pickMusicFile = [path](QWidget*) { return std::optional<QString>(path); };
    seams.today = [] { return QDate(2026, 12, 15); };
    auto* page = new SongPlaybackScreen(container, seams, &host);
    page->resize(1440, 900);
    host.show();
    settle();
    page->importMusic();
    // Four titles are the three tracks added above plus the imported one. The selection is awaited
    // as well, because the picture should show the imported song as chosen.
    ASSERT_TRUE(waitUntil([&] { return page->selectedTrack().has_value() && page->listedTitles().size() == 4; }));
    settle();
    songShot(host, "song_music_tab");

    page->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return page->setlistTab()->list()->count() == 3; }));
    songShot(host, "song_setlist_tab");
    page->tabs()->setCurrentIndex(0);

    page->startGuitarReduction();
    // The reduction answers later, through the event loop, so its status text is the sign that the
    // stems can be shown.
    ASSERT_TRUE(waitUntil([&] { return page->transport()->status()->text() == QStringLiteral("Pronto"); }));
    page->transport()->intensitySlider()->setValue(700);
    songShot(host, "song_reduction_ready");

    SongShowsPage* shows = page->openShowSelector();
    // The name is typed and left unsubmitted, so the picture shows a filled field beside the two
    // shows created above.
    shows->nameField()->setText(QStringLiteral("Festival de Inverno"));
    settle();
    songShot(host, "song_shows_page");
}

// The page after a song's file failed as it played: the preview's line, then the stems'.
TEST_F(SongScreensScreenshot, PlaybackPageAfterASongsFileFailed) {
    const QString path = music(QStringLiteral("Garota de Ipanema.wav"), 3.0);
    QWidget host;
    host.resize(1440, 900);
    SongPlaybackSeams seams;
    seams.pickMusicFile = [path](QWidget*) { return std::optional<QString>(path); };
    seams.today = [] { return QDate(2026, 12, 15); };
    auto* page = new SongPlaybackScreen(container, seams, &host);
    page->resize(1440, 900);
    host.show();
    settle();
    page->importMusic();
    ASSERT_TRUE(waitUntil([&] { return page->selectedTrack().has_value(); }));
    // Puts a named pipe where the file was, so the path still exists but no longer holds a WAV.
    // The unlink has to come first, since mkfifo refuses a path that is taken, and the second call
    // is made only if the first succeeded.
    const auto toFifo = [](const QString& file) {
        const std::string name = QFile::encodeName(file).toStdString();
        return ::unlink(name.c_str()) == 0 && ::mkfifo(name.c_str(), 0600) == 0;
    };
    // The null output moves only when told to, so the test plays by hand: 40 blocks of 4800,
    // 192000 in all. Each block waits for the engine to have buffered first. Playback must have
    // been started before this is called, because `output` is null until the engine has made one.
    const auto playThrough = [this] {
        for (int block = 0; block < 40; ++block) {
            engine.waitUntilBuffered();
            output->advance(4800);
        }
    };
    // The selected track's file is the library's own copy, so spoiling it leaves the source at
    // `path` intact for the restore further down.
    ASSERT_TRUE(toFifo(page->selectedTrack()->localFilePath));
    page->toggleNormalPlayback();
    playThrough();
    ASSERT_TRUE(waitUntil([&] { return page->transport()->previewError()->isVisible(); }));
    songShot(host, "song_preview_file_failed");

    // QFile::copy does not overwrite, so the pipe is removed before the good file is put back. The
    // reduction needs a readable song; only the stem is meant to fail in the second half.
    ASSERT_TRUE(QFile::remove(page->selectedTrack()->localFilePath));
    ASSERT_TRUE(QFile::copy(path, page->selectedTrack()->localFilePath));
    page->startGuitarReduction();
    ASSERT_TRUE(waitUntil([&] { return page->transport()->stemsPlayButton()->isEnabled(); }));
    const auto controller = container.read(songPlaybackControllerProvider);
    // The stem is swapped once the play button is enabled, when its path is known, and before the
    // click that starts playing it.
    ASSERT_TRUE(toFifo(*controller->state().song->guitarProxyStemPath));
    page->transport()->stemsPlayButton()->click();
    playThrough();
    ASSERT_TRUE(waitUntil([&] { return page->transport()->stemsError()->isVisible(); }));
    songShot(host, "song_reduction_file_failed");
}

TEST_F(SongScreensScreenshot, SongBoardsEditorAndPicker) {
    // The preset values keep state shared across the process, so it is reset here and again at the
    // end, to keep this test and its neighbours from seeing each other's values.
    TavrixPresetValues::resetSharedState();
    TavrixUserPresetStore(prefs, vault).save(QStringLiteral("Meu Lead & Delay"), TavrixPresetValues(QStringLiteral("u1")));
    // The user preset must be stored before the boards and the picker refer to it by name.
    vault->waitForIdle();
    TavrixSongBoard hino{QStringLiteral("1"), QStringLiteral("Hino da Vitória"), {}};
    // Slots 0 and 1 take the factory labels with the same index, and slot 4 takes the user preset
    // saved above. Slots 2 and 3 stay empty between them, so the editor is seen with both sources
    // and with gaps.
    for (int i : {0, 1, 4}) {
        TavrixSongSlot slot;
        slot.baseSource = i == 4 ? TavrixSongPresetBaseSource::myPreset : TavrixSongPresetBaseSource::factory;
        slot.basePresetName = i == 4 ? QStringLiteral("Meu Lead & Delay") : songFactoryPickerLabels()[i];
        hino.songSlots[i] = slot;
    }
    TavrixSongBoard baile{QStringLiteral("2"), QStringLiteral("Sweet Child O' Mine"), {}};
    TavrixSongPresetStore(prefs, vault).saveAll({hino, baile});
    {
        // The block ends this page's life before the boards are cleared, so the second page starts
        // on the empty store instead of updating from a full one.
        QWidget host;
        host.resize(1440, 900);
        auto* page = new SongPresetScreen(container, nullptr, TavrixCabinetIrManager({prefs, {}}), {}, &host);
        page->resize(1440, 900);
        host.show();
        songShot(host, "song_boards_list");
        SongBoardEditorScreen* editor = page->openEditor(hino);
        songShot(host, "song_board_editor");
        // Slot 2 is one of the empty ones, so the picker opens for a first assignment.
        QDialog* sheet = editor->assignSlot(2);
        ASSERT_NE(sheet, nullptr);
        songShot(*sheet, "song_base_preset_picker");
        sheet->reject();
        // Whatever the rejection queued runs here, while the editor and its page still exist.
        testing::spinEventLoop();
    }
    {
        // Saving an empty list replaces both boards, which leaves the page with nothing to list.
        TavrixSongPresetStore(prefs, vault).saveAll({});
        QWidget host;
        host.resize(1440, 900);
        auto* page = new SongPresetScreen(container, nullptr, TavrixCabinetIrManager({prefs, {}}), {}, &host);
        page->resize(1440, 900);
        host.show();
        songShot(host, "song_boards_empty");
    }
    vault->waitForIdle();
    TavrixPresetValues::resetSharedState();
}

// The Live page on the recording engine library, with the song pages' container.
class SongLiveScreenshot : public song_ui_test::SongScreenFixture {
protected:
    // Start-up steps that would reach for MIDI, the chain or the stage desk become empty
    // functions, and cabinets use the temporary folder. The override captures `services` by value,
    // so each field has to be set before that line.
    SongLiveScreenshot() {
        LiveDeckServices services;
        services.startMidi = [] {};
        services.seedChain = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.stageDesk = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.cabinet.preferences = prefs;
        services.cabinet.appSupport = [this] { return dir.filePath(QStringLiteral("support")); };
        container.overrideWith(liveDeckServicesProvider,
                               [services](ProviderRef&) { return std::make_shared<const LiveDeckServices>(services); });
        provideTavrixAppRouter(container);
        container.overrideWith(tavrixEngineBridgeProvider,
                               [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, engineLibrary); });
    }
    // The page goes first so that it starts no further work; what it already started is then
    // waited for, before the base fixture is torn down.
    ~SongLiveScreenshot() override {
        live.reset();
        songLiveSettle();
    }
    // The order matters: the tone library's warm-up can start cabinet loads, so waiting for the
    // cabinets first could return too early. The event loop comes last, to deliver what the waits
    // produced.
    void songLiveSettle() {
        container.read(toneLibraryIrSourceProvider)->waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        TavrixCabinetIrManager::waitForIdle(container);
        vault->waitForIdle();
        testing::spinEventLoop();
    }
    // The page a header button pushed over the Live page, once it is shown.
    template <typename Page>
    Page* pushedBy(QToolButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        Page* page = nullptr;
        // The result of the wait is not checked here: if no visible page of this type turns up in
        // time, the function returns null, and so callers assert on the pointer.
        waitUntil([&] {
            settle();
            for (Page* candidate : live->window()->findChildren<Page*>())
                if (candidate->isVisible()) page = candidate;
            return page != nullptr;
        });
        return page;
    }

    TavrixEngineLibrary engineLibrary{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    // Held by pointer so that a test can build the page after seeding the library, and the
    // destructor can take it down before waiting for idle.
    std::unique_ptr<LiveDeckScreen> live;
};

// From the Live page's header, as a player finds them: "Músicas" opens SONG on the library and the
// active show's setlist, and "MÚSICAS" the song boards, whose row loads its board into the cards.
TEST_F(SongLiveScreenshot, PageOnAWindowSystem) {
    // On another platform the test is skipped, unless TAVRIX_REQUIRE_XCB is set, to any value.
    // Then it fails, so a run meant for xcb cannot pass by skipping.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    TavrixPresetValues::resetSharedState();
    TavrixSongBoard board{QStringLiteral("b1"), QStringLiteral("Garota de Ipanema"), {}};
    // Gives each slot its own preset and gain: slots 0, 1 and 2 get gains 2, 3 and 4.
    for (int i : {0, 1, 2}) {
        TavrixSongSlot slot;
        slot.basePresetName = songFactoryPickerLabels()[static_cast<size_t>(i)];
        slot.values.ampGain = 2 + i;
        board.songSlots[static_cast<size_t>(i)] = slot;
    }
    TavrixSongPresetStore(prefs, vault).saveAll({board});
    vault->waitForIdle();
    const LibraryTrack t1 = addTrack(QStringLiteral("Garota de Ipanema"), QStringLiteral("h1"), 187.5);
    const LibraryTrack t2 = addTrack(QStringLiteral("Aquarela do Brasil"), QStringLiteral("h2"), 241.2);
    const Show show = createShow(QStringLiteral("Banda Alpha — Sexta"));
    const SetlistItem first = addToShow(show.id, t1.id);
    addToShow(show.id, t2.id);
    valueOf<SongNone>([&](auto reply) { container.read(setlistRepositoryProvider)->setSongBoardId(first.id, QStringLiteral("b1"), reply); });
    container.read(activeShowIdProvider)->select(show.id);

    live = std::make_unique<LiveDeckScreen>(container, nullptr, std::nullopt, std::nullopt, std::nullopt);
    live->resize(1440, 900);
    live->show();
    // The window has to be on screen before the header buttons are clicked and the window is
    // grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(live.get()));
    // Start-up moves on through background work and events, so each poll drains both before asking
    // again.
    ASSERT_TRUE(waitUntil([&] {
        songLiveSettle();
        return live->startUpFinished();
    }));

    // "Músicas": SONG with both tracks, then its setlist with the linked board.
    auto* song = pushedBy<SongPlaybackScreen>(live->musicLibraryButton());
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(waitUntil([&] { return song->listedTitles().size() == 2; }));
    settle();
    // The geometry is relative to the parent, so equality with the window's own rect means the
    // page starts at its corner and covers it fully.
    EXPECT_EQ(song->geometry(), live->window()->rect());
    EXPECT_EQ(song->tabs()->tabText(0), QString::fromUtf8("MÚSICAS"));
    EXPECT_EQ(song->tabs()->tabText(1), QStringLiteral("SETLIST"));
    EXPECT_EQ(song->showChip()->text(), QStringLiteral("Banda Alpha — Sexta"));
    EXPECT_EQ(song->searchField()->placeholderText(), QString::fromUtf8("Buscar música"));
    // Only the set of titles matters here; the order of the library list is left open.
    EXPECT_THAT(song->listedTitles(), ::testing::UnorderedElementsAre(QStringLiteral("Garota de Ipanema"),
                                                                       QStringLiteral("Aquarela do Brasil")));
    bool sawSong = false;
    // Hidden labels are passed over, so the title counts only if it can be seen.
    for (auto* label : song->findChildren<QLabel*>()) sawSong = sawSong || (label->isVisible() && label->text() == QStringLiteral("SONG"));
    EXPECT_TRUE(sawSong);
    songShot(*live->window(), "song_from_live_music_tab");
    song->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return song->setlistTab()->list()->count() == 2; }));
    songShot(*live->window(), "song_from_live_setlist_tab");
    // The song page covers the whole Live page, so it is closed and its work finished before the
    // next header button is used.
    song->close();
    songLiveSettle();

    // "MÚSICAS": the board list; a tap on the row loads the board into the cards and closes it.
    auto* boards = pushedBy<SongPresetScreen>(live->songPresetsButton());
    ASSERT_NE(boards, nullptr);
    // A finished load is awaited together with the row, so the picture does not catch the page in
    // its loading state.
    ASSERT_TRUE(waitUntil([&] { return !boards->loading() && boards->boardRows().size() == 1; }));
    settle();
    // Checks the end of the text only, which leaves room for a sign in front of the words.
    EXPECT_TRUE(boards->newButton()->text().endsWith(QString::fromUtf8("NOVA MÚSICA"))) << boards->newButton()->text().toStdString();
    EXPECT_THAT(boards->boardRows().front()->text().toStdString(), ::testing::HasSubstr("Garota de Ipanema"));
    songShot(*live->window(), "song_boards_from_live");
    // Tapping the row can delete the page, and a plain pointer would then dangle. The wait below
    // accepts either outcome, deleted or merely hidden.
    QPointer<SongPresetScreen> boardsAlive(boards);
    QTest::mouseClick(boards->boardRows().front(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        songLiveSettle();
        return boardsAlive.isNull() || !boardsAlive->isVisible();
    }));
    // Slot 0 was saved with the first factory label, so that name on card 0 shows that the board
    // reached the cards.
    EXPECT_EQ(live->cardAt(0)->name(), songFactoryPickerLabels()[0]);
    songShot(*live->window(), "song_board_loaded_live");
    TavrixPresetValues::resetSharedState();
}

}  // namespace
}  // namespace tavrix
