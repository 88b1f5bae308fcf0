#pragma once

#include "composition/app_shutdown.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavrix {

class ProviderContainer;

inline constexpr const char* kBackupNowFlag = "--backup-now";
inline constexpr const char* kRestoreBackupFlag = "--restore-backup";

// The backup flag among the arguments (after the program's name), none when there is none.
std::optional<QString> tavrixBackupCommandFlag(const QStringList& arguments);

// Runs `tavrix_fretdeck --backup-now` or `--restore-backup` (the flag is the confirmation)
// without a window: reads the preference file and restores the preset mirror as start-up does,
// runs the backup service over the app's stores and song library, then finishes pending writes.
// Prints "Backup: <path>" or "Backup restaurado com sucesso" and answers 0; an error goes to
// `err` and answers 1. Refuses while the app runs, since both would write the preference file:
// the app's lock in its data folder is taken exclusively for the whole command. Needs a
// QCoreApplication, and a container of its own (no window's), whose preference store and preset
// vault it uses.
// `isAppRunning` replaces the check against the lock (tests).
// The mirror's restore and the writes are waited for as long as they progress; when they stop for
// `wait.stallLimitMs` (by `wait.clockMs`, a monotonic clock when empty) the command answers 1 with
// "As gravações pendentes não terminaram a tempo.", and writesStillPending(container) tells the
// caller so.
struct TavrixBackupCommandWait {
    int stallLimitMs = kWriteStallLimitMs;
    std::function<qint64()> clockMs;
};
int tavrixRunBackupCommand(ProviderContainer& container, const QString& flag, std::function<void(const QString&)> out,
                           std::function<void(const QString&)> err, std::function<bool()> isAppRunning = {},
                           const TavrixBackupCommandWait& wait = {});

}  // namespace tavrix
