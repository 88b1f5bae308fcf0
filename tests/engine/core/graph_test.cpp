/*
 * Checks, to the sample, how nodes are bypassed, muted and reordered while audio runs. Small stub
 * nodes with known output stand in for real effects, so an expected sample can be worked out by
 * hand. The bypass tests wrap a stub in a BypassableNode, prepare it, change its state and look at
 * the next block. The order tests write a list of node indices to a ChainOrderHandover, then step
 * it at a block boundary and apply its fade, block after block, until the graph reports the new
 * order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "core/audio_graph.h"
#include "core/bypassable_node.h"
#include "core/chain_order_handover.h"
#include "core/placeholder_node.h"

namespace tavrix {
namespace {

// Writes a constant: lets a test tell the wet path from the dry one.
class ConstantNode : public IAudioNode {
public:
    explicit ConstantNode(float v) : v_(v) {}
    void prepare(const AudioConfig&) override {}
    void process(AudioBufferView& view) override {
        for (int c = 0; c < view.channelCount; ++c)
            for (int i = 0; i < view.frameCount; ++i) view.channels[c][i] = v_;
    }
    const char* name() const override { return "Constant"; }

private:
    float v_;
};

// A one-tap echo with a tail: input plus the input 10 samples ago.
class EchoNode : public IAudioNode {
public:
    // Ten zeroed slots set the delay: a slot is read again exactly 10 samples after it was
    // written. Without this call the line is empty and process has nothing to index.
    void prepare(const AudioConfig&) override { line_.assign(10, 0.0f); }
    void process(AudioBufferView& view) override {
        for (int i = 0; i < view.frameCount; ++i) {
            const float in = view.channels[0][i];
            // The slot is read before the new input overwrites it, so it still holds the sample
            // from 10 frames ago. Channel 0 is read first as well, because the loop below replaces
            // it with the output.
            const float out = in + line_[pos_];
            line_[pos_] = in;
            pos_ = (pos_ + 1) % line_.size();
            for (int c = 0; c < view.channelCount; ++c) view.channels[c][i] = out;
        }
    }
    const char* name() const override { return "Echo"; }
    // The tail test depends on this being true: the wrapper must then let the wet signal ring on
    // at full level instead of fading it out.
    bool keepsTailWhenBypassed() const override { return true; }

private:
    std::vector<float> line_;
    size_t pos_ = 0;
};

struct Block {
    std::vector<float> l, r;
    float* p[2];
    // The pointers refer to this object's own vectors, so a copied Block would still point at the
    // storage of the one it was copied from.
    explicit Block(int n, float v = 0.0f) : l(static_cast<size_t>(n), v), r(static_cast<size_t>(n), v) { p[0] = l.data(); p[1] = r.data(); }
    AudioBufferView view() { return AudioBufferView{p, 2, static_cast<int32_t>(l.size())}; }
};

// At 48 kHz, 20 ms is 960 samples, the same as the block, so one block covers the whole ramp. The
// ramp moves before it is applied: the first sample is already 1/960 and the last one reaches 1.
TEST(BypassableNode, BypassCrossfadesWetToDryOver20msAndBack) {
    BypassableNode node(std::make_unique<ConstantNode>(0.0f));
    node.prepare(AudioConfig{48000.0, 960, 2});
    node.setState(BypassableNode::kBypass);
    Block b(960, 1.0f);  // dry 1, wet 0: the output is the bypass amount
    auto v = b.view();
    node.process(v);
    for (int i = 0; i < 960; ++i) ASSERT_NEAR(b.l[static_cast<size_t>(i)], (i + 1) / 960.0f, 1e-5f) << i;
    Block settled(64, 1.0f);
    auto sv = settled.view();
    node.process(sv);
    // Compared without tolerance, since a settled bypass has to return the dry input unchanged.
    for (float x : settled.l) EXPECT_EQ(x, 1.0f);

    node.setState(BypassableNode::kOn);
    Block back(960, 1.0f);
    auto bv = back.view();
    node.process(bv);
    // Sample 479 is the 480th step of 960 on the way back, so the bypass amount is 1 - 480/960 =
    // 0.5.
    EXPECT_NEAR(back.l[479], 0.5f, 1e-3f);
    EXPECT_NEAR(back.l[959], 0.0f, 1e-5f);
}

TEST(BypassableNode, MuteIsExactSilenceEvenMidRamp) {
    BypassableNode node(std::make_unique<ConstantNode>(0.5f));
    node.prepare(AudioConfig{48000.0, 128, 2});
    node.setState(BypassableNode::kBypass);
    Block b(128, 1.0f);
    auto v = b.view();
    node.process(v);  // ramp under way
    node.setState(BypassableNode::kMute);
    Block m(128, 1.0f);
    auto mv = m.view();
    node.process(mv);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(m.l[static_cast<size_t>(i)], 0.0f);
    // The first block used only 128 of the ramp's 960 samples, so it is still unfinished when mute
    // arrives.
    EXPECT_GT(node.bypassRamp().remaining, 0) << "mute leaves the bypass ramp where it was";
}

// The impulse goes into slot 0 and the 8-frame block leaves the position at 8. The next block
// reads slots 8 and 9 first and reaches slot 0 at its sample 2, where the echo must appear. An
// ordinary wet fade would have scaled it to about 1 - 3/960 = 0.997, outside the tolerance.
TEST(BypassableNode, TailNodeKeepsRingingOnFadedInput) {
    BypassableNode node(std::make_unique<EchoNode>());
    node.prepare(AudioConfig{48000.0, 2048, 2});
    Block impulse(8, 0.0f);
    impulse.l[0] = impulse.r[0] = 1.0f;
    auto iv = impulse.view();
    node.process(iv);  // the echo now holds the impulse in its line
    node.setState(BypassableNode::kBypass);
    Block silence(2048, 0.0f);
    auto sv = silence.view();
    node.process(sv);
    // The echo of the impulse arrives 10 samples later on top of the (silent) dry signal.
    EXPECT_NEAR(silence.l[2], 1.0f, 1e-6f);
    EXPECT_NEAR(silence.l[1], 0.0f, 1e-6f);
    // Fully bypassed afterwards: new input never reaches the tail, only the dry passes.
    Block after(64, 0.25f);
    // The 2048 silent frames outlast the 960-sample ramp, so bypass is complete here. If this
    // input still reached the echo, samples from index 10 on would read 0.5 instead of 0.25.
    auto av = after.view();
    node.process(av);
    for (float x : after.l) EXPECT_NEAR(x, 0.25f, 1e-6f);
}

// With 64 frames prepared and 100 given, samples 0 to 63 become the node's 0 and the remaining 36
// keep their input value of 1.
TEST(BypassableNode, LongerViewThanPreparedIsCutInsideTheNode) {
    BypassableNode node(std::make_unique<ConstantNode>(0.0f));
    node.prepare(AudioConfig{48000.0, 64, 2});
    Block b(100, 1.0f);
    auto v = b.view();
    node.process(v);
    EXPECT_EQ(b.l[63], 0.0f);
    EXPECT_EQ(b.l[64], 1.0f);
}

// Runs the handover through a whole fade with blocks of `block` frames.
void runHandover(ChainOrderHandover& h, AudioGraph& g, int blocks, int block = 128) {
    // The buffer is not refilled between blocks, so its samples carry no meaning; callers look
    // only at the graph's order and the handover's state.
    std::vector<float> buf(static_cast<size_t>(block), 1.0f);
    float* p[1] = {buf.data()};
    for (int i = 0; i < blocks; ++i) {
        h.stepAtBlockBoundary(g);
        h.applyFade(p, 1, block, 48000.0);
    }
}

// Thirteen nodes make 0 to 12 the valid indices, so 13 is the first unknown one. Preparing the
// graph leaves it in ascending order, which the rejected rows of the completion table expect to
// find unchanged.
std::unique_ptr<AudioGraph> makeGraphPtr() {
    auto g = std::make_unique<AudioGraph>();
    for (int i = 0; i < 13; ++i) g->addNode(std::make_unique<PlaceholderNode>("P", false));
    g->prepare(AudioConfig{48000.0, 128, 2});
    return g;
}

// A partial list keeps its own order at the front. If 11 and 12 are missing, they go right before
// 3 when 3 is listed, and after the given entries in the {5} row; the other missing nodes then
// follow in ascending order. A list with a repeat, too many entries or an unknown index is dropped
// whole, not repaired.
TEST(ChainOrder, CompletionTable) {
    struct Row { std::vector<int> in; std::vector<int> expected; };
    const std::vector<int> identity = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Row rows[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 11, 12, 3, 4, 5, 6, 7, 8, 9, 10}},
        {{5}, {5, 11, 12, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10}},
        {{0, 1, 2, 8, 3, 4, 5, 6, 7, 9}, {0, 1, 2, 8, 11, 12, 3, 4, 5, 6, 7, 9, 10}},
        {{12, 11, 3}, {12, 11, 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10}},
        {{0, 0, 1}, identity},                                             // repeat: dropped
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1, 2}, identity},  // 16 entries: dropped
        {{0, 1, 2, 13}, identity},                                        // unknown node: dropped
        {{-3, 1}, identity},
    };
    for (const Row& r : rows) {
        auto gp = makeGraphPtr();
    AudioGraph& g = *gp;
        ChainOrderHandover h;
        h.write(r.in.data(), static_cast<int>(r.in.size()));
        // Twelve blocks of 128 are 1536 frames, twice the 384 + 384 needed to fade out and in, so
        // the handover must be idle afterwards.
        runHandover(h, g, 12);
        EXPECT_EQ(g.effectiveOrder(), r.expected) << "input size " << r.in.size();
        EXPECT_EQ(h.fadeState(), ChainOrderHandover::kIdle);
        EXPECT_FALSE(h.pending());
    }
}

TEST(ChainOrder, FadesOutEightMsChangesAtBoundaryAndFadesIn) {
    auto gp = makeGraphPtr();
    AudioGraph& g = *gp;
    ChainOrderHandover h;
    const int order[] = {5};
    h.write(order, 1);

    std::vector<float> out;
    std::vector<int> stateAtBlock;
    for (int b = 0; b < 8; ++b) {
        std::vector<float> buf(128, 1.0f);
        float* p[1] = {buf.data()};
        h.stepAtBlockBoundary(g);
        // Recorded between the step and the fade, so it shows what was decided at the boundary and
        // not what the fade did later.
        stateAtBlock.push_back(h.fadeState());
        h.applyFade(p, 1, 128, 48000.0);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    // 8 ms at 48 kHz = 384 samples down to 0 by the end of block 3 (samples 0..383).
    EXPECT_NEAR(out[0], 1.0f - 1.0f / 384.0f, 1e-6f);
    EXPECT_NEAR(out[191], 0.5f, 1e-3f);
    EXPECT_LE(out[383], 1e-5f);
    EXPECT_EQ(stateAtBlock[0], ChainOrderHandover::kFadingOut);
    EXPECT_EQ(stateAtBlock[3], ChainOrderHandover::kFadingIn) << "order applied at the next block boundary";
    EXPECT_NEAR(out[384 + 191], 0.5f, 1e-3f);
    // Index 768 is the first sample after both fades, where the gain has to be exactly 1.
    EXPECT_EQ(out[384 + 384], 1.0f);
    EXPECT_EQ(g.effectiveOrder()[0], 5);
}

TEST(ChainOrder, WriterRacingTheAudioThreadNeverLosesTheLastOrder) {
    auto gp = makeGraphPtr();
    AudioGraph& g = *gp;
    ChainOrderHandover h;
    std::atomic<bool> done{false};
    std::vector<int> last;
    std::thread writer([&] {
        std::mt19937 rng(7);
        std::vector<int> perm = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        for (int i = 0; i < 3000; ++i) {
            std::shuffle(perm.begin(), perm.end(), rng);
            h.write(perm.data(), 13);
            if (i % 64 == 0) std::this_thread::yield();
        }
        // Set before the flag is stored, and read by the main thread only after the join, so the
        // two threads never touch it at once. Orders in between may be replaced unseen; only this
        // last one must survive.
        last = perm;
        done.store(true);
    });
    std::vector<float> buf(16, 1.0f);
    float* p[1] = {buf.data()};
    while (!done.load()) {
        h.stepAtBlockBoundary(g);
        h.applyFade(p, 1, 16, 48000.0);
    }
    writer.join();
    // A full handover takes 768 samples, or 48 blocks of 16, so 500 blocks leave ample room. The
    // limit makes a handover that never settles fail the test instead of hanging it.
    for (int i = 0; i < 500 && (h.pending() || h.fadeState() != ChainOrderHandover::kIdle); ++i) {
        h.stepAtBlockBoundary(g);
        h.applyFade(p, 1, 16, 48000.0);
    }
    EXPECT_EQ(g.effectiveOrder(), last);
}

TEST(ChainOrder, OrderWrittenWhileTheAudioThreadAppliesThePreviousOneIsNotLost) {
    auto gp = makeGraphPtr();
    AudioGraph& g = *gp;
    ChainOrderHandover h;
    static const int second[] = {12, 11, 3};
    // The hook writes a second order from inside the handover, which gives the race a fixed timing
    // without a second thread. It unregisters itself first so that it writes only once. The array
    // is static because a lambda passed as a plain function pointer cannot capture.
    h.setBeforeClearHookForTest([](void* ctx) {
        auto* self = static_cast<ChainOrderHandover*>(ctx);
        self->setBeforeClearHookForTest(nullptr, nullptr);
        self->write(second, 3);
    }, &h);
    const int first[] = {5};
    h.write(first, 1);
    // Six blocks are 768 frames, just enough for the first order to fade out, take effect and fade
    // in, while the second is still waiting or under way.
    runHandover(h, g, 6);
    EXPECT_EQ(g.effectiveOrder()[0], 5);
    EXPECT_TRUE(h.pending() || h.fadeState() != ChainOrderHandover::kIdle);
    runHandover(h, g, 12);
    EXPECT_EQ(g.effectiveOrder(), (std::vector<int>{12, 11, 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10}));
}

// The nodes write 1, 2 and 3, so the output names the one that ran last: node 2 writes 3, index 7
// is passed over, and node 0 overwrites with 1.
TEST(AudioGraph, NodeIndexBeyondCountSkipsPosition) {
    AudioGraph g;
    for (int i = 0; i < 3; ++i) g.addNode(std::make_unique<ConstantNode>(static_cast<float>(i + 1)));
    g.prepare(AudioConfig{48000.0, 16, 2});
    g.publishDefaultOrder({2, 7, 0});  // 7 skipped, position 1... then node 0 last
    Block b(16, 0.0f);
    auto v = b.view();
    g.process(v);
    EXPECT_EQ(b.l[0], 1.0f);
}

}  // namespace
}  // namespace tavrix
