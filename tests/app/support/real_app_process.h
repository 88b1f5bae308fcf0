#pragma once

// The app itself (tavrix_fretdeck, built beside the test program), started as a player starts it
// but over a home folder of the test's own: its data, documents and temporary folders all lie
// there.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>

namespace tavrix::testing {

class RealAppProcess {
public:
    explicit RealAppProcess(QString home) : home_(std::move(home)) {}
    ~RealAppProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    static QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/tavrix_fretdeck"); }

    // The environment the app gets: the test's own home, no XDG folders of the test's caller.
    static QProcessEnvironment environmentFor(const QString& home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_DOCUMENTS_DIR"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    // Where the app keeps its data and its preset mirror under `home`.
    static QString dataFolder(const QString& home) { return home + QStringLiteral("/.local/share/TAVRIX/TAVRIX Fretdeck"); }
    static QString vaultFile(const QString& home) {
        return home + QStringLiteral("/Documents/TAVRIX Guitar/Presets/tavrix_presets.json");
    }

    bool start(const QStringList& arguments = {}) {
        QDir().mkpath(home_ + QStringLiteral("/tmp"));
        process_.setProcessEnvironment(environmentFor(home_));
        process_.setWorkingDirectory(home_);
        process_.start(program(), arguments);
        return process_.waitForStarted();
    }

    // Reads the app's standard error until `line` shows, the app ends, or a long grace passes (a
    // guard against a hang, not a time limit).
    bool waitForLine(const QByteArray& line, int graceMs = 180000) { return waitForLine(process_, log_, line, graceMs); }

    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }

    // Waits for the app to end; after a long grace it is killed, and false.
    bool waitForEnd(int graceMs = 180000) { return runToEnd(process_, &log_, graceMs); }

    // The same for any process: `log` gathers its standard error (runToEnd leaves it unread
    // without one).
    static bool waitForLine(QProcess& process, QByteArray& log, const QByteArray& line, int graceMs = 180000) {
        QElapsedTimer grace;
        grace.start();
        while (!log.contains(line) && process.state() != QProcess::NotRunning && grace.elapsed() < graceMs) {
            process.waitForReadyRead(100);
            log += process.readAllStandardError();
        }
        log += process.readAllStandardError();
        return log.contains(line);
    }
    static bool runToEnd(QProcess& process, QByteArray* log, int graceMs = 180000) {
        QElapsedTimer grace;
        grace.start();
        while (process.state() != QProcess::NotRunning && grace.elapsed() < graceMs) {
            process.waitForFinished(100);
            if (log) *log += process.readAllStandardError();
        }
        if (log) *log += process.readAllStandardError();
        if (process.state() == QProcess::NotRunning) return true;
        process.kill();
        process.waitForFinished();
        return false;
    }

    // Ended by itself, with status 0.
    bool endedWell() const { return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0; }
    QString exitText() const {
        return process_.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit %1").arg(process_.exitCode())
                                                             : QStringLiteral("crashed");
    }
    const QByteArray& log() const { return log_; }

private:
    QString home_;
    QProcess process_;
    QByteArray log_;
};

// Starts the app over `home` as a player does after a kill, waits for its root view (the incoming
// pack gate has looked for a pack) and quits it by SIGTERM: it must end cleanly, with no step of
// its start run out of its time. `log` gets what it printed.
inline void startAndQuitAtTheRootView(const QString& home, QString* log) {
    RealAppProcess app(home);
    ASSERT_TRUE(app.start());
    *log = app.log();
    ASSERT_TRUE(app.waitForLine("TAVRIX PACK: recebido=null")) << app.log().toStdString();
    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForEnd()) << "the app did not quit\n" << app.log().toStdString();
    *log = app.log();
    EXPECT_TRUE(app.endedWell()) << app.exitText().toStdString() << "\n" << app.log().toStdString();
    EXPECT_FALSE(app.log().contains("passou de")) << app.log().toStdString();
}

}  // namespace tavrix::testing
