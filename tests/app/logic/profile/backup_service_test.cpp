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
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        TavrixPresetVault::setDirectory([this] { return root.filePath(QStringLiteral("vault")); });
        TavrixPresetVault::setLogSink([](const QString&) {});
        setTavrixConsoleSink([](const QString&) {});
        previous = PreferenceStore::shared();
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        PreferenceStore::setShared(prefs);
        database = library.open();
        setlists = SetlistRepository(database);
        shows = ShowRepository(database, [this] { return showClock; });
    }
    void TearDown() override {
        database->drain();
        EXPECT_TRUE(TavrixPresetVault::waitForIdle());
        TavrixPresetVault::setDirectory({});
        TavrixPresetVault::setLogSink({});
        setTavrixConsoleSink({});
        prefs->flush();
        PreferenceStore::setShared(previous);
    }

    TavrixBackupService service(TavrixBackupService::Writer writer = {}) {
        return TavrixBackupService(prefs, [this] { return root.filePath(QStringLiteral("Documents")); },
                                   [this] { return clock; }, std::move(writer));
    }
    QString backupNow(TavrixBackupService::Writer writer = {}) {
        std::optional<QString> error;
        QEventLoop loop;
        service(std::move(writer)).backupNow(presets, setlists, shows, boards,
                                             [&](std::optional<TavrixBackupResult> result, QString e) {
                                                 EXPECT_EQ(result.has_value(), e.isEmpty());
                                                 error = e;
                                                 loop.quit();
                                             });
        if (!error) {
            QTimer::singleShot(song_test::kWaitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return error.value_or(QStringLiteral("no answer"));
    }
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
    QString filePath() { return root.filePath(QStringLiteral("Documents/tavrix_backup.json")); }
    QByteArray fileText() {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const BackupJson& json) {
        QDir().mkpath(root.filePath(QStringLiteral("Documents")));
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(json.dump()));
    }

    Show createShow(const char* name, QDateTime createdAt, std::optional<QDateTime> scheduledAt = std::nullopt) {
        showClock = createdAt;
        return song_test::valueOf<Show>([&](SongReply<Show> reply) {
            shows.createShow(QString::fromUtf8(name), scheduledAt, std::move(reply));
        });
    }
    void addTrack(qint64 showId, qint64 trackId) {
        song_test::valueOf<SetlistItem>([&](SongReply<SetlistItem> reply) { setlists.addTrackToShow(showId, trackId, std::move(reply)); });
    }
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
    void savePreset(const char* id, const char* name) {
        presets.save(QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QString::fromUtf8(id));
    }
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
    static BackupJson presetJson(const char* id, const char* name) {
        return TavrixUserPreset{QString::fromUtf8(id), QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("v")),
                                std::nullopt}
            .toJson();
    }
    static BackupJson boardJson(const char* id, const char* name) {
        return TavrixSongBoard{QString::fromUtf8(id), QString::fromUtf8(name), {}}.toJson();
    }
    static BackupJson showJson(const char* name, const char* createdAt, BackupJson items = BackupJson::array(),
                               BackupJson scheduledAt = nullptr) {
        return BackupJson{{"name", name}, {"createdAt", createdAt}, {"scheduledAt", scheduledAt}, {"items", items}};
    }

    QTemporaryDir root;
    QTemporaryDir otherRoot;
    song_test::TempLibrary library;
    song_test::TempLibrary otherLibrary;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<PreferenceStore> previous;
    std::shared_ptr<SongLibraryDatabase> database;
    SetlistRepository setlists;
    ShowRepository shows;
    TavrixUserPresetStore presets;
    TavrixSongPresetStore boards;
    QDateTime clock{QDate(2026, 12, 15), QTime(21, 7, 0, 0)};
    QDateTime showClock{QDate(2026, 1, 1), QTime(10, 0)};
};

TEST_F(BackupServiceTest, EmptyProfileWritesTheExactTextAndStoresTheTime) {
    ASSERT_EQ(backupNow(), QString());
    EXPECT_EQ(fileText().toStdString(), R"({"version":1,"exportedAt":"2026-12-15T21:07:00.000","userPresets":[],)"
                                        R"("songBoards":[],"shows":[]})");
    EXPECT_EQ(prefs->getString(TavrixBackupService::kLastBackupKey), QStringLiteral("2026-12-15T21:07:00.000"));
    EXPECT_EQ(service().lastBackupAt(), clock);
    prefs->setString(TavrixBackupService::kLastBackupKey, QStringLiteral("ontem"));
    EXPECT_FALSE(service().lastBackupAt());
}

TEST_F(BackupServiceTest, WritesEverythingInKeyOrderNewestShowFirstAndItemsByPosition) {
    savePreset("100", "Clean");
    savePreset("200", "Lead");
    boards.save(TavrixSongBoard{QStringLiteral("9"), QStringLiteral("Song"), {}});
    const Show older = createShow("Bar", QDateTime(QDate(2026, 5, 1), QTime(20, 0, 1)));
    const Show newer = createShow("Festival", QDateTime(QDate(2026, 6, 1), QTime(8, 9, 10)),
                                  QDateTime(QDate(2027, 3, 5), QTime(22, 30)));
    addTrack(older.id, 7);
    addTrack(older.id, 3);
    ASSERT_EQ(backupNow(), QString());
    const BackupJson file = BackupJson::parse(fileText().toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("version", "exportedAt", "userPresets", "songBoards", "shows"));
    EXPECT_EQ(file["userPresets"], BackupJson::array({presets.loadAll()[0].toJson(), presets.loadAll()[1].toJson()}));
    EXPECT_EQ(file["songBoards"][0], boards.loadAll()[0].toJson());
    const std::string showsText = file["shows"].dump();
    EXPECT_EQ(showsText, R"([{"name":"Festival","createdAt":"2026-06-01T08:09:10.000","scheduledAt":)"
                         R"("2027-03-05T22:30:00.000","items":[]},{"name":"Bar","createdAt":"2026-05-01T20:00:01.000",)"
                         R"("scheduledAt":null,"items":[{"trackId":7,"position":0},{"trackId":3,"position":1}]}])");
    EXPECT_FALSE(fileText().contains('\n'));
}

TEST_F(BackupServiceTest, AFailedWriteKeepsThePreviousFileAndTime) {
    ASSERT_EQ(backupNow(), QString());
    const QByteArray before = fileText();
    clock = clock.addDays(1);
    savePreset("1", "New");
    const QString error = backupNow([](const QString&, const QByteArray&, QString* e) {
        *e = QStringLiteral("disco cheio");
        return false;
    });
    EXPECT_EQ(error, QStringLiteral("disco cheio"));
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(prefs->getString(TavrixBackupService::kLastBackupKey), QStringLiteral("2026-12-15T21:07:00.000"));
}

TEST_F(BackupServiceTest, AMissingFileChangesNothing) {
    savePreset("1", "Mine");
    EXPECT_EQ(restore(), QStringLiteral("Nenhum arquivo de backup encontrado."));
    EXPECT_THAT(presetNames(), ElementsAre("1:Mine"));
    EXPECT_THAT(allShows(), IsEmpty());
}

TEST_F(BackupServiceTest, RestoredPresetsAndBoardsReplaceTheirIdsAndGoLast) {
    for (const char* id : {"A", "D", "B", "C"}) {
        savePreset(id, "old");
        boards.save(TavrixSongBoard{QString::fromLatin1(id), QStringLiteral("old"), {}});
    }
    writeFile(BackupJson{{"userPresets", {presetJson("A", "new"), presetJson("B", "new"), presetJson("C", "new")}},
                         {"songBoards", {boardJson("A", "new"), boardJson("B", "new"), boardJson("C", "new")}}});
    ASSERT_EQ(restore(), QString());
    EXPECT_THAT(presetNames(), ElementsAre("D:old", "A:new", "B:new", "C:new"));
    EXPECT_THAT(boardNames(), ElementsAre("D:old", "A:new", "B:new", "C:new"));
    EXPECT_THAT(allShows(), IsEmpty());
}

TEST_F(BackupServiceTest, ShowsAreSkippedOnlyWhenNameAndSecondMatchAndItemsAreRenumbered) {
    createShow("Bar", QDateTime(QDate(2026, 5, 1), QTime(20, 0, 0)));
    const BackupJson items = BackupJson::array({BackupJson{{"trackId", 4}, {"position", 0}},
                                                BackupJson{{"trackId", 8}, {"position", 2}},
                                                BackupJson{{"trackId", 6}, {"position", 5}}});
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
    EXPECT_THAT(summary, ElementsAre("Bar 2026-05-01T20:00:01.000 @05/03/2027", "Bar 2026-05-01T20:00:00.000",
                                     "Twin 2026-02-02T10:00:00.000", "Twin 2026-02-02T10:00:00.000"));
    EXPECT_THAT(itemsOf(after[0].id), ElementsAre("4@0", "8@1", "6@2"));
    EXPECT_THAT(itemsOf(after[1].id), IsEmpty());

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
    ASSERT_TRUE(TavrixPresetVault::waitForIdle());
    prefs->flush();
    prefs = std::make_shared<PreferenceStore>(otherRoot.filePath(QStringLiteral("prefs.json")));
    prefs->load();
    PreferenceStore::setShared(prefs);
    TavrixPresetVault::setDirectory([this] { return otherRoot.filePath(QStringLiteral("vault")); });
    database = otherLibrary.open();
    setlists = SetlistRepository(database);
    shows = ShowRepository(database, [this] { return showClock; });
    ASSERT_EQ(restore(), QString());
    ASSERT_EQ(restore(), QString());
    EXPECT_THAT(presetNames(), ElementsAre("100:Clean"));
    const auto restored = allShows();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_THAT(itemsOf(restored[0].id), ElementsAre("7@0"));
    EXPECT_EQ(fileText(), text);
}

TEST_F(BackupServiceTest, TheFirstBadEntryStopsTheRestoreAndKeepsWhatCameBefore) {
    struct Case {
        const char* what;
        BackupJson file;
        const char* error;  // a part of the message
        std::vector<std::string> presets;
        std::vector<std::string> shows;  // name and item count
    };
    const BackupJson badTrack = BackupJson::array({BackupJson{{"trackId", 5}}, BackupJson{{"trackId", 3.0}}, BackupJson{{"trackId", 1}}});
    const std::vector<Case> cases = {
        {"not JSON", BackupJson("x"), "JSON", {}, {}},
        {"a preset that does not read", BackupJson{{"userPresets", {presetJson("A", "a"), BackupJson{{"id", 1}}}}}, "", {"A:a"}, {}},
        {"shows not a list", BackupJson{{"userPresets", {presetJson("A", "a")}}, {"shows", 3}}, "shows", {"A:a"}, {}},
        {"a track id 3.0", BackupJson{{"shows", {showJson("S", "2026-01-01T00:00:00.000", badTrack), showJson("T", "2026-01-01T00:00:00.000")}}},
         "trackId", {}, {"S 1"}},
        {"a track id as text", BackupJson{{"shows", {showJson("S", "2026-01-01T00:00:00.000", BackupJson::array({BackupJson{{"trackId", "5"}}}))}}},
         "trackId", {}, {"S 0"}},
        {"a track id beyond 64 bits", BackupJson{{"shows", {showJson("S", "2026-01-01T00:00:00.000", BackupJson::array({BackupJson{{"trackId", 18446744073709551615ULL}}}))}}},
         "trackId", {}, {"S 0"}},
        {"a bad date", BackupJson{{"shows", {showJson("S", "2026-01-01T00:00:00.000"), showJson("T", "1/1/2026")}}},
         "Data inválida no backup: 1/1/2026", {}, {"S 0"}},
        {"a zone is read as that instant", BackupJson{{"shows", {showJson("Z", "2026-01-01T00:00:00.000Z")}}}, nullptr, {}, {"Z 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prefs->remove(TavrixUserPresetStore::kKey);
        // Each case starts from an empty library of its own.
        database->drain();
        database = std::make_shared<SongLibraryDatabase>([&] {
            SongLibraryConnectionSpec spec = library.spec();
            const QString folder = root.filePath(QString::fromUtf8(c.what));
            QDir().mkpath(folder);
            spec.resolveFolder = [folder] { return folder; };
            return spec;
        }());
        setlists = SetlistRepository(database);
        shows = ShowRepository(database, [this] { return showClock; });
        if (c.file.is_string()) {
            QDir().mkpath(root.filePath(QStringLiteral("Documents")));
            QFile file(filePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"userPresets\": [");
        } else {
            writeFile(c.file);
        }
        const QString error = restore();
        if (c.error) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
        } else {
            EXPECT_EQ(error, QString());
        }
        EXPECT_EQ(presetNames(), c.presets);
        std::vector<std::string> got;
        for (const Show& s : allShows()) got.push_back(s.name.toStdString() + " " + std::to_string(itemsOf(s.id).size()));
        EXPECT_EQ(got, c.shows);
    }
}

}  // namespace
}  // namespace tavrix
