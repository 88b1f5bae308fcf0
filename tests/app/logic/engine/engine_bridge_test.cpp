/*
 * Checks each bridge call against a recording engine that logs what it receives as text. The
 * fixture creates one bridge, remembers its handle number, and clears the log, so a test sees only
 * its own calls. Most tests act on the bridge and compare the log word for word, which fixes the
 * number, order and conversion of the arguments. Others set what the engine answers and check how
 * it is read, freed or turned into an error.
 */
#include "engine/tavrix_engine_bridge.h"
#include "shared/errors.h"
#include "support/recording_engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives every test a new bridge and an empty log, and afterwards checks that no engine string was
// leaked or freed wrongly.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        bridge = TavrixEngineBridge::create(library);
        // The log's last entry is "create " followed by the handle number, and the number starts
        // at position 7. It has to be read before the second reset wipes the entry.
        handleId = std::stoi(recorder.calls().back().substr(7));
        recorder.reset();
    }
    void TearDown() override {
        // The pointer is null when a test has released the bridge itself. A bridge that was only
        // disposed may be disposed again without harm.
        if (bridge) bridge->dispose();
        EXPECT_EQ(recorder.badFrees(), 0);
        EXPECT_EQ(recorder.liveStrings(), 0);
    }
    // With handle 3, "prepare 48000.0 256 2" becomes "prepare 3 48000.0 256 2", and a call without
    // arguments such as "destroy" becomes "destroy 3".
    std::string h(const std::string& call) const {
        // Inserts this bridge's handle id after the call name.
        const auto space = call.find(' ');
        if (space == std::string::npos) return call + " " + std::to_string(handleId);
        return call.substr(0, space) + " " + std::to_string(handleId) + call.substr(space);
    }

    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<TavrixEngineBridge> bridge;
    int handleId = 0;
};

TEST_F(BridgeTest, PrepareSendsTheFixedFormatAndMarksPrepared) {
    EXPECT_FALSE(bridge->isPrepared());
    bridge->prepare();
    EXPECT_TRUE(bridge->isPrepared());
    EXPECT_THAT(recorder.calls(), ElementsAre(h("prepare 48000.0 256 2")));
}

TEST_F(BridgeTest, ChainOrderIsSkippedOnlyWhenEqualToTheLastOne) {
    // This is the order a new bridge already assumes, with 8 before 7, so sending it first is
    // skipped.
    const std::vector<int> initial{0, 1, 2, 3, 4, 5, 6, 8, 7, 9};
    bridge->setChainOrder(initial);
    EXPECT_THAT(recorder.calls(), IsEmpty());
    // One element shorter than the last order, so it counts as different and is sent. The repeat
    // is skipped, and going back to the full order is sent again: four requests and two calls.
    bridge->setChainOrder({0, 1, 2, 3, 4, 5, 6, 8, 7});  // a prefix differs
    bridge->setChainOrder({0, 1, 2, 3, 4, 5, 6, 8, 7});
    bridge->setChainOrder(initial);
    EXPECT_THAT(recorder.calls(),
                ElementsAre(h("chain_order 0 1 2 3 4 5 6 8 7"), h("chain_order 0 1 2 3 4 5 6 8 7 9")));
    EXPECT_EQ(bridge->lastChainOrder(), initial);
}

TEST_F(BridgeTest, GuitarSendsFiveMessagesInOrderAndReportsAPartlyFullQueue) {
    // The messages don't follow the argument order. The flag goes first, then 7, then the last
    // argument 8, then 6.5, and the first argument 5 closes the group.
    EXPECT_TRUE(bridge->setGuitar(5, true, 7, 6.5, 8.0));
    EXPECT_THAT(recorder.calls(), ElementsAre(h("enqueue 10 8 1 ok"), h("enqueue 10 4 7 ok"), h("enqueue 10 5 8 ok"),
                                              h("enqueue 10 6 6.5 ok"), h("enqueue 10 3 5 ok")));
    recorder.reset();
    // Room for two messages only. The other three are still tried, the two accepted ones are not
    // taken back, and the answer is false, so a caller has to send the whole group again.
    recorder.setQueueRoom(2);
    EXPECT_FALSE(bridge->setGuitar(2, false, 3, 5.0, 10.0));
    EXPECT_THAT(recorder.calls(), ElementsAre(h("enqueue 10 8 0 ok"), h("enqueue 10 4 3 ok"), h("enqueue 10 5 10 full"),
                                              h("enqueue 10 6 5 full"), h("enqueue 10 3 2 full")));
}

TEST_F(BridgeTest, ParameterWrappersTargetsClampsAndMasterBypass) {
    // The pedal is held between 0 and 1, so 1.7 is sent as 1 and -0.2 as 0. The input trim passes
    // its negative value unchanged.
    EXPECT_TRUE(bridge->setVolumePedal(1.7));
    EXPECT_TRUE(bridge->setVolumePedal(-0.2));
    EXPECT_TRUE(bridge->setInputTrimDb(-3.5));
    EXPECT_TRUE(bridge->morphEvent(10, 0.5));
    EXPECT_TRUE(bridge->rack80Param(2, 120));
    EXPECT_TRUE(bridge->wahParam(0, 0.25));
    EXPECT_TRUE(bridge->phaserParam(6, 4));
    EXPECT_TRUE(bridge->enqueueParameter(TavrixNodeId::reverb, 3, 30));
    bridge->setPresetLevelMatchingDb(-1.5);
    EXPECT_THAT(recorder.calls(),
                ElementsAre(h("enqueue 10 7 1 ok"), h("enqueue 10 7 0 ok"), h("enqueue 10 2 -3.5 ok"),
                            h("enqueue 11 10 0.5 ok"), h("enqueue 12 2 120 ok"), h("enqueue 13 0 0.25 ok"),
                            h("enqueue 14 6 4 ok"), h("enqueue 9 3 30 ok"), h("level_matching -1.5")));

    // With a full queue the bypass message is refused, and the remembered state must stay false,
    // or the bridge would disagree with the engine.
    recorder.setQueueRoom(0);
    EXPECT_FALSE(bridge->setMasterBypass(true));
    EXPECT_FALSE(bridge->masterBypass());
    // A room of -1 lifts the limit, so the same request is now accepted and remembered.
    recorder.setQueueRoom(-1);
    EXPECT_TRUE(bridge->setMasterBypass(true));
    EXPECT_TRUE(bridge->masterBypass());
}

// Converting a double beyond the float range is undefined in C++, so the value is clamped first.
// 1e300 arrives as 3.40282e+38, the largest float, and the negative one as its opposite.
TEST_F(BridgeTest, ValuesBeyondFloatRangeSaturateInsteadOfOverflowing) {
    EXPECT_TRUE(bridge->enqueueParameter(TavrixNodeId::delay, 0, 1e300));
    EXPECT_TRUE(bridge->enqueueParameter(TavrixNodeId::delay, 0, -1e300));
    bridge->setPresetLevelMatchingDb(1e300);
    EXPECT_THAT(recorder.calls(), ElementsAre(h("enqueue 7 0 3.40282e+38 ok"), h("enqueue 7 0 -3.40282e+38 ok"),
                                              h("level_matching 3.40282e+38")));
}

TEST_F(BridgeTest, NodeStatesAreRecordedOnlyThroughSetNodeState) {
    EXPECT_EQ(bridge->lastNodeState(TavrixNodeId::cabinet), std::nullopt);
    // The cabinet is set twice, and the later state replaces the first. A node that was never set
    // answers nullopt and not a default state.
    bridge->setNodeState(TavrixNodeId::cabinet, TavrixNodeState::bypass);
    bridge->setNodeState(TavrixNodeId::delay, TavrixNodeState::on);
    bridge->setNodeState(TavrixNodeId::cabinet, TavrixNodeState::on);
    bridge->rack80SetEnabled(true);
    bridge->wahSetEnabled(false);
    bridge->phaserSetEnabled(true);
    bridge->rack80MuteTavrixFx(true);
    EXPECT_EQ(bridge->lastNodeState(TavrixNodeId::cabinet), TavrixNodeState::on);
    EXPECT_EQ(bridge->lastNodeState(TavrixNodeId::delay), TavrixNodeState::on);
    EXPECT_EQ(bridge->lastNodeState(TavrixNodeId::reverb), std::nullopt);
    // In these calls 0 stands for on and 2 for bypass, which is also what enabling and disabling
    // send. The node numbers 10, 11 and 12 of the three helpers differ from the targets 12, 13 and
    // 14 that their parameters use.
    EXPECT_THAT(recorder.calls(), ElementsAre(h("node_state 5 2"), h("node_state 7 0"), h("node_state 5 0"),
                                              h("node_state 10 0"), h("node_state 11 2"), h("node_state 12 0"),
                                              h("rack80_mute 1")));
}

TEST_F(BridgeTest, OptionalExportsAreCalledWhenPresent) {
    // The accented letters must reach the engine as UTF-8 bytes, just as they are written in the
    // expected call.
    EXPECT_TRUE(bridge->selectNamFile(QStringLiteral("/m/ação.nam"), true));
    EXPECT_TRUE(bridge->namUserModelFailed());
    EXPECT_TRUE(bridge->loadCabinetIrUtf8(QStringLiteral("/ir/cab.wav")));
    EXPECT_THAT(recorder.calls(), ElementsAre(h("select_nam_file /m/ação.nam 1"), h("nam_user_model_failed"),
                                              h("load_cabinet_ir_utf8 /ir/cab.wav")));
}

TEST(BridgeMinimalLibrary, OptionalExportsAbsentFallBackOrAnswerFalse) {
    testing::RecordingEngine recorder(TAVRIX_RECORDING_ENGINE_MINIMAL_PATH);
    recorder.reset();
    TavrixEngineLibrary library(QStringLiteral(TAVRIX_RECORDING_ENGINE_MINIMAL_PATH));
    auto bridge = TavrixEngineBridge::create(library);
    // Clears the create call, so the single entry expected below is the cabinet fallback. The two
    // calls that answer false leave no trace in the log.
    recorder.reset();
    EXPECT_FALSE(bridge->selectNamFile(QStringLiteral("/m/a.nam"), true));
    EXPECT_FALSE(bridge->namUserModelFailed());
    // Falls back to the code-page export with the same UTF-8 bytes and returns its answer.
    EXPECT_FALSE(bridge->loadCabinetIrUtf8(QStringLiteral("/ir/ação.wav")));
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The blank after the name is part of the comparison, because "load_cabinet_ir_utf8" starts
    // with the same fifteen characters.
    EXPECT_EQ(calls[0].substr(0, 16), "load_cabinet_ir ");
    EXPECT_NE(calls[0].find("/ir/ação.wav"), std::string::npos);
    bridge->dispose();
}

// The engine owns the memory of its strings and wants each one back once. The freed count is
// followed through a good text, an undecodable one and a null.
TEST_F(BridgeTest, EngineStringsAreFreedExactlyOnceOnEveryPath) {
    recorder.setText(testing::kTextStageInfo, "Speakers\t2\tMic\t1\tEXCLUSIVO\t48000\t128\t2.7");
    auto info = bridge->stageInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(recorder.freedStrings(), 1);

    // The byte C3 opens a two-byte sequence, but 28 can't continue it, so decoding throws. The
    // string must be freed before the error leaves the wrapper, and the count still rises to 2.
    recorder.setText(testing::kTextStageInfo, "bad \xC3\x28 utf8\t2\tx\t1\tm\t1\t1");
    EXPECT_THROW(bridge->stageInfo(), EngineBindingError);
    EXPECT_EQ(recorder.freedStrings(), 2);

    recorder.setText(testing::kTextStageInfo, nullptr);
    EXPECT_EQ(bridge->stageInfo(), std::nullopt);
    EXPECT_EQ(recorder.freedStrings(), 2);  // nothing to free

    recorder.setText(testing::kTextDiagnosticLogPath, "/logs/TAVRIX/logs/tavrix_audio.log");
    EXPECT_EQ(TavrixEngineBridge::diagnosticLogPath(library), QStringLiteral("/logs/TAVRIX/logs/tavrix_audio.log"));
    recorder.setText(testing::kTextDiagnosticLogPath, nullptr);
    EXPECT_EQ(TavrixEngineBridge::diagnosticLogPath(library), QString());
    // One more than before: the log path was freed, and the null that followed added nothing.
    EXPECT_EQ(recorder.freedStrings(), 3);

    // The default-device sentinel is static and never freed (a free would count as a bad free).
    EXPECT_EQ(bridge->windowsDefaultDeviceSentinel(), QStringLiteral("__TAVRIX_WINDOWS_DEFAULT__"));
    EXPECT_EQ(bridge->windowsDefaultDeviceSentinel(), QStringLiteral("__TAVRIX_WINDOWS_DEFAULT__"));
    EXPECT_EQ(recorder.badFrees(), 0);
}

TEST(TavrixStageInfo, ParsesTheEnginesLine) {
    // Seven fields are enough. The eighth, the forced period, is optional and reads as 0 when it
    // is left out.
    const auto seven = TavrixStageInfo::parse(QStringLiteral("Out\t2\tIn\t2\tCOMPARTILHADO\t48000\t128"));
    ASSERT_TRUE(seven.has_value());
    EXPECT_EQ(seven->outputName, QStringLiteral("Out"));
    EXPECT_EQ(seven->outputChannels, 2);
    EXPECT_EQ(seven->inputName, QStringLiteral("In"));
    EXPECT_EQ(seven->inputChannels, 2);
    EXPECT_EQ(seven->mode, QStringLiteral("COMPARTILHADO"));
    EXPECT_EQ(seven->sampleRate, 48000);
    EXPECT_EQ(seven->periodFrames, 128);
    EXPECT_EQ(seven->driverForcedPeriodMs, 0.0);
    // Six fields are too few, so the line is refused as a whole, as is an empty one.
    EXPECT_EQ(TavrixStageInfo::parse(QStringLiteral("Out\t2\tIn\t2\tCOMPARTILHADO\t48000")), std::nullopt);
    EXPECT_EQ(TavrixStageInfo::parse(QString()), std::nullopt);
    // A field that isn't a number reads as 0 and doesn't reject the line, so a channel count of 0
    // can also mean unreadable text.
    const auto odd = TavrixStageInfo::parse(QStringLiteral("Out\tx\tIn\t2\tEXCLUSIVO\t48000\t128\t2.7"));
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->outputChannels, 0);
    EXPECT_DOUBLE_EQ(odd->driverForcedPeriodMs, 2.7);
}

TEST_F(BridgeTest, MetersTunerAndReadersCopyTheEnginesAnswers) {
    // Before a meter count is set the engine reports none, and both lists must be empty.
    auto empty = bridge->readStageMeters();
    EXPECT_THAT(empty.first, IsEmpty());
    EXPECT_THAT(empty.second, IsEmpty());
    recorder.setMeterCount(3);
    auto meters = bridge->readStageMeters();
    EXPECT_THAT(meters.first, ElementsAre(true, false, true));
    ASSERT_EQ(meters.second.size(), 3u);
    // The value comes from a float, and 0.3 has no exact form there, so the comparison as a double
    // needs a tolerance.
    EXPECT_NEAR(meters.second[2], 0.3, 1e-6);

    // Note 9 in octave 2 is named "A2". The other values used here, such as -3 and 0.75, are exact
    // in float and can be compared directly.
    recorder.setTuner(110.0f, -3.0f, 9, 2, true);
    const auto reading = bridge->tunerSnapshot();
    EXPECT_TRUE(reading.valid);
    EXPECT_EQ(reading.noteName(), QStringLiteral("A2"));
    EXPECT_DOUBLE_EQ(reading.cents, -3.0);
    EXPECT_DOUBLE_EQ(bridge->takeOutputPeakHold(), 0.75);
    EXPECT_DOUBLE_EQ(bridge->morphPosition(), 0.25);
    bridge->setStageConfig(std::vector<double>(144, 0.5));
    EXPECT_EQ(recorder.calls().back(), h("stage_config 144 first=0.5 last=0.5"));
}

TEST(TavrixTunerSnapshot, NoteNames) {
    // Notes count from C as 0, so 1 is C# and 9 is A. A reading that isn't valid, or a note of 12,
    // which is past the last one, gives an empty name.
    EXPECT_EQ((TavrixTunerSnapshot{0, 0, 1, 2, true}).noteName(), QStringLiteral("C#2"));
    EXPECT_EQ((TavrixTunerSnapshot{0, 0, 9, 4, true}).noteName(), QStringLiteral("A4"));
    EXPECT_EQ((TavrixTunerSnapshot{0, 0, 9, 4, false}).noteName(), QString());
    EXPECT_EQ((TavrixTunerSnapshot{0, 0, 12, 4, true}).noteName(), QString());
}

// Stored numbers from earlier settings must still lead to a model: 21 and 22 both give the same
// one, and 16 and 17 share another. An unknown number such as 99, or no number at all, falls back
// to lstm.
TEST(TavrixNamModel, FromValueWithOlderNumbers) {
    const struct {
        std::optional<int> value;
        TavrixNamModelId expected;
    } cases[] = {{21, TavrixNamModelId::amp5150III}, {22, TavrixNamModelId::amp5150III},
                 {17, TavrixNamModelId::deluxe57Clean}, {99, TavrixNamModelId::lstm},
                 {std::nullopt, TavrixNamModelId::lstm}, {4, TavrixNamModelId::markIIC},
                 {10, TavrixNamModelId::deluxe57Drive}, {14, TavrixNamModelId::plexi},
                 {15, TavrixNamModelId::jubilee}, {16, TavrixNamModelId::deluxe57Clean},
                 {0, TavrixNamModelId::lstm}};
    // A missing value is printed as -1 in a failure message.
    for (const auto& c : cases) EXPECT_EQ(tavrixNamModelFromValue(c.value), c.expected) << c.value.value_or(-1);
}

TEST_F(BridgeTest, DisposeDestroysOnceAndGuardsEveryLaterOperation) {
    bridge->prepare();
    recorder.reset();
    bridge->dispose();
    // The second call must do nothing, since destroying the same handle twice would hit freed
    // memory in the engine.
    bridge->dispose();
    EXPECT_THAT(recorder.calls(), ElementsAre(h("destroy")));
    EXPECT_FALSE(bridge->isPrepared());
    recorder.reset();

    // Each entry would hand the destroyed handle to the engine if its guard were missing. A new
    // wrapper that uses the handle belongs in this list.
    const std::vector<std::function<void()>> guarded = {
        [&] { bridge->prepare(); },
        [&] { bridge->startAudio(); },
        [&] { bridge->stopAudio(); },
        [&] { bridge->enqueueParameter(TavrixNodeId::eq, 0, 1); },
        [&] { bridge->setMasterBypass(true); },
        [&] { bridge->setGuitar(1, false, 1, 1, 1); },
        [&] { bridge->setChainOrder({1, 2}); },
        [&] { bridge->setNodeState(TavrixNodeId::eq, TavrixNodeState::on); },
        [&] { bridge->selectNamFile(QStringLiteral("x"), false); },
        [&] { bridge->loadCabinetIrUtf8(QStringLiteral("x")); },
        [&] { bridge->tunerSnapshot(); },
        [&] { bridge->stageInfo(); },
        [&] { bridge->readStageMeters(); },
        [&] { bridge->isDryWetCaptureComplete(); },
        [&] { bridge->setPresetLevelMatchingDb(0); },
    };
    for (const auto& op : guarded) {
        try {
            op();
            ADD_FAILURE() << "expected the disposed error";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "TavrixEngineBridge já foi descartado (dispose()).");
        }
    }
    // The guard has to throw before the engine is reached, so not even a query may appear here.
    EXPECT_THAT(recorder.allCalls(), IsEmpty());

    // Operations without the guard still work.
    EXPECT_EQ(bridge->lastNodeState(TavrixNodeId::cabinet), std::nullopt);
    // This text and the log note don't depend on the handle, so they remain usable after disposal.
    EXPECT_EQ(bridge->windowsDefaultDeviceSentinel(), QStringLiteral("__TAVRIX_WINDOWS_DEFAULT__"));
    TavrixEngineBridge::logNote(QStringLiteral("ok"), library);
    EXPECT_EQ(recorder.calls().back(), "log_note ok");
    // Destroys the object here, after its disposal, and leaves a null pointer that the tear-down
    // checks for.
    bridge.reset();
}

TEST(BridgeCreate, NullHandleIsAStateError) {
    testing::RecordingEngine recorder(TAVRIX_RECORDING_ENGINE_PATH);
    recorder.reset();
    // The engine answers the creation with a null handle. That must become an error at once, not a
    // bridge that fails on its first use.
    recorder.setCreateNull(true);
    TavrixEngineLibrary library(QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH));
    try {
        TavrixEngineBridge::create(library);
        ADD_FAILURE() << "expected a state error";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Falha ao criar o Core DSP nativo (handle nulo).");
    }
    // Clears the null answer, so it doesn't stay on for whatever uses the recording engine next.
    recorder.reset();
}

}  // namespace
}  // namespace tavrix
