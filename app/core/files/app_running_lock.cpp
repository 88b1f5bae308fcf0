#include "core/files/app_running_lock.h"

#include "core/files/not_regular_file.h"
#include "core/files/set_aside_file.h"
#include "core/logging/tavrix_console_log.h"
#include "core/paths/app_folders.h"

#include <QFile>
#include <QFileInfo>

namespace tavrix {

namespace {

std::string appRunningLockFileName(const QString& path) {
#if defined(_WIN32)
    return path.toStdString();  // the lock takes UTF-8 and widens it
#else
    return QFile::encodeName(path).toStdString();
#endif
}

// Whether something other than a regular file is at `path`, a link whatever it leads to.
bool appInstanceLockNameTaken(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() || (info.exists() && !info.isFile());
}

}  // namespace

QString tavrixAppRunningLockPath() { return AppFolders::appSupport() + QStringLiteral("/tavrix_fretdeck.lock"); }

bool tavrixHoldAppRunningLock(ExclusiveFileLock& lock, const QString& path, std::string* why) {
    return lock.acquire(appRunningLockFileName(path), why, ExclusiveFileLock::Kind::shared) ==
           ExclusiveFileLock::Outcome::acquired;
}

ExclusiveFileLock::Outcome tavrixHoldAppRunningLockAlone(ExclusiveFileLock& lock, std::string* error,
                                                         const QString& path) {
    return lock.acquire(appRunningLockFileName(path), error, ExclusiveFileLock::Kind::exclusive);
}

QString tavrixAppInstanceLockPath() {
    return AppFolders::appSupport() + QStringLiteral("/tavrix_fretdeck.instance.lock");
}

ExclusiveFileLock::Outcome tavrixHoldAppInstanceLock(ExclusiveFileLock& lock, std::string* why, const QString& path) {
    // Left there, it would keep every start from the lock. A link goes too, even to a regular file:
    // the lock would then be a file the data folder does not keep.
    if (!lock.held() && appInstanceLockNameTaken(path)) {
        const QString aside = tavrixSetAside(path);
        // One that could not be moved (another start may just have moved it) is told by the lock.
        tavrixConsoleLog(aside.isEmpty() ? QStringLiteral("TAVRIX: %1: %2; não foi possível pôr de lado")
                                               .arg(path, QString::fromUtf8(kTavrixNotARegularFile))
                                         : QStringLiteral("TAVRIX: %1: %2; posto de lado em %3")
                                               .arg(path, QString::fromUtf8(kTavrixNotARegularFile), aside));
    }
    return lock.acquire(appRunningLockFileName(path), why, ExclusiveFileLock::Kind::exclusive);
}

}  // namespace tavrix
