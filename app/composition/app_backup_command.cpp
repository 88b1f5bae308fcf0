/*
 * Runs one backup or restore from the command line, with no window. The command makes sure it is
 * alone, loads the preferences, lets the preset vault restore into them, and only then gives the
 * stores and the song library to the backup service. Each asynchronous answer becomes a wait on
 * this thread that keeps the event loop turning. Pending writes are drained before success is
 * printed, so a 0 exit code means they finished.
 */
#include "composition/app_backup_command.h"

#include "composition/app_shutdown.h"
#include "composition/app_startup.h"
#include "core/logging/tavrix_console_log.h"
#include "core/files/app_running_lock.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>
#include <string>

namespace tavrix {

namespace {

const QString kPendingWritesStopped = QStringLiteral("As gravações pendentes não terminaram a tempo.");

}  // namespace

std::optional<QString> tavrixBackupCommandFlag(const QStringList& arguments) {
    // Index 0 is the program's name. When both flags are given the first one wins: `app
    // --restore-backup --backup-now` yields `--restore-backup`.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String(kBackupNowFlag) || arguments[i] == QLatin1String(kRestoreBackupFlag))
            return arguments[i];
    }
    return std::nullopt;
}

int tavrixRunBackupCommand(ProviderContainer& container, const QString& flag, std::function<void(const QString&)> out,
                           std::function<void(const QString&)> err, std::function<bool()> isAppRunning,
                           const TavrixBackupCommandWait& wait) {
    // Held until the command ends, so an app started meanwhile does not count itself alone.
    ExclusiveFileLock alone;
    bool running = false;
    // With a check supplied, no lock is taken at all: `alone` stays unheld for the whole command.
    if (isAppRunning) {
        running = isAppRunning();
    } else {
        std::string why;
        const auto outcome = tavrixHoldAppRunningLockAlone(alone, &why);
        // Failed differs from busy: whether the app runs is unknown, so the command refuses too.
        // The technical reason goes to the log, and the user gets a plain sentence.
        if (outcome == ExclusiveFileLock::Outcome::failed) {
            tavrixConsoleLog(QStringLiteral("TAVRIX BACKUP: trava %1: %2")
                                 .arg(tavrixAppRunningLockPath(), QString::fromStdString(why)));
            err(QStringLiteral("Não foi possível verificar se o TAVRIX está aberto."));
            return 1;
        }
        running = outcome == ExclusiveFileLock::Outcome::busy;
    }
    if (running) {
        err(QStringLiteral("Feche o TAVRIX antes de usar %1.").arg(flag));
        return 1;
    }
    auto preferences = container.read(preferenceStoreProvider);
    // A load() that answers false ends the command only when the store also says it is not loaded.
    if (!preferences->load() && !preferences->isLoaded()) {
        // Unread, the settings it holds would be missing from the backup, or lost under a restore.
        err(QStringLiteral("Não foi possível ler as preferências do TAVRIX."));
        return 1;
    }
    // Every answer below lands in state the callback owns a share of: an answer that comes after
    // this function stopped waiting for it finds nothing gone.
    const auto restored = std::make_shared<bool>(false);
    const auto vault = container.read(tavrixPresetVaultProvider);
    vault->restore(preferences, [restored](int) { *restored = true; });
    // The backup must see what the mirror puts back, so the restore is waited for while it moves.
    if (!waitWhileWritesProgress(container, [restored] { return *restored; }, wait.stallLimitMs, wait.clockMs)) {
        tavrixConsoleLog(QStringLiteral("TAVRIX BACKUP: a restauração do cofre parou (%1 ms sem progresso)")
                             .arg(wait.stallLimitMs));
        err(kPendingWritesStopped);
        return 1;
    }

    // Opened after the last early return, so every path that opens the connection also reaches the
    // close() below. Both repositories share this one connection.
    auto database = std::make_shared<SongLibraryDatabase>(SongLibraryDatabase::openConnection());
    const SetlistRepository setlists(database);
    const ShowRepository shows(database);
    const TavrixBackupService service(preferences);
    const TavrixUserPresetStore presets(preferences, vault);
    const TavrixSongPresetStore boards(preferences, vault);
    struct Answer {
        bool arrived = false;
        QString error;
        QString path;
    };
    const auto answer = std::make_shared<Answer>();
    if (flag == QLatin1String(kBackupNowFlag)) {
        service.backupNow(presets, setlists, shows, boards,
                          [answer](std::optional<TavrixBackupResult> result, QString e) {
                              // An empty `error` is what marks success further down; `path` is
                              // filled only when the service hands over a result.
                              if (result) answer->path = result->path;
                              answer->error = e;
                              answer->arrived = true;
                          });
    } else {
        // Every flag other than kBackupNowFlag lands here, so callers must pass a value that
        // tavrixBackupCommandFlag returned.
        service.restore(presets, setlists, shows, boards, [answer](QString e) {
            answer->error = e;
            answer->arrived = true;
        });
    }
    // The service always answers; its database work is not a write this wait could judge.
    while (!answer->arrived) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    database->close();
    // Drained even when the service answered with an error, since the vault's restore or the
    // service may have queued writes already. The service's error is then reported ahead of a
    // stall, so only one message is printed.
    const bool written = finishPendingWrites(container, wait.stallLimitMs, wait.clockMs);
    if (!answer->error.isEmpty()) {
        err(answer->error);
        return 1;
    }
    if (!written) {
        err(kPendingWritesStopped);
        return 1;
    }
    out(flag == QLatin1String(kBackupNowFlag) ? QStringLiteral("Backup: %1").arg(answer->path)
                                              : QStringLiteral("Backup restaurado com sucesso"));
    return 0;
}

}  // namespace tavrix
