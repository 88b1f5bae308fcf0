// The song pages as a player sees them at 1440 x 900, written to the build folder; texts are checked
// for clipping, pixels are not compared.
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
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
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>

namespace tavrix {
namespace {

using song_ui_test::valueOf;
using song_ui_test::waitUntil;

// Saves what `widget` shows under `name` and checks that no text is cut.
void songShot(QWidget& widget, const char* name) {
    testing::spinEventLoop();
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/") + QString::fromUtf8(name) + QStringLiteral(".png");
    ASSERT_TRUE(widget.grab().save(file));
    std::printf("screenshot: %s\n", qPrintable(file));
    EXPECT_THAT(testing::clippedTexts(widget), ::testing::IsEmpty()) << name;
}

class SongScreensScreenshot : public song_ui_test::SongScreenFixture {};

TEST_F(SongScreensScreenshot, PlaybackPageTabsShowsAndReduction) {
    TavrixSongBoard board{QStringLiteral("b1"), QStringLiteral("Garota de Ipanema (ao vivo)"), {}};
    for (int i = 0; i < 5; ++i) {
        TavrixSongSlot slot;
        slot.basePresetName = QStringLiteral("TAVRIX CLEAN PRO");
        board.songSlots[i] = slot;
    }
    TavrixSongPresetStore(prefs).saveAll({board});
    const QString path = music(QStringLiteral("Garota de Ipanema.wav"), 1.5);
    const LibraryTrack t1 = addTrack(QStringLiteral("Aquarela do Brasil"), QStringLiteral("h1"), 241.2);
    const LibraryTrack t2 = addTrack(QStringLiteral("Sweet Child O' Mine"), QStringLiteral("h2"), 356.0);
    const LibraryTrack t3 = addTrack(QStringLiteral("Asa Branca"), QStringLiteral("h3"));
    auto repository = container.read(songLibraryRepositoryProvider);
    const Show show = createShow(QStringLiteral("Banda Alpha — Sexta"));
    createShow(QStringLiteral("Casamento Ana & Léo"));
    const SetlistItem first = addToShow(show.id, t2.id);
    addToShow(show.id, t1.id);
    addToShow(show.id, t3.id);
    valueOf<SongNone>([&](auto reply) { container.read(setlistRepositoryProvider)->setSongBoardId(first.id, QStringLiteral("b1"), reply); });
    container.read(activeShowIdProvider)->select(show.id);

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
    ASSERT_TRUE(waitUntil([&] { return page->selectedTrack().has_value() && page->listedTitles().size() == 4; }));
    settle();
    songShot(host, "song_music_tab");

    page->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return page->setlistTab()->list()->count() == 3; }));
    songShot(host, "song_setlist_tab");
    page->tabs()->setCurrentIndex(0);

    page->startGuitarReduction();
    ASSERT_TRUE(waitUntil([&] { return page->transport()->status()->text() == QStringLiteral("Pronto"); }));
    page->transport()->intensitySlider()->setValue(700);
    songShot(host, "song_reduction_ready");

    SongShowsPage* shows = page->openShowSelector();
    shows->nameField()->setText(QStringLiteral("Festival de Inverno"));
    settle();
    songShot(host, "song_shows_page");
}

TEST_F(SongScreensScreenshot, SongBoardsEditorAndPicker) {
    TavrixPresetValues::resetSharedState();
    TavrixUserPresetStore(prefs).save(QStringLiteral("Meu Lead & Delay"), TavrixPresetValues(QStringLiteral("u1")));
    TavrixPresetVault::waitForIdle();
    TavrixSongBoard hino{QStringLiteral("1"), QStringLiteral("Hino da Vitória"), {}};
    for (int i : {0, 1, 4}) {
        TavrixSongSlot slot;
        slot.baseSource = i == 4 ? TavrixSongPresetBaseSource::myPreset : TavrixSongPresetBaseSource::factory;
        slot.basePresetName = i == 4 ? QStringLiteral("Meu Lead & Delay") : songFactoryPickerLabels()[i];
        hino.songSlots[i] = slot;
    }
    TavrixSongBoard baile{QStringLiteral("2"), QStringLiteral("Sweet Child O' Mine"), {}};
    TavrixSongPresetStore(prefs).saveAll({hino, baile});
    {
        QWidget host;
        host.resize(1440, 900);
        auto* page = new SongPresetScreen(nullptr, TavrixCabinetIrManager(), {}, &host);
        page->resize(1440, 900);
        host.show();
        songShot(host, "song_boards_list");
        SongBoardEditorScreen* editor = page->openEditor(hino);
        songShot(host, "song_board_editor");
        QDialog* sheet = editor->assignSlot(2);
        ASSERT_NE(sheet, nullptr);
        songShot(*sheet, "song_base_preset_picker");
        sheet->reject();
        testing::spinEventLoop();
    }
    {
        TavrixSongPresetStore(prefs).saveAll({});
        QWidget host;
        host.resize(1440, 900);
        auto* page = new SongPresetScreen(nullptr, TavrixCabinetIrManager(), {}, &host);
        page->resize(1440, 900);
        host.show();
        songShot(host, "song_boards_empty");
    }
    TavrixPresetVault::waitForIdle();
    TavrixPresetValues::resetSharedState();
}

}  // namespace
}  // namespace tavrix
