// The morph table's messages and the direct M2 switch, as the engine library receives them.
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/morph/application/tavrix_morph_protocol.h"
#include "features/morph/domain/tavrix_morph_table.h"
#include "support/recording_bridge_fixture.h"
#include "shared/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks which calls reach the engine library, and in what order, when a morph table is sent and
// when side B's stepped choices are applied directly. A table goes to node 11 as a begin message
// (1), then a key, an A value and a B value per entry (2, 3, 4), one packed number per switch (5),
// the two times (7, 8) and the commit (6). The recorder logs calls as text and can refuse a chosen
// one, which shows that a refused message does not stop the later ones but holds back the commit.
class MorphProtocolTest : public testing::RecordingBridgeTest {
protected:
    // Every value differs, the delay goes off at B (one switch) and the gate goes off (another):
    // the largest table the builder makes has 46 entries and 8 switches.
    static TavrixMorphTable fullTable() {
        // The 46 entries come from four sources: level matching (0 to 2), the 38 fields in the
        // loop, six delay rows that appear because the delay is on at A only, and the preamp gain,
        // which is equal on both sides and gets in through the kept key.
        TavrixPresetFields fa;
        TavrixPresetFields fb;
        fb.presetLevelMatchingDb = 2;
        for (double TavrixPresetFields::*v :
             {&TavrixPresetFields::inputGainDb, &TavrixPresetFields::noiseGateThresholdDb,
              &TavrixPresetFields::noiseGateAttackMs, &TavrixPresetFields::noiseGateReleaseMs,
              &TavrixPresetFields::compressorThresholdDb, &TavrixPresetFields::compressorRatio,
              &TavrixPresetFields::compressorAttackMs, &TavrixPresetFields::compressorReleaseMs,
              &TavrixPresetFields::compressorMakeupGainDb, &TavrixPresetFields::overdriveDrive,
              &TavrixPresetFields::overdriveOutputLevel, &TavrixPresetFields::overdriveTone,
              &TavrixPresetFields::overdrivePresence, &TavrixPresetFields::overdriveMidFocus,
              &TavrixPresetFields::overdriveTight, &TavrixPresetFields::overdriveMore,
              &TavrixPresetFields::overdriveBassDb, &TavrixPresetFields::overdriveMidDb,
              &TavrixPresetFields::overdriveTrebleDb, &TavrixPresetFields::ampOutputLevel,
              &TavrixPresetFields::ampBassDb, &TavrixPresetFields::ampMidDb, &TavrixPresetFields::ampTrebleDb,
              &TavrixPresetFields::eqLowDb, &TavrixPresetFields::eqMidDb, &TavrixPresetFields::eqHighDb,
              &TavrixPresetFields::chorusRateHz, &TavrixPresetFields::chorusDepthPercent,
              &TavrixPresetFields::chorusMixPercent, &TavrixPresetFields::chorusLevelDb,
              &TavrixPresetFields::chorusStereoWidthPercent, &TavrixPresetFields::reverbDecayMs,
              &TavrixPresetFields::reverbPreDelayMs, &TavrixPresetFields::reverbMixPercent,
              &TavrixPresetFields::reverbLevelDb, &TavrixPresetFields::reverbDampingPercent,
              &TavrixPresetFields::reverbHighCutHz, &TavrixPresetFields::reverbLowCutHz}) {
            fb.*v += 1;
        }
        // A keeps its defaults, so each flag cleared here gives one switch: nodes 7, 8 and 9 for
        // the time effects and 0, 1, 2, 3 and 6 for the others.
        fb.delayOn = false;
        fb.noiseGateOn = false;
        fb.compressorOn = false;
        fb.overdriveOn = false;
        fb.inputGainOn = false;
        fb.eqOn = false;
        fb.chorusOn = false;
        fb.reverbOn = false;
        // With chorus and reverb off at B their rows are fading entries too; keep the preamp gain.
        TavrixMorphKeys keep{QStringLiteral("p:4:6")};
        return buildTavrixMorphTable(TavrixPresetValues(QStringLiteral("a"), fa), TavrixPresetValues(QStringLiteral("b"), fb),
                                     keep);
    }
};

// Equal sides make an empty table, which is still sent and committed, and the send counts as a
// success.
TEST_F(MorphProtocolTest, IdenticalSidesSendBeginTimesAndCommit) {
    const TavrixPresetValues a(QStringLiteral("a"));
    EXPECT_TRUE(sendTavrixMorphTable(*bridge, buildTavrixMorphTable(a, a), 250, 900));
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 1 0", "enqueue 11 7 250", "enqueue 11 8 900", "enqueue 11 6 0"));
}

// The count is 1 begin + 46 × 3 entry messages + 8 switches + 2 times + 1 commit = 150. A key
// packs node × 100 + param × 10 + curve, so node 10, param 0, linear is 1000.
TEST_F(MorphProtocolTest, FullTableIsOneHundredFiftyMessagesWithEncodedKeys) {
    const TavrixMorphTable table = fullTable();
    // The fixed positions used below hold only for these two sizes, so a mismatch ends the test
    // here.
    ASSERT_EQ(table.entries.size(), 46u);
    ASSERT_EQ(table.discrete.size(), 8u);
    ASSERT_TRUE(sendTavrixMorphTable(*bridge, table, 400, 400));
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 150u);
    EXPECT_EQ(sent.front(), "enqueue 11 1 0");
    // Row 0 (engine 10, param 0, linear) and the kept preamp gain row (4, 6, linear) = 460.
    EXPECT_EQ(sent[1], "enqueue 11 2 1000");
    EXPECT_EQ(sent[2], "enqueue 11 3 0");
    EXPECT_EQ(sent[3], "enqueue 11 4 2");
    // Entry i starts at 1 + 3i, after the begin message, which puts row 20 at 61. Both its values
    // are 0 because only the kept key brought it in.
    EXPECT_EQ(sent[1 + 20 * 3], "enqueue 11 2 460");
    EXPECT_EQ(sent[1 + 20 * 3 + 1], "enqueue 11 3 0");
    EXPECT_EQ(sent[1 + 20 * 3 + 2], "enqueue 11 4 0");
    // Row 6, the compressor ratio: 2 × 100 + 1 × 10 + geometric.
    EXPECT_EQ(sent[1 + 6 * 3], "enqueue 11 2 211");
    // Switches: time effects first (all stay on: x00), then 0, 1, 2, 3, 6 going to bypass.
    const std::vector<std::string> switches(sent.begin() + 139, sent.begin() + 147);
    // The switches start at 1 + 46 × 3 = 139. Each packs node × 100 + state A × 10 + state B: 102
    // is node 1 going from 0 to 2, and 700 is node 7 staying at 0 while its mix fades.
    EXPECT_THAT(switches, ElementsAre("enqueue 11 5 700", "enqueue 11 5 800", "enqueue 11 5 900", "enqueue 11 5 2",
                                      "enqueue 11 5 102", "enqueue 11 5 202", "enqueue 11 5 302", "enqueue 11 5 602"));
    EXPECT_THAT(std::vector<std::string>(sent.end() - 3, sent.end()),
                ElementsAre("enqueue 11 7 400", "enqueue 11 8 400", "enqueue 11 6 0"));
}

TEST_F(MorphProtocolTest, RefusedValueInTheMiddleStillSendsTheRestButNoCommit) {
    TavrixPresetFields fb;
    fb.eqLowDb = 3;
    fb.eqMidDb = 4;
    fb.noiseGateOn = false;
    const TavrixMorphTable table =
        buildTavrixMorphTable(TavrixPresetValues(QStringLiteral("a")), TavrixPresetValues(QStringLiteral("b"), fb));
    recorder.refuseEnqueue(2);  // begin, key of the first entry, then its A value (code 3)
    // The refused A value is not sent again, and its B value still follows. Keys 600 and 610 are
    // node 6 with params 0 and 1. The switch and both times go out as well; only message 6 is held
    // back, so the incomplete table is never put to use by a commit.
    EXPECT_FALSE(sendTavrixMorphTable(*bridge, table, 300, 600));
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 1 0", "enqueue 11 2 600", "enqueue 11 3 0 full", "enqueue 11 4 3",
                                     "enqueue 11 2 610", "enqueue 11 3 0", "enqueue 11 4 4", "enqueue 11 5 102",
                                     "enqueue 11 7 300", "enqueue 11 8 600"));
}

TEST_F(MorphProtocolTest, RefusedCommitOrTimesFailTheSend) {
    const TavrixPresetValues a(QStringLiteral("a"));
    // Refusals count from 0. An empty table sends begin, rise, fall and commit, so 3 is the commit
    // itself: it is tried, recorded as full and makes the send fail.
    recorder.refuseEnqueue(3);
    EXPECT_FALSE(sendTavrixMorphTable(*bridge, buildTavrixMorphTable(a, a), 400, 400));
    EXPECT_EQ(calls().back(), "enqueue 11 6 0 full");
    // The reset drops the first send's record and lets the count start again, so 1 now hits the
    // rise time. The fall time still follows, but no commit does.
    recorder.reset();
    recorder.refuseEnqueue(1);
    EXPECT_FALSE(sendTavrixMorphTable(*bridge, buildTavrixMorphTable(a, a), 400, 400));
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 1 0", "enqueue 11 7 400 full", "enqueue 11 8 400"));
}

TEST_F(MorphProtocolTest, NanEntryIsRefusedAndTheTableNotCommitted) {
    TavrixPresetFields fb;
    // NaN compares unequal to everything, so the builder keeps this entry; it is the send that has
    // to turn it down.
    fb.eqLowDb = std::numeric_limits<double>::quiet_NaN();
    const TavrixPresetValues a(QStringLiteral("a"));
    EXPECT_FALSE(sendTavrixMorphTable(*bridge, buildTavrixMorphTable(a, TavrixPresetValues(QStringLiteral("b"), fb)), 400, 400));
    EXPECT_TRUE(callsStartingWith("enqueue 11 6").empty());
}

TEST_F(MorphProtocolTest, DisposedBridgeFailsAtTheFirstMessage) {
    bridge->dispose();
    // Clears whatever was recorded so far, so the check for no enqueue covers the send alone.
    recorder.reset();
    const TavrixPresetValues a(QStringLiteral("a"));
    // Unlike a full queue, which gives false, a disposed bridge throws, and it does so before the
    // begin message is recorded.
    EXPECT_THROW(sendTavrixMorphTable(*bridge, buildTavrixMorphTable(a, a), 400, 400), StateError);
    EXPECT_TRUE(callsStartingWith("enqueue").empty());
}

TEST_F(MorphProtocolTest, ApplyDiscreteOrder) {
    // Knows a single id and gives nothing for others, so the file path in the expected calls can
    // only come from looking up side B's namUserId.
    const TavrixLibraryNamLookup library([](const QString& id) -> std::optional<LibraryNamEntry> {
        if (id != QStringLiteral("lib:") + QString(64, QChar('a'))) return std::nullopt;
        return LibraryNamEntry{id, QStringLiteral("Lib amp"), QStringLiteral("/lib/amp.nam"), true};
    });
    TavrixPresetFields f;
    f.guitarModel = 5;
    f.guitarPosition = 7;
    f.guitarVolume = 8;
    f.guitarTone = 6.5;
    f.guitarPiezoFx = true;
    f.namModel = TavrixNamModelId::plexi;
    f.namUserId = QStringLiteral("lib:") + QString(64, QChar('a'));
    f.driveModel = TavrixDriveModelId::ice;
    applyTavrixMorphDiscrete(*bridge, TavrixPresetValues(QStringLiteral("b"), f), library);
    // The guitar's piezo flag, position, volume and tone go before its model. The cabinet question
    // comes after the amp model is loaded, because its answer decides the last call, the state of
    // node 5.
    EXPECT_THAT(calls(), ElementsAre("enqueue 10 8 1", "enqueue 10 4 7", "enqueue 10 5 8", "enqueue 10 6 6.5",
                                     "enqueue 10 3 5", "select_nam_model 19", "select_nam_file /lib/amp.nam 1",
                                     "reload_nam", "drive_model 4", "bypasses_cabinet", "node_state 5 0"));
}

TEST_F(MorphProtocolTest, ApplyDiscreteCabinetRule) {
    struct Case {
        bool cabinetOn;
        bool fullRig;
        bool modelBypasses;
        int expectedState;
    };
    // The cabinet plays (0) only if it is on and either the model does not bypass it or the
    // full-rig flag overrides that; otherwise it is bypassed (2). With all three true the result
    // is 0, but with the cabinet off the full-rig flag does not help.
    for (const Case& c : {Case{true, false, false, 0}, Case{false, false, false, 2}, Case{true, false, true, 2},
                          Case{true, true, true, 0}, Case{false, true, true, 2}}) {
        setBypassesCabinet(c.modelBypasses);
        // Each case needs an empty record, since the first and last calls are checked by position.
        recorder.reset();
        setBypassesCabinet(c.modelBypasses);
        TavrixPresetFields f;
        f.cabinetOn = c.cabinetOn;
        f.cabinetOnFullRig = c.fullRig;
        applyTavrixMorphDiscrete(*bridge, TavrixPresetValues(QStringLiteral("b"), f), TavrixLibraryNamLookup());
        const auto sent = calls();
        EXPECT_EQ(sent.front(), "select_nam_model 0");  // no guitar on this side: nothing sent for it
        EXPECT_EQ(sent.back(), "node_state 5 " + std::to_string(c.expectedState))
            << c.cabinetOn << c.fullRig << c.modelBypasses;
    }
}

}  // namespace
}  // namespace tavrix
