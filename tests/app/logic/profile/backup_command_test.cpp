#include "composition/app_backup_command.h"
#include "core/logging/tavrix_console_log.h"
#include "core/paths/app_folders.h"
#include "core/files/app_running_lock.h"
#include "core/files/regular_file.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "logic/songs/song_library_test_support.h"
#include "support/child_test_run.h"
#include "support/preset_vault_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix {
namespace {

// A home of its own, so the command finds its preference file, song library and documents there.
class BackupCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        prefs = std::make_shared<PreferenceStore>(AppFolders::preferencesFile());
        prefs->load();
        container.overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
        setTavrixConsoleSink([](const QString&) {});
    }
    void TearDown() override {
        releaseVault();
        EXPECT_TRUE(vault()->waitForIdle());
        prefs->flush();
        setTavrixConsoleSink({});
        qputenv("HOME", previousHome);
    }
    int run(const char* flag, bool appRunning = false) {
        out.clear();
        err.clear();
        return tavrixRunBackupCommand(
            container, QString::fromLatin1(flag), [this](const QString& line) { out << line; },
            [this](const QString& line) { err << line; }, [appRunning] { return appRunning; });
    }
    // The command's own check: the app's lock in the data folder.
    int runChecked(const char* flag) {
        out.clear();
        err.clear();
        return tavrixRunBackupCommand(
            container, QString::fromLatin1(flag), [this](const QString& line) { out << line; },
            [this](const QString& line) { err << line; });
    }
    // With the vault's file work under the test's hand (see holdVault) and the test's clock.
    int runSlow(const char* flag, TavrixBackupCommandWait wait = {}) {
        out.clear();
        err.clear();
        wait.clockMs = [this] {
            // While the vault holds, time passes at each look.
            if (vaultHolding) clockMs += 1000;
            const qint64 now = clockMs;
            if (now >= releaseAtMs) releaseVault();
            return now;
        };
        return tavrixRunBackupCommand(
            container, QString::fromLatin1(flag), [this](const QString& line) { out << line; },
            [this](const QString& line) { err << line; }, [] { return false; }, wait);
    }
    // Each piece of the vault's file work moves the test's clock on by `stepMs`; the one numbered
    // `holdAt` (from 0) then holds until the command reads `releaseAt` ms or more on that clock
    // (or the test releases it).
    void holdVault(qint64 stepMs, int holdAt = -1, qint64 releaseAt = std::numeric_limits<qint64>::max()) {
        releaseAtMs = releaseAt;
        fileSteps = 0;
        {
            std::lock_guard lock(holdMutex);
            held = holdAt >= 0;
        }
        vault()->setFileWorkHook([this, stepMs, holdAt] {
            clockMs += stepMs;
            if (fileSteps++ != holdAt) return;
            std::unique_lock lock(holdMutex);
            vaultHolding = held;
            holdChanged.wait(lock, [this] { return !held; });
            vaultHolding = false;
        });
    }
    void releaseVault() {
        {
            std::lock_guard lock(holdMutex);
            held = false;
        }
        holdChanged.notify_all();
    }
    QString backupFile() const { return AppFolders::documents() + QStringLiteral("/tavrix_backup.json"); }
    // The command's vault: the app's own, in the documents folder of the test's home.
    std::shared_ptr<TavrixPresetVault> vault() { return container.read(tavrixPresetVaultProvider); }
    TavrixUserPresetStore presets() { return TavrixUserPresetStore(prefs, vault()); }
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
    std::shared_ptr<PreferenceStore> prefs;  // the command's store, as a fresh process reads it
    QStringList out;
    QStringList err;
    std::atomic<qint64> clockMs{0};
    std::atomic<qint64> releaseAtMs{std::numeric_limits<qint64>::max()};
    std::atomic<int> fileSteps{0};
    std::atomic<bool> vaultHolding{false};
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool held = false;
    ProviderContainer container;
};

TEST_F(BackupCommandTest, BacksUpThenRestoresWithoutADisplayAndRefusesWhileTheAppRuns) {
    EXPECT_EQ(run("--restore-backup"), 1);
    EXPECT_EQ(err, QStringList{QStringLiteral("Nenhum arquivo de backup encontrado.")});

    presets().save(QStringLiteral("Palco"), TavrixPresetValues(QStringLiteral("clean")));
    {
        auto database = std::make_shared<SongLibraryDatabase>(SongLibraryDatabase::openConnection());
        song_test::valueOf<Show>([&](SongReply<Show> reply) {
            ShowRepository(database).createShow(QStringLiteral("Festival"), std::nullopt, std::move(reply));
        });
        database->close();
    }
    ASSERT_TRUE(vault()->waitForIdle());
    prefs->flush();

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
    EXPECT_EQ(TavrixUserPresetStore(prefs).loadAll().size(), 1u);
}

TEST_F(BackupCommandTest, ARunningAppIsFoundByItsLockWhateverTheTemporaryFolder) {
    // The app runs with one temporary folder, the command with another.
    ExclusiveFileLock app;
    ASSERT_TRUE(tavrixHoldAppRunningLock(app));
    QTemporaryDir otherTemp;
    const QByteArray previousTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", otherTemp.path().toUtf8());
    EXPECT_EQ(runChecked("--backup-now"), 1);
    EXPECT_EQ(err, QStringList{QStringLiteral("Feche o TAVRIX antes de usar --backup-now.")});
    EXPECT_EQ(runChecked("--restore-backup"), 1);
    EXPECT_EQ(err, QStringList{QStringLiteral("Feche o TAVRIX antes de usar --restore-backup.")});
    EXPECT_FALSE(QFile::exists(backupFile()));
    // Two windows hold it together; the command waits for both.
    ExclusiveFileLock second;
    EXPECT_TRUE(tavrixHoldAppRunningLock(second));
    app.release();
    EXPECT_EQ(runChecked("--backup-now"), 1);
    second.release();
    EXPECT_EQ(runChecked("--backup-now"), 0) << err.join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(backupFile()));
    if (previousTemp.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", previousTemp);
    }
}

TEST_F(BackupCommandTest, ALockLeftByAKilledAppDoesNotBlock) {
    const QByteArray path = QFile::encodeName(tavrixAppRunningLockPath());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after fork: hold the lock as a running app does, say so, wait.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0) ::_exit(1);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(runChecked("--backup-now"), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(QFile::exists(QFile::decodeName(path)));  // the file stays; its lock went with the app
    EXPECT_EQ(runChecked("--backup-now"), 0) << err.join('\n').toStdString();
}

// The mirror's restore answers only after the command gave up waiting for it and returned: the
// answer must land in state that is still there. A local of the command's frame would be gone by
// then, which AddressSanitizer reports only when it keeps returned frames apart: the test runs in
// a process of its own with that check on.
TEST_F(BackupCommandTest, AMirrorAnswerAfterTheRestoreWaitFindsTheCommandsStateAlive) {
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    if (!sanitizer.contains("detect_stack_use_after_return=1")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QString::fromLocal8Bit(sanitizer.isEmpty() ? sanitizer : sanitizer + ':') +
                       QStringLiteral("detect_stack_use_after_return=1"));
        testing::runTestInChildProcess(
            QStringLiteral("BackupCommandTest.AMirrorAnswerAfterTheRestoreWaitFindsTheCommandsStateAlive"), env);
        return;
    }
    presets().save(QStringLiteral("Palco"), TavrixPresetValues(QStringLiteral("clean")));
    ASSERT_TRUE(vault()->waitForIdle());
    prefs->flush();
    // The restore's read holds until the test lets it go; the command stops waiting 10 s of its
    // clock after the last step.
    holdVault(6000, 0);
    TavrixBackupCommandWait wait;
    wait.stallLimitMs = 10000;
    EXPECT_EQ(runSlow("--backup-now", wait), 1);
    EXPECT_EQ(err, QStringList{QStringLiteral("As gravações pendentes não terminaram a tempo.")});
    // Now the restore goes on and answers.
    releaseVault();
    ASSERT_TRUE(vault()->waitForIdle());
    prefs->flush();
    EXPECT_EQ(presets().loadAll().size(), 1u);
}

TEST_F(BackupCommandTest, WritesSlowerThanAnyFixedWaitFinishAndOnlyStoppedOnesFail) {
    for (const char* name : {"Palco", "Ensaio", "Estúdio"})
        presets().save(QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("clean")));
    ASSERT_TRUE(vault()->waitForIdle());
    prefs->flush();
    const QString stopped = QStringLiteral("As gravações pendentes não terminaram a tempo.");
    // Each step of the vault's file work takes 6 s of the test's clock, more than a whole fixed
    // wait would allow; the command gives up only after 10 s without a step. The vault's steps:
    // 0 and 1 are the mirror's restore (read, write), 2 the mirror of the restored presets.
    const struct {
        const char* flag;
        int holdAt;
        int code;
    } cases[] = {
        {"--backup-now", -1, 0},
        {"--restore-backup", -1, 0},
        {"--backup-now", 0, 1},      // the mirror's restore stops
        {"--restore-backup", 2, 1},  // the mirror of what was restored stops
    };
    TavrixBackupCommandWait wait;
    wait.stallLimitMs = 10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " held at " + std::to_string(c.holdAt));
        holdVault(6000, c.holdAt);
        const qint64 started = clockMs;
        EXPECT_EQ(runSlow(c.flag, wait), c.code) << err.join('\n').toStdString();
        if (c.code == 0) {
            EXPECT_GE(clockMs - started, 12000);  // slower than any fixed wait: at least two steps
            EXPECT_TRUE(err.isEmpty()) << err.join('\n').toStdString();
        } else {
            EXPECT_EQ(err, QStringList{stopped});
        }
        releaseVault();
        ASSERT_TRUE(vault()->waitForIdle());
        prefs->flush();
        // Whatever the command answered, everything is there: in the backup, the preference and
        // its mirror.
        QFile file(backupFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(nlohmann::json::parse(file.readAll().toStdString())["userPresets"].size(), 3u);
        EXPECT_EQ(presets().loadAll().size(), 3u);
        const auto mirror = test::presetVaultJson(*vault());
        ASSERT_TRUE(mirror.has_value());
        EXPECT_EQ((*mirror)[TavrixUserPresetStore::kKey.toStdString()].size(), 3u);
    }
}

// Opens a reader on the FIFO at `path` should the test still run after a long grace, so that an
// open for writing that waits for a reader ends and the test fails instead of hanging.
class BackupCommandFifoGuard {
public:
    explicit BackupCommandFifoGuard(const QByteArray& path)
        : thread_([this, path] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
              fired_ = true;
              reader_ = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          }) {}
    ~BackupCommandFifoGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (reader_ >= 0) ::close(reader_);
    }
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool fired_ = false;
    int reader_ = -1;
    std::thread thread_;
};

TEST_F(BackupCommandTest, SomethingElseUnderTheLocksNameIsRefusedAtOnce) {
    const QString path = tavrixAppRunningLockPath();
    const QByteArray native = QFile::encodeName(path);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    enum class Occupant { fifo, fifoWithAReader, folder, linkToDevZero };
    const struct {
        const char* what;
        Occupant occupant;
    } cases[] = {
        {"FIFO without a reader", Occupant::fifo},
        {"FIFO that a process reads", Occupant::fifoWithAReader},
        {"folder", Occupant::folder},
        {"link to /dev/zero", Occupant::linkToDevZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int reader = -1;
        switch (c.occupant) {
            case Occupant::fifo:
            case Occupant::fifoWithAReader:
                ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
                if (c.occupant == Occupant::fifoWithAReader) {
                    reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(reader, 0);
                }
                break;
            case Occupant::folder: ASSERT_TRUE(QDir().mkdir(path)); break;
            case Occupant::linkToDevZero: ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); break;
        }
        {
            BackupCommandFifoGuard guard(native);
            // The app's start: without the lock, and on.
            ExclusiveFileLock app;
            std::string why;
            EXPECT_FALSE(tavrixHoldAppRunningLock(app, path, &why));
            EXPECT_FALSE(app.held());
            EXPECT_EQ(why, kTavrixNotARegularFile);
            // The command cannot tell whether an app runs, so it does nothing.
            EXPECT_EQ(runChecked("--backup-now"), 1);
            EXPECT_EQ(err, QStringList{QStringLiteral("Não foi possível verificar se o TAVRIX está aberto.")});
            EXPECT_FALSE(QFile::exists(backupFile()));
            EXPECT_FALSE(guard.fired()) << "an open waited for a reader";
        }
        if (reader >= 0) ::close(reader);
        if (c.occupant == Occupant::folder) {
            ASSERT_TRUE(QDir().rmdir(path));
        } else {
            ASSERT_EQ(::unlink(native.constData()), 0);
        }
    }
    // A lock file again: both take it.
    ExclusiveFileLock app;
    EXPECT_TRUE(tavrixHoldAppRunningLock(app, path));
    app.release();
    EXPECT_EQ(runChecked("--backup-now"), 0) << err.join('\n').toStdString();
}

}  // namespace
}  // namespace tavrix
