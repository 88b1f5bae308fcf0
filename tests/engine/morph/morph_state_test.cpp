/*
 * Drives a MorphState purely through numbered parameters and checks what reaches a sink on each
 * step. Keys, values and node entries are staged between kBegin and kCommit; the commit makes them
 * the active table, and the next step sends them to the RecordingSink. Tests then move the
 * position by side or directly, step in blocks of frames, and compare the recorded sends and node
 * states with values worked out by hand.
 */
#include "morph/morph_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavrix {
namespace {

struct Dispatch {
    int target;
    int param;
    float value;
};

// Keeps parameter sends in call order, so tests can check both order and count, but holds just the
// latest state of each node.
class RecordingSink final : public MorphSink {
public:
    void dispatchMorphParameter(int target, int param, float value) override {
        dispatched.push_back({target, param, value});
    }
    int morphNodeCount() const override { return nodeCount; }
    void storeMorphNodeState(int node, int state) override {
        // A failed ASSERT returns from this void method, so an index outside the node count is
        // reported and never written to the array.
        ASSERT_GE(node, 0);
        ASSERT_LT(node, nodeCount);
        states[node] = state;
        // Counts calls rather than changes, so storing the same state twice still shows.
        ++stateStores;
    }

    // May be lowered, as to 0 for an empty graph, but must not go above 13, the length of states,
    // because the bounds check looks at nodeCount alone.
    int nodeCount = 13;
    int states[13] = {};
    int stateStores = 0;
    std::vector<Dispatch> dispatched;
};

// Stages and commits a whole table. keysAndValues is read in threes as key, A value, B value;
// nodeKeys holds one number per node entry. Nothing reaches a sink until the next step.
void sendTable(MorphState& m, std::initializer_list<float> keysAndValues, std::initializer_list<float> nodeKeys) {
    m.setParameter(MorphState::kBegin, 0.0f);
    const std::vector<float> kv(keysAndValues);
    // Writing the bound as i + 2 < size avoids unsigned wrap on an empty list and drops an
    // incomplete last triple.
    for (size_t i = 0; i + 2 < kv.size(); i += 3) {
        // The key must go first, because the two values that follow are stored in the entry it
        // opens.
        m.setParameter(MorphState::kEntryKey, kv[i]);
        m.setParameter(MorphState::kValueA, kv[i + 1]);
        m.setParameter(MorphState::kValueB, kv[i + 2]);
    }
    for (float k : nodeKeys) m.setParameter(MorphState::kNodeEntry, k);
    m.setParameter(MorphState::kCommit, 0.0f);
}

// The expected digits fit adding 0.5 and cutting toward zero. So 6.6 becomes 7 and 713.4 becomes
// 713, giving target 7, param 1, curve 3, while -712.6 becomes -712, giving -7, -1, -2. A value
// that is not finite gives -1 for all three.
TEST(MorphState, KeyDecodingTable) {
    struct Row {
        float value;
        int target, param, curve;
    } rows[] = {
        {713.4f, 7, 1, 3},
        {1021.0f, 10, 2, 1},
        {1222.0f, 12, 2, 2},
        {6.6f, 0, 0, 7},
        {-0.4f, 0, 0, 0},
        {-712.6f, -7, -1, -2},
        {std::numeric_limits<float>::quiet_NaN(), -1, -1, -1},
        {std::numeric_limits<float>::infinity(), -1, -1, -1},
        {-std::numeric_limits<float>::infinity(), -1, -1, -1},
    };
    for (const Row& r : rows) {
        MorphState m;
        m.setParameter(MorphState::kBegin, 0.0f);
        m.setParameter(MorphState::kEntryKey, r.value);
        // A key that is not finite still takes a staging slot, so the count is 1 for these rows
        // too.
        ASSERT_EQ(m.stagingCount(), 1) << r.value;
        EXPECT_EQ(m.stagingEntry(0).target, r.target) << r.value;
        EXPECT_EQ(m.stagingEntry(0).param, r.param) << r.value;
        EXPECT_EQ(m.stagingEntry(0).curve, r.curve) << r.value;
    }
    // Huge finite keys saturate instead of overflowing; the target is then far outside every row.
    const MorphKeyDigits huge = decodeMorphKey(3.0e38f);
    EXPECT_GT(huge.hundreds, 1000);
    const MorphKeyDigits hugeNegative = decodeMorphKey(-3.0e38f);
    EXPECT_LT(hugeNegative.hundreds, 0);
}

TEST(MorphState, StagingLimitsAndValuesBeforeAnyKey) {
    MorphState m;
    m.setParameter(MorphState::kBegin, 0.0f);
    m.setParameter(MorphState::kValueA, 5.0f);  // ignored: no key yet
    EXPECT_EQ(m.stagingCount(), 0);
    // Keys 65 to 70 find the table full, yet the values sent after them are still taken. Entry 63
    // therefore ends with 69 from the last pass instead of its own 63.
    for (int i = 0; i < 70; ++i) {
        m.setParameter(MorphState::kEntryKey, 60.0f);
        m.setParameter(MorphState::kValueA, static_cast<float>(i));
    }
    EXPECT_EQ(m.stagingCount(), 64);
    EXPECT_EQ(m.stagingEntry(63).valueA, 69.0f);  // extra values overwrite the last accepted entry
    // The node list is a separate one with room for 10. Key 312 reads as node 3, state 1 on side A
    // and state 2 on side B.
    for (int i = 0; i < 12; ++i) m.setParameter(MorphState::kNodeEntry, 312.0f);
    EXPECT_EQ(m.stagingNodeCount(), 10);
    EXPECT_EQ(m.stagingNodeEntry(0).node, 3);
    EXPECT_EQ(m.stagingNodeEntry(0).stateA, 1);
    EXPECT_EQ(m.stagingNodeEntry(0).stateB, 2);

    // Times outside the range are moved to its nearest end: 20 reads back as 50 and 20000 as
    // 10000.
    m.setParameter(MorphState::kRiseTime, 20.0f);
    m.setParameter(MorphState::kFallTime, 20000.0f);
    EXPECT_EQ(m.riseMs(), 50.0f);
    EXPECT_EQ(m.fallMs(), 10000.0f);
    // NaN cannot be moved to an end of the range, so the earlier time stays. The position below
    // treats NaN the same way.
    m.setParameter(MorphState::kRiseTime, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(m.riseMs(), 50.0f);
    m.setParameter(MorphState::kPosition, 1.7f);
    EXPECT_EQ(m.targetPosition(), 1.0f);
    m.setParameter(MorphState::kPosition, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(m.targetPosition(), 1.0f);
    m.setParameter(11, 1.0f);  // unknown code
    m.setParameter(-1, 1.0f);
    EXPECT_EQ(m.targetPosition(), 1.0f);
}

// Rise 400 ms at 48 kHz with 256-frame blocks: 256 / 19200 per block, B after 75 blocks; the
// discrete value and node states switch exactly once, in the block where 0.5 is first reached.
TEST(MorphState, SideTravelSwitchesDiscreteValuesOnceAtTheMiddle) {
    MorphState m;
    m.setSampleRate(48000.0);
    RecordingSink sink;
    // Key 401 is target 4 with a linear curve from 0 to 1, so its value equals the position. Key
    // 1222 is target 12 with the discrete curve, 3 on side A and 9 on side B. Nodes 7 and 3 go
    // from state 1 to state 2.
    sendTable(m, {401.0f, 0.0f, 1.0f, /*discrete*/ 1222.0f, 3.0f, 9.0f}, {712.0f, 312.0f});
    // The commit sends everything once at the current position, side A.
    m.step(256, sink);
    ASSERT_EQ(sink.dispatched.size(), 2u);
    EXPECT_EQ(sink.dispatched[0].value, 0.0f);
    EXPECT_EQ(sink.dispatched[1].value, 3.0f);
    EXPECT_EQ(sink.states[7], 1);
    EXPECT_EQ(sink.states[3], 1);
    EXPECT_EQ(sink.stateStores, 2);
    sink.dispatched.clear();
    m.step(256, sink);  // resting: nothing is sent
    EXPECT_TRUE(sink.dispatched.empty());

    m.setParameter(MorphState::kSide, 1.0f);
    int blocks = 0;
    int switchBlock = -1;
    int discreteSends = 0;
    float previous = 0.0f;
    // The cap of 200 blocks ends the loop if the position never arrives; the count of 75 then
    // fails below.
    while (m.currentPosition() < 1.0f && blocks < 200) {
        sink.dispatched.clear();
        const int storesBefore = sink.stateStores;
        m.step(256, sink);
        ++blocks;
        const float pos = m.currentPosition();
        // The block that arrives at 1 is left out, since stopping at the end may shorten its step.
        if (pos < 1.0f) {
            EXPECT_NEAR(pos - previous, 256.0f / 19200.0f, 1e-5f);
        }
        previous = pos;
        EXPECT_EQ(m.publishedPosition(), pos);
        ASSERT_FALSE(sink.dispatched.empty());
        EXPECT_FLOAT_EQ(sink.dispatched[0].value, pos);  // linear 0 -> 1
        for (const Dispatch& d : sink.dispatched) {
            if (d.target == 12) {
                ++discreteSends;
                EXPECT_EQ(d.value, 9.0f);
                switchBlock = blocks;
            }
        }
        // Node stores are allowed just in the block that also sent the discrete value.
        if (sink.stateStores != storesBefore) {
            EXPECT_EQ(switchBlock, blocks);
            EXPECT_EQ(sink.states[7], 2);
            EXPECT_EQ(sink.states[3], 2);
        }
    }
    EXPECT_EQ(blocks, 75);
    EXPECT_EQ(m.currentPosition(), 1.0f);
    EXPECT_EQ(discreteSends, 1);
    EXPECT_EQ(switchBlock, 38);  // 38 x 0.01333 = 0.5067 is the first position >= 0.5
    // Two stores come from the commit and two from the switch.
    EXPECT_EQ(sink.stateStores, 4);
}

// Halfway, the geometric curve gives 200 x sqrt(3200 / 200) = 800, while the linear one gives (200
// + 3200) / 2 = 1700. A ratio needs A above 0, so with A = -200 the result is the linear (-200 +
// 3200) / 2 = 1500.
TEST(MorphState, CurvesAtHalfway) {
    struct Row {
        float key, a, b, expected;
    } rows[] = {
        {1321.0f, 200.0f, 3200.0f, 800.0f},   // geometric
        {1321.0f, 0.0f, 3200.0f, 1600.0f},    // geometric with A = 0 acts as linear
        {1321.0f, -200.0f, 3200.0f, 1500.0f}, // and with A below 0
        {1320.0f, 200.0f, 3200.0f, 1700.0f},  // linear
        {1329.0f, 200.0f, 3200.0f, 1700.0f},  // unknown curve acts as linear
    };
    for (const Row& r : rows) {
        MorphState m;
        RecordingSink sink;
        sendTable(m, {r.key, r.a, r.b}, {});
        m.setParameter(MorphState::kPosition, 0.5f);
        // Fast travel: 60 ms = 2880 frames; two blocks of 1440 land exactly on 0.5.
        m.step(1440, sink);
        m.step(1440, sink);
        ASSERT_EQ(m.currentPosition(), 0.5f);
        ASSERT_FALSE(sink.dispatched.empty());
        // back() is the latest send, so values sent on the way to 0.5 do not count.
        EXPECT_EQ(sink.dispatched.back().target, 13);
        EXPECT_EQ(sink.dispatched.back().param, 2);
        EXPECT_NEAR(sink.dispatched.back().value, r.expected, 0.01f) << r.key << " " << r.a;
    }
}

TEST(MorphState, FastPositionReachesTargetWithin60ms) {
    MorphState m;
    RecordingSink sink;
    sendTable(m, {401.0f, 0.0f, 10.0f}, {});
    m.setParameter(MorphState::kPosition, 0.3f);
    int frames = 0;
    // The exact comparison holds only if travel ends on the target value itself, not merely near
    // it.
    while (m.currentPosition() != 0.3f && frames < 48000) {
        m.step(64, sink);
        frames += 64;
    }
    // 0.3 of 2880 frames is 864, or 13.5 blocks of 64. Whole blocks make that 896, which the extra
    // 64 allows for.
    EXPECT_LE(frames, 2880 * 3 / 10 + 64);
    EXPECT_NEAR(sink.dispatched.back().value, 3.0f, 1e-5f);
}

TEST(MorphState, ResetClearsTablesAndPublishedPosition) {
    MorphState m;
    RecordingSink sink;
    sendTable(m, {401.0f, 0.0f, 1.0f}, {});
    m.setParameter(MorphState::kPosition, 1.0f);
    // 30 x 256 = 7680 frames, well past the 2880 of a full fast travel.
    for (int i = 0; i < 30; ++i) m.step(256, sink);
    ASSERT_EQ(m.publishedPosition(), 1.0f);
    m.setParameter(MorphState::kReset, 0.0f);
    // The reset takes effect inside setParameter, with no step in between.
    EXPECT_EQ(m.publishedPosition(), 0.0f);
    EXPECT_EQ(m.currentPosition(), 0.0f);
    EXPECT_EQ(m.activeCount(), 0);
    EXPECT_EQ(m.stagingCount(), 1);  // staging stays
    sink.dispatched.clear();
    m.step(256, sink);
    EXPECT_TRUE(sink.dispatched.empty());
}

TEST(MorphState, CommitAtRestSendsBSideOnce) {
    MorphState m;
    RecordingSink sink;
    sendTable(m, {401.0f, 0.0f, 1.0f}, {});
    m.setParameter(MorphState::kSide, 1.0f);
    // 80 blocks are enough, as the 400 ms rise takes 75.
    for (int i = 0; i < 80; ++i) m.step(256, sink);
    ASSERT_EQ(m.currentPosition(), 1.0f);
    // This commit replaces the table while the position rests at 1, so the next step sends the B
    // values 4 and 9 and puts node 6 in state 2.
    sendTable(m, {402.0f, 2.0f, 4.0f, 1222.0f, 3.0f, 9.0f}, {602.0f});
    sink.dispatched.clear();
    m.step(256, sink);
    ASSERT_EQ(sink.dispatched.size(), 2u);
    EXPECT_EQ(sink.dispatched[0].value, 4.0f);
    EXPECT_EQ(sink.dispatched[1].value, 9.0f);
    EXPECT_EQ(sink.states[6], 2);
    sink.dispatched.clear();
    m.step(256, sink);
    EXPECT_TRUE(sink.dispatched.empty());
}

TEST(MorphState, NodeEntriesOutsideTheGraphAreSkipped) {
    MorphState m;
    RecordingSink sink;
    sink.nodeCount = 13;
    // -112 decodes to node -1; 1312 to node 13; NaN and a huge key to no node at all.
    sendTable(m, {}, {-112.0f, 1312.0f, std::numeric_limits<float>::quiet_NaN(), 3.0e38f, 912.0f});
    m.step(256, sink);
    // Of the five keys, 912 alone names a node from 0 to 12: node 9, in state 1 on side A.
    EXPECT_EQ(sink.stateStores, 1);
    EXPECT_EQ(sink.states[9], 1);

    // Before the first prepare the graph is empty: no node is touched.
    MorphState empty;
    RecordingSink none;
    none.nodeCount = 0;
    // Key 12 reads as node 0, which any graph with nodes would accept, so the count of 0 is what
    // keeps it out.
    sendTable(empty, {}, {12.0f});
    empty.step(256, none);
    EXPECT_EQ(none.stateStores, 0);
}

TEST(MorphState, SampleRateFallsBackTo48k) {
    MorphState m;
    m.setSampleRate(0.0);
    EXPECT_EQ(m.sampleRate(), 48000.0);
    m.setSampleRate(-5.0);
    EXPECT_EQ(m.sampleRate(), 48000.0);
    m.setSampleRate(96000.0);
    EXPECT_EQ(m.sampleRate(), 96000.0);
}

}  // namespace
}  // namespace tavrix
