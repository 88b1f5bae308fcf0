// The profile's pages as a guitarist sees them on a window system: the profile (top and bottom),
// all tones, all setlists, the show's songs sheet, the schedule dialog and the check-up page, each
// written to the build folder after its texts and controls are checked.
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/application/tavrix_backup_providers.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/profile/presentation/all_setlists_screen.h"
#include "features/profile/presentation/all_tones_screen.h"
#include "features/profile/presentation/backup_section.h"
#include "features/profile/presentation/checkup_screen.h"
#include "features/profile/presentation/profile_header.h"
#include "features/profile/presentation/profile_screen.h"
#include "features/profile/presentation/profile_sections.h"
#include "features/profile/presentation/schedule_show_dialog.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "logic/songs/song_library_test_support.h"
#include "page_kit/show_songs_sheet.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

void profileShotSave(QWidget& widget, const char* name) {
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + QString::fromLatin1(name)));
}

// No text cut and every button named, on `page` as it is shown.
void profileShotCheck(QWidget& page) {
    EXPECT_THAT(testing::clippedTexts(page), IsEmpty());
    for (auto* button : page.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&page)) {
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
        }
    }
}

QStringList profileShotTexts(const QWidget& root, const QString& objectName) {
    QStringList out;
    for (auto* label : root.findChildren<QLabel*>(objectName)) out << label->accessibleName();
    return out;
}

// A musician's home with presets, favourites, two shows (one next week with two songs, one of
// them on a board) and a backup already made, over the stand-in engine.
class ProfileShotHome {
public:
    ProfileShotHome() {
        recorder.reset();
        recorder.setText(2, "cap1\tFocusrite Scarlett In\t1\nout1\tFocusrite Scarlett Out\t0\n");
        vault = std::make_shared<TavrixPresetVault>(root.filePath(QStringLiteral("vault")));
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        container.overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
        container.overrideWith(toneLibraryIrSourceProvider, [r = root.filePath(QStringLiteral("library"))](ProviderRef&) {
            return std::make_shared<ToneLibraryIrSource>(r);
        });
        database = library.open();
        container.overrideWith(tavrixEngineBridgeProvider,
                               [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, engineLibrary); });
        container.overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        container.overrideWith(songLibraryDatabaseProvider, [this](ProviderRef&) { return database; });
        container.overrideWith(tavrixBackupServiceProvider, [this](ProviderRef&) {
            return std::make_shared<const TavrixBackupService>(prefs, [this] { return root.filePath(QStringLiteral("Documents")); });
        });
    }
    ~ProfileShotHome() {
        QApplication::closeAllWindows();
        window.reset();
        testing::spinEventLoop();
        database->drain();
        TavrixCabinetIrManager::waitForIdle(container);
        EXPECT_TRUE(vault->waitForIdle());
        prefs->flush();
    }

    void fill() {
        prefs->setString(QStringLiteral("tavrix_musician_name_v1"), QStringLiteral("Ana Luz"));
        for (const char* name : {"Clean de Domingo", "Lead Solo", "Crunch Fino", "Blues do Bar", "Ambiente Largo"})
            TavrixUserPresetStore(prefs, vault).save(QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("clean")));
        prefs->setString(QStringLiteral("tavrix_favorite_presets_v1"), QStringLiteral(R"(["rock","solo"])"));
        prefs->setString(TavrixBackupService::kLastBackupKey, QDateTime::currentDateTime().addDays(-2).toString(Qt::ISODateWithMs));
        next = createShow("Festival de Inverno", QDateTime::currentDateTime().addDays(7));
        createShow("Bar do Zé");
        createShow("Casamento Lima", QDateTime::currentDateTime().addDays(40));
        const qint64 opening = addTrack("Abertura - Céu Aberto", "a.wav");
        const qint64 ballad = addTrack("Balada da Estrada", "b.wav");
        const SetlistItem first = song_test::valueOf<SetlistItem>(
            [&](SongReply<SetlistItem> reply) { SetlistRepository(database).addTrackToShow(next.id, opening, std::move(reply)); });
        song_test::valueOf<SetlistItem>(
            [&](SongReply<SetlistItem> reply) { SetlistRepository(database).addTrackToShow(next.id, ballad, std::move(reply)); });
        TavrixSongBoard board{QStringLiteral("b1"), QStringLiteral("Abertura - Céu Aberto"), {}};
        board.songSlots[0] = TavrixSongSlot{TavrixSongPresetBaseSource::factory, QStringLiteral("clean"),
                                            QStringLiteral("TAVRIX CLEAN PRO"), TavrixPresetValues(QStringLiteral("clean"))};
        board.songSlots[2] = TavrixSongSlot{TavrixSongPresetBaseSource::factory, QStringLiteral("solo"),
                                            QStringLiteral("TAVRIX SOLO"), TavrixPresetValues(QStringLiteral("solo"))};
        TavrixSongPresetStore(prefs, vault).save(board);
        song_test::valueOf<SongNone>(
            [&](SongDone done) { SetlistRepository(database).setSongBoardId(first.id, QStringLiteral("b1"), std::move(done)); });
    }
    QWidget* openWindow() {
        window = std::make_unique<QWidget>();
        window->resize(1440, 900);
        window->show();
        return window.get();
    }
    void settle(int turns = 20) {
        for (int i = 0; i < turns; ++i) {
            song_test::settle(*database);
            TavrixCabinetIrManager::waitForIdle(container);
            testing::spinEventLoop();
        }
    }

    QTemporaryDir root;
    std::shared_ptr<TavrixPresetVault> vault;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary engineLibrary{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::shared_ptr<PreferenceStore> prefs;
    song_test::TempLibrary library;
    std::shared_ptr<SongLibraryDatabase> database;
    ProviderContainer container;
    AppRouter router{QStringLiteral("/profile")};
    std::unique_ptr<QWidget> window;
    Show next;

private:
    Show createShow(const char* name, std::optional<QDateTime> scheduledAt = std::nullopt) {
        return song_test::valueOf<Show>([&](SongReply<Show> reply) {
            ShowRepository(database).createShow(QString::fromUtf8(name), scheduledAt, std::move(reply));
        });
    }
    qint64 addTrack(const char* title, const char* file) {
        return song_test::valueOf<LibraryTrack>([&](SongReply<LibraryTrack> reply) {
                   SongLibraryRepository(database).addTrack(QString::fromUtf8(title), root.filePath(QString::fromUtf8(file)),
                                                            QString::fromUtf8(file) + QStringLiteral("hash"),
                                                            QStringLiteral("wav"), std::move(reply));
               })
            .id;
    }
};

TEST(ProfileScreenshot, PagesOnAWindowSystem) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    const testing::ScopedAppTheme theme;
    ProfileShotHome home;
    home.fill();
    QWidget* window = home.openWindow();
    auto* page = new ProfileScreen(home.container, home.router, window);
    page->resize(window->size());
    page->show();
    home.settle();

    // The top: who plays, the pill, the quick cards and the next show with its readiness.
    EXPECT_EQ(page->header()->nameButton()->accessibleName(), QStringLiteral("Ana Luz"));
    EXPECT_NE(page->header()->pill()->accessibleName(), QStringLiteral("…"));
    EXPECT_EQ(page->quickAccess()->lastPreset()->value()->accessibleName(), QStringLiteral("Ambiente Largo"));
    EXPECT_EQ(page->quickAccess()->favorites()->value()->accessibleName(), QStringLiteral("2"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("nextShowName"))->text(), QStringLiteral("Festival de Inverno"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("nextShowCount"))->text(), QStringLiteral("2 músicas"));
    EXPECT_EQ(page->findChildren<QLabel*>(QStringLiteral("nextShowReadiness")).size(), 3);
    profileShotCheck(*page);
    profileShotSave(*page, "profile_page_xcb.png");

    // The bottom: setlists, backup and the settings links, all reachable and readable.
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("profileScroll"));
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    home.settle(2);
    EXPECT_THAT(profileShotTexts(*page, QStringLiteral("showRowName")).mid(0, 3),
                ElementsAre("Festival de Inverno", "Casamento Lima", "Bar do Zé"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("backupTitle"))->text(), QStringLiteral("BACKUP"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("backupSync"))->text(),
              QStringLiteral("Sincronização entre dispositivos: em breve"));
    EXPECT_EQ(page->backup()->backupButton()->text(), QStringLiteral("Fazer backup"));
    EXPECT_EQ(page->backup()->restoreButton()->text(), QStringLiteral("Restaurar"));
    auto* about = page->findChild<QPushButton*>(QStringLiteral("aboutItem"));
    ASSERT_NE(about, nullptr);
    // The last link is inside the viewport once scrolled to the end.
    const QRect aboutInView(about->mapTo(scroll->viewport(), QPoint(0, 0)), about->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(aboutInView)) << aboutInView.y() << " " << aboutInView.height();
    const auto tails = page->findChildren<QLabel*>(QStringLiteral("settingsLinkTail"));
    EXPECT_EQ(tails.size(), 7);
    int soon = 0;
    for (auto* link : page->findChild<SettingsLinkList*>()->findChildren<QPushButton*>())
        soon += link->isEnabled() ? 0 : 1;
    EXPECT_EQ(soon, 4);
    profileShotCheck(*page);
    profileShotSave(*page, "profile_page_bottom_xcb.png");

    // All tones: eight factory rows and the five of the musician, stars as stored.
    page->quickAccess()->favorites()->action()->click();
    home.settle();
    auto* tones = window->findChild<AllTonesScreen*>();
    ASSERT_NE(tones, nullptr);
    tones->resize(window->size());
    home.settle(2);
    EXPECT_EQ(tones->starButtons().size(), 13u);
    EXPECT_EQ(tones->exportButtons().size(), 5u);
    EXPECT_TRUE(tones->starButtons()[1]->isChecked());
    profileShotCheck(*tones);
    profileShotSave(*tones, "all_tones_page_xcb.png");

    // All setlists: upcoming first, the undated last.
    page->findChild<QPushButton*>(QStringLiteral("setlistsViewAll"))->click();
    home.settle();
    auto* setlists = window->findChild<AllSetlistsScreen*>();
    ASSERT_NE(setlists, nullptr);
    setlists->resize(window->size());
    home.settle(2);
    EXPECT_THAT(profileShotTexts(*setlists, QStringLiteral("showRowName")),
                ElementsAre("Festival de Inverno", "Casamento Lima", "Bar do Zé"));
    profileShotCheck(*setlists);
    profileShotSave(*setlists, "all_setlists_page_xcb.png");

    // The next show's songs sheet: numbered rows, the board's presets or its absence.
    QDialog* sheet = showShowSongsSheet(window, home.container, &home.router, home.next.scheduledAt, home.next.id,
                                        home.next.name, [](const TavrixSongBoard&) {});
    home.settle();
    auto* content = sheet->findChild<ShowSongsSheetContent*>();
    ASSERT_NE(content, nullptr);
    QStringList titles;
    for (auto* t : content->findChildren<QPushButton*>(QStringLiteral("showSongTitle"))) titles << t->accessibleName();
    EXPECT_THAT(titles, ElementsAre("Abertura - Céu Aberto", "Balada da Estrada"));
    EXPECT_THAT(profileShotTexts(*content, QStringLiteral("showSongSlot")), ElementsAre("•  TAVRIX CLEAN PRO", "•  TAVRIX SOLO"));
    EXPECT_THAT(profileShotTexts(*content, QStringLiteral("showSongNoBoard")), ElementsAre("Song Board não definido"));
    profileShotCheck(*sheet);
    profileShotSave(*sheet, "show_songs_sheet_xcb.png");
    sheet->close();
    home.settle(2);

    // The schedule dialog with its calendar open.
    QDialog* dialog = showScheduleShowDialog(window, home.container, {});
    ASSERT_NE(dialog, nullptr);
    home.settle(2);
    dialog->findChild<QPushButton*>(QStringLiteral("scheduleDateButton"))->click();
    home.settle(2);
    ASSERT_NE(dialog->findChild<QCalendarWidget*>(QStringLiteral("scheduleCalendar")), nullptr);
    profileShotCheck(*dialog);
    profileShotSave(*dialog, "schedule_show_dialog_xcb.png");
    dialog->close();
    home.settle(2);

    // The check-up: eight rows under the banner.
    auto* checkup = new CheckupScreen(home.container, home.router, window);
    checkup->resize(window->size());
    checkup->show();
    home.settle();
    EXPECT_EQ(checkup->findChildren<QFrame*>(QStringLiteral("checkupRow")).size(), 8);
    EXPECT_FALSE(checkup->findChild<QLabel*>(QStringLiteral("checkupBannerWord"))->text().isEmpty());
    profileShotCheck(*checkup);
    profileShotSave(*checkup, "checkup_page_xcb.png");
}

}  // namespace
}  // namespace tavrix
