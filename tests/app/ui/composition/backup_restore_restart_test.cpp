// `--restore-backup` killed for real at each of its writes (every file it replaces, every statement
// that writes the song library), then the app itself started again over the same folders and told
// to quit, then the restore run again: the player's presets and song boards are each all the old
// ones or all the restored ones, a show of the backup is there whole or not at all, no file is
// refused, the start runs no step out of its time, and the second restore brings everything.
#include "composition/app_backup_command.h"
#include "core/files/atomic_file.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/songs/infrastructure/song_library_connection.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "support/real_app_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace tavrix {
namespace {

using RestoreRestartJson = nlohmann::ordered_json;

// Set in the child that restores: its home, and the point where it is killed.
constexpr const char* kRestoreRestartHome = "TAVRIX_RESTORE_RESTART_HOME";
constexpr const char* kRestoreRestartKillAt = "TAVRIX_RESTORE_RESTART_KILL_AT";
constexpr const char* kRestoreRestartTest =
    "BackupRestoreRestart.ARestoreKilledAtAnyWriteLeavesOldOrRestoredAndCompletesAgain";

// Passes one point: printed for the parent, and the process killed there when it is the one asked
// for. Points are named by what is written and how often it was before, so that a point names the
// same write in every run whatever the threads' order.
void restoreRestartPoint(const std::string& what) {
    static std::mutex mutex;
    static std::map<std::string, int> passed;
    std::string point;
    {
        std::lock_guard lock(mutex);
        point = what + " " + std::to_string(++passed[what]);
    }
    std::printf("PONTO %s\n", point.c_str());
    std::fflush(stdout);
    if (qEnvironmentVariable(kRestoreRestartKillAt).toStdString() == point) ::kill(::getpid(), SIGKILL);
}

void restoreRestartBeforeReplace(const QString& to) { restoreRestartPoint(QFileInfo(to).fileName().toStdString()); }

// The statements that write, named by their start ("INSERT INTO \"shows\"", "COMMIT").
void restoreRestartBeforeStatement(const std::string& sql) {
    std::string verb = sql.substr(0, sql.find_first_of(" ;"));
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (verb != "INSERT" && verb != "UPDATE" && verb != "DELETE" && verb != "COMMIT") return;
    std::string start = sql.substr(0, sql.find_first_of("(;"));
    while (!start.empty() && start.back() == ' ') start.pop_back();
    restoreRestartPoint("sql " + start);
}

// The child: the app's own `--restore-backup` over its home, as main() runs it.
void restoreRestartInChild() {
    const QByteArray home = qgetenv(kRestoreRestartHome);
    qputenv("HOME", home);
    qputenv("TMPDIR", home + "/tmp");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) qunsetenv(name);
    QStandardPaths::setTestModeEnabled(false);
    QCoreApplication::setApplicationName(QStringLiteral("TAVRIX Fretdeck"));
    tavrixSetBeforeReplaceForTest(&restoreRestartBeforeReplace);
    songDbSetBeforeEveryStatementForTest(&restoreRestartBeforeStatement);
    QStringList errors;
    int code = -1;
    {
        ProviderContainer container;
        code = tavrixRunBackupCommand(
            container, QString::fromLatin1(kRestoreBackupFlag), [](const QString&) {},
            [&errors](const QString& line) { errors << line; });
    }
    ASSERT_EQ(code, 0) << errors.join('\n').toStdString();
    restoreRestartPoint("fim");
}

// What the test puts in and reads back: the user presets and boards by id and name, the shows by
// name with their tracks.
struct RestoreRestartState {
    std::vector<std::string> presets;  // "id=name", in stored order
    std::vector<std::string> boards;
    std::multiset<std::string> shows;  // "name: track track ..."

    bool operator==(const RestoreRestartState&) const = default;
};

std::string restoreRestartDescribe(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += "[" + item + "] ";
    return out;
}

std::string restoreRestartDescribe(const std::multiset<std::string>& items) {
    return restoreRestartDescribe(std::vector<std::string>(items.begin(), items.end()));
}

QString restoreRestartPrefsFile(const QString& home) {
    return testing::RealAppProcess::dataFolder(home) + QStringLiteral("/tavrix_preferences.json");
}

std::shared_ptr<SongLibraryDatabase> restoreRestartDatabase(const QString& folder) {
    SongLibraryConnectionSpec spec;
    spec.resolveFolder = [folder] { return folder; };
    return std::make_shared<SongLibraryDatabase>(spec);
}

template <typename T>
T restoreRestartAwait(const std::function<void(SongReply<T>)>& start) {
    std::optional<SongResult<T>> got;
    start([&got](SongResult<T> result) { got = std::move(result); });
    QDeadlineTimer guard(120000);  // a guard against a hang
    while (!got && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!got || !got->ok()) throw std::runtime_error("song library: no answer or a failure");
    return got->value();
}

// The shows of the song library in `folder`, each with its tracks in order.
std::multiset<std::string> restoreRestartShows(const QString& folder) {
    auto database = restoreRestartDatabase(folder);
    std::multiset<std::string> out;
    try {
        ShowRepository shows(database);
        SetlistRepository setlists(database);
        std::optional<std::vector<Show>> all;
        SongDbWatch watch = shows.watchAllShows([&all](SongResult<std::vector<Show>> list) {
            if (!all && list.ok()) all = list.value();
        });
        QDeadlineTimer guard(120000);
        while (!all && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        watch.reset();
        if (!all) throw std::runtime_error("no shows");
        for (const Show& show : *all) {
            const auto items = restoreRestartAwait<std::vector<SetlistItem>>(
                [&](SongReply<std::vector<SetlistItem>> reply) { setlists.itemsForShow(show.id, std::move(reply)); });
            std::string line = show.name.toStdString() + ":";
            for (const SetlistItem& item : items) line += " " + std::to_string(item.trackId);
            out.insert(line);
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the song library does not read: " << e.what();
    }
    database->close();
    return out;
}

// Of the presets and boards, only the test's own (the app adds its built-in presets at a start).
RestoreRestartState restoreRestartRead(const QString& home, const std::set<std::string>& ownIds) {
    RestoreRestartState state;
    auto prefs = std::make_shared<PreferenceStore>(restoreRestartPrefsFile(home));
    if (!prefs->load()) ADD_FAILURE() << "the preference file does not read as it is";
    try {
        for (const auto& preset : TavrixUserPresetStore(prefs).loadAll()) {
            if (ownIds.count(preset.id.toStdString()))
                state.presets.push_back(preset.id.toStdString() + "=" + preset.name.toStdString());
        }
        for (const auto& board : TavrixSongPresetStore(prefs).loadAll())
            state.boards.push_back(board.id.toStdString() + "=" + board.songName.toStdString());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the presets do not read: " << e.what();
    }
    state.shows = restoreRestartShows(testing::RealAppProcess::dataFolder(home));
    return state;
}

// The user presets the preset mirror holds, of the test's own.
std::vector<std::string> restoreRestartMirrored(const QString& home, const std::set<std::string>& ownIds) {
    QFile file(testing::RealAppProcess::vaultFile(home));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const auto vault = RestoreRestartJson::parse(file.readAll().toStdString(), nullptr, false);
    std::vector<std::string> out;
    if (!vault.is_object()) {
        ADD_FAILURE() << "the preset mirror does not read";
        return out;
    }
    for (const auto& preset : vault.value(TavrixUserPresetStore::kKey.toStdString(), RestoreRestartJson::array())) {
        const std::string id = preset.value("id", std::string());
        if (ownIds.count(id)) out.push_back(id + "=" + preset.value("name", std::string()));
    }
    return out;
}

std::string restoreRestartPresetsText(const std::vector<std::pair<const char*, const char*>>& presets) {
    RestoreRestartJson list = RestoreRestartJson::array();
    for (const auto& [id, name] : presets)
        list.push_back(TavrixUserPreset{QString::fromLatin1(id), QString::fromUtf8(name),
                                        TavrixPresetValues(QStringLiteral("clean")), std::nullopt}
                           .toJson());
    return list.dump();
}

std::string restoreRestartBoardsText(const std::vector<std::pair<const char*, const char*>>& boards) {
    RestoreRestartJson list = RestoreRestartJson::array();
    for (const auto& [id, name] : boards) {
        TavrixSongBoard board;
        board.id = QString::fromLatin1(id);
        board.songName = QString::fromUtf8(name);
        list.push_back(board.toJson());
    }
    return list.dump();
}

// Presets, boards and shows into the stores over `prefsFile`, `vaultFolder` and the song library in
// `dataFolder`, as the app keeps them (the mirror written from the preference).
void restoreRestartFill(const QString& prefsFile, const QString& vaultFolder, const QString& dataFolder,
                        const std::string& presets, const std::string& boards,
                        const std::vector<std::pair<const char*, std::vector<qint64>>>& shows,
                        const std::function<void(std::shared_ptr<PreferenceStore>, const TavrixUserPresetStore&,
                                                 const TavrixSongPresetStore&, const SetlistRepository&,
                                                 const ShowRepository&)>& then = {}) {
    ASSERT_TRUE(QDir().mkpath(dataFolder));
    auto prefs = std::make_shared<PreferenceStore>(prefsFile);
    ASSERT_TRUE(prefs->load());
    prefs->setString(TavrixUserPresetStore::kKey, QString::fromStdString(presets));
    prefs->setString(TavrixSongPresetStore::kKey, QString::fromStdString(boards));
    auto vault = std::make_shared<TavrixPresetVault>(vaultFolder);
    vault->setLogSink([](const QString&) {});
    vault->restore(prefs, {});
    ASSERT_TRUE(vault->waitForIdle());
    auto database = restoreRestartDatabase(dataFolder);
    ShowRepository showRepository(database);
    SetlistRepository setlists(database);
    qint64 second = 0;
    for (const auto& [name, tracks] : shows) {
        const QDateTime createdAt = QDateTime(QDate(2025, 3, 1), QTime(20, 0)).addSecs(++second);
        const Show show = restoreRestartAwait<Show>([&](SongReply<Show> reply) {
            showRepository.createShow(QString::fromUtf8(name), std::nullopt, std::move(reply), createdAt);
        });
        for (const qint64 track : tracks) {
            restoreRestartAwait<SetlistItem>(
                [&](SongReply<SetlistItem> reply) { setlists.addTrackToShow(show.id, track, std::move(reply)); });
        }
    }
    if (then) then(prefs, TavrixUserPresetStore(prefs, vault), TavrixSongPresetStore(prefs, vault), setlists, showRepository);
    ASSERT_TRUE(vault->waitForIdle());
    prefs->flush();
    database->close();
}

// A home as the player has it: their presets, boards and a show, and in the documents folder a
// backup made earlier by the app's backup service (a preset and a board of it edited since, under
// their ids).
void restoreRestartPrepare(const QString& home) {
    const QString documents = home + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(documents));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/tmp")));
    const QString source = home + QStringLiteral("/backup-source");
    restoreRestartFill(
        source + QStringLiteral("/prefs.json"), source + QStringLiteral("/vault"), source,
        restoreRestartPresetsText({{"1001", "Palco"}, {"1002", "Ensaio"}, {"1004", "Estúdio"}}),
        restoreRestartBoardsText({{"2001", "Abertura"}, {"2002", "Bis"}}),
        {{"Festival", {11, 12, 13, 14}}, {"Bar do Zé", {21, 22}}},
        [&documents](std::shared_ptr<PreferenceStore> prefs, const TavrixUserPresetStore& presets,
                     const TavrixSongPresetStore& boards, const SetlistRepository& setlists, const ShowRepository& shows) {
            bool written = false;
            TavrixBackupService(prefs, [documents] { return documents; })
                .backupNow(presets, setlists, shows, boards,
                           [&written](std::optional<TavrixBackupResult> result, QString error) {
                               EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                               written = result.has_value();
                           });
            QDeadlineTimer guard(120000);
            while (!written && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_TRUE(written);
        });
    ASSERT_TRUE(QDir(source).removeRecursively());
    ASSERT_TRUE(QFile::exists(documents + QStringLiteral("/tavrix_backup.json")));
    restoreRestartFill(restoreRestartPrefsFile(home),
                       QFileInfo(testing::RealAppProcess::vaultFile(home)).absolutePath(),
                       testing::RealAppProcess::dataFolder(home),
                       restoreRestartPresetsText({{"1002", "Ensaio de agora"}, {"1003", "Meu Som"}}),
                       restoreRestartBoardsText({{"2002", "Bis ao vivo"}, {"2003", "Minha música"}}),
                       {{"Ensaio geral", {31, 32}}});
}

// Runs the child over `home`, killed at `killAt` (never, when empty); the points it passed.
std::vector<std::string> restoreRestartRunChild(const QString& home, const std::string& killAt, bool* killed) {
    QProcess child;
    QProcessEnvironment environment = testing::RealAppProcess::environmentFor(home);
    environment.insert(QString::fromLatin1(kRestoreRestartHome), home);
    environment.insert(QString::fromLatin1(kRestoreRestartKillAt), QString::fromStdString(killAt));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setWorkingDirectory(QCoreApplication::applicationDirPath());
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromLatin1(kRestoreRestartTest)});
    EXPECT_TRUE(child.waitForFinished(240000));  // a guard against a hang
    *killed = child.exitStatus() == QProcess::CrashExit;
    std::vector<std::string> points;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("PONTO ")) points.push_back(line.mid(6).toStdString());
    }
    if (!*killed && child.exitCode() != 0) ADD_FAILURE() << child.readAllStandardError().toStdString();
    return points;
}

// The real app's `--restore-backup` over `home`, to its end.
void restoreRestartAgain(const QString& home) {
    testing::RealAppProcess command(home);
    ASSERT_TRUE(command.start({QString::fromLatin1(kRestoreBackupFlag)}));
    ASSERT_TRUE(command.waitForEnd()) << "the restore did not end\n" << command.log().toStdString();
    EXPECT_TRUE(command.endedWell()) << command.exitText().toStdString() << "\n" << command.log().toStdString();
}

TEST(BackupRestoreRestart, ARestoreKilledAtAnyWriteLeavesOldOrRestoredAndCompletesAgain) {
    if (qEnvironmentVariableIsSet(kRestoreRestartHome)) {
        restoreRestartInChild();
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::set<std::string> ownIds{"1001", "1002", "1003", "1004"};

    const QString whole = root.filePath(QStringLiteral("whole"));
    restoreRestartPrepare(whole);
    const RestoreRestartState old = restoreRestartRead(whole, ownIds);
    ASSERT_EQ(old.presets, (std::vector<std::string>{"1002=Ensaio de agora", "1003=Meu Som"}));
    ASSERT_EQ(old.boards, (std::vector<std::string>{"2002=Bis ao vivo", "2003=Minha música"}));
    bool killed = false;
    std::vector<std::string> points = restoreRestartRunChild(whole, "", &killed);
    ASSERT_FALSE(killed);
    ASSERT_FALSE(points.empty());
    ASSERT_EQ(points.back(), "fim 1");
    points.pop_back();
    const RestoreRestartState restored = restoreRestartRead(whole, ownIds);
    // What the backup brings: its presets and boards last, in its order, the edited ones replaced;
    // its shows beside the player's.
    ASSERT_EQ(restored.presets,
              (std::vector<std::string>{"1003=Meu Som", "1001=Palco", "1002=Ensaio", "1004=Estúdio"}));
    ASSERT_EQ(restored.boards, (std::vector<std::string>{"2003=Minha música", "2001=Abertura", "2002=Bis"}));
    ASSERT_EQ(restored.shows,
              (std::multiset<std::string>{"Ensaio geral: 31 32", "Festival: 11 12 13 14", "Bar do Zé: 21 22"}));
    // Each write: the preference file, the mirror and its backup, the shows and their songs.
    for (const char* point : {"tavrix_preferences.json 1", "tavrix_presets.json 1", "tavrix_presets.json.bak 1"})
        ASSERT_NE(std::find(points.begin(), points.end(), point), points.end()) << point;
    ASSERT_GE(std::count_if(points.begin(), points.end(), [](const std::string& p) { return p.rfind("sql ", 0) == 0; }), 3);

    int n = 0;
    for (const std::string& point : points) {
        SCOPED_TRACE("killed at " + point);
        const QString home = root.filePath(QStringLiteral("killed%1").arg(n++));
        restoreRestartPrepare(home);
        restoreRestartRunChild(home, point, &killed);
        ASSERT_TRUE(killed);

        QString log;
        testing::startAndQuitAtTheRootView(home, &log);
        if (HasFatalFailure()) return;
        EXPECT_FALSE(log.contains("restauração falhou")) << log.toStdString();
        // Nothing set aside as damaged: every file the kill left reads as it is.
        const QStringList setAside = QDir(testing::RealAppProcess::dataFolder(home))
                                         .entryList({QStringLiteral("*.damaged-*")}, QDir::Files | QDir::Hidden);
        EXPECT_TRUE(setAside.isEmpty()) << setAside.join(' ').toStdString();

        const RestoreRestartState after = restoreRestartRead(home, ownIds);
        EXPECT_TRUE(after.presets == old.presets || after.presets == restored.presets)
            << restoreRestartDescribe(after.presets);
        EXPECT_TRUE(after.boards == old.boards || after.boards == restored.boards) << restoreRestartDescribe(after.boards);
        // A show of the backup is there with all its songs, or not at all.
        for (const std::string& show : after.shows)
            EXPECT_TRUE(restored.shows.count(show)) << show << " of " << restoreRestartDescribe(after.shows);
        EXPECT_TRUE(after.shows.count("Ensaio geral: 31 32")) << restoreRestartDescribe(after.shows);
        // The start leaves the mirror holding what the preference file holds.
        EXPECT_EQ(restoreRestartMirrored(home, ownIds), after.presets);

        restoreRestartAgain(home);
        const RestoreRestartState again = restoreRestartRead(home, ownIds);
        EXPECT_EQ(again.presets, restored.presets) << restoreRestartDescribe(again.presets);
        EXPECT_EQ(again.boards, restored.boards) << restoreRestartDescribe(again.boards);
        EXPECT_EQ(again.shows, restored.shows) << restoreRestartDescribe(again.shows);
        EXPECT_EQ(restoreRestartMirrored(home, ownIds), again.presets);
    }
}

}  // namespace
}  // namespace tavrix
