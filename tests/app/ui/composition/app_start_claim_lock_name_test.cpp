// Real starts of the app with something else than a lock file under the app lock's name: the
// first start sets it aside and takes the lock, so a second one never opens over the same data;
// a start that cannot take the lock at all never opens.
#include "app_start_claim_process.h"
#include "app_start_lock_occupant.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <sys/stat.h>

namespace tavrix {
namespace {

constexpr const char* kAppStartLockNameTestLock = "/tavrix_fretdeck.instance.lock";

TEST(TavrixAppStartClaimLockNameTest, TheFirstStartSetsItAsideAndASecondStartNeverOpens) {
    const QString program = appStartClaimProgram();
    ASSERT_TRUE(QFile::exists(program));
    for (const auto& c : kAppStartLockOccupants) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QProcessEnvironment environment = appStartClaimEnvironment(home.path());
        const QString data = appStartClaimDataFolder(home.path());
        ASSERT_TRUE(QDir().mkpath(data));
        const QString lock = data + QLatin1String(kAppStartLockNameTestLock);
        // Outside the data folder.
        const QString outside = home.filePath(QStringLiteral("fora.txt"));
        ASSERT_TRUE(appStartPutLockOccupant(c.occupant, lock, outside));

        QProcess first;
        first.setProcessEnvironment(environment);
        first.setWorkingDirectory(home.path());
        first.start(program, {});
        ASSERT_TRUE(first.waitForStarted());
        QByteArray firstLog;
        const bool up = appStartClaimWaitForLine(first, firstLog, "TAVRIX PACK: recebido=null");
        EXPECT_TRUE(up) << firstLog.toStdString();
        const QStringList aside = appStartLockSetAsideBeside(lock);
        EXPECT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        if (up && aside.size() == 1) {
            EXPECT_TRUE(QString::fromUtf8(firstLog).contains(
                QStringLiteral("TAVRIX: %1: não é um arquivo comum; posto de lado em %2\n").arg(lock, aside[0])))
                << firstLog.toStdString();
            EXPECT_EQ(appStartLockOccupantKeptAt(c.occupant, aside[0], outside), QString());
            EXPECT_EQ(appStartLockTypeAt(lock), S_IFREG);
        }

        QProcess second;
        second.setProcessEnvironment(environment);
        second.setWorkingDirectory(home.path());
        second.start(program, {});
        ASSERT_TRUE(second.waitForStarted());
        const bool ended = appStartClaimRunToEnd(second);
        // Its beginning tells what became of the lock; an app that opened would add minutes of log.
        const QByteArray all = second.readAllStandardError();
        const std::string errors = all.left(4000).toStdString();
        EXPECT_TRUE(ended) << "a second app opened over the same data\n" << errors;
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1) << errors;
        EXPECT_TRUE(all.contains("TAVRIX: o TAVRIX já está aberto com estes dados")) << errors;
        // The first start's lock file is not set aside in its turn.
        EXPECT_EQ(appStartLockSetAsideBeside(lock), aside);

        first.kill();
        first.waitForFinished();
    }
}

// A data folder whose lock's path, set aside, would be longer than a path may be: under
// XDG_DATA_HOME folders deep enough that the lock's own path is a few bytes short of the limit.
QString appStartLockNameTestDeepData(const QString& home) {
    constexpr qsizetype kPathMax = 4096;  // with its terminating zero
    const QByteArray tail = QByteArray("/TAVRIX/TAVRIX Fretdeck") + kAppStartLockNameTestLock;
    const qsizetype target = kPathMax - 10;
    QString deep = home + QStringLiteral("/dados");
    while (QFile::encodeName(deep).size() + tail.size() + 2 <= target) {
        const qsizetype room = target - QFile::encodeName(deep).size() - tail.size() - 1;
        deep += QLatin1Char('/') + QString(std::min<qsizetype>(room, 200), QLatin1Char('p'));
    }
    return deep;
}

// Whatever keeps the lock from being taken, the start ends with its reason before it reads or
// writes anything of the data folder (its incoming pack gate never looks for a pack).
TEST(TavrixAppStartClaimLockNameTest, AStartThatCannotTakeTheLockEndsWithoutOpening) {
    const QString program = appStartClaimProgram();
    ASSERT_TRUE(QFile::exists(program));
    enum class Obstacle { fifoThatCannotBeSetAside, dataFolderIsAFile };
    const struct {
        const char* what;
        Obstacle obstacle;
        const char* why;
    } cases[] = {
        {"a FIFO whose set-aside name is too long", Obstacle::fifoThatCannotBeSetAside, "não é um arquivo comum)"},
        {"a file where the data folder should be", Obstacle::dataFolderIsAFile, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment environment = appStartClaimEnvironment(home.path());
        QString data = appStartClaimDataFolder(home.path());
        if (c.obstacle == Obstacle::fifoThatCannotBeSetAside) {
            const QString deep = appStartLockNameTestDeepData(home.path());
            environment.insert(QStringLiteral("XDG_DATA_HOME"), deep);
            data = deep + QStringLiteral("/TAVRIX/TAVRIX Fretdeck");
            ASSERT_TRUE(QDir().mkpath(data));
            ASSERT_EQ(::mkfifo(QFile::encodeName(data + QLatin1String(kAppStartLockNameTestLock)).constData(), 0600),
                      0);
            // Settings of an earlier run, which must stay as they are.
            QFile preferences(data + QStringLiteral("/tavrix_preferences.json"));
            ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
            preferences.write(R"({"tavrix_app_start_claim_test": "antes"})");
        } else {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(data).absolutePath()));
            QFile file(data);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("não é uma pasta");
        }
        const QString lock = data + QLatin1String(kAppStartLockNameTestLock);
        const auto before = appStartClaimFilesOf(home.path());

        QProcess start;
        start.setProcessEnvironment(environment);
        start.setWorkingDirectory(home.path());
        start.start(program, {});
        ASSERT_TRUE(start.waitForStarted());
        const bool ended = appStartClaimRunToEnd(start);
        const QByteArray all = start.readAllStandardError();
        const std::string errors = all.left(4000).toStdString();
        EXPECT_TRUE(ended) << "the app opened without its lock\n" << errors;
        EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(start.exitCode(), 1) << errors;
        EXPECT_TRUE(QString::fromUtf8(all).contains(
            QStringLiteral("TAVRIX: a trava de app único não foi obtida (%1: %2").arg(lock, QString::fromUtf8(c.why))))
            << errors;
        EXPECT_FALSE(all.contains("TAVRIX PACK: recebido")) << errors;
        EXPECT_EQ(appStartClaimChanges(before, appStartClaimFilesOf(home.path())), QStringList{});
        if (c.obstacle == Obstacle::fifoThatCannotBeSetAside) {
            EXPECT_EQ(appStartLockTypeAt(lock), S_IFIFO);
        }
    }
}

}  // namespace
}  // namespace tavrix
