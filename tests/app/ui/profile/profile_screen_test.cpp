// The profile pages offscreen: the header's pill and the quick cards per check-up state, the tones
// chips, the shows blocks, the show songs sheet, the schedule dialog, backup and restore, the
// check-up page, a language switch; each page writes a screenshot to the build folder.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/application/tavrix_backup_providers.h"
#include "features/profile/application/tavrix_checkup_providers.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "features/profile/domain/tavrix_profile_dates.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/profile/presentation/all_setlists_screen.h"
#include "features/profile/presentation/all_tones_screen.h"
#include "features/profile/presentation/backup_section.h"
#include "features/profile/presentation/checkup_screen.h"
#include "features/profile/presentation/profile_header.h"
#include "features/profile/presentation/profile_screen.h"
#include "features/profile/presentation/profile_sections.h"
#include "features/profile/presentation/schedule_show_dialog.h"
#include "features/profile/presentation/setup_status_card.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/application/song_playback_providers.h"
#include "features/songs/domain/live_song_board_request.h"
#include "features/songs/infrastructure/null_audio_output.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "l10n/tavrix_locale_providers.h"
#include "logic/songs/song_library_test_support.h"
#include "page_kit/show_songs_sheet.h"
#include "support/accessible_rows.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <any>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A short mono 16-bit WAV of silence.
void profileWriteWav(const QString& path) {
    QFile file(path);
    // ASSERT_ leaves only this helper, not the test that called it: the failure is recorded and
    // the caller runs on without a usable file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    // RIFF numbers are little-endian while QDataStream writes big-endian unless told otherwise.
    // The stream and the direct file.write calls share one device, so chunk tags and numbers land
    // in the file in the order written here.
    out.setByteOrder(QDataStream::LittleEndian);
    // 4800 frames at the 48000 Hz written below last a tenth of a second. The preview test counts
    // on this length when it advances the output past the end.
    const quint32 frames = 4800;
    file.write("RIFF");
    // The RIFF size covers what follows its own eight bytes: 4 for WAVE, 24 for the fmt chunk and
    // 8 for the data header make 36, plus two bytes per frame. With 4800 frames that is 36 + 9600
    // = 9636.
    out << quint32(36 + frames * 2);
    file.write("WAVEfmt ");
    // The fmt fields in their fixed order: chunk size 16, PCM, one channel, the sample rate, bytes
    // per second (48000 * 2 = 96000), bytes per frame and bits per sample. A change of rate or
    // sample width has to be carried through the derived values too.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(48000) << quint32(96000) << quint16(2) << quint16(16);
    file.write("data");
    out << quint32(frames * 2);
    for (quint32 i = 0; i < frames; ++i) out << qint16(0);
}

// Collects the accessible names, not text(), of the labels below root that share an object name.
// They come in the order findChildren walks the tree, which is why tests can compare the result
// with ElementsAre to check row order. No match gives an empty list.
QStringList profileTexts(const QWidget& root, const QString& objectName) {
    QStringList out;
    for (auto* label : root.findChildren<QLabel*>(objectName)) out << label->accessibleName();
    return out;
}

// Finds a dialog that a click opened and that the test holds no pointer to. A match may be a
// top-level window itself or a child of one. Hidden widgets are passed over, so a dialog that was
// closed but not yet deleted is not mistaken for the one just opened. Returns null when nothing
// visible carries the name.
template <typename T>
T* profileTopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The cast comes first, so a window of another type with the same object name does not
        // match.
        if (auto* found = qobject_cast<T*>(w); found && w->objectName() == name && w->isVisible()) return found;
        if (auto* child = w->findChild<T*>(name); child && child->isVisible()) return child;
    }
    return nullptr;
}

// Renders the widget through grab(), so it needs no real screen. A failed save is an EXPECT: it
// marks the test as failed but lets the checks after it run.
void profileSaveScreenshot(QWidget& widget, const char* name) {
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + QString::fromLatin1(name)));
}

// Shared ground for the page tests: a container whose providers point at a temporary folder, a
// recording engine and an output the test drives by hand. Tests usually write preferences, presets
// or shows first, then open a page, call settle() and read the widgets. The order of the members
// matters, because C++ destroys them from last to first.
class ProfileScreenTest : public ::testing::Test {
protected:
    // Builds the stores first and the overrides after, since the overrides hand out these very
    // instances. A test that writes through prefs, vault or database therefore changes what the
    // pages read.
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test works on paths below a
        // folder that could not be made.
        ASSERT_TRUE(root.isValid());
        recorder.reset();
        // The device list the engine reports, one device per line with tab-separated fields: id,
        // name, then a flag. The paused audio test expects the first name on the setup card, and
        // later replaces this list with an empty one.
        recorder.setText(2, "cap1\tFocusrite Scarlett In\t1\nout1\tFocusrite Scarlett Out\t0\n");
        vault = std::make_shared<TavrixPresetVault>(root.filePath(QStringLiteral("vault")));
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        database = library.open();
        // Preset ids take their time from this counter instead of the real clock. It moves on by
        // 1000 per call, so the first call returns 2000 and the next 3000. Presets saved in quick
        // succession thus get distinct, rising times, and the order of the newest ones can be
        // checked.
        clock = 1000;
        vault->setPresetIdClock([this] { return clock += 1000; });
        container = std::make_unique<ProviderContainer>();
        // The lambda holds its own shared pointer to the store, unlike the overrides below that
        // capture the fixture and read its members when they run.
        container->overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
        provideTavrixAppRouter(*container);
        // The bridge is built on the recording library, so what a test sets through recorder is
        // what the pages get back from the engine.
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, engineLibrary); });
        container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        container->overrideWith(songLibraryDatabaseProvider, [this](ProviderRef&) { return database; });
        container->overrideWith(toneLibraryIrSourceProvider, [r = root.filePath(QStringLiteral("library"))](ProviderRef&) {
            return std::make_shared<ToneLibraryIrSource>(r);
        });
        // The backup folder is a function returning a path below root. Backups therefore land in
        // the temporary folder, and a test can look for Documents/tavrix_backup.json there.
        container->overrideWith(tavrixBackupServiceProvider, [this](ProviderRef&) {
            return std::make_shared<const TavrixBackupService>(prefs, [this] { return root.filePath(QStringLiteral("Documents")); });
        });
        // The songs play on an output that renders only when the test says so.
        audio.setOutputFactory([this](AudioRenderer* renderer) {
            // The output is opened before it is handed over. Ownership goes to the engine, while
            // audioOutput keeps a plain pointer so that a test can advance playback. The pointer
            // stays null until something makes the engine ask for an output.
            auto made = std::make_unique<NullAudioOutput>();
            made->open(renderer);
            audioOutput = made.get();
            return made;
        });
        // The player works on the fixture's audio engine, so the test and the page's preview act
        // on the same voices.
        container->overrideWith(libraryTrackPlayerProvider,
                                [this](ProviderRef&) { return std::make_shared<LibraryTrackPlayer>(audio); });
    }
    // Takes things down from the outside in: windows and pages first, while the container they
    // were built on still exists, then the container, then a wait for background work on the
    // stores. Deleting the container before the pages would leave them with a dangling reference.
    void TearDown() override {
        QApplication::closeAllWindows();
        window.reset();
        // Lets events posted while the window was closing run before the container goes.
        testing::spinEventLoop();
        // Kept past the container: the pages' cabinet work may still be on its way.
        const auto cabinetLoads = container->read(tavrixCabinetIrLoadsProvider);
        // The loads object was read before this line because a provider cannot be read from a
        // container that is gone. The shared pointer keeps it alive for the wait below.
        container.reset();
        testing::spinEventLoop();
        // Database and vault belong to the fixture, not the container, so their remaining work can
        // be waited for here. It has to end before the temporary folder is removed.
        database->drain();
        cabinetLoads->waitForIdle();
        EXPECT_TRUE(vault->waitForIdle());
        prefs->flush();
    }

    // Shows a new profile page in a new window. The window owns the page as its child, so the
    // returned pointer is valid until window is reset or replaced. No layout joins the two, so a
    // test that resizes the window has to resize the page as well.
    ProfileScreen* openProfile() {
        window = std::make_unique<QWidget>();
        window->resize(1440, 900);
        auto* page = new ProfileScreen(*container, router, window.get());
        page->resize(window->size());
        window->show();
        return page;
    }
    // Lets asynchronous work reach the widgets. A database reply may start a cabinet load or
    // another query once the event loop delivers it, so one pass is not enough and the three waits
    // are repeated. Tests pass 2 where little more than a dialog or a click has to come through.
    void settle(int turns = 20) {
        for (int i = 0; i < turns; ++i) {
            song_test::settle(*database);
            TavrixCabinetIrManager::waitForIdle(*container);
            testing::spinEventLoop();
        }
    }
    // Turns the repository's callback into a plain return value: valueOf hands over the reply and
    // gives back what arrives in it. Without a date the show is unscheduled, and the pages list it
    // after the dated ones.
    Show createShow(const char* name, std::optional<QDateTime> scheduledAt = std::nullopt) {
        return song_test::valueOf<Show>([&](SongReply<Show> reply) {
            ShowRepository(database).createShow(QString::fromUtf8(name), scheduledAt, std::move(reply));
        });
    }
    // Adds a library row without needing the file: several tests pass a path they never create.
    // The hash is made from the title, so "Faixa" gets "Faixahash" and tracks with different
    // titles get different hashes.
    LibraryTrack addTrack(const char* title, const QString& path) {
        return song_test::valueOf<LibraryTrack>([&](SongReply<LibraryTrack> reply) {
            SongLibraryRepository(database).addTrack(QString::fromUtf8(title), path, QString::fromUtf8(title).repeated(1) + QStringLiteral("hash"),
                                                     QStringLiteral("wav"), std::move(reply));
        });
    }
    // Neither id is checked here. The sheet test passes a track id of 777 that it never added, to
    // get a row whose track is unknown.
    SetlistItem addItem(qint64 showId, qint64 trackId) {
        return song_test::valueOf<SetlistItem>(
            [&](SongReply<SetlistItem> reply) { SetlistRepository(database).addTrackToShow(showId, trackId, std::move(reply)); });
    }
    // Stores only the board's id on the setlist item. The board itself lives in the song preset
    // store, so a test has to save it there under the same id for the sheet to find it.
    void linkBoard(qint64 itemId, const QString& boardId) {
        song_test::valueOf<SongNone>(
            [&](SongDone done) { SetlistRepository(database).setSongBoardId(itemId, boardId, std::move(done)); });
    }
    // Saves in the order given, so the last name is the newest preset. All of them hold the same
    // "clean" values, as the tests look at names and order, not at the sound.
    void savePresets(std::initializer_list<const char*> names) {
        for (const char* name : names)
            TavrixUserPresetStore(prefs, vault).save(QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("clean")));
    }

    // Declared first and so destroyed last: the folder outlasts the stores that keep files in it.
    QTemporaryDir root;
    std::shared_ptr<TavrixPresetVault> vault;
    // Opens the same library path as engineLibrary below. This one is the test's handle for
    // setting what the engine reports, the other is what the bridge calls.
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary engineLibrary{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::shared_ptr<PreferenceStore> prefs;
    song_test::TempLibrary library;
    std::shared_ptr<SongLibraryDatabase> database;
    // Declared above container, so it is still there when the container and the player built on it
    // go.
    AudioPlaybackEngine audio;
    // Not owned: it points into the output that audio holds. Check it for null before use, as it
    // is set only when an output is first made.
    NullAudioOutput* audioOutput = nullptr;
    qint64 clock = 1000;
    std::unique_ptr<ProviderContainer> container;
    AppRouter router{QStringLiteral("/profile")};
    // Owns the page under test. Being the last member it would also be destroyed first, though
    // TearDown normally has emptied it by then.
    std::unique_ptr<QWidget> window;
};

TEST_F(ProfileScreenTest, HeaderPillAndQuickCardsFollowTheCheckupAndTheLanguage) {
    // Written before the page opens, and in lower case, so that the capital initial checked below
    // must come from the avatar and not from the stored name.
    prefs->setString(QStringLiteral("tavrix_musician_name_v1"), QStringLiteral("ana luz"));
    auto* page = openProfile();
    // Checked before settle(): the check-up report is still on its way, and the pill shows a
    // placeholder rather than a state it does not know yet.
    EXPECT_EQ(page->header()->pill()->accessibleName(), QStringLiteral("…"));
    settle();
    // Nothing saved: no device, an unprepared engine: the pill reads PROBLEMA.
    EXPECT_EQ(page->header()->pill()->accessibleName(), QStringLiteral("PROBLEMA"));
    EXPECT_EQ(page->header()->nameButton()->accessibleName(), QStringLiteral("ana luz"));
    EXPECT_EQ(page->header()->avatar()->initial(), QStringLiteral("A"));
    auto* quick = page->quickAccess();
    EXPECT_EQ(quick->lastSetlist()->value()->accessibleName(), QStringLiteral("Nenhum ainda"));
    // With no show to open, the card's button is disabled as well as its text being a placeholder.
    // The preset card below follows the same rule.
    EXPECT_FALSE(quick->lastSetlist()->action()->isEnabled());
    EXPECT_EQ(quick->lastPreset()->value()->accessibleName(), QStringLiteral("Nenhum preset usado ainda"));
    EXPECT_FALSE(quick->lastPreset()->action()->isEnabled());
    EXPECT_EQ(quick->favorites()->value()->accessibleName(), QStringLiteral("Nenhum ainda"));
    EXPECT_EQ(quick->backup()->value()->accessibleName(), QStringLiteral("Nenhum backup ainda"));

    // The sentinel for both devices: the interface checks pass, the rest only warns.
    TavrixAudioDeviceManager devices(prefs);
    devices.setSelectedCaptureId(QStringLiteral("__TAVRIX_WINDOWS_DEFAULT__"));
    devices.setSelectedRenderId(QStringLiteral("__TAVRIX_WINDOWS_DEFAULT__"));
    // The choice was saved through a separate device manager, so the report is dropped here to
    // have it worked out again from the new preferences.
    container->invalidate(tavrixCheckupReportProvider);
    settle();
    EXPECT_EQ(page->header()->pill()->accessibleName(), QStringLiteral("ATENÇÃO"));
    // The language changes while the page is open. page and quick are the pointers from before the
    // switch, so the checks below prove that the existing widgets take the new texts.
    container->read(tavrixLocaleProvider)->setLocale(TavrixLocale::fr);
    settle();
    EXPECT_EQ(page->header()->pill()->accessibleName(), QStringLiteral("ATTENTION"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("profileSubtitle"))->text(), QStringLiteral("Guitariste"));
    EXPECT_EQ(quick->lastPreset()->value()->accessibleName(), QStringLiteral("Aucun preset utilisé pour l'instant"));
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("aboutItem"))->text(), QStringLiteral("À propos de TAVRIX"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("backupTitle"))->text(), QStringLiteral("SAUVEGARDE"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("nextShowTitle"))->text(), QStringLiteral("PROCHAIN CONCERT"));
    container->read(tavrixLocaleProvider)->setLocale(TavrixLocale::pt);
    settle();
}

TEST_F(ProfileScreenTest, TonesChipsNameFavouritesAndShowTheFourNewestPresets) {
    // Five presets for four chips: "Um" is the oldest and has to drop out, and the others appear
    // newest first.
    savePresets({"Um", "Dois", "Tres", "Quatro", "Cinco"});
    // An id that none of the saved presets has, to cover a favourite that outlived its preset. It
    // still counts, which is why the card reads 1.
    prefs->setString(QStringLiteral("tavrix_favorite_presets_v1"), QStringLiteral(R"(["999"])"));
    auto* page = openProfile();
    settle();
    EXPECT_THAT(page->myTones()->recentChips(), ElementsAre("Cinco", "Quatro", "Tres", "Dois"));
    EXPECT_THAT(page->myTones()->favoriteChips(), ElementsAre("999"));  // a deleted preset shows its id
    EXPECT_EQ(page->quickAccess()->favorites()->value()->accessibleName(), QStringLiteral("1"));
    EXPECT_EQ(page->quickAccess()->lastPreset()->value()->accessibleName(), QStringLiteral("Cinco"));

    // Starring "rock" on the all tones page shows its display name among the chips at once.
    page->quickAccess()->favorites()->action()->click();
    settle();
    // The new page is looked up in the window, beside the profile page. That one stays alive below
    // it, so page can still be read after the star is clicked.
    auto* tones = window->findChild<AllTonesScreen*>();
    ASSERT_NE(tones, nullptr);
    const auto stars = tones->starButtons();
    // Thirteen rows have a star but just five, as many as were saved above, have an export button.
    // The other eight come with the app, and the star at index 1 is the one for "rock". A change
    // in the number or order of those presets changes these figures.
    ASSERT_EQ(stars.size(), 13u);
    EXPECT_EQ(tones->exportButtons().size(), 5u);
    stars[1]->click();
    settle();
    // The new favourite joins after the existing one, so the chips keep the order of starring.
    EXPECT_THAT(page->myTones()->favoriteChips(), ElementsAre("999", "TAVRIX ROCK STAGE"));
    // The buttons are asked for again instead of using stars, so the check holds even if the rows
    // were rebuilt after the click.
    EXPECT_TRUE(tones->starButtons()[1]->isChecked());
    EXPECT_EQ(page->quickAccess()->favorites()->value()->accessibleName(), QStringLiteral("2"));
}

TEST_F(ProfileScreenTest, ToneRowsRepaintOnlyWhenTheHoverFlagChanges) {
    // Three calls but two changes: false to true, true again, then back to false. The repeated
    // true must not repaint, so the counter ends at 2.
    AllTonesRow row(QStringLiteral("allTonesRow"), QStringLiteral("Lead"), false);
    row.setHover(true);
    row.setHover(true);
    EXPECT_TRUE(row.hovered());
    row.setHover(false);
    EXPECT_FALSE(row.hovered());
    EXPECT_EQ(row.hoverRepaints(), 2);
}

TEST_F(ProfileScreenTest, ShowsBlocksListUpcomingFirstAndTheNextShowHasReadiness) {
    // Read once, so the past and the future show are both measured from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const Show yesterday = createShow("Ontem", now.addDays(-1));
    createShow("Sem data");
    auto* page = openProfile();
    settle();
    // One show is in the past and the other has no date. Neither may be offered as the next show,
    // so the block shows its empty text and a button to schedule one.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("nextShowNone"))->text(), QStringLiteral("Nenhum show agendado"));
    EXPECT_NE(page->findChild<QPushButton*>(QStringLiteral("nextShowSchedule")), nullptr);
    EXPECT_THAT(profileTexts(*page, QStringLiteral("showRowName")), ElementsAre("Ontem", "Sem data"));
    (void)yesterday;

    // Created while the page is open: the blocks have to pick it up from the database without the
    // page being made again.
    const Show next = createShow("Festival", now.addDays(7));
    const LibraryTrack track = addTrack("Faixa", root.filePath(QStringLiteral("none.wav")));
    addItem(next.id, track.id);
    // The song went in through the repository directly, so the count held for this show is dropped
    // by hand. The provider is keyed by show id, and other shows keep theirs.
    container->invalidate(tavrixShowSongCountProvider(*container, next.id));
    settle();
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("nextShowName"))->text(), QStringLiteral("Festival"));
    // One song takes the singular form.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("nextShowCount"))->text(), QStringLiteral("1 música"));
    // No active show: the setlist line warns, presets are always available.
    std::vector<bool> ready;
    // The state of each line is read from its "ready" property, so the check does not depend on
    // wording or colour.
    for (auto* line : page->findChildren<QLabel*>(QStringLiteral("nextShowReadiness"))) ready.push_back(line->property("ready").toBool());
    EXPECT_THAT(ready, ElementsAre(false, true, false)) << ready.size();
    EXPECT_EQ(page->quickAccess()->lastSetlist()->value()->accessibleName(), QStringLiteral("Festival"));
    // Rows run by date with undated shows last, whatever the order of creation: Festival was made
    // last yet stands between the past show and "Sem data".
    EXPECT_THAT(profileTexts(*page, QStringLiteral("showRowName")), ElementsAre("Ontem", "Festival", "Sem data"));

    page->findChild<QPushButton*>(QStringLiteral("setlistsViewAll"))->click();
    settle();
    auto* all = window->findChild<AllSetlistsScreen*>();
    ASSERT_NE(all, nullptr);
    // The page is given its full size by hand before the clipping check and the screenshot, both
    // of which depend on the width.
    all->resize(1440, 900);
    EXPECT_THAT(profileTexts(*all, QStringLiteral("showRowName")), ElementsAre("Ontem", "Festival", "Sem data"));
    // A screen reader reads each show row as its name, its date and its song count.
    EXPECT_THAT(testing::accessibleNodes(all),
                ::testing::Contains(testing::AccessibleNode{
                    QStringLiteral("Festival"), formatTavrixDate(next.scheduledAt.value()) + QStringLiteral(", 1 música")}));
    EXPECT_THAT(testing::clippedTexts(*all), IsEmpty());
    profileSaveScreenshot(*all, "all_setlists_page.png");
}

TEST_F(ProfileScreenTest, TheSheetPreviewsOneSongAtATimeAndPlaysABoard) {
    // Two real files, since the previews below must load and play. The missing file comes in
    // later, on purpose.
    const QString a = root.filePath(QStringLiteral("a.wav"));
    const QString b = root.filePath(QStringLiteral("b.wav"));
    profileWriteWav(a);
    profileWriteWav(b);
    // A fixed date rather than one counted from today, as the sheet's heading is compared with an
    // exact text.
    const Show show = createShow("Festival", QDateTime(QDate(2027, 3, 5), QTime(21, 0)));
    const LibraryTrack first = addTrack("Primeira", a);
    const LibraryTrack second = addTrack("Segunda", b);
    const SetlistItem withBoard = addItem(show.id, first.id);
    addItem(show.id, second.id);
    // A track id that is not in the library. The row must still appear, under the id itself:
    // "#777".
    addItem(show.id, 777);
    TavrixSongBoard board{QStringLiteral("b1"), QStringLiteral("Primeira"), {}};
    // Only the first slot is filled. The sheet is expected to list filled slots alone, so a single
    // slot line appears for this board.
    board.songSlots[0] = TavrixSongSlot{TavrixSongPresetBaseSource::factory, QStringLiteral("clean"),
                                        QStringLiteral("TAVRIX CLEAN PRO"), TavrixPresetValues(QStringLiteral("clean"))};
    TavrixSongPresetStore(prefs, vault).save(board);
    // Only the first song gets a board. The second and the unknown track have none, which gives
    // the two "no board" labels counted below.
    linkBoard(withBoard.id, QStringLiteral("b1"));

    const testing::ScopedAppTheme theme;
    window = std::make_unique<QWidget>();
    window->resize(1440, 900);
    window->show();
    std::vector<QString> played;
    // With a callback given, playing a song calls it with the board. The test that passes none
    // checks the other way, through the router.
    QDialog* sheet = showShowSongsSheet(window.get(), *container, &router, QDateTime(QDate(2027, 3, 5), QTime(21, 0)),
                                        show.id, QStringLiteral("Festival"),
                                        [&](const TavrixSongBoard& b) { played.push_back(b.id); });
    settle();
    auto* content = sheet->findChild<ShowSongsSheetContent*>();
    ASSERT_NE(content, nullptr);
    // Day first and padded to two digits, unlike the button in the schedule dialog.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("showSongsDate"))->text(), QStringLiteral("05/03/2027"));
    auto titles = [&] {
        QStringList out;
        for (auto* t : content->findChildren<QPushButton*>(QStringLiteral("showSongTitle"))) out << t->accessibleName();
        return out;
    };
    EXPECT_THAT(titles(), ElementsAre("Primeira", "Segunda", "#777"));
    EXPECT_THAT(profileTexts(*content, QStringLiteral("showSongSlot")), ElementsAre("•  TAVRIX CLEAN PRO"));
    EXPECT_EQ(profileTexts(*content, QStringLiteral("showSongNoBoard")).size(), 2);
    EXPECT_THAT(testing::clippedTexts(*sheet), IsEmpty());
    profileSaveScreenshot(*sheet, "show_songs_sheet.png");

    content->togglePreview(first.id, a);
    // The mark does not come with the call but once the preview has started, hence the wait
    // instead of a direct check.
    ASSERT_TRUE(song_test::waitUntil([&] { return content->previewed() == first.id; }));
    // Started without stopping the first song. Just one id is held as previewed, so the mark moves
    // from the first song to the second.
    content->togglePreview(second.id, b);
    ASSERT_TRUE(song_test::waitUntil([&] { return content->previewed() == second.id; }));
    // The same song again stops it. This takes effect within the call, so no wait is needed.
    content->togglePreview(second.id, b);
    EXPECT_FALSE(content->previewed());
    // A preview that plays to its end is no longer marked.
    content->togglePreview(first.id, a);
    ASSERT_TRUE(song_test::waitUntil([&] { return content->previewed() == first.id; }));
    ASSERT_NE(audioOutput, nullptr);
    // The output renders only when advanced, so the voice needs its data first. Advancing too
    // early would play nothing of the file, and its end would not be reached.
    audio.waitUntilBuffered();
    // The file has 4800 frames, so 9600 carries playback well past its end.
    audioOutput->advance(9600);
    // The end of a voice reaches its listeners through this call, and the sheet then clears its
    // mark.
    audio.reportEndedVoices();
    EXPECT_FALSE(content->previewed());
    // Neither the id nor the file exists. Nothing was playing before, so nothing may be marked
    // after the player reports its error.
    content->togglePreview(999, root.filePath(QStringLiteral("missing.wav")));
    settle();
    EXPECT_FALSE(content->previewed());  // a player error leaves the mark as it was

    // Without a board: the dialog, and the sheet stays.
    content->findChildren<QPushButton*>(QStringLiteral("showSongPlayNow"))[1]->click();
    // The dialog is a window of its own, so it is looked up by name among the top-level widgets
    // and not inside the sheet.
    settle(2);
    auto* noBoard = profileTopLevel<QDialog>(QStringLiteral("noSongBoardDialog"));
    ASSERT_NE(noBoard, nullptr);
    EXPECT_EQ(noBoard->findChild<QLabel*>(QStringLiteral("noSongBoardDialogTitle"))->text(), QStringLiteral("Song Board não definido"));
    // A panel of the surface colour, edged apart from the sheet under it.
    const QImage panel = noBoard->grab().toImage();
    // Sampled halfway down, clear of the corners: ten pixels in lies on the panel, while column 0
    // in the next check lies on its edge and must differ.
    EXPECT_EQ(panel.pixelColor(10, panel.height() / 2), TavrixTheme::dark().palette().surface);
    EXPECT_NE(panel.pixelColor(0, panel.height() / 2), TavrixTheme::dark().palette().surface);
    profileSaveScreenshot(*noBoard, "no_song_board_dialog.png");
    noBoard->findChild<QPushButton*>(QStringLiteral("noSongBoardDialogClose"))->click();
    // A song without a board must not reach the callback, not even with an empty board.
    EXPECT_TRUE(played.empty());
    // The first song has board b1. Clicking it after the dialog is closed also shows that the
    // sheet stayed usable.
    content->findChildren<QPushButton*>(QStringLiteral("showSongPlayNow"))[0]->click();
    settle(2);
    EXPECT_THAT(played, ElementsAre("b1"));
}

// A screen reader names the sheet by its heading, and hears the pause mark: a title reads checked
// while its preview plays, and only then (a tap on a song whose file fails leaves it unchecked).
TEST_F(ProfileScreenTest, TheSheetIsNamedAndATitleReadsCheckedWhileItsPreviewPlays) {
    const QString a = root.filePath(QStringLiteral("a.wav"));
    profileWriteWav(a);
    const Show show = createShow("Festival");
    addItem(show.id, addTrack("Primeira", a).id);
    // A song whose file does not exist, so that tapping it makes the player fail.
    addItem(show.id, addTrack("Perdida", root.filePath(QStringLiteral("missing.wav"))).id);
    window = std::make_unique<QWidget>();
    window->show();
    QDialog* sheet = showShowSongsSheet(window.get(), *container, &router, std::nullopt, show.id, QStringLiteral("Festival"));
    settle();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet)->text(QAccessible::Name), QStringLiteral("Festival"));
    const auto read = [&](const char* title) {
        // Looks the title up again on each call, so the sheet may rebuild its rows between two
        // reads without leaving a stale pointer.
        for (auto* t : sheet->findChildren<QPushButton*>(QStringLiteral("showSongTitle")))
            if (t->accessibleName() == QString::fromUtf8(title)) return QAccessible::queryAccessibleInterface(t);
        // Both returns of the lambda must have the same type. A bare nullptr would be deduced as a
        // type of its own and not compile.
        return static_cast<QAccessibleInterface*>(nullptr);
    };
    const auto tap = [&](const char* title) {
        // Clicks the button behind the accessible object, so the tap reaches the same title that
        // read() reports on. The title has to exist: there is no null check here.
        static_cast<QPushButton*>(read(title)->object())->click();
        settle();
    };
    ASSERT_TRUE(read("Primeira") && read("Perdida"));
    EXPECT_FALSE(read("Primeira")->state().checked);
    tap("Primeira");
    // The null check is repeated inside the wait, as the title may be missing for a moment if the
    // rows are being replaced.
    ASSERT_TRUE(song_test::waitUntil([&] { return read("Primeira") && read("Primeira")->state().checked; }));
    tap("Perdida");
    EXPECT_FALSE(read("Perdida")->state().checked);
    // A failed tap on another song leaves the running preview alone, and its title stays checked.
    EXPECT_TRUE(read("Primeira")->state().checked);
    tap("Primeira");
    EXPECT_FALSE(read("Primeira")->state().checked);
}

TEST_F(ProfileScreenTest, PlayNowWithoutACallbackGoesLiveWithTheRequest) {
    const Show show = createShow("Bar");
    const LibraryTrack track = addTrack("Faixa", root.filePath(QStringLiteral("x.wav")));
    const SetlistItem item = addItem(show.id, track.id);
    // The slots are left empty. The board exists and is linked, and that is what makes the song
    // playable.
    TavrixSongPresetStore(prefs, vault).save(TavrixSongBoard{QStringLiteral("b2"), QStringLiteral("Faixa"), {}});
    linkBoard(item.id, QStringLiteral("b2"));
    std::any extra;
    QString path;
    // The route keeps what it was given and returns an empty page. It is registered before the
    // window exists, which works because window is captured by reference and read only when the
    // route is followed.
    router.addRoute(QStringLiteral("/live"), [&](const std::any& e) -> QWidget* {
        extra = e;
        path = QStringLiteral("/live");
        return new QWidget(window.get());
    });
    window = std::make_unique<QWidget>();
    window->show();
    // No play callback this time, so "play now" has to go through the router.
    QDialog* sheet = showShowSongsSheet(window.get(), *container, &router, std::nullopt, show.id, QStringLiteral("Bar"));
    settle();
    // A board with eight empty slots still plays.
    sheet->findChild<QPushButton*>(QStringLiteral("showSongPlayNow"))->click();
    settle(2);
    EXPECT_EQ(path, QStringLiteral("/live"));
    // The pointer form of any_cast gives null for a wrong type instead of throwing, so a route
    // called with something else fails on the next line with a clear message.
    const auto* request = std::any_cast<LiveSongBoardRequest>(&extra);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->showName, QStringLiteral("Bar"));
    EXPECT_EQ(request->songBoard->id, QStringLiteral("b2"));
}

TEST_F(ProfileScreenTest, ScheduleDialogOffersTwoYearsAndSchedulesTheChosenShow) {
    const testing::ScopedAppTheme theme;
    QStringList notices;
    window = std::make_unique<QWidget>();
    window->show();
    // Starts loading the list of shows. The dialog call below returns at once, so the list has to
    // be there before it is asked.
    container->read(showsProvider);
    settle();
    // With no shows there is nothing to schedule: no dialog is made, the caller gets null and the
    // user a notice.
    EXPECT_EQ(showScheduleShowDialog(window.get(), *container, [&](const QString& t) { notices << t; }), nullptr);
    EXPECT_THAT(notices, ElementsAre("Nenhum setlist ainda"));

    createShow("Antigo");
    createShow("Novo");
    settle();
    QDialog* dialog = showScheduleShowDialog(window.get(), *container, {});
    ASSERT_NE(dialog, nullptr);
    // Read once and used for the range and the choice, so the expected dates all start from the
    // same day.
    const QDate today = QDate::currentDate();
    auto* date = dialog->findChild<QPushButton*>(QStringLiteral("scheduleDateButton"));
    // Day and month are not padded here: 5 March 2027 reads 5/3/2027.
    EXPECT_EQ(date->text(), QStringLiteral("%1/%2/%3").arg(today.day()).arg(today.month()).arg(today.year()));
    // The calendar is looked up after this click, which is what brings it up.
    date->click();
    settle(2);
    auto* calendar = dialog->findChild<QCalendarWidget*>(QStringLiteral("scheduleCalendar"));
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->minimumDate(), today);
    // Two years are counted as 2 * 365 = 730 days, so a leap year shifts the last date by a day
    // against the calendar.
    EXPECT_EQ(calendar->maximumDate(), today.addDays(730));
    // In the profile's language (Portuguese here), without week numbers.
    EXPECT_EQ(calendar->locale(), QLocale(QLocale::Portuguese, QLocale::Brazil));
    EXPECT_EQ(calendar->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
    dialog->resize(520, dialog->sizeHint().height());
    profileSaveScreenshot(*dialog, "schedule_show_dialog.png");
    // Sends the signal that a double click or Enter on a day would send, without having to find
    // the day's cell.
    emit calendar->activated(today.addDays(10));
    dialog->findChild<QPushButton*>(QStringLiteral("scheduleConfirm"))->click();
    settle();
    const auto shows = container->read(showsProvider);
    ASSERT_TRUE(shows->value);
    ASSERT_EQ(shows->value->size(), 2u);
    // The test picks no show, so the date goes to the one the dialog starts with, "Novo", the show
    // created last. Once dated it moves ahead of the undated one.
    EXPECT_EQ(shows->value->front().name, QStringLiteral("Novo"));
    ASSERT_TRUE(shows->value->front().scheduledAt);
    // Just the day is compared, as the time of day was not chosen here.
    EXPECT_EQ(shows->value->front().scheduledAt->date(), today.addDays(10));
}

TEST_F(ProfileScreenTest, BackupAndRestoreFromTheSectionTellTheirOutcome) {
    savePresets({"Um"});
    auto* page = openProfile();
    settle();
    auto* section = page->backup();
    EXPECT_EQ(section->timeLabel()->text(), QStringLiteral("Nenhum backup ainda"));
    // Restoring before there is a backup covers the failing case first. The reason given by the
    // service must follow the page's own words in the notice.
    section->restoreButton()->click();
    settle(2);
    auto* confirm = profileTopLevel<QDialog>(QStringLiteral("restoreConfirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QLabel*>(QStringLiteral("restoreConfirmTitle"))->text(), QStringLiteral("Restaurar backup?"));
    confirm->findChild<QPushButton*>(QStringLiteral("restoreConfirmConfirm"))->click();
    settle();
    EXPECT_EQ(page->noticeBar()->text(), QStringLiteral("Não foi possível restaurar: Nenhum arquivo de backup encontrado."));

    section->backupButton()->click();
    // Checked right after the click, before the event loop runs: the button has to be disabled
    // within the click itself, or a fast second tap would get through.
    EXPECT_FALSE(section->backupButton()->isEnabled());  // a second tap is refused while it runs
    // The quick card starts the same backup, so it is locked together with the section's button.
    EXPECT_FALSE(page->quickAccess()->backup()->action()->isEnabled());
    settle();
    EXPECT_TRUE(section->backupButton()->isEnabled());
    EXPECT_EQ(page->noticeBar()->text(), QStringLiteral("Backup criado com sucesso"));
    // The time of day differs from run to run, so only the part before it is compared.
    EXPECT_TRUE(section->timeLabel()->text().startsWith(QStringLiteral("Hoje • ")));
    EXPECT_TRUE(page->quickAccess()->backup()->value()->accessibleName().startsWith(QStringLiteral("Hoje • ")));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("Documents/tavrix_backup.json"))));

    section->restoreButton()->click();
    settle(2);
    // Cancelling must start nothing: the notice checked below is still the one from the backup.
    profileTopLevel<QDialog>(QStringLiteral("restoreConfirm"))->findChild<QPushButton*>(QStringLiteral("restoreConfirmCancel"))->click();
    settle();
    EXPECT_EQ(page->noticeBar()->text(), QStringLiteral("Backup criado com sucesso"));
    // The same steps that failed at the start now succeed, since the file has been written.
    section->restoreButton()->click();
    settle(2);
    profileTopLevel<QDialog>(QStringLiteral("restoreConfirm"))->findChild<QPushButton*>(QStringLiteral("restoreConfirmConfirm"))->click();
    settle();
    EXPECT_EQ(page->noticeBar()->text(), QStringLiteral("Backup restaurado com sucesso"));
}

// "Backup agora" and "Fazer backup" pressed from the keyboard: the buttons are disabled while the
// backup runs, yet the page does not move and the focus comes back to the pressed button.
TEST_F(ProfileScreenTest, BackingUpKeepsThePageWhereItWas) {
    savePresets({"Um"});
    auto* page = openProfile();
    // A small window, so that the page is taller than its view and there is something to scroll.
    window->resize(1024, 640);
    page->resize(window->size());
    settle();
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("profileScroll"));
    ASSERT_NE(scroll, nullptr);
    // Both buttons start a backup. The second round begins after the first has finished, when both
    // are enabled again.
    for (QPushButton* button : {page->quickAccess()->backup()->action(), page->backup()->backupButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        // The button at the foot of the view: the next control down is out of sight.
        scroll->verticalScrollBar()->setValue(button->mapTo(scroll->widget(), QPoint(0, button->height())).y() -
                                              scroll->viewport()->height() + 8);
        settle(2);
        // Read back because a scroll bar limits what it is given. The amount set puts the button's
        // lower edge 8 pixels above the foot of the view: an edge at 900 in a view 600 high gives
        // 900 - 600 + 8 = 308.
        const int scrolled = scroll->verticalScrollBar()->value();
        // At position 0 the checks below could pass without proving that the page stayed put.
        ASSERT_GT(scrolled, 0);
        // The focus must lie on the button itself, as it does for someone using the keyboard. A
        // click sent from code would not set it.
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_FALSE(button->isEnabled());
        // Qt passes the focus on when a focused widget is disabled, and a scroll area may follow
        // it to the next control. The next one is out of sight here, so such a move would change
        // this value.
        EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
        settle();
        ASSERT_TRUE(button->isEnabled());
        EXPECT_EQ(page->noticeBar()->text(), QStringLiteral("Backup criado com sucesso"));
        EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
        // The focus returns once the backup is over, so a second press of the key needs no new
        // search for the button.
        EXPECT_TRUE(button->hasFocus());
    }
}

TEST_F(ProfileScreenTest, PhotoOptionsPickRemoveAndReportAFailedCopy) {
    auto* page = openProfile();
    settle();
    // The extension is in capitals, so picking the photo must not depend on a lower-case one. The
    // format is passed to save() by name.
    const QString photo = root.filePath(QStringLiteral("Palco.PNG"));
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(photo, "PNG"));
    // Starts as a file that does not exist, so that the copy fails first.
    QString chosen = root.filePath(QStringLiteral("missing.png"));
    // Replaces the file dialog, which would wait for a user. chosen is captured by reference, so
    // assigning to it later changes what the next pick returns.
    container->read(profilePhotoPickerProvider)->pick = [&](QWidget*) { return chosen; };
    // A screen reader hears what the photo button opens, with a photo or with the initial drawn.
    const auto readAvatar = [&] {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(page->header()->avatar());
        return read ? read->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(readAvatar(), QStringLiteral("Foto do perfil"));
    QDialog* options = page->header()->openPhotoOptions();
    // Without a photo there is nothing to remove, and the option is left out instead of being
    // disabled.
    EXPECT_EQ(options->findChild<QPushButton*>(QStringLiteral("photoRemove")), nullptr);
    options->findChild<QPushButton*>(QStringLiteral("photoPick"))->click();
    settle(2);
    // The reason after the prefix comes from the failed copy, so it is not compared.
    EXPECT_TRUE(page->noticeBar()->text().startsWith(QStringLiteral("Não foi possível salvar a foto: ")));
    chosen = photo;
    page->header()->openPhotoOptions()->findChild<QPushButton*>(QStringLiteral("photoPick"))->click();
    settle(2);
    // An empty initial means that the avatar now draws the photo in place of a letter.
    EXPECT_EQ(page->header()->avatar()->initial(), QString());
    EXPECT_EQ(readAvatar(), QStringLiteral("Foto do perfil"));
    options = page->header()->openPhotoOptions();
    ASSERT_NE(options->findChild<QPushButton*>(QStringLiteral("photoRemove")), nullptr);
    options->findChild<QPushButton*>(QStringLiteral("photoRemove"))->click();
    settle(2);
    // This test has saved no name so far, so the letter that returns is the one for a profile
    // without a name.
    EXPECT_EQ(page->header()->avatar()->initial(), QStringLiteral("G"));
    EXPECT_EQ(readAvatar(), QStringLiteral("Foto do perfil"));

    QDialog* edit = page->header()->openEditName();
    // The spaces around the name have to be removed on saving: "  Bia  " becomes "Bia".
    edit->findChild<QLineEdit*>(QStringLiteral("editNameField"))->setText(QStringLiteral("  Bia  "));
    edit->findChild<QPushButton*>(QStringLiteral("editNameSave"))->click();
    settle(2);
    EXPECT_EQ(page->header()->nameButton()->accessibleName(), QStringLiteral("Bia"));
}

TEST_F(ProfileScreenTest, CheckupPageShowsEightRowsAndResolveGoesToSettings) {
    QString went;
    // Records the visit and returns an empty page, so the button's target can be checked without
    // building the settings.
    router.addRoute(QStringLiteral("/settings"), [&](const std::any&) -> QWidget* {
        went = QStringLiteral("/settings");
        return new QWidget(window.get());
    });
    const testing::ScopedAppTheme theme;
    window = std::make_unique<QWidget>();
    window->resize(1440, 900);
    auto* page = new CheckupScreen(*container, router, window.get());
    page->resize(window->size());
    window->show();
    settle();
    EXPECT_EQ(page->findChildren<QFrame*>(QStringLiteral("checkupRow")).size(), 8);
    // No device has been saved and the engine was not prepared, the same state that gives the
    // header's pill this word.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("checkupBannerWord"))->text(), QStringLiteral("PROBLEMA"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("checkupNote"))->text(), QStringLiteral("Não verificável nesta versão"));
    const auto resolve = page->findChildren<QPushButton*>(QStringLiteral("checkupResolve"));
    // Three of the eight rows offer a way to resolve them in this state. With audio running or
    // paused, the tests further down expect none.
    EXPECT_EQ(resolve.size(), 3);
    EXPECT_THAT(testing::clippedTexts(*page), IsEmpty());
    profileSaveScreenshot(*page, "checkup_page.png");
    resolve.front()->click();
    settle(2);
    EXPECT_EQ(went, QStringLiteral("/settings"));
}

// A screen reader reads each line's status icon as a word in Portuguese, never as the status's
// internal name.
TEST_F(ProfileScreenTest, CheckupStatusIconsAreReadInPortuguese) {
    window = std::make_unique<QWidget>();
    window->resize(1440, 900);
    auto* page = new CheckupScreen(*container, router, window.get());
    page->resize(window->size());
    window->show();
    settle();
    const auto rows = page->findChildren<QFrame*>(QStringLiteral("checkupRow"));
    // Without rows the loop would check nothing, so their presence is required first.
    ASSERT_FALSE(rows.empty());
    QStringList words;
    for (QFrame* row : rows) {
        QLabel* icon = nullptr;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            // The status icon is taken to be the first label in the row with a picture, as it is
            // not looked up by an object name.
            if (!label->pixmap().isNull() && !icon) icon = label;
        }
        ASSERT_NE(icon, nullptr);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(icon);
        ASSERT_NE(read, nullptr);
        words << read->text(QAccessible::Name);
    }
    for (const QString& word : words) {
        EXPECT_TRUE(QStringList({QStringLiteral("OK"), QString::fromUtf8("Atenção"), QStringLiteral("Problema")}).contains(word))
            << word.toStdString();
    }
    // At least one problem must be among the words, so the list check above cannot pass on OK rows
    // alone.
    EXPECT_TRUE(words.contains(QStringLiteral("Problema")));
    // Goes through the whole page, so the internal name may not turn up on another element either.
    for (const auto& node : testing::accessibleNodes(page)) EXPECT_FALSE(node.name.startsWith(QStringLiteral("TavrixCheckupStatus")));
}

// No device saved while the engine streams through the system's default devices: the card names
// them and neither the header nor the check-up reports a missing interface.
TEST_F(ProfileScreenTest, NothingSavedShowsTheDevicesTheEngineRunsOn) {
    // The bridge is prepared before the page opens, so the first report already sees a ready
    // engine.
    container->read(tavrixEngineBridgeProvider)->prepare();
    // Tab-separated, with the output named first and the input third. The checks below expect the
    // third field as the interface and the first as the output, so swapping them would fail here.
    recorder.setText(testing::kTextStageInfo, "Alto-falantes (Realtek)\t2\tMicrofone (USB Audio)\t2\tCOMPARTILHADO\t48000\t480\t10.0");
    auto* page = openProfile();
    settle();
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("setupInterfaceValue"))->text(), QStringLiteral("Microfone (USB Audio)"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("setupOutputValue"))->text(), QStringLiteral("Alto-falantes (Realtek)"));
    // Rules out a problem without fixing the word, as other checks may still warn.
    EXPECT_NE(page->header()->pill()->accessibleName(), QStringLiteral("PROBLEMA"));
    // Made in the same window as the profile page, which owns it and deletes it with the rest.
    auto* checkup = new CheckupScreen(*container, router, window.get());
    checkup->resize(window->size());
    checkup->show();
    settle();
    EXPECT_NE(checkup->findChild<QLabel*>(QStringLiteral("checkupBannerWord"))->text(), QStringLiteral("PROBLEMA"));
    EXPECT_TRUE(checkup->findChildren<QPushButton*>(QStringLiteral("checkupResolve")).isEmpty());
    for (auto* label : checkup->findChildren<QLabel*>())
        EXPECT_NE(label->text(), QStringLiteral("Interface de áudio não encontrada.")) << label->objectName().toStdString();
}

// The Studio's PAUSE stops the audio and leaves the interface connected: the card names it and
// says the audio is stopped and how to start it again; the header and the check-up warn instead of
// reporting a missing interface. With no device listed the interface still reads as not detected.
TEST_F(ProfileScreenTest, PausedAudioIsToldApartFromAMissingInterface) {
    const testing::ScopedAppTheme theme;
    const auto bridge = container->read(tavrixEngineBridgeProvider);
    // Start and stop must both take place: the audio has run once and is now stopped, which
    // differs from an engine that was never started.
    bridge->prepare();
    ASSERT_TRUE(bridge->startAudio());
    bridge->stopAudio();
    recorder.setText(testing::kTextStageInfo, nullptr);  // the engine drops its sheet when audio stops
    const QString stopped = QString::fromUtf8("O áudio está parado. Para ligá-lo de novo, toque PLAY no Studio ou abra o LIVE.");
    auto* page = openProfile();
    settle();
    auto* card = page->findChild<SetupStatusCard*>();
    ASSERT_NE(card, nullptr);
    // No device was saved, so this name comes from the list set in SetUp.
    EXPECT_EQ(card->interfaceValue()->text(), QStringLiteral("Focusrite Scarlett In"));
    EXPECT_NE(card->outputValue()->text(), QStringLiteral("Não detectada"));
    // isVisible() is true only when the parents are shown as well, which holds because openProfile
    // shows the window.
    EXPECT_TRUE(card->audioStoppedNote()->isVisible());
    EXPECT_EQ(card->audioStoppedNote()->accessibleName(), stopped);
    EXPECT_EQ(page->header()->pill()->accessibleName(), QString::fromUtf8("ATENÇÃO"));
    EXPECT_THAT(testing::clippedTexts(*page), IsEmpty());
    profileSaveScreenshot(*page, "profile_page_audio_paused.png");

    auto* checkup = new CheckupScreen(*container, router, window.get());
    checkup->resize(window->size());
    checkup->show();
    settle();
    EXPECT_EQ(checkup->findChild<QLabel*>(QStringLiteral("checkupBannerWord"))->text(), QString::fromUtf8("ATENÇÃO"));
    // Stopped audio is a warning that the user ends by playing again, so no button leads to the
    // settings.
    EXPECT_TRUE(checkup->findChildren<QPushButton*>(QStringLiteral("checkupResolve")).isEmpty());
    QStringList texts;
    // Gathers the texts of the whole page, since the check is that the sentence appears, not in
    // which label.
    for (auto* label : checkup->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(stopped));
    EXPECT_FALSE(texts.contains(QStringLiteral("Interface de áudio não encontrada.")));
    EXPECT_THAT(testing::clippedTexts(*checkup), IsEmpty());
    profileSaveScreenshot(*checkup, "checkup_page_audio_paused.png");
    // Deleted by hand before the window is replaced. Qt takes a deleted child off its parent's
    // list, so the window does not delete it a second time.
    delete checkup;

    // Paused with no interface at all: missing, and still stopped. The report runs again as the
    // check-up's refresh makes it; the card reads the devices when it is made.
    recorder.setText(testing::kTextDeviceList, "");
    container->invalidate(tavrixCheckupReportProvider);
    // Deletes the first page, so page and card point to nothing until they are set again below.
    window.reset();
    page = openProfile();
    settle();
    card = page->findChild<SetupStatusCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->interfaceValue()->text(), QStringLiteral("Não detectada"));
    EXPECT_EQ(card->outputValue()->text(), QStringLiteral("Não detectada"));
    // The two facts are independent: the missing interface does not hide the note about the
    // stopped audio.
    EXPECT_TRUE(card->audioStoppedNote()->isVisible());
    EXPECT_EQ(page->header()->pill()->accessibleName(), QStringLiteral("PROBLEMA"));
}

TEST_F(ProfileScreenTest, WithoutAnEngineThePagesShowTheProblemInsteadOfFailing) {
    // Replaces the container from SetUp before any page uses it. It gets just the overrides this
    // test needs, with the same database and vault, which TearDown still waits for.
    container = std::make_unique<ProviderContainer>();
    container->overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
    provideTavrixAppRouter(*container);
    container->overrideWith(tavrixEngineBridgeProvider, [](ProviderRef&) -> std::shared_ptr<TavrixEngineBridge> {
        // Reading the bridge now throws, as when the engine cannot be created. The pages have to
        // catch this and show a problem.
        throw std::runtime_error("tavrix_engine_create falhou");
    });
    container->overrideWith(songLibraryDatabaseProvider, [this](ProviderRef&) { return database; });
    container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
    auto* page = openProfile();
    settle();
    EXPECT_EQ(page->header()->pill()->accessibleName(), QStringLiteral("PROBLEMA"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("setupInterfaceValue"))->text(), QStringLiteral("Não detectada"));
    // This page is not shown. Its labels can be read all the same, as findChild does not ask for
    // visibility.
    auto* checkup = new CheckupScreen(*container, router, window.get());
    settle();
    EXPECT_EQ(checkup->findChild<QLabel*>(QStringLiteral("checkupFailed"))->text(), QStringLiteral("PROBLEMA"));
    // Trying again meets the same error. The page must stay in its failed state and not lose the
    // label or let the exception out.
    checkup->refreshButton()->click();
    settle();
    EXPECT_EQ(checkup->findChild<QLabel*>(QStringLiteral("checkupFailed"))->text(), QStringLiteral("PROBLEMA"));
}

TEST_F(ProfileScreenTest, Screenshots) {
    const testing::ScopedAppTheme theme;
    savePresets({"Clean de Domingo", "Lead Solo", "Crunch Fino"});
    // Ids, not display names, as they are stored in the preference.
    prefs->setString(QStringLiteral("tavrix_favorite_presets_v1"), QStringLiteral(R"(["rock","solo"])"));
    prefs->setString(QStringLiteral("tavrix_musician_name_v1"), QStringLiteral("Ana Luz"));
    // Counted from today, so the show lies ahead whenever the test runs and fills the next show
    // block.
    const Show show = createShow("Festival de Inverno", QDateTime::currentDateTime().addDays(12));
    addItem(show.id, addTrack("Abertura", root.filePath(QStringLiteral("x.wav"))).id);
    createShow("Bar do Zé");
    auto* page = openProfile();
    settle();
    for (const char* file : {"profile_page.png"}) {
        EXPECT_THAT(testing::clippedTexts(*page), IsEmpty());
        // Buttons without an accessible name would be silent for a screen reader. The object name
        // in the message tells which one failed.
        for (auto* button : page->findChildren<QAbstractButton*>()) EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
        profileSaveScreenshot(*page, file);
    }
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("profileScroll"));
    ASSERT_NE(scroll, nullptr);
    // The maximum is known once the page has been laid out, so this comes after settle().
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle(2);
    profileSaveScreenshot(*page, "profile_page_bottom.png");
    page->quickAccess()->favorites()->action()->click();
    settle();
    auto* tones = window->findChild<AllTonesScreen*>();
    ASSERT_NE(tones, nullptr);
    // Given the same size as the window before the clipping check, with a short settle() for the
    // new layout.
    tones->resize(1440, 900);
    settle(2);
    EXPECT_THAT(testing::clippedTexts(*tones), IsEmpty());
    profileSaveScreenshot(*tones, "all_tones_page_full.png");
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// Needs no fixture: resolve is called without a card and works on its arguments alone.
TEST(ProfileSetupCard, DeviceNamesResolveExceptTheSentinel) {
    const std::vector<TavrixAudioDevice> devices = {{QStringLiteral("cap1"), QStringLiteral("Focusrite In"), true},
                                                    {QStringLiteral("cap2"), QStringLiteral("USB Pedal"), false}};
    const QString sentinel = QStringLiteral("__TAVRIX_WINDOWS_DEFAULT__");
    // Just an id found in the list gives a name. The sentinel stands for the system's choice and
    // is no device of its own, and an empty id or a device no longer listed also give no value,
    // which leaves the caller to decide what to show.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("cap2"), QStringLiteral("USB Pedal")},
        {sentinel, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("gone"), std::nullopt},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(SetupStatusCard::resolve(id, sentinel, devices), name) << id.toStdString();
}

}  // namespace
}  // namespace tavrix
