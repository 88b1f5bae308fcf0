#pragma once

// Real starts of the app for the start claim's tests: each with a home and XDG folders of its own,
// offscreen, run to its end or read until a line shows.
#include "support/real_app_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <map>

namespace tavrix {

// The app beside this test program, its environment over `home` (its "tmp" made) and its data
// folder there: as every real start of the tests has them.
inline QString appStartClaimProgram() { return testing::RealAppProcess::program(); }

inline QProcessEnvironment appStartClaimEnvironment(const QString& home) {
    QDir().mkpath(home + QStringLiteral("/tmp"));
    return testing::RealAppProcess::environmentFor(home);
}

inline QString appStartClaimDataFolder(const QString& home) { return testing::RealAppProcess::dataFolder(home); }

// The files of a folder and their bytes; what is not a regular file (a FIFO, whose read would wait
// for a writer, a link) by what it is.
inline std::map<QString, QByteArray> appStartClaimFilesOf(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray& bytes = files[QDir(folder).relativeFilePath(path)];
        if (info.isSymLink()) {
            bytes = "(link to " + QFile::encodeName(info.symLinkTarget()) + ")";
        } else if (!info.isFile()) {
            bytes = "(not a regular file)";
        } else {
            QFile file(path);
            bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : "(unread)";
        }
    }
    return files;
}

// The names of the files that `after` adds, changes or lacks against `before`.
inline QStringList appStartClaimChanges(const std::map<QString, QByteArray>& before,
                                        const std::map<QString, QByteArray>& after) {
    QStringList changes;
    for (const auto& [name, bytes] : after) {
        const auto was = before.find(name);
        if (was == before.end()) {
            changes << QStringLiteral("added ") + name;
        } else if (was->second != bytes) {
            changes << QStringLiteral("changed ") + name;
        }
    }
    for (const auto& [name, bytes] : before)
        if (!after.count(name)) changes << QStringLiteral("removed ") + name;
    return changes;
}

// Reads the process's standard error until `line` shows, it ends, or a long grace passes.
inline bool appStartClaimWaitForLine(QProcess& process, QByteArray& log, const QByteArray& line) {
    return testing::RealAppProcess::waitForLine(process, log, line);
}

// Runs a start to its end, or stops it after a long grace (then it opened an app of its own).
inline bool appStartClaimRunToEnd(QProcess& process) {
    return testing::RealAppProcess::runToEnd(process, nullptr, 120000);
}

}  // namespace tavrix
