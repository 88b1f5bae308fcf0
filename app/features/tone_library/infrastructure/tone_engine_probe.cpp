/*
 * Finds the probe executable, runs it on one model and picks the JSON answer out of what it
 * printed. run() holds a process-wide lock from before the start until the output is parsed, then
 * returns a ToneProbeRun in which a timeout, an exit code and an answer are recorded separately.
 */
#include "features/tone_library/infrastructure/tone_engine_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <mutex>

namespace tavrix {

namespace {

// One probe process at a time in this process.
std::mutex& probeTurn() {
    // Shared by all ToneEngineProbe objects, not one per object; a function-local static is also
    // initialised safely when two threads arrive first together.
    static std::mutex turn;
    return turn;
}

bool isFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

std::optional<QString> ToneEngineProbe::locate() {
    // A variable that is set but names no file is passed over, and the search goes on beside the
    // executable.
    if (qEnvironmentVariableIsSet("TAVRIX_TONE_PROBE")) {
        const QString fromEnvironment = qEnvironmentVariable("TAVRIX_TONE_PROBE");
        if (isFile(fromEnvironment)) return fromEnvironment;
    }
    if (QCoreApplication::instance() != nullptr) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tavrix_tone_probe"));
        if (isFile(beside)) return beside;
    }
    return std::nullopt;
}

std::optional<nlohmann::ordered_json> ToneEngineProbe::answerIn(const QByteArray& output) {
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.startsWith(QLatin1Char('{'))) continue;
        const QByteArray utf8 = line.toUtf8();
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(utf8.begin(), utf8.end(), nullptr, false);
        // The last line starting with "{" decides alone: if it is cut short, the result is empty
        // even when an earlier line held a whole object.
        if (value.is_discarded() || !value.is_object()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

ToneProbeRun ToneEngineProbe::run(const QString& modelPath) const {
    const std::lock_guard<std::mutex> turn(probeTurn());
    ToneProbeRun out;
    QProcess process;
    process.setProgram(executable_);
    process.setArguments({QStringLiteral("--nam"), modelPath});
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted()) return out;
    process.closeWriteChannel();
    // waitForFinished also returns false for a process that has already ended, so the state check
    // keeps such a run from counting as a timeout.
    if (!process.waitForFinished(timeoutMs_) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kAfterKillMs);
        out.timedOut = true;
    } else {
        out.exitCode = process.exitCode();
    }
    // QProcess has drained both pipes by the time the process has ended; standard error is
    // read only to empty it.
    const QByteArray output = process.readAllStandardOutput();
    process.readAllStandardError();
    out.answer = answerIn(output);
    return out;
}

}  // namespace tavrix
