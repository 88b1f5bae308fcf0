#include "core/files/app_running_lock.h"

#include "core/paths/app_folders.h"

#include <QFile>

namespace tavrix {

namespace {

std::string appRunningLockFileName(const QString& path) {
#if defined(_WIN32)
    return path.toStdString();  // the lock takes UTF-8 and widens it
#else
    return QFile::encodeName(path).toStdString();
#endif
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
    return lock.acquire(appRunningLockFileName(path), why, ExclusiveFileLock::Kind::exclusive);
}

}  // namespace tavrix
