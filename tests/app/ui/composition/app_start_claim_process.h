#pragma once

// Real starts of the app for the start claim's tests: each with a home and XDG folders of its own,
// offscreen, run to its end or read until a line shows.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <map>

namespace tavrix {

// The app beside this test program.
inline QString appStartClaimProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tavrix_fretdeck");
}

// Offscreen, with `home` as the home folder and its "tmp" as the temporary folder (where the
// hand-over's socket lives), and the XDG folders under that home.
inline QProcessEnvironment appStartClaimEnvironment(const QString& home) {
    QDir().mkpath(home + QStringLiteral("/tmp"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// The app's data folder under a home of appStartClaimEnvironment.
inline QString appStartClaimDataFolder(const QString& home) {
    return home + QStringLiteral("/.local/share/TAVRIX/TAVRIX Fretdeck");
}

// The files of a folder and their bytes.
inline std::map<QString, QByteArray> appStartClaimFilesOf(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files[QDir(folder).relativeFilePath(path)] = file.open(QIODevice::ReadOnly) ? file.readAll() : "(unread)";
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
    QElapsedTimer grace;
    grace.start();
    while (!log.contains(line) && process.state() != QProcess::NotRunning && grace.elapsed() < 180000) {
        process.waitForReadyRead(100);
        log += process.readAllStandardError();
    }
    log += process.readAllStandardError();
    return log.contains(line);
}

// Runs a start to its end, or stops it after a long grace (then it opened an app of its own).
inline bool appStartClaimRunToEnd(QProcess& process) {
    QElapsedTimer grace;
    grace.start();
    while (process.state() != QProcess::NotRunning && grace.elapsed() < 120000) process.waitForFinished(100);
    if (process.state() == QProcess::NotRunning) return true;
    process.kill();
    process.waitForFinished();
    return false;
}

}  // namespace tavrix
