/*
 * Runs the backup service against real stores in a temporary folder: a backup is written to the
 * documents folder, or a hand-made file is put there, and a restore is then judged by reading
 * presets, boards and shows back. The service answers through a callback, so the helpers spin an
 * event loop and hand back the error text, where empty means success. The clocks are plain members
 * that the tests move, which lets dates be compared as literal text. Database and vault work can
 * still be pending when a call returns, so it is drained before a profile is left. A derived
 * fixture checks that a refused file leaves the three stores as they were.
 */
#include "core/logging/tavrix_console_log.h"
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/domain/tavrix_profile_dates.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "logic/songs/song_library_test_support.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using BackupJson = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A temporary home: preferences, the preset vault, a song library and a documents folder.
class BackupServiceTest : public ::testing::Test {
protected:
    // The order matters: useVault also builds the stores, but prefs is still null at that point.
    // The usePrefs call after load builds them again over the real preferences, so nothing may be
    // saved before it.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        useVault(root.filePath(QStringLiteral("vault")));
        // The sink holds a pointer to this fixture, so TearDown has to take it out again before
        // the fixture is destroyed.
        setTavrixConsoleSink([this](const QString& line) { logs << line; });
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        usePrefs();
        database = library.open();
        setlists = SetlistRepository(database);
        // The lambda reads showClock when it is called instead of keeping a copy, which is how
        // createShow can give every show its own creation time.
        shows = ShowRepository(database, [this] { return showClock; });
    }
    // Pending database and vault work is finished first, while the folders and the log sink still
    // exist. It acts on the database, vault and prefs held at that moment, so a test that swaps
    // them must finish the old ones itself.
    void TearDown() override {
        database->drain();
        EXPECT_TRUE(vault->waitForIdle());
        setTavrixConsoleSink({});
        prefs->flush();
    }

    // The stores mirror into a vault over `folder` from now on.
    void useVault(const QString& folder) {
        vault = std::make_shared<TavrixPresetVault>(folder);
        // Vault messages go to a sink that drops them; logs is filled by the console sink alone.
        vault->setLogSink([](const QString&) {});
        // The stores took the previous vault when they were built, so they are built again to pick
        // up the new one.
        usePrefs();
    }
    // The stores over `prefs` and `vault`.
    void usePrefs() {
        presets = TavrixUserPresetStore(prefs, vault);
        boards = TavrixSongPresetStore(prefs, vault);
    }
    // Builds a new service per call, so two calls share just the preferences, the file and the
    // clock. An empty writer leaves the service to its own way of writing, which the tests read
    // back from disk; a given one can make the write fail.
    TavrixBackupService service(TavrixBackupService::Writer writer = {}) {
        return TavrixBackupService(prefs, [this] { return root.filePath(QStringLiteral("Documents")); },
                                   [this] { return clock; }, std::move(writer));
    }
    // Returns the error text, empty on success. The optional tells "not answered yet" from
    // "answered without error", which an empty string alone could not. The service is a temporary
    // that is gone before the loop runs, so a late answer arrives after its service was destroyed.
    QString backupNow(TavrixBackupService::Writer writer = {}) {
        std::optional<QString> error;
        QEventLoop loop;
        service(std::move(writer)).backupNow(presets, setlists, shows, boards,
                                             [&](std::optional<TavrixBackupResult> result, QString e) {
                                                 // Exactly one of the two is filled: a result with an
                                                 // empty text, or no result with a sentence.
                                                 EXPECT_EQ(result.has_value(), e.isEmpty());
                                                 error = e;
                                                 loop.quit();
                                             });
        // A callback that ran inside the call has already set error, and its quit had no loop to
        // stop. Entering the loop then would just wait for the timer, so it is skipped.
        if (!error) {
            // Limits the wait. If the callback never comes, the helper returns "no answer", which
            // matches none of the expected texts and so fails the test.
            QTimer::singleShot(song_test::kWaitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return error.value_or(QStringLiteral("no answer"));
    }
    // Works like backupNow, except that the callback carries no result, just the error text, empty
    // when the restore went through.
    QString restore() {
        std::optional<QString> error;
        QEventLoop loop;
        service().restore(presets, setlists, shows, boards, [&](QString e) {
            error = e;
            loop.quit();
        });
        if (!error) {
            QTimer::singleShot(song_test::kWaitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return error.value_or(QStringLiteral("no answer"));
    }
    // The service is handed the documents folder and picks the file name itself; the tests depend
    // on this exact name.
    QString filePath() { return root.filePath(QStringLiteral("Documents/tavrix_backup.json")); }
    // Gives empty bytes when the file cannot be opened, so an absent file and an empty one look
    // the same to the caller.
    QByteArray fileText() {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Makes the folder first, because a hand-made file may be written before a backup has created
    // it. A failed assertion leaves this helper and not the test that called it. The local QFile
    // closes on return, so a restore that follows sees the whole text.
    void writeFile(const BackupJson& json) {
        QDir().mkpath(root.filePath(QStringLiteral("Documents")));
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(json.dump()));
    }

    // Sets showClock before the call because the repository takes the creation time from it. The
    // value stays in place for later shows until the next call changes it.
    Show createShow(const char* name, QDateTime createdAt, std::optional<QDateTime> scheduledAt = std::nullopt) {
        showClock = createdAt;
        return song_test::valueOf<Show>([&](SongReply<Show> reply) {
            shows.createShow(QString::fromUtf8(name), scheduledAt, std::move(reply));
        });
    }
    // No position is passed: the repository appends, so tracks 7 and 3 added in that order get
    // positions 0 and 1.
    void addTrack(qint64 showId, qint64 trackId) {
        song_test::valueOf<SetlistItem>([&](SongReply<SetlistItem> reply) { setlists.addTrackToShow(showId, trackId, std::move(reply)); });
    }
    // Takes the first list the watch delivers. The done flag keeps a later delivery from replacing
    // it, and a time-out fails the expectation and returns an empty list. The tests rely on the
    // newest show coming first.
    std::vector<Show> allShows() {
        std::vector<Show> got;
        bool done = false;
        SongDbWatch watch = shows.watchAllShows([&](SongResult<std::vector<Show>> list) {
            if (done) return;
            got = list.value();
            done = true;
        });
        EXPECT_TRUE(song_test::waitUntil([&] { return done; }));
        return got;
    }
    // "trackId@position" per item of the show.
    std::vector<std::string> itemsOf(qint64 showId) {
        std::vector<std::string> out;
        for (const auto& item : song_test::valueOf<std::vector<SetlistItem>>(
                 [&](SongReply<std::vector<SetlistItem>> reply) { setlists.itemsForShow(showId, std::move(reply)); }))
            out.push_back(std::to_string(item.trackId) + "@" + std::to_string(item.position));
        return out;
    }
    // The id is passed in instead of left to the store, because a restore matches presets by id
    // and the tests have to aim at a known one.
    void savePreset(const char* id, const char* name) {
        presets.save(QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QString::fromUtf8(id));
    }
    // Gives "id:name" in the order of the store, so a comparison checks the order as well as the
    // content.
    std::vector<std::string> presetNames() {
        std::vector<std::string> out;
        for (const auto& p : presets.loadAll()) out.push_back(p.id.toStdString() + ":" + p.name.toStdString());
        return out;
    }
    std::vector<std::string> boardNames() {
        std::vector<std::string> out;
        for (const auto& b : boards.loadAll()) out.push_back(b.id.toStdString() + ":" + b.songName.toStdString());
        return out;
    }
    // Goes through toJson of the real type, so hand-made files keep the shape the application
    // writes and a test can then spoil one value in it.
    static BackupJson presetJson(const char* id, const char* name) {
        return TavrixUserPreset{QString::fromUtf8(id), QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("v")),
                                std::nullopt}
            .toJson();
    }
    static BackupJson boardJson(const char* id, const char* name) {
        return TavrixSongBoard{QString::fromUtf8(id), QString::fromUtf8(name), {}}.toJson();
    }
    // The default scheduledAt is a JSON null, which is how a backup writes a show without a date;
    // the key itself is still there.
    static BackupJson showJson(const char* name, const char* createdAt, BackupJson items = BackupJson::array(),
                               BackupJson scheduledAt = nullptr) {
        return BackupJson{{"name", name}, {"createdAt", createdAt}, {"scheduledAt", scheduledAt}, {"items", items}};
    }

    // The folders and libraries are declared before the objects that use them. Members are
    // destroyed in reverse order, so the files outlive the stores and the database.
    QTemporaryDir root;
    // Home of the second profile in the test that restores elsewhere; the documents folder stays
    // under root.
    QTemporaryDir otherRoot;
    song_test::TempLibrary library;
    song_test::TempLibrary otherLibrary;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<SongLibraryDatabase> database;
    SetlistRepository setlists;
    ShowRepository shows;
    std::shared_ptr<TavrixPresetVault> vault;
    // Null preferences are a placeholder until SetUp replaces both stores.
    TavrixUserPresetStore presets{nullptr};
    TavrixSongPresetStore boards{nullptr};
    // The time the service sees as now. Its milliseconds are zero, hence the ".000" in the
    // expected texts.
    QDateTime clock{QDate(2026, 12, 15), QTime(21, 7, 0, 0)};
    QDateTime showClock{QDate(2026, 1, 1), QTime(10, 0)};
    QStringList logs;
};

TEST_F(BackupServiceTest, EmptyProfileWritesTheExactTextAndStoresTheTime) {
    ASSERT_EQ(backupNow(), QString());
    // Compared as literal text, so a change in key order, spacing or the milliseconds would show.
    // An empty section is written as [] and not left out.
    EXPECT_EQ(fileText().toStdString(), R"({"version":1,"exportedAt":"2026-12-15T21:07:00.000","userPresets":[],)"
                                        R"("songBoards":[],"shows":[]})");
    // The preference holds the same text as exportedAt in the file, and lastBackupAt reads it back
    // into the same moment.
    EXPECT_EQ(prefs->getString(TavrixBackupService::kLastBackupKey), QStringLiteral("2026-12-15T21:07:00.000"));
    EXPECT_EQ(service().lastBackupAt(), clock);
    // A stored text that is no date reads as no backup at all instead of raising an error.
    prefs->setString(TavrixBackupService::kLastBackupKey, QStringLiteral("ontem"));
    EXPECT_FALSE(service().lastBackupAt());
}

TEST_F(BackupServiceTest, WritesEverythingInKeyOrderNewestShowFirstAndItemsByPosition) {
    savePreset("100", "Clean");
    savePreset("200", "Lead");
    boards.save(TavrixSongBoard{QStringLiteral("9"), QStringLiteral("Song"), {}});
    // The older show is created first and gets track 7 before track 3. Sorting by creation order
    // or by track id would therefore give a different text from the one expected below.
    const Show older = createShow("Bar", QDateTime(QDate(2026, 5, 1), QTime(20, 0, 1)));
    const Show newer = createShow("Festival", QDateTime(QDate(2026, 6, 1), QTime(8, 9, 10)),
                                  QDateTime(QDate(2027, 3, 5), QTime(22, 30)));
    addTrack(older.id, 7);
    addTrack(older.id, 3);
    ASSERT_EQ(backupNow(), QString());
    // ordered_json keeps keys in the order they were read, so the loop below sees the order in the
    // file; a sorting JSON type would hide it.
    const BackupJson file = BackupJson::parse(fileText().toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("version", "exportedAt", "userPresets", "songBoards", "shows"));
    EXPECT_EQ(file["userPresets"], BackupJson::array({presets.loadAll()[0].toJson(), presets.loadAll()[1].toJson()}));
    EXPECT_EQ(file["songBoards"][0], boards.loadAll()[0].toJson());
    const std::string showsText = file["shows"].dump();
    // Festival leads because June is later than May. Hours and minutes are padded, 8:09:10
    // becoming 08:09:10, and positions count from 0 in the order the tracks were added.
    EXPECT_EQ(showsText, R"([{"name":"Festival","createdAt":"2026-06-01T08:09:10.000","scheduledAt":)"
                         R"("2027-03-05T22:30:00.000","items":[]},{"name":"Bar","createdAt":"2026-05-01T20:00:01.000",)"
                         R"("scheduledAt":null,"items":[{"trackId":7,"position":0},{"trackId":3,"position":1}]}])");
    EXPECT_FALSE(fileText().contains('\n'));
}

TEST_F(BackupServiceTest, AFailedWriteKeepsThePreviousFileAndTime) {
    ASSERT_EQ(backupNow(), QString());
    const QByteArray before = fileText();
    // The day moves on and a preset is added, so a second backup that did go through would change
    // both the file and the stored time.
    clock = clock.addDays(1);
    savePreset("1", "New");
    // Stands in for the disk: it reports its own reason and returns false. That reason ends up in
    // the log, while the player gets the fixed sentence.
    const QString error = backupNow([](const QString&, const QByteArray&, QString* e) {
        *e = QStringLiteral("disco cheio");
        return false;
    });
    EXPECT_EQ(error, QStringLiteral("O arquivo de backup não pôde ser gravado."));
    EXPECT_TRUE(logs.join('\n').contains(QStringLiteral("disco cheio")));
    EXPECT_EQ(fileText(), before);
    // Still the first day: the time is not stored when the write fails.
    EXPECT_EQ(prefs->getString(TavrixBackupService::kLastBackupKey), QStringLiteral("2026-12-15T21:07:00.000"));
}

TEST_F(BackupServiceTest, FailuresOfTheSystemReachThePlayerAsTheAppsOwnSentences) {
    // The file's place is taken by a folder, then the documents folder's by a file.
    QDir().mkpath(filePath());
    EXPECT_EQ(backupNow(), QStringLiteral("O arquivo de backup não pôde ser gravado."));
    // Clears the folder together with the one inside it, so that a plain file can take its name. A
    // folder cannot be created where a file already stands.
    QDir(root.filePath(QStringLiteral("Documents"))).removeRecursively();
    QFile blocker(root.filePath(QStringLiteral("Documents")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(backupNow(), QStringLiteral("A pasta de documentos não pôde ser criada."));
    // Neither failure stored a backup time.
    EXPECT_FALSE(prefs->getString(TavrixBackupService::kLastBackupKey));
    EXPECT_FALSE(logs.isEmpty());

    // Presets that cannot be stored: the section is not a list.
    ASSERT_TRUE(QFile::remove(root.filePath(QStringLiteral("Documents"))));
    writeFile(BackupJson{{"userPresets", {presetJson("A", "a")}}});
    // This text does not parse, so the presets already in the preferences cannot be read and the
    // restored ones have no list to join.
    prefs->setString(TavrixUserPresetStore::kKey, QStringLiteral("{quebrado"));
    EXPECT_EQ(restore(), QStringLiteral("Os presets do backup não puderam ser gravados."));
    // The unreadable text is kept as it was instead of being overwritten with the presets of the
    // backup.
    EXPECT_EQ(prefs->getString(TavrixUserPresetStore::kKey), QStringLiteral("{quebrado"));
    // A backup over the same text stops as well; it does not write a file with an empty preset
    // list.
    EXPECT_EQ(backupNow(), QStringLiteral("Os presets salvos não puderam ser lidos."));
}

TEST_F(BackupServiceTest, AMissingFileChangesNothing) {
    // Something to lose: the preset has to survive a restore that finds no file.
    savePreset("1", "Mine");
    EXPECT_EQ(restore(), QStringLiteral("Nenhum arquivo de backup encontrado."));
    EXPECT_THAT(presetNames(), ElementsAre("1:Mine"));
    EXPECT_THAT(allShows(), IsEmpty());
}

TEST_F(BackupServiceTest, RestoredPresetsAndBoardsReplaceTheirIdsAndGoLast) {
    // D is saved between the others and does not appear in the file, so it shows what happens to
    // entries the backup does not know.
    for (const char* id : {"A", "D", "B", "C"}) {
        savePreset(id, "old");
        boards.save(TavrixSongBoard{QString::fromLatin1(id), QStringLiteral("old"), {}});
    }
    writeFile(BackupJson{{"userPresets", {presetJson("A", "new"), presetJson("B", "new"), presetJson("C", "new")}},
                         {"songBoards", {boardJson("A", "new"), boardJson("B", "new"), boardJson("C", "new")}}});
    ASSERT_EQ(restore(), QString());
    // Restored ids leave their old places and are appended in file order: A, D, B, C loses A, B
    // and C, which leaves D, and then the new A, B and C follow.
    EXPECT_THAT(presetNames(), ElementsAre("D:old", "A:new", "B:new", "C:new"));
    EXPECT_THAT(boardNames(), ElementsAre("D:old", "A:new", "B:new", "C:new"));
    EXPECT_THAT(allShows(), IsEmpty());
}

TEST_F(BackupServiceTest, ShowsAreSkippedOnlyWhenNameAndSecondMatchAndItemsAreRenumbered) {
    createShow("Bar", QDateTime(QDate(2026, 5, 1), QTime(20, 0, 0)));
    // The positions have gaps. Restoring keeps their order and numbers them from 0 again, so 0, 2,
    // 5 become 0, 1, 2.
    const BackupJson items = BackupJson::array({BackupJson{{"trackId", 4}, {"position", 0}},
                                                BackupJson{{"trackId", 8}, {"position", 2}},
                                                BackupJson{{"trackId", 6}, {"position", 5}}});
    // The first Bar equals the stored show in name and second and is skipped. The next is one
    // second later and counts as another show. The two Twins equal each other but no show stored
    // before the restore, so both are added: one stored plus three new makes four.
    writeFile(BackupJson{{"shows",
                          {showJson("Bar", "2026-05-01T20:00:00.000", items),
                           showJson("Bar", "2026-05-01T20:00:01.000", items, "2027-03-05T22:30:00.000"),
                           showJson("Twin", "2026-02-02T10:00:00.000"), showJson("Twin", "2026-02-02T10:00:00.000")}}});
    ASSERT_EQ(restore(), QString());
    auto after = allShows();
    ASSERT_EQ(after.size(), 4u);
    std::vector<std::string> summary;
    for (const Show& s : after)
        summary.push_back(s.name.toStdString() + " " + tavrixIsoText(s.createdAt).toStdString() +
                          (s.scheduledAt ? " @" + formatTavrixDate(*s.scheduledAt).toStdString() : ""));
    // Newest first, so the Bar of 20:00:01 comes before the one that was already there. The
    // schedule is printed day first, 05/03/2027 for 5 March.
    EXPECT_THAT(summary, ElementsAre("Bar 2026-05-01T20:00:01.000 @05/03/2027", "Bar 2026-05-01T20:00:00.000",
                                     "Twin 2026-02-02T10:00:00.000", "Twin 2026-02-02T10:00:00.000"));
    EXPECT_THAT(itemsOf(after[0].id), ElementsAre("4@0", "8@1", "6@2"));
    // The skipped entry had three items, yet the stored show stays empty: a match is left alone
    // and its items are not merged in.
    EXPECT_THAT(itemsOf(after[1].id), IsEmpty());

    // Now all four entries have a match in the library, the Twins included, so a second run adds
    // nothing.
    ASSERT_EQ(restore(), QString());
    EXPECT_EQ(allShows().size(), 4u);
}

TEST_F(BackupServiceTest, ABackupRestoredElsewhereMergesAndASecondRestoreAddsNothing) {
    savePreset("100", "Clean");
    const Show show = createShow("Festival", QDateTime(QDate(2026, 6, 1), QTime(8, 9, 10)));
    addTrack(show.id, 7);
    ASSERT_EQ(backupNow(), QString());
    const QByteArray text = fileText();

    // Another profile: the same documents folder, fresh preferences, vault and library.
    database->drain();
    ASSERT_TRUE(vault->waitForIdle());
    prefs->flush();
    prefs = std::make_shared<PreferenceStore>(otherRoot.filePath(QStringLiteral("prefs.json")));
    prefs->load();
    // The stores now pair the new preferences with the first profile's vault. The useVault call
    // that follows builds them again with the second one, so nothing may be saved in between.
    usePrefs();
    useVault(otherRoot.filePath(QStringLiteral("vault")));
    database = otherLibrary.open();
    setlists = SetlistRepository(database);
    shows = ShowRepository(database, [this] { return showClock; });
    ASSERT_EQ(restore(), QString());
    // The repeat is the point: presets are replaced by id and the show is matched by name and
    // second, so the counts below stay at one.
    ASSERT_EQ(restore(), QString());
    EXPECT_THAT(presetNames(), ElementsAre("100:Clean"));
    const auto restored = allShows();
    ASSERT_EQ(restored.size(), 1u);
    // The track id is carried over as it stands, although this test adds no track 7 to the second
    // library.
    EXPECT_THAT(itemsOf(restored[0].id), ElementsAre("7@0"));
    // A restore reads the file and leaves its bytes alone.
    EXPECT_EQ(fileText(), text);
}

// A restore that is refused: the player's text, and every preset, board and show as it was.
class BackupRefusalTest : public BackupServiceTest {
protected:
    // The base has to run first, since it builds the stores used here. Preset and board share the
    // id A with the hand-made files, so even one restored entry would turn "mine" into "new".
    void SetUp() override {
        BackupServiceTest::SetUp();
        savePreset("A", "mine");
        boards.save(TavrixSongBoard{QStringLiteral("A"), QStringLiteral("mine"), {}});
        createShow("Bar", QDateTime(QDate(2026, 5, 1), QTime(20, 0, 0)));
    }
    // Takes raw bytes instead of JSON, so a text that does not parse can be tried too. The preset,
    // board and show stores are all checked afterwards, whichever section held the bad value.
    void expectRefused(const QByteArray& text, const QString& error) {
        QDir().mkpath(root.filePath(QStringLiteral("Documents")));
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
        // Closing flushes the text to disk; restore opens the same path on its own right after.
        file.close();
        EXPECT_EQ(restore(), error);
        EXPECT_THAT(presetNames(), ElementsAre("A:mine"));
        EXPECT_THAT(boardNames(), ElementsAre("A:mine"));
        const auto after = allShows();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].name, QStringLiteral("Bar"));
        EXPECT_THAT(itemsOf(after[0].id), IsEmpty());
    }
};

TEST_F(BackupRefusalTest, AValueOfTheWrongKindAnywhereRefusesTheWholeFile) {
    const QString notJson = QStringLiteral("O backup não é um JSON válido.");
    const QString damaged = QStringLiteral("O arquivo de backup está danificado.");
    const QString preset = QStringLiteral("Um preset do backup está danificado.");
    const QString board = QStringLiteral("Um song board do backup está danificado.");
    const QString show = QStringLiteral("Um show do backup está danificado.");
    const QString date = QStringLiteral("Um show do backup tem uma data inválida.");
    // A good file: a preset, a board and a show with one song; each case spoils one value, and
    // always one that comes after good entries, so a partial restore would show.
    BackupJson good{{"version", 1},
                    {"exportedAt", "2026-12-15T21:07:00.000"},
                    {"userPresets", {presetJson("A", "new"), presetJson("B", "new")}},
                    {"songBoards", {boardJson("A", "new"), boardJson("B", "new")}},
                    {"shows",
                     {showJson("Novo", "2026-01-01T00:00:00.000", BackupJson::array({BackupJson{{"trackId", 5}}})),
                      showJson("Outro", "2026-01-02T00:00:00.000",
                               BackupJson::array({BackupJson{{"trackId", 5}, {"position", 0}},
                                                  BackupJson{{"trackId", 6}, {"position", 1}}}))}}};
    // Fills the first slot of the second board, so that the baseSource cases have a real value to
    // spoil.
    good["songBoards"][1]["slots"][0] = TavrixSongSlot{TavrixSongPresetBaseSource::myPreset, QStringLiteral("A"),
                                                       QStringLiteral("new"), TavrixPresetValues(QStringLiteral("v"))}
                                            .toJson();
    // One way to damage the file: spoil edits a copy in place, and error is the sentence the
    // player should get.
    struct Case {
        const char* what;
        std::function<void(BackupJson&)> spoil;
        QString error;
    };
    // The sentence follows the place of the fault: the top level or a whole section is "damaged",
    // one entry names its kind. For dates, a value that is not text counts as a damaged show, and
    // a text that is no date gets the date sentence. Ids and positions must be JSON integers, so
    // 3.0 and 1.0 are refused although they are whole. 18446744073709551615 fits an unsigned
    // 64-bit number but not the signed type used for track ids.
    const std::vector<Case> cases = {
        {"top level a list", [](BackupJson& f) { f = BackupJson::array({f}); }, damaged},
        {"userPresets a map", [](BackupJson& f) { f["userPresets"] = BackupJson::object(); }, damaged},
        {"a preset a number", [](BackupJson& f) { f["userPresets"][1] = 7; }, preset},
        {"a preset id a number", [](BackupJson& f) { f["userPresets"][1]["id"] = 1; }, preset},
        {"a preset name null", [](BackupJson& f) { f["userPresets"][1]["name"] = nullptr; }, preset},
        {"preset values a list", [](BackupJson& f) { f["userPresets"][1]["values"] = BackupJson::array(); }, preset},
        {"a preset value a text", [](BackupJson& f) { f["userPresets"][1]["values"]["inputGainDb"] = "alto"; }, preset},
        {"a preset cabinet a number", [](BackupJson& f) { f["userPresets"][1]["cabinetIrId"] = 3; }, preset},
        {"songBoards a text", [](BackupJson& f) { f["songBoards"] = "x"; }, damaged},
        {"a board a list", [](BackupJson& f) { f["songBoards"][1] = BackupJson::array(); }, board},
        {"a board id a number", [](BackupJson& f) { f["songBoards"][1]["id"] = 2; }, board},
        {"a board's slots a map", [](BackupJson& f) { f["songBoards"][1]["slots"] = BackupJson::object(); }, board},
        {"version a text", [](BackupJson& f) { f["version"] = "1"; }, damaged},
        {"version a map", [](BackupJson& f) { f["version"] = BackupJson::object(); }, damaged},
        {"exportedAt a number", [](BackupJson& f) { f["exportedAt"] = 5; }, damaged},
        {"exportedAt a list", [](BackupJson& f) { f["exportedAt"] = BackupJson::array(); }, damaged},
        {"a slot's baseSource a number", [](BackupJson& f) { f["songBoards"][1]["slots"][0]["baseSource"] = 1; }, board},
        {"a slot's baseSource a map",
         [](BackupJson& f) { f["songBoards"][1]["slots"][0]["baseSource"] = BackupJson::object(); }, board},
        {"shows a number", [](BackupJson& f) { f["shows"] = 3; }, damaged},
        {"a show a text", [](BackupJson& f) { f["shows"][1] = "show"; }, show},
        {"a show name a number", [](BackupJson& f) { f["shows"][1]["name"] = 1; }, show},
        {"a show without createdAt", [](BackupJson& f) { f["shows"][1].erase("createdAt"); }, show},
        {"createdAt not a date", [](BackupJson& f) { f["shows"][1]["createdAt"] = "1/1/2026"; }, date},
        {"scheduledAt a number", [](BackupJson& f) { f["shows"][1]["scheduledAt"] = 5; }, show},
        {"scheduledAt not a date", [](BackupJson& f) { f["shows"][1]["scheduledAt"] = "amanhã"; }, date},
        {"items a map", [](BackupJson& f) { f["shows"][1]["items"] = BackupJson::object(); }, show},
        {"an item a number", [](BackupJson& f) { f["shows"][1]["items"][1] = 6; }, show},
        {"a track id 3.0", [](BackupJson& f) { f["shows"][1]["items"][1]["trackId"] = 3.0; }, show},
        {"a track id a text", [](BackupJson& f) { f["shows"][1]["items"][1]["trackId"] = "6"; }, show},
        {"a position a text", [](BackupJson& f) { f["shows"][1]["items"][1]["position"] = "1"; }, show},
        {"a position a map", [](BackupJson& f) { f["shows"][1]["items"][1]["position"] = BackupJson::object(); }, show},
        {"a position 1.0", [](BackupJson& f) { f["shows"][1]["items"][1]["position"] = 1.0; }, show},
        {"a track id beyond 64 bits", [](BackupJson& f) { f["shows"][1]["items"][1]["trackId"] = 18446744073709551615ULL; },
         show},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each case, so that one fault does not carry over into the next.
        BackupJson file = good;
        c.spoil(file);
        expectRefused(QByteArray::fromStdString(file.dump()), c.error);
    }
    SCOPED_TRACE("cut short");
    // The last three bytes are closing brackets, so without them the text is not complete JSON and
    // fails before its content is looked at.
    expectRefused(QByteArray::fromStdString(good.dump()).chopped(3), notJson);
    EXPECT_TRUE(logs.join('\n').contains(QStringLiteral("TAVRIX BACKUP: ")));

    // The same file unspoilt restores everything.
    writeFile(good);
    // The song of the first show has no position, and the file is still accepted: a position may
    // be left out, though not be of the wrong kind.
    ASSERT_EQ(restore(), QString());
    EXPECT_THAT(presetNames(), ElementsAre("A:new", "B:new"));
    EXPECT_THAT(boardNames(), ElementsAre("A:new", "B:new"));
    // Index 1 is board B, the one whose slot was filled above; its slot must come back in the same
    // place.
    const auto restoredSlot = boards.loadAll().at(1).songSlots[0];
    ASSERT_TRUE(restoredSlot.has_value());
    EXPECT_EQ(restoredSlot->baseSource, TavrixSongPresetBaseSource::myPreset);
    // Bar from SetUp plus the two shows of the file.
    EXPECT_EQ(allShows().size(), 3u);
}

TEST_F(BackupRefusalTest, NestingFarBeyondABackupIsRefusedWithoutCrashing) {
    // Both texts below are well-formed JSON, so depth is the sole reason to refuse them. The
    // answer is nevertheless the sentence for invalid JSON, and the stores have to be unchanged
    // after it.
    for (const int depth : {20000, 300000}) {
        SCOPED_TRACE(depth);
        // Inside "shows", where the copy of the list used to recurse, and at the top.
        expectRefused("{\"version\":1,\"shows\":[" + QByteArray(depth, '[') + QByteArray(depth, ']') + "]}",
                      QStringLiteral("O backup não é um JSON válido."));
        // Each brace becomes an object with one key, so a depth of 2 would give {"a":{"a":1}}
        // inside the list.
        expectRefused("{\"userPresets\":[" + QByteArray(depth, '{').replace("{", "{\"a\":") + "1" +
                          QByteArray(depth, '}') + "]}",
                      QStringLiteral("O backup não é um JSON válido."));
    }
}

TEST_F(BackupRefusalTest, AShowRepeatedTenThousandTimesIsSkippedEachTime) {
    BackupJson file{{"shows", BackupJson::array()}};
    // Each entry has the name and the second of the show made in SetUp, so all of them are
    // matches.
    for (int i = 0; i < 10000; ++i) file["shows"].push_back(showJson("Bar", "2026-05-01T20:00:00.000"));
    writeFile(file);
    // The answer also has to come within the helper's time limit; otherwise this would read "no
    // answer".
    EXPECT_EQ(restore(), QString());
    const auto after = allShows();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].name, QStringLiteral("Bar"));
    EXPECT_THAT(presetNames(), ElementsAre("A:mine"));
}

TEST_F(BackupServiceTest, ABackupOfFullPresetsAndBoardsReadsBackWithinTheNestingLimit) {
    // Every sub-setting a preset can carry, a morph side with its own, and a board of full slots.
    TavrixPresetFields fields;
    fields.rack80Json = BackupJson{{"mode", 1}};
    fields.wahJson = BackupJson{{"on", true}};
    fields.expressionJson = BackupJson{{"pedais", BackupJson::array({BackupJson{{"alvo", "wah"}}})}};
    fields.phaserJson = BackupJson{{"on", true}};
    // Built before morphJson is set, so the morph side carries the other settings but no morph of
    // its own, and the nesting ends there.
    TavrixPresetValues side(QStringLiteral("lead"), fields);
    fields.morphJson = BackupJson{{"b", side.toJson()}, {"riseMs", 400}, {"fallMs", 400}, {"momentary", false}};
    const TavrixPresetValues values(QStringLiteral("clean"), fields);
    presets.save(QStringLiteral("Cheio"), values, std::nullopt, QStringLiteral("1"));
    TavrixSongBoard board{QStringLiteral("9"), QStringLiteral("Song"), {}};
    // A slot holds full preset values inside a board, so it nests deeper than the preset does by
    // itself. Every slot is filled, so none is left out of the file.
    for (auto& slot : board.songSlots)
        slot = TavrixSongSlot{TavrixSongPresetBaseSource::myPreset, QStringLiteral("1"), QStringLiteral("Cheio"), values.copy()};
    boards.save(board);
    ASSERT_EQ(backupNow(), QString());
    // Taken after the backup and before the restore, to show that replacing a preset with its own
    // copy gives the same stored text. With a single preset, moving it to the end changes no
    // order.
    const QByteArray before = prefs->getString(TavrixUserPresetStore::kKey)->toUtf8();
    ASSERT_EQ(restore(), QString());
    EXPECT_EQ(prefs->getString(TavrixUserPresetStore::kKey)->toUtf8(), before);
    EXPECT_THAT(boardNames(), ElementsAre("9:Song"));
}

}  // namespace
}  // namespace tavrix
