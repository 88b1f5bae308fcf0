/*
 * Checks the effect nodes from outside: most tests create a node by factory index, prepare it,
 * send one parameter through the dispatcher and read the result back through the concrete class.
 * The same number selects the node in the factory and the row in the dispatcher, so the tables
 * need a single target column. Parameters split into two groups, those a getter shows at once and
 * those that show after a processed block, and each group has its own table. The last part builds
 * three nodes directly and renders them on separate threads, where bit-equal output shows that
 * instances do not influence each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/node_factory.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"
#include "core/placeholder_node.h"
#include "nodes/chorus_node.h"
#include "nodes/compressor_node.h"
#include "nodes/delay_node.h"
#include "nodes/eq_node.h"
#include "nodes/input_gain_node.h"
#include "nodes/noise_gate_node.h"
#include "nodes/reverb_node.h"
#include "node_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using test::Block;
using test::config;

// Gives access to the getters of a concrete node. The cast is to a reference, so a node of the
// wrong class throws std::bad_cast and fails the test instead of yielding a null pointer that a
// check would dereference.
template <typename T>
T& asNode(IAudioNode& n) {
    return dynamic_cast<T&>(n);
}

// Used both as factory indices and as dispatcher targets, so an entry must be valid in both roles.
constexpr int kEffectNodes[] = {kNodeInputGain, kNodeNoiseGate, kNodeCompressor, kNodeEq,
                                kNodeDelay,     kNodeChorus,    kNodeReverb};

TEST(EffectNodes, FactoryCreatesTheNodesWithTheirNamesAndTailFlags) {
    struct Case {
        int index;
        const char* name;
        bool tail;
    };
    // Delay and Reverb are the two that keep a tail when bypassed; Chorus also has a wet mix but
    // is expected not to.
    const Case cases[] = {{kNodeInputGain, "InputGain", false}, {kNodeNoiseGate, "NoiseGate", false},
                          {kNodeCompressor, "Compressor", false}, {kNodeEq, "EQ3Band", false},
                          {kNodeDelay, "Delay", true},           {kNodeChorus, "Chorus", false},
                          {kNodeReverb, "Reverb", true}};
    for (const Case& c : cases) {
        auto node = createNode(c.index);
        // Fatal on null, because the checks below dereference the node.
        ASSERT_NE(node, nullptr);
        // A PlaceholderNode takes its name and a flag as constructor arguments, so matching name
        // and tail flag would not prove that the real class was built; the failed cast does.
        EXPECT_EQ(dynamic_cast<PlaceholderNode*>(node.get()), nullptr) << c.name;
        EXPECT_STREQ(node->name(), c.name);
        EXPECT_EQ(node->keepsTailWhenBypassed(), c.tail) << c.name;
    }
}

// Awkward block sizes after preparing for the largest: output stays finite and bounded.
TEST(EffectNodes, AwkwardBlockSizesGiveFiniteBoundedOutput) {
    // Three channels go beyond stereo, so handling of a channel past the second is covered too.
    for (int channels : {1, 2, 3}) {
        for (int index : kEffectNodes) {
            auto node = createNode(index);
            // Prepared once for the largest block; the smaller blocks below then run on the same
            // node without another prepare.
            node->prepare(config(48000.0, 8192, channels));
            // The seed depends on the node index, so a failure can be repeated with the same
            // samples.
            const auto in = test::noise(8192, 1.0f, 99u + static_cast<uint32_t>(index));
            Block b(channels, 8192);
            for (int round = 0; round < 3; ++round) {
                // State carries over from block to block. The empty block comes last, so in the
                // next round a one-frame block follows it and would expose state damaged by
                // processing zero frames.
                for (int frames : {1, 7, 300, 8192, 0}) {
                    // Processing overwrites the block, so the input is copied in again each time;
                    // otherwise a node would be fed its own output and the bound below would mean
                    // little.
                    for (int c = 0; c < channels; ++c) std::copy_n(in.begin(), frames, b[c].begin());
                    auto v = b.view(frames);
                    node->process(v);
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < frames; ++i) {
                            const float y = b[c][static_cast<size_t>(i)];
                            ASSERT_TRUE(std::isfinite(y)) << node->name() << " frames " << frames;
                            // A limit of 64 is about 36 dB above 1.0: loose enough for resonances
                            // and feedback, tight enough to catch a filter or delay loop that runs
                            // away.
                            ASSERT_LT(std::fabs(y), 64.0f) << node->name() << " frames " << frames;
                        }
                }
            }
        }
    }
}

// Dispatcher rows of targets 0, 1, 2, 6, 7, 8 and 9: each param reaches its setter, others are ignored.
TEST(EffectNodes, DispatcherRowsReachTheSetters) {
    // The dispatcher call requires this array; no check in this test reads it back.
    float tone[3] = {0, 0, 0};
    struct Case {
        int target, param;
        float value;
        // Takes the base class, so rows for different node types fit in one table; each lambda
        // casts to its own class.
        std::function<bool(IAudioNode&)> check;
    };
    // Three kinds of row are mixed. Plain rows expect the value back unchanged or converted: -6 dB
    // becomes 10^(-6/20) = 0.5011872. Clamped rows send a value out of range: ratio 0.2 becomes 1
    // and feedback 120 becomes 98. Rows with a parameter number the target does not use expect the
    // getter to keep its initial value, such as 80 ms release after sending 300 to target 1,
    // parameter 3.
    const Case cases[] = {
        {0, 0, -6.0f, [](IAudioNode& n) { return std::fabs(asNode<InputGainNode>(n).gain() - 0.5011872f) < 1e-6f; }},
        {0, 1, -6.0f, [](IAudioNode& n) { return asNode<InputGainNode>(n).gain() == 1.0f; }},
        {1, 0, -55.0f, [](IAudioNode& n) { return asNode<NoiseGateNode>(n).thresholdDb() == -55.0f; }},
        {1, 1, 3.0f, [](IAudioNode& n) { return asNode<NoiseGateNode>(n).attackMs() == 3.0f; }},
        {1, 2, 300.0f, [](IAudioNode& n) { return asNode<NoiseGateNode>(n).releaseMs() == 300.0f; }},
        {1, 3, 300.0f, [](IAudioNode& n) { return asNode<NoiseGateNode>(n).releaseMs() == 80.0f; }},
        {2, 0, -30.0f, [](IAudioNode& n) { return asNode<CompressorNode>(n).thresholdDb() == -30.0f; }},
        {2, 1, 0.2f, [](IAudioNode& n) { return asNode<CompressorNode>(n).ratio() == 1.0f; }},
        {2, 1, 8.0f, [](IAudioNode& n) { return asNode<CompressorNode>(n).ratio() == 8.0f; }},
        {2, 2, 12.0f, [](IAudioNode& n) { return asNode<CompressorNode>(n).attackMs() == 12.0f; }},
        {2, 3, 250.0f, [](IAudioNode& n) { return asNode<CompressorNode>(n).releaseMs() == 250.0f; }},
        {2, 4, 6.0f, [](IAudioNode& n) { return std::fabs(asNode<CompressorNode>(n).makeup() - 1.9952623f) < 1e-6f; }},
        {2, 5, 6.0f, [](IAudioNode& n) { return asNode<CompressorNode>(n).makeup() == 1.0f; }},
        {7, 0, 500.0f, [](IAudioNode& n) { return asNode<DelayNode>(n).timeMs() == 500.0f; }},
        {7, 1, 120.0f, [](IAudioNode& n) { return asNode<DelayNode>(n).feedbackPercent() == 98.0f; }},
        {7, 2, 55.0f, [](IAudioNode& n) { return asNode<DelayNode>(n).mixPercent() == 55.0f; }},
        {7, 3, -3.0f, [](IAudioNode& n) { return asNode<DelayNode>(n).levelDb() == -3.0f; }},
        {7, 6, -3.0f, [](IAudioNode& n) { return asNode<DelayNode>(n).levelDb() == 0.0f; }},
        {8, 0, 3.0f, [](IAudioNode& n) { return asNode<ChorusNode>(n).rateHz() == 3.0f; }},
        {8, 1, 60.0f, [](IAudioNode& n) { return asNode<ChorusNode>(n).depthPercent() == 60.0f; }},
        {8, 2, 20.0f, [](IAudioNode& n) { return asNode<ChorusNode>(n).mixPercent() == 20.0f; }},
        {8, 3, 2.0f, [](IAudioNode& n) { return asNode<ChorusNode>(n).levelDb() == 2.0f; }},
        {8, 4, 10.0f, [](IAudioNode& n) { return asNode<ChorusNode>(n).stereoWidthPercent() == 10.0f; }},
        {8, 5, 10.0f, [](IAudioNode& n) { return asNode<ChorusNode>(n).stereoWidthPercent() == 70.0f; }},
        {9, 1, 40.0f, [](IAudioNode& n) { return asNode<ReverbNode>(n).preDelayMs() == 40.0f; }},
        {9, 2, 45.0f, [](IAudioNode& n) { return asNode<ReverbNode>(n).mixPercent() == 45.0f; }},
        {9, 3, -1.0f, [](IAudioNode& n) { return asNode<ReverbNode>(n).levelDb() == -1.0f; }},
        {9, 4, 75.0f, [](IAudioNode& n) { return asNode<ReverbNode>(n).dampingPercent() == 75.0f; }},
        {9, 7, 75.0f, [](IAudioNode& n) { return asNode<ReverbNode>(n).dampingPercent() == 40.0f; }},
    };
    for (const Case& c : cases) {
        // A new node for each row, so that the rows expecting an initial value do not see what an
        // earlier row set.
        auto node = createNode(c.target);
        node->prepare(config());
        dispatchNodeParameter(c.target, *node, c.param, c.value, tone);
        EXPECT_TRUE(c.check(*node)) << "target " << c.target << " param " << c.param;
    }
}

// Rows whose setters only ramp: the value shows once a block has applied it.
TEST(EffectNodes, DispatcherRowsOfRampedTargetsApplyAfterABlock) {
    float tone[3] = {0, 0, 0};
    struct Case {
        int target, param;
        float value;
        // Returns the value instead of a verdict, so a failure prints the applied number next to
        // the expected one.
        std::function<float(IAudioNode&)> read;
        float expected;
    };
    // Target 6, parameter 3 is the unused number here: the high band must stay at 0 dB although 3
    // was sent.
    const Case cases[] = {
        {6, 0, 4.0f, [](IAudioNode& n) { return asNode<EqNode>(n).appliedLowDb(); }, 4.0f},
        {6, 1, -5.0f, [](IAudioNode& n) { return asNode<EqNode>(n).appliedMidDb(); }, -5.0f},
        {6, 2, 3.0f, [](IAudioNode& n) { return asNode<EqNode>(n).appliedHighDb(); }, 3.0f},
        {6, 3, 3.0f, [](IAudioNode& n) { return asNode<EqNode>(n).appliedHighDb(); }, 0.0f},
        {7, 4, 2000.0f, [](IAudioNode& n) { return asNode<DelayNode>(n).appliedHighCutHz(); }, 2000.0f},
        {7, 5, 300.0f, [](IAudioNode& n) { return asNode<DelayNode>(n).appliedLowCutHz(); }, 300.0f},
        {9, 0, 3000.0f, [](IAudioNode& n) { return asNode<ReverbNode>(n).decayMs(); }, 3000.0f},
        {9, 5, 5000.0f, [](IAudioNode& n) { return asNode<ReverbNode>(n).appliedHighCutHz(); }, 5000.0f},
        {9, 6, 400.0f, [](IAudioNode& n) { return asNode<ReverbNode>(n).appliedLowCutHz(); }, 400.0f},
    };
    for (const Case& c : cases) {
        auto node = createNode(c.target);
        // 1024 frames at 48 kHz last 21.3 ms, longer than the EQ's 15 ms gain ramp (720 frames),
        // so one block is enough to finish it. The prepare must come before the dispatch, because
        // EqNode drops a gain sent earlier.
        node->prepare(config(48000.0, 1024));
        dispatchNodeParameter(c.target, *node, c.param, c.value, tone);
        Block b(2, 1024);
        auto v = b.view();
        node->process(v);
        // Exact comparison: a finished ramp has to land on its target, not merely come close.
        EXPECT_EQ(c.read(*node), c.expected) << "target " << c.target << " param " << c.param;
    }
}

TEST(EffectNodes, RowsIgnoreANodeOfAnotherClass) {
    float tone[3] = {0, 0, 0};
    // Matches none of the classes that the rows address, so each row has to notice the mismatch
    // and leave the node alone.
    PlaceholderNode other("Other", false);
    for (int target : kEffectNodes) dispatchNodeParameter(target, other, 0, 1.0f, tone);
    // Nothing is measured; reaching this point means that the calls returned without a crash or an
    // exception.
    SUCCEED();
}

// Effect match renders candidates on worker threads: instances must share nothing and repeat exactly.
std::vector<std::vector<float>> renderOffline(int which) {
    // Stays null unless which is 0 (chorus), 1 (delay) or 2 (reverb), so callers must pass one of
    // these.
    std::unique_ptr<IAudioNode> node;
    const auto settings = [which](IAudioNode& n) {
        if (which == 0) {
            auto& c = dynamic_cast<ChorusNode&>(n);
            c.setRateHz(1.7f); c.setDepthPercent(80.0f); c.setMixPercent(50.0f); c.setLevelDb(-1.0f);
            c.setStereoWidthPercent(90.0f);
        } else if (which == 1) {
            auto& d = asNode<DelayNode>(n);
            d.setTimeMs(180.0f); d.setFeedbackPercent(60.0f); d.setMixPercent(40.0f); d.setLevelDb(0.0f);
            d.setFeedbackHighCutHz(3000.0f); d.setFeedbackLowCutHz(150.0f);
        } else {
            auto& r = asNode<ReverbNode>(n);
            r.setDecayMs(2500.0f); r.setPreDelayMs(20.0f); r.setMixPercent(35.0f); r.setLevelDb(0.0f);
            r.setDampingPercent(50.0f); r.setHighCutHz(6000.0f); r.setLowCutHz(200.0f);
        }
    };
    if (which == 0) node = std::make_unique<ChorusNode>();
    if (which == 1) node = std::make_unique<DelayNode>();
    if (which == 2) node = std::make_unique<ReverbNode>();
    // Settings are sent both before and after prepare, so the render does not depend on whether
    // prepare keeps, resets or ramps from earlier values.
    settings(*node);
    node->prepare(config(44100.0, 512));
    settings(*node);
    // Noise is requested with the same arguments on each call, so the renders can match only if
    // the generator repeats its sequence.
    return test::render(*node, test::noise(44100, 0.5f), 2, 512);
}

TEST(EffectNodes, StandaloneInstancesOnTwoThreadsRenderIdentically) {
    for (int which = 0; which < 3; ++which) {
        // Each vector is written by one thread and read after both joins, so the test itself adds
        // no data race.
        std::vector<std::vector<float>> a, b;
        std::thread ta([&] { a = renderOffline(which); });
        std::thread tb([&] { b = renderOffline(which); });
        ta.join();
        tb.join();
        // Bit-exact on purpose: a tolerance would hide small differences from shared tables,
        // random generators or smoothing state.
        EXPECT_EQ(a, b) << which;
        // A third render, on the main thread after the other two have finished, also catches state
        // left behind by earlier instances.
        EXPECT_EQ(a, renderOffline(which)) << which;
        EXPECT_TRUE(test::allFinite(a[0]) && test::allFinite(a[1]));
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
