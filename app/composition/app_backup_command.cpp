#include "composition/app_backup_command.h"

#include "composition/app_shutdown.h"
#include "composition/app_startup.h"
#include "core/logging/tavrix_console_log.h"
#include "core/files/app_running_lock.h"
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <string>

namespace tavrix {

std::optional<QString> tavrixBackupCommandFlag(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String(kBackupNowFlag) || arguments[i] == QLatin1String(kRestoreBackupFlag))
            return arguments[i];
    }
    return std::nullopt;
}

int tavrixRunBackupCommand(const QString& flag, std::function<void(const QString&)> out,
                           std::function<void(const QString&)> err, std::function<bool()> isAppRunning) {
    // Held until the command ends, so an app started meanwhile does not count itself alone.
    ExclusiveFileLock alone;
    bool running = false;
    if (isAppRunning) {
        running = isAppRunning();
    } else {
        std::string why;
        const auto outcome = tavrixHoldAppRunningLockAlone(alone, &why);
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
    auto preferences = PreferenceStore::shared();
    preferences->load();
    {
        QEventLoop loop;
        bool restored = false;
        TavrixPresetVault::restore([&](int) {
            restored = true;
            loop.quit();
        });
        if (!restored) {
            QTimer::singleShot(kPresetVaultRestoreLimitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    auto database = std::make_shared<SongLibraryDatabase>(SongLibraryDatabase::openConnection());
    const SetlistRepository setlists(database);
    const ShowRepository shows(database);
    const TavrixBackupService service;
    std::optional<QString> error;
    QString path;
    QEventLoop loop;
    if (flag == QLatin1String(kBackupNowFlag)) {
        service.backupNow(TavrixUserPresetStore(), setlists, shows, TavrixSongPresetStore(),
                          [&](std::optional<TavrixBackupResult> result, QString e) {
                              if (result) path = result->path;
                              error = e;
                              loop.quit();
                          });
    } else {
        service.restore(TavrixUserPresetStore(), setlists, shows, TavrixSongPresetStore(), [&](QString e) {
            error = e;
            loop.quit();
        });
    }
    if (!error) loop.exec();
    database->close();
    const bool written = finishPendingWrites();
    if (!error->isEmpty()) {
        err(*error);
        return 1;
    }
    if (!written) {
        err(QStringLiteral("As gravações pendentes não terminaram a tempo."));
        return 1;
    }
    out(flag == QLatin1String(kBackupNowFlag) ? QStringLiteral("Backup: %1").arg(path)
                                              : QStringLiteral("Backup restaurado com sucesso"));
    return 0;
}

}  // namespace tavrix
