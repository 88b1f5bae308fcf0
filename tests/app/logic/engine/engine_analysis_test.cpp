// The bridge's device, capture and analysis calls against the recording engine (what is passed,
// what is read back, what is freed), and the analysis workers against the real engine.
#include "engine/tavrix_analysis_worker.h"
#include "engine/tavrix_engine_bridge.h"
#include "support/recording_bridge_fixture.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <cmath>
#include <random>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kTextAsio;
using testing::kTextDeviceList;
using testing::kTextEffectMatchMessage;
using testing::spinEventLoop;

// Checks the engine's string bookkeeping after each test that uses it, so a leaked or wrongly
// freed string fails the test that caused it and not a later one.
class AnalysisCallsTest : public testing::RecordingBridgeTest {
protected:
    void TearDown() override {
        // The base tear-down comes first, so whatever it releases is already counted when the two
        // balances below are read.
        RecordingBridgeTest::TearDown();
        EXPECT_EQ(recorder.badFrees(), 0);
        EXPECT_EQ(recorder.liveStrings(), 0);
    }
};

// A result of 0 changes only the success flag. Values, metrics and message must still be read,
// because the text can explain a failed analysis.
TEST_F(AnalysisCallsTest, EffectMatchPadsTheSettingsAndReadsEveryValueWhateverTheResult) {
    for (int engineResult : {1, 0}) {
        SCOPED_TRACE(engineResult);
        // Without this reset the second pass would see two analyze calls, and the exact match on
        // the call list would fail. The result and the message are set after it for the same
        // reason of order.
        recorder.reset();
        recorder.setEffectMatchResult(engineResult);
        recorder.setText(kTextEffectMatchMessage, "Delay encontrado.");
        // The wrapper takes the own recording and its rate before the reference and its rate,
        // while the recorded call lists the reference first. Here the own side is two floats at
        // 44100 and the reference is empty at 48000.
        const auto answer = TavrixEngineBridge::effectMatchAnalyze({1, 2, 3, 4, 5, 6, 7}, {0.5f, 0.25f}, true, {},
                                                                   44100.0, 48000.0, library);
        // The engine reads a fixed block of 21 settings, so the seven given are followed by
        // fourteen zeros. The cap of 512 is the size of the message buffer.
        EXPECT_THAT(recorder.calls(), ElementsAre("em_analyze ref=0 first=0 rate=48000 own=2 first=0.5 rate=44100 live=1 "
                                         "cap=512 in=1,2,3,4,5,6,7,0,0,0,0,0,0,0,0,0,0,0,0,0,0"));
        ASSERT_EQ(answer.resultValues.size(), 21u);
        // The first and the last value are both checked, so a copy that stops early or is shifted
        // by one slot shows up.
        EXPECT_DOUBLE_EQ(answer.resultValues.front(), 0.5);
        EXPECT_DOUBLE_EQ(answer.resultValues.back(), 10.5);
        ASSERT_EQ(answer.metrics.size(), 14u);
        EXPECT_DOUBLE_EQ(answer.metrics.back(), 113.0);
        EXPECT_EQ(answer.success, engineResult == 1);
        EXPECT_EQ(answer.message, QStringLiteral("Delay encontrado."));
    }
}

// The wrapper may not rely on the engine to terminate the text. With all 512 bytes filled, the
// last one is given up and 511 are decoded, so the reading never runs past the buffer.
TEST_F(AnalysisCallsTest, EffectMatchMessageFillingTheBufferDecodesToAtMost511Bytes) {
    const std::string full(600, 'a');  // the stand-in copies 512 bytes, no terminator among them
    recorder.setText(kTextEffectMatchMessage, full.c_str());
    // Thirty settings are given where the block holds 21, the opposite case to the padding test.
    // The ending matched below starts at the list itself, so a 22nd value would fail it.
    const auto answer = TavrixEngineBridge::effectMatchAnalyze(std::vector<double>(30, 1.0), {}, false, {}, 48000.0,
                                                               48000.0, library);
    EXPECT_EQ(answer.message.toUtf8().size(), 511);
    // Values beyond the 21 of the block are not sent.
    EXPECT_THAT(recorder.calls().front(), ::testing::EndsWith("in=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"));
}

// Follows one successful analysis through its whole sequence: analyze, read the scalars, the
// filter and seven curves, then free. The free has to be last because every read uses the engine's
// result.
TEST_F(AnalysisCallsTest, ToneMatchReadsEverythingAndFreesTheResultOnce) {
    // The flag given second reaches the engine as the last value of the call, the 1 after 0.75.
    // The rate 44100 belongs to the own recording and 48000 to the reference.
    const auto result = TavrixEngineBridge::toneMatchAnalyze({0.1f, 0.2f, 0.3f}, true, {}, 3, 0.75, 44100.0, 48000.0,
                                                             library);
    EXPECT_EQ(recorder.toneMatchFrees(), 1);
    // An empty reference still gets a one-float buffer, with its true count.
    EXPECT_THAT(recorder.calls(), ElementsAre("tm_analyze ref=0 first=0 rate=48000 own=3 first=0.1 rate=44100 48000 3 0.75 1",
                                     "tm_scalars 16", "tm_fir 16384", "tm_curve 0 2048", "tm_curve 1 2048",
                                     "tm_curve 2 2048", "tm_curve 3 2048", "tm_curve 4 2048", "tm_curve 5 2048",
                                     "tm_curve 6 2048", "tm_free"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("Correção pronta."));
    // Each read offers a fixed capacity, but the vector keeps only what the engine answered: 10
    // scalars out of 16 here, and two filter values out of 16384.
    EXPECT_EQ(result.scalars.size(), 10u);
    EXPECT_THAT(result.correctionFilter, ElementsAre(1.0f, -0.5f));
    // Every curve has its own length and last value, so a mixed-up index can't pass. Curve 3, for
    // example, has four values and ends in 3 * 10 + 3 = 33.
    for (size_t c = 0; c < 7; ++c) {
        ASSERT_EQ(result.curves[c].size(), c + 1);
        EXPECT_DOUBLE_EQ(result.curves[c].back(), static_cast<double>(c * 10 + c));
    }
}

// The error leaves the wrapper halfway through the reads, with curves 0 to 3 already copied. The
// engine's result must be released on that way out too.
TEST_F(AnalysisCallsTest, ToneMatchFreesTheResultOnceWhenACurveReadFails) {
    // The first argument picks the curve whose read fails, and -1 means none. The last one is the
    // number of floats a merge answers with, which plays no part here.
    recorder.setToneMatch(/*badCurve=*/4, false, 3);
    EXPECT_THROW(TavrixEngineBridge::toneMatchAnalyze({0.1f}, false, {0.2f}, 1, 1.0, 48000.0, 48000.0, library),
                 EngineBindingError);
    EXPECT_EQ(recorder.toneMatchFrees(), 1);
    EXPECT_EQ(recorder.calls().back(), "tm_free");
}

// A null result is reported in the answer and not thrown, unlike a failed curve read. Nothing may
// be read from it or freed, so the analyze call is the only one recorded.
TEST_F(AnalysisCallsTest, ANullToneMatchResultReadsAsAMemoryFailure) {
    recorder.setToneMatch(-1, /*nullResult=*/true, 3);
    const auto result = TavrixEngineBridge::toneMatchAnalyze({0.1f}, false, {0.2f}, 1, 1.0, 48000.0, 48000.0, library);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("Falha no calculo (memoria)."));
    EXPECT_EQ(recorder.toneMatchFrees(), 0);
    EXPECT_EQ(recorder.calls().size(), 1u);
}

TEST_F(AnalysisCallsTest, MergeCopiesWhatTheEngineWroteAndAZeroAnswerIsEmpty) {
    // The recorded numbers are the two input lengths, 2 and 0, and the output capacity of 8192.
    // The engine answers 3, so three floats are kept from that large buffer.
    auto [merged, tail] = TavrixEngineBridge::toneMatchMergeIr({1.0f, 0.5f}, {}, library);
    EXPECT_THAT(recorder.calls(), ElementsAre("tm_merge 2 0 8192"));
    EXPECT_THAT(merged, ElementsAre(0.125f, 0.25f, 0.375f));
    EXPECT_DOUBLE_EQ(tail, -42.5);
    // The last argument makes the engine answer 0 floats. The merged vector must then be empty,
    // not 8192 leftover zeros.
    recorder.setToneMatch(-1, false, 0);
    EXPECT_THAT(TavrixEngineBridge::toneMatchMergeIr({1.0f}, {1.0f}, library).first, IsEmpty());
}

TEST_F(AnalysisCallsTest, CaptureCallsPassTheirArgumentsInTheEnginesOrder) {
    EXPECT_TRUE(bridge->toneMatchCaptureStart(/*referenceChannel=*/3, /*seconds=*/12.5));
    // An empty request is answered without asking the engine, which is why the list at the end
    // holds a single tm_read.
    EXPECT_THAT(bridge->toneMatchCaptureRead(0, 0), IsEmpty());
    // Two floats are available, so exactly two come back, with no padding up to the 5 that was
    // passed.
    recorder.setCaptureAvailable(2);
    EXPECT_THAT(bridge->toneMatchCaptureRead(2, 5), ElementsAre(0.25f, 0.5f));
    const auto state = bridge->toneMatchCaptureState();
    EXPECT_EQ(state.done, 4800);
    EXPECT_EQ(state.total, 96000);
    EXPECT_EQ(state.state, 1);
    EXPECT_DOUBLE_EQ(state.rate, 48000.0);
    bridge->toneMatchCaptureCancel();
    bridge->setUsbDeviceIds(/*input=*/11, /*output=*/22);
    EXPECT_THAT(calls(), ElementsAre("tm_start 12.5 3", "tm_read 2 5", "tm_state", "tm_cancel", "usb_ids 22 11"));
}

// Capture and render lists share one text format: a line per device with id, name and a default
// flag, separated by tabs.
TEST_F(AnalysisCallsTest, DeviceListParsing) {
    struct Case {
        const char* text;
        std::vector<TavrixAudioDevice> expected;
    };
    // In the first text the line with only two fields and the blank line are dropped. In the
    // second the flag reads "1\r", which is not exactly "1" and so counts as false, the blanks
    // around the name stay, and a fourth field is ignored.
    const Case cases[] = {
        {"id1\tInterface\t1\nid2\tOnly two\n\n", {{"id1", "Interface", true}}},
        {"id1\t Name \t1\r\nid2\tB\t0\textra\n", {{"id1", " Name ", false}, {"id2", "B", false}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        recorder.setText(kTextDeviceList, c.text);
        EXPECT_EQ(bridge->listCaptureDevices(), c.expected);
        EXPECT_EQ(bridge->listRenderDevices(), c.expected);
    }
    // A null text from the engine means the same as an empty one: no devices and no error.
    recorder.setText(kTextDeviceList, nullptr);
    EXPECT_THAT(bridge->listCaptureDevices(), IsEmpty());
}

TEST_F(AnalysisCallsTest, AsioInfoNeedsEightFieldsAndDriverNamesKeepTheirBlanks) {
    // Seven fields, one short, so the whole line is refused and no partly filled info comes back.
    recorder.setText(kTextAsio, "Focus\t256\t64\t2048\t128\t32\t300");
    EXPECT_FALSE(bridge->asioInfo().has_value());
    // All eight fields are there, but the sixth is not a number. It reads as 0 and the fields
    // around it keep their values.
    recorder.setText(kTextAsio, "Focus\t256\t64\t2048\t128\tx\t300\t400");
    const auto info = bridge->asioInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->driver, QStringLiteral("Focus"));
    EXPECT_EQ(info->buffer, 256);
    EXPECT_EQ(info->min, 64);
    EXPECT_EQ(info->max, 2048);
    EXPECT_EQ(info->preferred, 128);
    EXPECT_EQ(info->granularity, 0);
    EXPECT_EQ(info->inputLatency, 300);
    EXPECT_EQ(info->outputLatency, 400);
    recorder.setText(kTextAsio, nullptr);
    EXPECT_FALSE(bridge->asioInfo().has_value());
    // Lines are split at the newline only, so "X\r" keeps its carriage return. Lines that are
    // empty or all blanks are dropped, but the blanks around " Focus " stay, since a driver is
    // looked up by its exact name.
    recorder.setText(kTextAsio, " Focus \n   \n\nX\r\n");
    EXPECT_EQ(TavrixEngineBridge::listAsioDrivers(library),
              (QStringList{QStringLiteral(" Focus "), QStringLiteral("X\r")}));
}

TEST_F(AnalysisCallsTest, InputLevelsAreTheCountTheEngineAnswered) {
    // Two channels, with channel 1 active. The wrapper offers room for 64 levels and must cut its
    // answer to the two the engine reports.
    recorder.setInput(2, 1, {0.5f, 0.25f});
    EXPECT_THAT(bridge->readInputLevels(), ElementsAre(0.5, 0.25));
    EXPECT_EQ(bridge->inputChannelCount(), 2);
    EXPECT_EQ(bridge->activeInputChannel(), 1);
    // The two flags become the single number 2 in the recorded call, and the name then goes before
    // the buffer size.
    bridge->setAudioBackend(false, 256, QStringLiteral("Drv"), true);
    EXPECT_THAT(callsStartingWith("read_input_levels"), ElementsAre("read_input_levels 64"));
    EXPECT_EQ(calls().back(), "audio_backend 2 Drv 256");
}

// ---- Workers ----

template <typename R>
TavrixAnalysisOutcome<R> runOnWorker(QString path, std::function<R(TavrixEngineLibrary&)> work) {
    // The receiver and every local captured below by reference live on this stack frame. That
    // holds only because the function doesn't return before the outcome has arrived.
    QObject receiver;
    QEventLoop loop;
    std::optional<TavrixAnalysisOutcome<R>> got;
    QThread* deliveredOn = nullptr;
    // The value is stored before the loop is told to quit, so it is set by the time exec()
    // returns. Should the callback run inside this very call, quit() would come before exec() and
    // the wait would never end.
    startTavrixAnalysisWorker<R>(&receiver, std::move(path), std::move(work), [&](TavrixAnalysisOutcome<R> outcome) {
        got = std::move(outcome);
        deliveredOn = QThread::currentThread();
        loop.quit();
    });
    loop.exec();
    // One more turn handles events the worker still has queued while the receiver exists.
    spinEventLoop();
    // Callers may touch widgets in the callback, so delivery must be on the application's thread
    // and not on the worker's.
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
    return std::move(*got);
}

TEST_F(AnalysisCallsTest, EffectMatchOnAWorkerReportsOnTheUiThread) {
    // The text set here reaches the worker's call, although the worker opens the library for
    // itself from the path.
    recorder.setText(kTextEffectMatchMessage, "ok");
    const auto outcome = runOnWorker<TavrixEffectMatchAnswer>(
        QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH), [](TavrixEngineLibrary& lib) {
            return TavrixEngineBridge::effectMatchAnalyze({}, {0.1f}, false, {0.2f}, 48000.0, 48000.0, lib);
        });
    ASSERT_TRUE(outcome.value.has_value()) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.value->success);
    EXPECT_EQ(outcome.value->message, QStringLiteral("ok"));
}

TEST_F(AnalysisCallsTest, AFailureOnAWorkerComesBackAsItsText) {
    // Curve 0 fails, so the wrapper throws on the worker thread. The exception must be caught
    // there and turned into the outcome's error text, and the result must still be freed.
    recorder.setToneMatch(0, false, 3);
    const auto outcome = runOnWorker<TavrixToneMatchNativeResult>(
        QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH), [](TavrixEngineLibrary& lib) {
            return TavrixEngineBridge::toneMatchAnalyze({0.1f}, false, {0.2f}, 1, 1.0, 48000.0, 48000.0, lib);
        });
    EXPECT_FALSE(outcome.value.has_value());
    EXPECT_THAT(outcome.error.toStdString(), ::testing::HasSubstr("curve"));
    EXPECT_EQ(recorder.toneMatchFrees(), 1);
}

// A fixed seed gives the same signal on each run with the same standard library, and different
// seeds give unrelated signals. Each sample moves the running value a fifth of the way to a new
// draw: two draws of 0.1 give 0.02 and then 0.036. The gain is applied outside that loop, so it
// changes only the level.
std::vector<float> noise(size_t n, unsigned seed, float gain) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    std::vector<float> out(n);
    float low = 0;
    for (auto& s : out) {
        low += 0.2f * (dist(rng) - low);  // a gently coloured noise, so the two differ in tone
        s = gain * low;
    }
    return out;
}

// Runs both steps on one worker, as the merge needs the filter that the analysis produced. Three
// seconds at 48000 make 144000 samples on each side.
TEST(AnalysisWorkerRealEngine, ToneMatchAndMergeRunOnAWorker) {
    const auto reference = noise(48000 * 3, 1, 1.0f);
    const auto own = noise(48000 * 3, 2, 0.5f);
    const auto outcome = runOnWorker<std::pair<TavrixToneMatchNativeResult, std::vector<float>>>(
        QStringLiteral(TAVRIX_REAL_ENGINE_PATH), [&](TavrixEngineLibrary& lib) {
            auto result = TavrixEngineBridge::toneMatchAnalyze(own, false, reference, 3, 1.0, 48000.0, 48000.0, lib);
            // A single 1 followed by zeros is a neutral impulse, so what the merge returns comes
            // from the correction filter.
            std::vector<float> impulse(512, 0.0f);
            impulse[0] = 1.0f;
            auto merged = TavrixEngineBridge::toneMatchMergeIr(impulse, result.correctionFilter, lib).first;
            // The result is moved only now, after the merge has read its filter.
            return std::pair{std::move(result), std::move(merged)};
        });
    ASSERT_TRUE(outcome.value.has_value()) << outcome.error.toStdString();
    const auto& [result, merged] = *outcome.value;
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_FALSE(result.correctionFilter.empty());
    EXPECT_FALSE(result.curves[0].empty());
    EXPECT_FALSE(merged.empty());
    for (float s : merged) ASSERT_TRUE(std::isfinite(s));
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// Runs once the engine exports the effect match; until then the export is missing and the test
// says so instead of failing.
TEST(AnalysisWorkerRealEngine, EffectMatchRunsOnAWorker) {
    // This library object serves only the check for the export. The worker gets its own from the
    // same path.
    TavrixEngineLibrary probe{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    try {
        probe.emAnalyze();
    } catch (const EngineBindingError&) {
        GTEST_SKIP() << "the engine library does not export tavrix_em_analyze yet";
    }
    // A dry recording and the same with one echo 300 ms later at half level.
    const auto own = noise(48000 * 6, 3, 1.0f);
    std::vector<float> reference = own;
    // 300 ms at 48000 is 14400 samples. The echo is taken from the dry recording and not from the
    // signal being changed, which would make it repeat and fade every 300 ms.
    for (size_t i = 14400; i < reference.size(); ++i) reference[i] += 0.5f * own[i - 14400];
    const auto outcome = runOnWorker<TavrixEffectMatchAnswer>(
        QStringLiteral(TAVRIX_REAL_ENGINE_PATH), [&](TavrixEngineLibrary& lib) {
            return TavrixEngineBridge::effectMatchAnalyze({}, own, false, reference, 48000.0, 48000.0, lib);
        });
    ASSERT_TRUE(outcome.value.has_value()) << outcome.error.toStdString();
    // The checks cover the shape of the answer and that its numbers are finite, not which effect
    // was found.
    EXPECT_EQ(outcome.value->resultValues.size(), 21u);
    EXPECT_EQ(outcome.value->metrics.size(), 14u);
    EXPECT_FALSE(outcome.value->message.isEmpty());
    for (double v : outcome.value->resultValues) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace tavrix
