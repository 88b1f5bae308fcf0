/*
 * Checks the engine's C interface at its edges: null handles, calls before prepare, values out of
 * range, a full parameter ring and changes of configuration. Calls go in through the exported
 * functions, and the results are read either from their snapshots or directly from the engine's
 * graph, gain and chain order. Parameters and chain orders are queued first and take effect while
 * blocks are processed, so those tests run process before they look. Prepare may be called again
 * on a live engine; it keeps the nodes and the chain order but restarts the latency count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "engine_test_support.h"

namespace tavrix::test {
namespace {

// Calls without a result pass by returning at all; the others must give false, zero or, for the
// enqueue, -1.
TEST(CInterface, NullHandleContract) {
    // Every export that takes a handle tolerates null and answers its null result.
    float* chans[2] = {nullptr, nullptr};
    const int order[3] = {0, 1, 2};
    tavrix_engine_destroy(nullptr);
    tavrix_engine_prepare(nullptr, 48000.0, 128, 2);
    tavrix_engine_stop_audio(nullptr);
    // The channel pointers are null too, so the call must return before it touches a sample.
    tavrix_engine_process(nullptr, chans, 2, 128);
    tavrix_engine_set_preset_level_matching_db(nullptr, 3.0f);
    tavrix_engine_set_node_state(nullptr, 1, 2);
    tavrix_engine_rack80_mute_tavrix_fx(nullptr, 1);
    tavrix_engine_set_chain_order(nullptr, order, 3);
    tavrix_engine_set_tuner_mode_enabled(nullptr, true);
    tavrix_engine_free_string(nullptr);

    EXPECT_FALSE(tavrix_engine_start_audio(nullptr));
    EXPECT_EQ(tavrix_engine_enqueue_parameter(nullptr, 0, 0, 1.0f), -1);
    EXPECT_EQ(tavrix_engine_take_input_peak_hold(nullptr), 0.0f);
    EXPECT_EQ(tavrix_engine_take_output_peak_hold(nullptr), 0.0f);

    const AudioDiagSnapshot d = tavrix_engine_audio_diag_snapshot(nullptr);
    EXPECT_EQ(d.inputRms, 0.0f);
    EXPECT_EQ(d.sampleRate, 0.0);
    EXPECT_EQ(d.blockFrames, 0);
    EXPECT_EQ(tavrix_engine_morph_position(nullptr), 0.0f);
    // The null answer is an all-zero snapshot, so noteIndex is 0 here, while a prepared engine
    // that has heard nothing reports -1. Read valid before trusting the note.
    const TunerSnapshot t = tavrix_engine_tuner_snapshot(nullptr);
    EXPECT_EQ(t.noteIndex, 0);
    EXPECT_FALSE(t.valid);
    EXPECT_FALSE(tavrix_engine_is_dry_wet_capture_complete(nullptr));
    EXPECT_FALSE(tavrix_engine_write_dry_wet_capture(nullptr, "/tmp/a.wav", "/tmp/b.wav"));
    tavrix_engine_select_drive_model(nullptr, 2);
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir(nullptr, "x.wav"));
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(nullptr, "x.wav"));

    const LatencySnapshot l = tavrix_engine_latency_snapshot(nullptr);
    EXPECT_EQ(l.blockCount, 0);
    EXPECT_EQ(l.maxMs, 0.0);
}

TEST(CInterface, LifecycleAndStartWithoutDevice) {
    EnginePtr e(tavrix_engine_create());
    ASSERT_TRUE(e);
    EXPECT_FALSE(tavrix_engine_start_audio(e.get())) << "unprepared engine must not start";
    EXPECT_FALSE(e->graphBuilt());

    tavrix_engine_prepare(e.get(), 48000.0, 256, 2);
    ASSERT_TRUE(e->graphBuilt());
    ASSERT_EQ(e->graph.nodeCount(), 13);
    // The addresses are kept to prove identity: a node that was replaced by a new one of the same
    // type would still pass a check of its type or state.
    const IAudioNode* firstNodes[13];
    for (int i = 0; i < 13; ++i) firstNodes[i] = &e->graph.node(i)->inner();

    // A second prepare with another block re-prepares the same thirteen nodes.
    tavrix_engine_prepare(e.get(), 44100.0, 64, 2);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(&e->graph.node(i)->inner(), firstNodes[i]);
    EXPECT_EQ(e->prepared().blockFrames, 64);

    const AudioDiagSnapshot d = tavrix_engine_audio_diag_snapshot(e.get());
    EXPECT_EQ(d.sampleRate, 44100.0);
    EXPECT_EQ(d.blockFrames, 64);

    // Creation states: Dero 80, wah and phaser start bypassed, the rest on.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(e->graph.node(i)->state(), i >= kNodeRack80 ? BypassableNode::kBypass : BypassableNode::kOn) << i;
}

TEST(CInterface, InvalidPrepareIsIgnored) {
    EnginePtr e = makePreparedEngine(48000.0, 128, 2);
    struct Row { double rate; int block; int channels; };
    // Each row has one bad value beside two good ones, so a row fails for a single reason. NAN
    // needs its own row because it compares false with both ends of a range. 7999 and 8193 probe
    // just outside the limits.
    const Row bad[] = {{0.0, 128, 2}, {-48000.0, 128, 2}, {NAN, 128, 2}, {INFINITY, 128, 2}, {7999.0, 128, 2},
                       {400000.0, 128, 2}, {48000.0, 0, 2}, {48000.0, -5, 2}, {48000.0, 8193, 2}, {48000.0, 128, 0}, {48000.0, 128, 9}};
    for (const Row& r : bad) {
        tavrix_engine_prepare(e.get(), r.rate, r.block, r.channels);
        // A refused prepare must leave the whole earlier configuration in place, not only the
        // field that was bad.
        EXPECT_EQ(e->prepared().sampleRate, 48000.0);
        EXPECT_EQ(e->prepared().blockFrames, 128);
        EXPECT_EQ(e->prepared().channels, 2);
    }
    StereoBlock b(128, 0.1f, 0.1f);
    process(e.get(), b);
    for (float v : b.left) EXPECT_TRUE(std::isfinite(v));
}

TEST(CInterface, NodeStatesAndDero80Mute) {
    EnginePtr e = makePreparedEngine();
    // The valid indices are 0 to 12, so 13 and -1 lie just past either end.
    tavrix_engine_set_node_state(e.get(), 13, 2);
    tavrix_engine_set_node_state(e.get(), -1, 2);
    // Stops before the Dero 80, because the nodes from there on start bypassed and would not read
    // 0.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(e->graph.node(i)->state(), 0);

    tavrix_engine_set_node_state(e.get(), 3, 7);  // stored unchanged, acts as on
    EXPECT_EQ(e->graph.node(3)->state(), 7);

    tavrix_engine_rack80_mute_tavrix_fx(e.get(), 1);
    // The loop relies on the ids from delay to reverb being consecutive, with chorus between them.
    for (int i = kNodeDelay; i <= kNodeReverb; ++i) EXPECT_EQ(e->graph.node(i)->state(), BypassableNode::kBypass);
    tavrix_engine_set_node_state(e.get(), kNodeChorus, 0);
    EXPECT_EQ(e->graph.node(kNodeChorus)->state(), BypassableNode::kBypass) << "muted by the Dero 80";
    // A state set during the mute is remembered, not dropped. Reverb was on before the mute, yet
    // it comes back as kMute, the state asked for here; delay got no request and comes back on.
    tavrix_engine_set_node_state(e.get(), kNodeReverb, 1);
    tavrix_engine_rack80_mute_tavrix_fx(e.get(), 0);
    EXPECT_EQ(e->graph.node(kNodeChorus)->state(), BypassableNode::kOn);
    EXPECT_EQ(e->graph.node(kNodeReverb)->state(), BypassableNode::kMute);
    EXPECT_EQ(e->graph.node(kNodeDelay)->state(), BypassableNode::kOn);
}

TEST(CInterface, EnqueueRefusesNonFiniteAndFullRing) {
    EnginePtr e = makePreparedEngine();
    EXPECT_EQ(tavrix_engine_enqueue_parameter(e.get(), 10, 2, NAN), -1);
    EXPECT_EQ(tavrix_engine_enqueue_parameter(e.get(), 10, 2, INFINITY), -1);
    // No block runs while the ring fills, so nothing is drained: 1024 messages fit and the next is
    // refused. The two non-finite values above took no slot.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(tavrix_engine_enqueue_parameter(e.get(), 15, 0, 0.0f), 0) << i;
    EXPECT_EQ(tavrix_engine_enqueue_parameter(e.get(), 15, 0, 0.0f), -1);

    // One block drains exactly 64.
    StereoBlock b(128);
    process(e.get(), b);
    // The drained block freed 64 slots, so 64 more messages fit and the 65th is refused.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(tavrix_engine_enqueue_parameter(e.get(), 15, 0, 0.0f), 0) << i;
    EXPECT_EQ(tavrix_engine_enqueue_parameter(e.get(), 15, 0, 0.0f), -1);
}

TEST(CInterface, HundredMessagesApplyAsSixtyFourThenThirtySixInOrder) {
    EnginePtr e = makePreparedEngine();
    // Message i carries i times 0.1, so the level shows which message was applied last: number 63
    // gives 6.3 after the first block, number 99 gives 9.9 after the second.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(tavrix_engine_enqueue_parameter(e.get(), 10, 0, static_cast<float>(i) * 0.1f), 0);
    StereoBlock b(128);
    process(e.get(), b);
    EXPECT_FLOAT_EQ(e->outputGain.levelLastDb(), 6.3f);
    process(e.get(), b);
    EXPECT_FLOAT_EQ(e->outputGain.levelLastDb(), 9.9f);
}

TEST(CInterface, ProcessGuardsAndBeforePrepare) {
    EnginePtr e(tavrix_engine_create());
    // Before the first prepare, with a clean bypass queued: the dry copy exists from creation.
    ASSERT_EQ(tavrix_engine_enqueue_parameter(e.get(), 10, 1, 1.0f), 0);
    StereoBlock b(512, 0.2f, 0.2f);
    process(e.get(), b);
    for (float v : b.left) EXPECT_TRUE(std::isfinite(v));

    // The count says two channels but the second pointer is null, so the pointers have to be
    // checked up to the count.
    float* nullChannels[2] = {b.left.data(), nullptr};
    tavrix_engine_process(e.get(), nullChannels, 2, 16);  // refused, no crash
    tavrix_engine_process(e.get(), b.ptrs, 0, 16);
    tavrix_engine_process(e.get(), b.ptrs, 2, 0);
}

TEST(CInterface, PreparedMonoThenStereoBlocksStayInBounds) {
    // Nodes get up to two working channels whatever was prepared; their buffers must hold two.
    EnginePtr e = makePreparedEngine(48000.0, 128, 1);
    tavrix_engine_set_node_state(e.get(), kNodeEq, 2);  // force the crossfade path with a dry copy
    StereoBlock b(128, 0.3f, -0.1f);
    // Four blocks are 512 frames, fewer than the 960 of a 20 ms fade at 48 kHz, so the crossfade
    // is still mixing in the dry copy in the last one.
    for (int i = 0; i < 4; ++i) process(e.get(), b);
    for (float v : b.right) EXPECT_TRUE(std::isfinite(v));
}

TEST(CInterface, ChainOrderExportBounds) {
    EnginePtr e = makePreparedEngine();
    // The array really holds 17 entries, so the call with 17 is refused for its count and not for
    // reading past the end.
    int order[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1, 2, 3};
    tavrix_engine_set_chain_order(e.get(), order, 0);
    EXPECT_FALSE(e->chainOrder.pending());
    tavrix_engine_set_chain_order(e.get(), order, 17);
    EXPECT_FALSE(e->chainOrder.pending());
    tavrix_engine_set_chain_order(e.get(), nullptr, 3);
    EXPECT_FALSE(e->chainOrder.pending());
    // Sixteen is accepted although the graph has 13 nodes and 0, 1 and 2 appear twice; repeats do
    // not make the call fail. This call comes last because the checks above need pending to be
    // still false.
    tavrix_engine_set_chain_order(e.get(), order, 16);
    EXPECT_TRUE(e->chainOrder.pending());
}

TEST(CInterface, ChainOrderSetBeforePrepareSurvivesIt) {
    EnginePtr e(tavrix_engine_create());
    // A list may name only some nodes. The others are filled in: 5 comes first as asked, then 11
    // and 12, then the rest in rising order.
    const int order[] = {5};
    tavrix_engine_set_chain_order(e.get(), order, 1);
    tavrix_engine_prepare(e.get(), 48000.0, 128, 2);
    StereoBlock b(128);
    // The order is taken over during processing, so several blocks pass before it is read.
    for (int i = 0; i < 8; ++i) process(e.get(), b);
    EXPECT_EQ(e->graph.effectiveOrder(), (std::vector<int>{5, 11, 12, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10}));
    // No block follows this prepare, so the order must have been carried over by prepare itself.
    tavrix_engine_prepare(e.get(), 48000.0, 256, 2);
    EXPECT_EQ(e->graph.effectiveOrder(), (std::vector<int>{5, 11, 12, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10}));
}

TEST(CInterface, LatencySnapshotCountsBlocks) {
    EnginePtr e = makePreparedEngine(48000.0, 256, 2);
    StereoBlock b(256);
    for (int i = 0; i < 10; ++i) process(e.get(), b);
    const LatencySnapshot s = tavrix_engine_latency_snapshot(e.get());
    EXPECT_EQ(s.blockCount, 10);
    EXPECT_GE(s.maxMs, s.averageMs);
    EXPECT_GT(s.loadPercent, 0.0);
    tavrix_engine_prepare(e.get(), 48000.0, 256, 2);
    // Prepare sets the count back to 0, so figures from the old configuration do not mix with the
    // new ones.
    EXPECT_EQ(tavrix_engine_latency_snapshot(e.get()).blockCount, 0);
}

}  // namespace
}  // namespace tavrix::test
