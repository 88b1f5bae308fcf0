#include "composition/app_backup_command.h"
#include "core/logging/tavrix_console_log.h"
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "logic/songs/song_library_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrix {
namespace {

// A home of its own, so the command finds its preference file, song library and documents there.
class BackupCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        previous = PreferenceStore::shared();
        PreferenceStore::setShared(std::make_shared<PreferenceStore>(AppFolders::preferencesFile()));
        PreferenceStore::shared()->load();
        setTavrixConsoleSink([](const QString&) {});
    }
    void TearDown() override {
        EXPECT_TRUE(TavrixPresetVault::waitForIdle());
        PreferenceStore::shared()->flush();
        PreferenceStore::setShared(previous);
        setTavrixConsoleSink({});
        qputenv("HOME", previousHome);
    }
    int run(const char* flag, bool appRunning = false) {
        out.clear();
        err.clear();
        return tavrixRunBackupCommand(
            QString::fromLatin1(flag), [this](const QString& line) { out << line; },
            [this](const QString& line) { err << line; }, [appRunning] { return appRunning; });
    }
    std::vector<Show> shows() {
        auto database = std::make_shared<SongLibraryDatabase>(SongLibraryDatabase::openConnection());
        ShowRepository repository(database);
        std::vector<Show> got;
        bool done = false;
        SongDbWatch watch = repository.watchAllShows([&](SongResult<std::vector<Show>> list) {
            if (!done && list.ok()) got = list.value();
            done = true;
        });
        EXPECT_TRUE(song_test::waitUntil([&] { return done; }));
        watch.reset();
        database->close();
        return got;
    }

    QTemporaryDir home;
    QByteArray previousHome;
    std::shared_ptr<PreferenceStore> previous;
    QStringList out;
    QStringList err;
};

TEST_F(BackupCommandTest, BacksUpThenRestoresWithoutADisplayAndRefusesWhileTheAppRuns) {
    EXPECT_EQ(run("--restore-backup"), 1);
    EXPECT_EQ(err, QStringList{QStringLiteral("Nenhum arquivo de backup encontrado.")});

    TavrixUserPresetStore().save(QStringLiteral("Palco"), TavrixPresetValues(QStringLiteral("clean")));
    {
        auto database = std::make_shared<SongLibraryDatabase>(SongLibraryDatabase::openConnection());
        song_test::valueOf<Show>([&](SongReply<Show> reply) {
            ShowRepository(database).createShow(QStringLiteral("Festival"), std::nullopt, std::move(reply));
        });
        database->close();
    }
    ASSERT_TRUE(TavrixPresetVault::waitForIdle());
    PreferenceStore::shared()->flush();

    EXPECT_EQ(run("--backup-now", true), 1);
    EXPECT_EQ(err, QStringList{QStringLiteral("Feche o TAVRIX antes de usar --backup-now.")});
    EXPECT_FALSE(QFile::exists(AppFolders::documents() + QStringLiteral("/tavrix_backup.json")));

    ASSERT_EQ(run("--backup-now"), 0) << err.join('\n').toStdString();
    const QString file = AppFolders::documents() + QStringLiteral("/tavrix_backup.json");
    EXPECT_EQ(out, QStringList{QStringLiteral("Backup: ") + file});
    EXPECT_TRUE(QFile::exists(file));

    ASSERT_EQ(run("--restore-backup"), 0) << err.join('\n').toStdString();
    EXPECT_EQ(out, QStringList{QStringLiteral("Backup restaurado com sucesso")});
    EXPECT_EQ(shows().size(), 1u);
    EXPECT_EQ(TavrixUserPresetStore().loadAll().size(), 1u);
}

}  // namespace
}  // namespace tavrix
