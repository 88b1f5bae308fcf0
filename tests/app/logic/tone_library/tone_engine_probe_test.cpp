/*
 * Runs small shell scripts in the role of the engine probe and checks how their output, exit code
 * and hangs are read, then how that result changes a model's analysis. A test writes a script into
 * the fixture's temporary folder, ToneEngineProbe::run starts it with a model path, and the
 * ToneProbeRun it returns carries the timeout flag, the exit code and the JSON answer.
 * applyProbeRun turns such a run into findings, and ToneIntelligence joins file inspection and
 * probe into one ToneAnalysis. The environment variable and working folder that one test changes
 * belong to the whole process, so that test puts them back.
 */
#include "features/tone_library/infrastructure/tone_engine_probe.h"
#include "features/tone_library/infrastructure/tone_intelligence.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string>
#include <thread>
#include <vector>

namespace tavrix {
namespace {

// The three literals join into one line, because the probe's answer is read from a single output
// line. The text holds no single quote, so the scripts can wrap it in echo '...' unchanged.
const char* const kProbeTestAnswer =
    R"({"loaded":true,"probeVersion":"fake","loadMs":12,"recommendedOutputDb":0,"cpu":{"realtimePercent":2,"us64":3},)"
    R"("pluck":{"peakDbfs":-12,"rmsDbfs":-20,"acRmsDbfs":-20,"nonFinite":0},"silence":{"peakDbfs":-120,"nonFinite":0},)"
    R"("tone196":{"inharmonicDb":-52,"nonFinite":0}})";

const char* const kProbeTestModel =
    "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"num_layers\":1,\"hidden_size\":1},"
    "\"sample_rate\":48000,\"metadata\":{\"loudness\":-10,\"gear_type\":\"amp\"},"
    "\"weights\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}";

class ToneEngineProbeTest : public ::testing::Test {
protected:
    // A stand-in probe program: a shell script with the given body.
    QString script(const QString& name, const std::string& body) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").c_str());
        // The script must be closed before it is run: closing flushes the buffered text, and Linux
        // refuses to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    QString model(const QString& name, const std::string& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    static std::vector<std::string> codes(const ToneAnalysis& a) {
        std::vector<std::string> out;
        for (const ToneFinding& f : a.findings) out.push_back(f.code);
        return out;
    }
    QTemporaryDir dir;
};

TEST_F(ToneEngineProbeTest, RunsAndReadsTheLastJsonLine) {
    struct Case {
        std::string name, body;
        bool answered;
        std::optional<int> exitCode;
        std::string version;
    };
    // The last line that starts like a JSON object decides. In the first case the indented answer
    // beats the earlier loaded:false and the trailing "done" is passed over; in the second, a
    // broken object at the end is not replaced by the good one above it. The exit code is reported
    // apart from the answer, so an answer followed by exit 1 keeps both.
    const std::vector<Case> cases{
        {"logs then two answers",
         "echo 'loading'\necho '{\"loaded\":false}'\necho '  " + std::string(kProbeTestAnswer) + "  '\necho done", true, 0,
         "fake"},
        {"broken last line", "echo '" + std::string(kProbeTestAnswer) + "'\necho '{\"loaded\":tru'", false, 0, ""},
        {"array last line", "echo '[1]'\necho '{oops'", false, 0, ""},
        {"invalid UTF-8 in a log", "printf 'path /tmp/\\377\\376.nam\\n'\necho '" + std::string(kProbeTestAnswer) + "'",
         true, 0, "fake"},
        {"crash without JSON", "echo 'segmentation'\nexit 3", false, 3, ""},
        {"answer with non-zero exit", "echo '" + std::string(kProbeTestAnswer) + "'\nexit 1", true, 1, "fake"},
        {"reads its arguments", "[ \"$1\" = --nam ] && [ -n \"$2\" ] && echo '" + std::string(kProbeTestAnswer) + "'",
         true, 0, "fake"},
    };
    for (const Case& c : cases) {
        const ToneEngineProbe probe(script("p.sh", c.body));
        // m.nam does not exist here; the scripts receive its path as an argument and do not open
        // it.
        const ToneProbeRun run = probe.run(dir.filePath("m.nam"));
        EXPECT_FALSE(run.timedOut) << c.name;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        ASSERT_EQ(run.answer.has_value(), c.answered) << c.name;
        if (c.answered) {
            EXPECT_EQ((*run.answer)["probeVersion"], c.version) << c.name;
        }
    }
}

TEST_F(ToneEngineProbeTest, HangIsKilledAfterTheTimeout) {
    // exec replaces the shell with sleep, so killing the started process ends the sleep itself and
    // leaves no child holding the output open.
    const ToneEngineProbe probe(script("hang.sh", "echo '{\"loaded\":true}'\nexec sleep 30"), 300);
    const ToneProbeRun run = probe.run(dir.filePath("m.nam"));
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.exitCode.has_value());
    ToneAnalysis a;
    a.kind = ToneFileKind::nam;
    a.verification = ToneVerificationLevel::structure;
    // A timed-out run still lifts the level from structure to engine: the level says how far
    // checking went, not that the model passed. The answer printed before the hang adds no finding
    // of its own.
    const ToneAnalysis after = applyProbeRun(a, run);
    EXPECT_EQ(codes(after), std::vector<std::string>{"probe_timeout"});
    EXPECT_EQ(after.verification, ToneVerificationLevel::engine);
}

TEST_F(ToneEngineProbeTest, MissingProgramIsACrashWithoutCode) {
    const ToneEngineProbe probe(dir.filePath("nothing-here"));
    const ToneProbeRun run = probe.run(dir.filePath("m.nam"));
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.exitCode.has_value());
    EXPECT_FALSE(run.answer.has_value());
}

TEST_F(ToneEngineProbeTest, LocateTakesTheEnvironmentOnlyWhenItNamesAFile) {
    const QString program = script("probe.sh", "exit 0");
    const QByteArray saved = qgetenv("TAVRIX_TONE_PROBE");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so this
    // flag is needed to restore the right state.
    const bool wasSet = qEnvironmentVariableIsSet("TAVRIX_TONE_PROBE");
    qputenv("TAVRIX_TONE_PROBE", program.toUtf8());
    EXPECT_EQ(ToneEngineProbe::locate(), program);
    qputenv("TAVRIX_TONE_PROBE", dir.filePath("missing").toUtf8());
    const std::optional<QString> fallback = ToneEngineProbe::locate();
    // Whether a real probe lies beside the test binary depends on the build, so both outcomes are
    // accepted, but a program that is found must be the one in the application's folder.
    if (fallback) {
        EXPECT_EQ(QFileInfo(*fallback).fileName(), QStringLiteral("tavrix_tone_probe"));
        EXPECT_EQ(QFileInfo(*fallback).absolutePath(), QCoreApplication::applicationDirPath());
    }
    // A program in the working folder is never taken.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    script("tavrix_tone_probe", "exit 0");
    EXPECT_EQ(ToneEngineProbe::locate(), fallback);
    QDir::setCurrent(before);
    if (wasSet) {
        qputenv("TAVRIX_TONE_PROBE", saved);
    } else {
        qunsetenv("TAVRIX_TONE_PROBE");
    }
}

TEST_F(ToneEngineProbeTest, ConcurrentAnalysesProbeOneAfterTheOther) {
    // Each run holds a lock folder while it works; a second run that found it taken would say so.
    const std::string lock = dir.filePath("running").toStdString();
    // mkdir either creates the folder or fails in one step, which makes it usable as a lock. On an
    // overlap the script exits with 9 and prints no JSON, so the finding codes expected below
    // would not appear.
    const ToneEngineProbe probe(script("turn.sh", "mkdir '" + lock + "' || { echo overlap; exit 9; }\nsleep 0.3\nrmdir '" +
                                                      lock + "'\necho '" + kProbeTestAnswer + "'"));
    const ToneIntelligence intelligence(kTavrixEngineProfile, probe);
    const QString path = model("m.nam", kProbeTestModel);
    ToneAnalysis first, second;
    std::thread a([&] { first = intelligence.analyze(path); });
    std::thread b([&] { second = intelligence.analyze(path); });
    a.join();
    b.join();
    for (const ToneAnalysis* r : {&first, &second}) {
        EXPECT_EQ(codes(*r), (std::vector<std::string>{"nam_needs_ir", "probe_cpu", "probe_inharmonic_ok"}));
        EXPECT_EQ(r->verification, ToneVerificationLevel::engine);
    }
}

TEST_F(ToneEngineProbeTest, OnlyModelsThatPassedInspectionReachTheProbe) {
    // The script creates this file when it starts, so its existence shows whether the probe was
    // launched.
    const QString marker = dir.filePath("ran");
    const ToneEngineProbe probe(script("mark.sh", "touch '" + marker.toStdString() + "'\necho '" + kProbeTestAnswer + "'"));
    const ToneIntelligence withProbe(kTavrixEngineProfile, probe);
    const ToneIntelligence withoutProbe(kTavrixEngineProfile, std::nullopt);
    EXPECT_TRUE(withProbe.probeAvailable());
    EXPECT_FALSE(withoutProbe.probeAvailable());

    for (const QString& path : {model("ir.wav", "RIFF\x24\0\0\0WAVE"), model("broken.nam", "{\"architecture\":1}"),
                                dir.filePath("missing.nam")}) {
        const ToneAnalysis a = withProbe.analyze(path);
        EXPECT_NE(a.verification, ToneVerificationLevel::engine) << path.toStdString();
    }
    // This check has to come before withProbe analyses the good model, which creates the marker.
    EXPECT_FALSE(QFile::exists(marker));

    const QString good = model("good.nam", kProbeTestModel);
    // Without a probe the model stops at structure level and the skipped step becomes a finding,
    // which leaves the result notVerified rather than incompatible.
    const ToneAnalysis unavailable = withoutProbe.analyze(good);
    EXPECT_EQ(codes(unavailable), (std::vector<std::string>{"nam_needs_ir", "probe_unavailable"}));
    EXPECT_EQ(unavailable.verification, ToneVerificationLevel::structure);
    EXPECT_EQ(unavailable.pendingChecks.size(), 2u);
    EXPECT_EQ(unavailable.compatibility(), ToneCompatibility::notVerified);

    const ToneAnalysis probed = withProbe.analyze(good);
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_EQ(probed.compatibility(), ToneCompatibility::compatible);
    ASSERT_TRUE(probed.probe.has_value());
    EXPECT_EQ(probed.probe->probeVersion, "fake");
    EXPECT_EQ(probed.engineProfileId, "motor-2026-10-19+conversao-e6");
}

}  // namespace
}  // namespace tavrix
