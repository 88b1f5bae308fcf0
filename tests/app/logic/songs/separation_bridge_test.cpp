/*
 * Runs the separation bridge against a scripted program and checks readiness, noise, crashes,
 * time-outs, odd answers and a missing program. Most tests pick a mode; `bridge()` puts it in the
 * environment and builds the engine, and `separate()` sends one request and waits for its reply.
 * The evidence is the result handed to the caller and the fake's own log of starts and request
 * lines. The environment belongs to the whole process, so it is set before the program starts and
 * cleared after each test.
 */
#include "song_library_test_support.h"

#include "features/songs/infrastructure/spleeter_bridge_separation_engine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;
using namespace std::chrono_literals;

// The scriptable stand-in program, its mode and log in a folder of the test's own.
class BridgeProtocolFixture : public ::testing::Test {
protected:
    // The engine goes before the members do: its `logLine` callback appends to `logged_`, which is
    // declared after `bridge_` and would otherwise be destroyed first. Clearing the variables
    // keeps the next test from inheriting a mode or an answer.
    void TearDown() override {
        if (bridge_) bridge_->shutdown(500);
        bridge_.reset();
        qunsetenv("TAVRIX_FAKE_STEM_MODE");
        qunsetenv("TAVRIX_FAKE_STEM_LOG");
        qunsetenv("TAVRIX_FAKE_STEM_ANSWER");
    }

    // Must come before `separate()`, which uses `bridge_` without checking it. A case about a
    // time-out shortens just one of the two waits, so the other cannot be what ended the attempt.
    SpleeterBridgeSeparationEngine& bridge(const char* mode, std::chrono::milliseconds readyTimeout = 20000ms,
                                           std::chrono::milliseconds answerTimeout = 20000ms) {
        qputenv("TAVRIX_FAKE_STEM_MODE", mode);
        qputenv("TAVRIX_FAKE_STEM_LOG", QFile::encodeName(dir_.filePath(QStringLiteral("fake.log"))));
        SpleeterBridgeSeams seams;
        seams.programPath = [] { return QStringLiteral(TAVRIX_FAKE_STEM_SEPARATOR); };
        seams.readyTimeout = readyTimeout;
        seams.answerTimeout = answerTimeout;
        seams.logLine = [this](const QString& line) { logged_.push_back(line); };
        seams.programStarting = [this] { ++programStarts_; };
        bridge_ = std::make_unique<SpleeterBridgeSeparationEngine>(seams);
        return *bridge_;
    }

    SongResult<SeparationResult> separate(const QString& input) {
        return await<SeparationResult>([&](SongReply<SeparationResult> reply) {
            bridge_->separate(input, dir_.filePath(QStringLiteral("out")), std::move(reply));
        });
    }

    // The stand-in's log: "start <pid>", "line <request>", "shutdown", "early request".
    QStringList fakeLog() const {
        // No log yet gives an empty list, so a count is 0 when no program has written anything.
        QFile file(dir_.filePath(QStringLiteral("fake.log")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int fakeCount(const QString& prefix) const {
        int n = 0;
        for (const QString& line : fakeLog())
            if (line.startsWith(prefix)) ++n;
        return n;
    }

    QTemporaryDir dir_;
    std::unique_ptr<SpleeterBridgeSeparationEngine> bridge_;
    std::vector<QString> logged_;
    int programStarts_ = 0;
};

TEST_F(BridgeProtocolFixture, ReadyWithBlanksCountsNoiseIsLoggedAndAStrayAnswerIsDropped) {
    bridge("normal");
    // No file of this name is created. The fake takes the number at the end of the name as the
    // sample rate of its answer, so song_48000 must come back as 48000.
    const auto result = separate(dir_.filePath(QStringLiteral("song_48000")));
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(result.value().sampleRate, 48000);
    EXPECT_DOUBLE_EQ(result.value().durationSeconds, 2.5);
    EXPECT_TRUE(result.value().guitarStemIsApproximation);  // absent in the answer
    const QString out = dir_.filePath(QStringLiteral("out"));
    EXPECT_EQ(result.value().guitarProxyStemPath, out + QStringLiteral("/guitar_proxy.wav"));
    EXPECT_EQ(result.value().restStemPath, out + QStringLiteral("/rest.wav"));
    EXPECT_TRUE(QDir(out).exists());

    // The answer can be handled before the noise on the other pipe has been read, so having the
    // result does not mean that all three lines are in.
    ASSERT_TRUE(waitUntil([&] { return logged_.size() >= 3; }));
    // Standard output and standard error are two pipes: lines keep their order within each, not
    // between them.
    std::vector<QString> fromOutput, fromError;
    for (const QString& line : logged_)
        (line.contains(QStringLiteral("stdout noise")) ? fromOutput : fromError).push_back(line);
    EXPECT_EQ(fromOutput, (std::vector<QString>{QStringLiteral("[spleeter_bridge/server.py stdout noise] loading the model"),
                                                QStringLiteral("[spleeter_bridge/server.py stdout noise] working on it")}));
    EXPECT_EQ(fromError, (std::vector<QString>{QStringLiteral("[spleeter_bridge/server.py] separating")}));
    EXPECT_EQ(fakeCount(QStringLiteral("start")), 1);
}

TEST_F(BridgeProtocolFixture, TwoSeparationsTogetherShareOneProgramAndTakeAnswersInOrder) {
    bridge("normal");
    std::optional<SongResult<SeparationResult>> first, second;
    const QString out = dir_.filePath(QStringLiteral("out"));
    // The second request is made before the first has its reply. Had the answers been swapped,
    // `first` would hold 22050.
    bridge_->separate(dir_.filePath(QStringLiteral("a_11025")), out, [&](auto r) { first = r; });
    bridge_->separate(dir_.filePath(QStringLiteral("b_22050")), out, [&](auto r) { second = r; });
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    ASSERT_TRUE(first->ok()) << first->errorMessage().toStdString();
    ASSERT_TRUE(second->ok()) << second->errorMessage().toStdString();
    EXPECT_EQ(first->value().sampleRate, 11025);
    EXPECT_EQ(second->value().sampleRate, 22050);
    EXPECT_EQ(fakeCount(QStringLiteral("start")), 1);
    EXPECT_EQ(fakeCount(QStringLiteral("early request")), 0);
    EXPECT_EQ(fakeCount(QStringLiteral("line ")), 2);
}

TEST_F(BridgeProtocolFixture, ACrashMidRequestRestartsTheProgramAndSendsTheRequestAgain) {
    // The first program gets the request and ends, the second gets it again and answers: two
    // starts and two request lines for one call, of which the caller sees only the success.
    bridge("crash_once");
    const auto result = separate(dir_.filePath(QStringLiteral("song_32000")));
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(result.value().sampleRate, 32000);
    EXPECT_EQ(fakeCount(QStringLiteral("start")), 2);
    EXPECT_EQ(fakeCount(QStringLiteral("line ")), 2);
}

struct BridgeFailureCase {
    const char* mode;
    std::chrono::milliseconds readyTimeout;
    std::chrono::milliseconds answerTimeout;
    const char* message;
    int starts;
};

TEST_F(BridgeProtocolFixture, FailedAttemptsReportOnlyTheSecondFailure) {
    // Each row expects two starts: the first attempt and a single retry. In crash_then_fail the
    // attempts fail differently, and the text ending in "segunda" shows that the first one's crash
    // is not reported. The silent row lets the 300 ms ready wait run out twice, about 600 ms in
    // all; the mute row does the same with the answer wait.
    const BridgeFailureCase rows[] = {
        {"crash_then_fail", 20000ms, 20000ms, "Spleeter bridge (servidor) falhou: segunda", 2},
        {"crash_always", 20000ms, 20000ms, "Servidor Spleeter encerrou inesperadamente.", 2},
        // Ending before READY ends the start at once, without waiting for the time-out.
        {"die_at_start", 60000ms, 20000ms, "Servidor Spleeter encerrou inesperadamente.", 2},
        {"silent", 300ms, 20000ms,
         "Servidor Spleeter nao ficou pronto a tempo (carregamento do modelo TensorFlow/Spleeter).", 2},
        {"mute", 20000ms, 300ms, "Timeout aguardando resposta do servidor Spleeter.", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        QFile::remove(dir_.filePath(QStringLiteral("fake.log")));
        // The counter keeps growing over the rows; without this the second row would read 4
        // instead of 2.
        programStarts_ = 0;
        bridge(row.mode, row.readyTimeout, row.answerTimeout);
        const auto result = separate(dir_.filePath(QStringLiteral("song")));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.errorMessage(), QString::fromUtf8(row.message));
        // Counted by the bridge: a program still starting when its ready wait runs out is killed
        // before it can log its own start.
        EXPECT_EQ(programStarts_, row.starts);
        bridge_->shutdown(500);
    }
}

// `answer` is the raw text the fake sends back. `sampleRate` and `approximation` are compared only
// in rows with `ok` set; elsewhere 0 and true are fillers.
struct BridgeAnswerCase {
    const char* answer;
    bool ok;
    int sampleRate;
    bool approximation;
    const char* message;  // the failure's text, or a part of it
};

TEST_F(BridgeProtocolFixture, AnswersAreCheckedKeyByKey) {
    // The rate has to be an integer, so 44100.0 is refused, while a duration may be 3 or 1.5 but
    // not a text. An absent or null approximation flag reads as true. An `ok` holding the text
    // "true" counts as a failure. The reported error is the text itself, null when absent, or
    // compact JSON for an object.
    const BridgeAnswerCase rows[] = {
        {R"({"ok":true,"sample_rate":44100,"duration_seconds":3})", true, 44100, true, ""},
        {R"({"ok":true,"sample_rate":44100,"duration_seconds":3,"guitar_stem_is_approximation":null,"model":null})", true, 44100, true, ""},
        {R"({"ok":true,"sample_rate":22050,"duration_seconds":1.5,"guitar_stem_is_approximation":false,"model":"m"})", true, 22050, false, ""},
        {R"({"ok":true,"sample_rate":44100.0,"duration_seconds":3})", false, 0, true, "sample_rate"},
        {R"({"ok":true,"duration_seconds":3})", false, 0, true, "sample_rate"},
        {R"({"ok":true,"sample_rate":44100,"duration_seconds":"3"})", false, 0, true, "duration_seconds"},
        {R"({"ok":true,"sample_rate":44100,"duration_seconds":3,"model":5})", false, 0, true, "model"},
        {R"({"ok":true,"sample_rate":44100,"duration_seconds":3,"guitar_stem_is_approximation":"yes"})", false, 0, true, "guitar_stem_is_approximation"},
        {R"({"ok":"true","error":"boom"})", false, 0, true, "Spleeter bridge (servidor) falhou: boom"},
        {R"({"ok":false})", false, 0, true, "Spleeter bridge (servidor) falhou: null"},
        {R"({"ok":false,"error":{"code":7}})", false, 0, true, R"(Spleeter bridge (servidor) falhou: {"code":7})"},
        {R"({"ok":true,)", false, 0, true, "parse"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // Has to precede the launch: the program takes the answer from the environment it is
        // started with.
        qputenv("TAVRIX_FAKE_STEM_ANSWER", row.answer);
        bridge("fixed");
        const auto result = separate(dir_.filePath(QStringLiteral("song")));
        ASSERT_EQ(result.ok(), row.ok) << result.errorMessage().toStdString();
        if (row.ok) {
            EXPECT_EQ(result.value().sampleRate, row.sampleRate);
            EXPECT_EQ(result.value().guitarStemIsApproximation, row.approximation);
        } else {
            EXPECT_TRUE(result.errorMessage().contains(QString::fromUtf8(row.message))) << result.errorMessage().toStdString();
        }
        // A refused answer is no failed attempt: one request, one program.
        EXPECT_EQ(fakeCount(QStringLiteral("start")), 1);
        // Shut down first, or the program's last entry could recreate the removed log. Without the
        // removal the second row would count two starts.
        bridge_->shutdown(500);
        QFile::remove(dir_.filePath(QStringLiteral("fake.log")));
    }
}

TEST_F(BridgeProtocolFixture, APathWithAQuoteAndALineFeedMakesOneRequestLine) {
    bridge("normal");
    // Requests are separated by line feeds, so a raw one inside the path would split the request
    // in two. JSON escapes it, and parsing restores it.
    const QString input = dir_.filePath(QStringLiteral("odd \"name\"\nsecond line_8000"));
    const auto result = separate(input);
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(result.value().sampleRate, 8000);
    QStringList requests;
    for (const QString& line : fakeLog())
        if (line.startsWith(QStringLiteral("line "))) requests << line.mid(5);
    ASSERT_EQ(requests.size(), 1);
    const auto request = nlohmann::ordered_json::parse(requests.front().toStdString());
    // An ordered_json keeps the keys in the order they were read, so `begin()` is the first key as
    // sent.
    ASSERT_EQ(request.size(), 2u);
    EXPECT_EQ(request.begin().key(), "input");
    EXPECT_EQ(request["input"], input.toStdString());
    EXPECT_EQ(request["output_dir"], dir_.filePath(QStringLiteral("out")).toStdString());
}

TEST_F(BridgeProtocolFixture, WithoutTheProgramItIsUnavailableAndSeparationFails) {
    SpleeterBridgeSeams seams;
    const QString missing = dir_.filePath(QStringLiteral("tavrix_stem_separator"));
    seams.programPath = [missing] { return missing; };
    bridge_ = std::make_unique<SpleeterBridgeSeparationEngine>(seams);
    std::optional<bool> available;
    // The reply comes before the call returns, as nothing waits for it here. An empty optional
    // does not equal false, so a missing reply would fail too.
    bridge_->isAvailable([&](bool a) { available = a; });
    EXPECT_EQ(available, false);
    const auto result = separate(dir_.filePath(QStringLiteral("song")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.errorMessage(), QStringLiteral("SpleeterBridgeSeparationEngine indisponivel: venv/script nao "
                                                    "encontrados. Use NullSeparationEngine como fallback."));

    // Looked at again at every call: once the program is there, it is available.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIX_FAKE_STEM_SEPARATOR), missing));
    bridge_->isAvailable([&](bool a) { available = a; });
    EXPECT_EQ(available, true);
}

TEST_F(BridgeProtocolFixture, ShutdownTellsTheProgramToEnd) {
    bridge("normal");
    ASSERT_TRUE(separate(dir_.filePath(QStringLiteral("song"))).ok());
    EXPECT_TRUE(bridge_->serverRunning());
    bridge_->shutdown();
    EXPECT_FALSE(bridge_->serverRunning());
    // Read without waiting: by the time `shutdown()` returns, the program has written its entry.
    EXPECT_EQ(fakeCount(QStringLiteral("shutdown")), 1);
}

}  // namespace
}  // namespace tavrix
