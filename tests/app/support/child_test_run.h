#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace tavrix::testing {

// Runs the test `fullName` of this program again in a process of its own with `env`, and expects
// it to end normally and pass: a test that needs simulated devices of its own (built once per
// process from the environment) runs there, so an earlier test's devices never stand in.
inline void runTestInChildProcess(const QString& fullName, const QProcessEnvironment& env, int timeoutMs = 240000) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // An earlier test of the same run may have left the working folder deleted.
    child.setWorkingDirectory(QCoreApplication::applicationDirPath());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + fullName});
    ASSERT_TRUE(child.waitForFinished(timeoutMs));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace tavrix::testing
