#include "features/tone_library/domain/tone_probe_evaluation.h"
#include "features/tone_library/infrastructure/tone_engine_probe.h"
#include "features/tone_library/infrastructure/tone_file_inspector.h"
#include "features/tone_library/infrastructure/tone_intelligence.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace tavrix {
namespace {

#if defined(TAVRIX_TONE_PROBE_TOOL)

// The output of one run of the real program, checked to be valid UTF-8 with one JSON line.
nlohmann::ordered_json probeProgramRun(const QByteArray& modelPath) {
    QProcess process;
    process.start(QStringLiteral(TAVRIX_TONE_PROBE_TOOL), {QStringLiteral("--nam"), QString::fromLocal8Bit(modelPath)});
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_EQ(QString::fromUtf8(out).toUtf8(), out) << "not UTF-8: " << out.toStdString();
    const std::optional<nlohmann::ordered_json> answer = ToneEngineProbe::answerIn(out);
    EXPECT_TRUE(answer.has_value()) << out.toStdString();
    return answer.value_or(nlohmann::ordered_json::object());
}

QString probeProgramModelFolder() {
    return QFileInfo(QStringLiteral(TAVRIX_TONE_PROBE_TOOL)).absoluteDir().filePath(QStringLiteral("nam"));
}

TEST(ToneProbeProgram, EveryBuiltInModelMeasuresLikeAFactoryAmp) {
    const QStringList models = QDir(probeProgramModelFolder()).entryList({QStringLiteral("*.nam")}, QDir::Files);
    ASSERT_EQ(models.size(), 7);
    for (const QString& name : models) {
        const QString path = QDir(probeProgramModelFolder()).filePath(name);
        const nlohmann::ordered_json answer = probeProgramRun(QFile::encodeName(path));
        SCOPED_TRACE(name.toStdString() + ": " + answer.dump());
        EXPECT_EQ(answer["loaded"], true);
        EXPECT_EQ(answer["probeVersion"], "tavrix-probe-1");
        for (const char* key : {"loadMs", "recommendedOutputDb"}) EXPECT_TRUE(answer[key].is_number()) << key;
        for (const char* key : {"realtimePercent", "us64"}) EXPECT_TRUE(answer["cpu"][key].is_number()) << key;
        for (const char* key : {"peakDbfs", "rmsDbfs", "acRmsDbfs"}) EXPECT_TRUE(answer["pluck"][key].is_number()) << key;
        EXPECT_TRUE(answer["silence"]["peakDbfs"].is_number());
        EXPECT_TRUE(answer["tone196"]["inharmonicDb"].is_number());
        for (const char* part : {"pluck", "silence", "tone196"}) EXPECT_EQ(answer[part]["nonFinite"], 0) << part;
        ToneProbeMetrics metrics = probeMetrics(answer);
        // The calibration: inside the factory bands the user texts quote.
        EXPECT_GE(*metrics.inharmonicDb, -55.0);
        EXPECT_LE(*metrics.inharmonicDb, -49.0);
        // Time taken depends on this build (sanitizers) and on what else the machine runs, so the
        // CPU and load-time rows are judged by the benchmark, which runs the optimised program; here
        // they only have to be measured.
        EXPECT_GT(metrics.realtimePercent, 0.0);
        EXPECT_GT(metrics.loadMs, 0.0);
        metrics.realtimePercent = 1.0;
        metrics.usPerSample64 = 10.0;
        metrics.loadMs = 100.0;
        for (const ToneFinding& f : evaluateProbe(metrics)) {
            EXPECT_EQ(f.severity, ToneFindingSeverity::info) << f.code << ": " << f.message;
        }
    }
}

TEST(ToneProbeProgram, RefusesWhatTheLoaderRefuses) {
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QFile::encodeName(dir.filePath(name));
    };
    // One LSTM layer of 2 cells: 4·2·3 + 12 + 3 = 39 weights.
    QByteArray weights;
    for (int i = 0; i < 39; ++i) weights += (i ? ",0.05" : "0.05");
    const QByteArray lstm = "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"num_layers\":1,"
                            "\"hidden_size\":2,\"input_size\":1},\"sample_rate\":48000,\"weights\":[" + weights + "]}";
    const nlohmann::ordered_json loaded = probeProgramRun(write("gen.nam", lstm));
    EXPECT_EQ(loaded["loaded"], true) << loaded.dump();

    const QByteArray tooMany = QByteArray(lstm).replace("]}", ",0.05]}");
    const nlohmann::ordered_json extra = probeProgramRun(write("extra.nam", tooMany));
    EXPECT_EQ(extra["loaded"], false);
    EXPECT_TRUE(extra["error"].is_string() && !extra["error"].get<std::string>().empty()) << extra.dump();

    const nlohmann::ordered_json text = probeProgramRun(write("text.nam", "not json at all"));
    EXPECT_EQ(text["loaded"], false);
    EXPECT_TRUE(text["error"].is_string());

    // The program is asked for a model: the name's ending does not decide what it loads.
    for (const char* name : {"gen.wav", "gen.json", "gen"}) {
        const nlohmann::ordered_json renamed = probeProgramRun(write(QString::fromUtf8(name), lstm));
        EXPECT_EQ(renamed["loaded"], true) << name << ": " << renamed.dump();
    }

    // A path that is not UTF-8: the refusal names it with the bytes replaced.
    const QByteArray odd = QFile::encodeName(dir.path()) + "/\xff\xfe missing.nam";
    const nlohmann::ordered_json missing = probeProgramRun(odd);
    EXPECT_EQ(missing["loaded"], false);
}

// A valid model saved as ".wav": the analysis recognises it by its content, and the probe loads
// it as the model it is instead of refusing it by its name (which rated it "incompatible").
TEST(ToneProbeProgram, AModelUnderAnotherExtensionIsProbedByWhatItIs) {
    QTemporaryDir dir;
    const QString source = QDir(probeProgramModelFolder()).filePath(
        QDir(probeProgramModelFolder()).entryList({QStringLiteral("*.nam")}, QDir::Files).value(0));
    const QString renamed = dir.filePath(QStringLiteral("amp salvo como.wav"));
    ASSERT_TRUE(QFile::copy(source, renamed));
    const ToneIntelligence intelligence(kTavrixEngineProfile, ToneEngineProbe(QStringLiteral(TAVRIX_TONE_PROBE_TOOL)));
    const ToneAnalysis analysis = intelligence.analyze(renamed);
    EXPECT_EQ(analysis.kind, ToneFileKind::nam);
    ASSERT_FALSE(analysis.findings.empty());
    EXPECT_EQ(analysis.findings.front().code, "extension_mismatch");
    // Measured by the engine (the time-based rows depend on this build; the benchmark judges them).
    EXPECT_TRUE(analysis.probe.has_value());
    for (const ToneFinding& f : analysis.findings) EXPECT_NE(f.code, "probe_load_error") << f.message;
}

#else
TEST(ToneProbeProgram, NotBuilt) { GTEST_SKIP() << "tavrix_tone_probe is not part of this build"; }
#endif

}  // namespace
}  // namespace tavrix
