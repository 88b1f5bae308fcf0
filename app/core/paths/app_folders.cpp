/*
 * Looks up the app's folders afresh on each call, with nothing cached, so a switch to
 * QStandardPaths' test mode takes effect at once.
 */
#include "core/paths/app_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#if defined(__linux__)
#include <climits>
#include <unistd.h>
#endif

namespace tavrix {

QString AppFolders::appSupport() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(path);
    return path;
}

QString AppFolders::documents() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString AppFolders::temporary() { return QDir::tempPath(); }

QString AppFolders::preferencesFile() { return appSupport() + QStringLiteral("/tavrix_preferences.json"); }

QString AppFolders::executableFolder() {
    // applicationDirPath needs a live application object; before one exists, Linux reads the link
    // to the running binary instead.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
#if defined(__linux__)
    char buffer[PATH_MAX];
    // readlink writes no closing zero, so the length n goes along with the buffer.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n > 0) return QFileInfo(QString::fromLocal8Bit(buffer, n)).absolutePath();
#endif
    return {};  // never the working folder
}

}  // namespace tavrix
