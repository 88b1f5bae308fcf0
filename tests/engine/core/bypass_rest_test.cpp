// A settled bypass that stops running its node, held against the always-running crossfade: every
// node, on (identical), through a long bypass (within -120 dBFS, resting by the end) and switched
// on again (the first 20 ms differ only by what the fade-in lets through). Switched-on tail nodes
// resting on silence, held against the same path: within -120 dBFS through the silence, a setting
// change and the next note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bypassable_node.h"
#include "core/node_factory.h"
#include "core/node_ids.h"
#include "dsp/dsp_primitives.h"
#include "nodes/delay_node.h"
#include "nodes/rack80_live_node.h"
#include "nodes/reverb_node.h"

namespace tavrix::test {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kFade = 960;  // 20 ms

// The crossfade as it runs when the inner node is never skipped.
class AlwaysRunningBypass {
public:
    explicit AlwaysRunningBypass(std::unique_ptr<IAudioNode> inner) : inner_(std::move(inner)) {}
    void prepare(const AudioConfig& c) {
        inner_->prepare(c);
        ramp_.reset(state_ == 2 ? 1.0f : 0.0f, rampLengthFor(c.sampleRate, 20.0f));
        dry_.assign(2 * static_cast<size_t>(c.blockFrames), 0.0f);
        g_.assign(static_cast<size_t>(c.blockFrames), 0.0f);
        max_ = c.blockFrames;
    }
    void setState(int s) { state_ = s; }
    void process(AudioBufferView& v) {
        const int n = v.frameCount;
        ramp_.setTarget(state_ == 2 ? 1.0f : 0.0f);
        if (ramp_.remaining <= 0 && ramp_.current <= 0.0f) {
            inner_->process(v);
            return;
        }
        for (int c = 0; c < v.channelCount; ++c) std::memcpy(&dry_[static_cast<size_t>(c * max_)], v.channels[c], sizeof(float) * static_cast<size_t>(n));
        const bool full = ramp_.remaining <= 0 && ramp_.current >= 1.0f;
        for (int i = 0; i < n; ++i) g_[static_cast<size_t>(i)] = ramp_.next();
        const bool tail = inner_->keepsTailWhenBypassed();
        if (tail)
            for (int c = 0; c < v.channelCount; ++c)
                for (int i = 0; i < n; ++i) v.channels[c][i] *= 1.0f - g_[static_cast<size_t>(i)];
        inner_->process(v);
        for (int c = 0; c < v.channelCount; ++c) {
            float* out = v.channels[c];
            const float* dry = &dry_[static_cast<size_t>(c * max_)];
            for (int i = 0; i < n; ++i) {
                const float g = g_[static_cast<size_t>(i)];
                if (tail) out[i] += g * dry[i];
                else out[i] = full ? dry[i] : (1.0f - g) * out[i] + g * dry[i];
            }
        }
    }

private:
    std::unique_ptr<IAudioNode> inner_;
    int state_ = 0;
    LinearRamp ramp_;
    std::vector<float> dry_, g_;
    int max_ = 0;
};

// Plucked, decaying tones a few hundred milliseconds apart, silence from `quietFrom` on, and the
// tones again from `resumeAt` on.
float guitar(int64_t i, int64_t quietFrom, int64_t resumeAt = INT64_MAX) {
    if (i >= resumeAt) {
        i -= resumeAt;
    } else if (i >= quietFrom) {
        return 0.0f;
    }
    const int64_t note = i / 14000;
    const float t = static_cast<float>(i % 14000) / static_cast<float>(kRate);
    const float f = 110.0f * std::pow(2.0f, static_cast<float>((note * 5) % 19) / 12.0f);
    float v = 0.0f;
    for (int k = 1; k <= 4; ++k) v += std::sin(6.2831853f * f * static_cast<float>(k) * t) / static_cast<float>(k);
    return 0.3f * v * std::exp(-3.0f * t);
}

struct Pair {
    BypassableNode skipping;
    AlwaysRunningBypass always;
    explicit Pair(int index) : skipping(createNode(index)), always(createNode(index)) {}
    Pair(std::unique_ptr<IAudioNode> a, std::unique_ptr<IAudioNode> b) : skipping(std::move(a)), always(std::move(b)) {}
};

struct Recording {
    int64_t position = 0;
    std::vector<float> a, b;  // channel 0 of the skipping and the always-running path
};

void runBlocks(Pair& p, Recording& run, int64_t frames, int64_t quietFrom, int64_t resumeAt = INT64_MAX) {
    std::vector<float> l1(kBlock), r1(kBlock), l2(kBlock), r2(kBlock);
    float* c1[2] = {l1.data(), r1.data()};
    float* c2[2] = {l2.data(), r2.data()};
    for (int64_t done = 0; done < frames; done += kBlock) {
        for (int i = 0; i < kBlock; ++i) {
            const float x = guitar(run.position + i, quietFrom, resumeAt);
            l1[static_cast<size_t>(i)] = l2[static_cast<size_t>(i)] = x;
            r1[static_cast<size_t>(i)] = r2[static_cast<size_t>(i)] = 0.9f * x;
        }
        AudioBufferView v1{c1, 2, kBlock}, v2{c2, 2, kBlock};
        p.skipping.process(v1);
        p.always.process(v2);
        run.a.insert(run.a.end(), l1.begin(), l1.end());
        run.b.insert(run.b.end(), l2.begin(), l2.end());
        run.position += kBlock;
    }
}

struct NodeCase {
    int index;
    bool tail;
    double bypassSeconds;  // long enough for the tail to die away and the span to pass
};

TEST(BypassRest, EveryNodeMatchesTheAlwaysRunningPath) {
    const NodeCase cases[] = {
        {kNodeInputGain, false, 0.3}, {kNodeNoiseGate, false, 0.3}, {kNodeCompressor, false, 0.3},
        {kNodeDrive, false, 0.3},     {kNodeNeuralAmp, false, 0.3}, {kNodeCabinet, false, 0.3},
        {kNodeEq, false, 0.3},        {kNodeDelay, true, 9.0},      {kNodeChorus, false, 0.3},
        {kNodeReverb, true, 6.0},     {kNodeRack80, true, 24.0},    {kNodeWah, false, 0.3},
        {kNodePhaser, false, 0.3},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE("node " + std::to_string(c.index));
        Pair p(c.index);
        p.skipping.setState(BypassableNode::kOn);
        p.always.setState(0);
        const AudioConfig config{kRate, kBlock, 2};
        p.skipping.prepare(config);
        p.always.prepare(config);
        ASSERT_EQ(p.skipping.inner().keepsTailWhenBypassed(), c.tail);

        // On: the same path, sample for sample.
        Recording run;
        runBlocks(p, run, 24000, INT64_MAX);
        for (size_t i = 0; i < run.a.size(); ++i) ASSERT_EQ(run.a[i], run.b[i]) << "on, sample " << i;
        float peak = 0.0f;
        for (float v : run.b) peak = std::max(peak, std::fabs(v));

        // Bypassed while the player keeps playing; a tail node then hears silence.
        const size_t from = run.a.size();
        p.skipping.setState(BypassableNode::kBypass);
        p.always.setState(2);
        runBlocks(p, run, static_cast<int64_t>(c.bypassSeconds * kRate), INT64_MAX);
        for (size_t i = from; i < run.a.size(); ++i) ASSERT_LE(std::fabs(run.a[i] - run.b[i]), 1e-6f) << "bypass, sample " << i;
        EXPECT_TRUE(p.skipping.resting());

        // On again after the long bypass: no click, the difference grows only with the fade-in.
        const size_t on = run.a.size();
        p.skipping.setState(BypassableNode::kOn);
        p.always.setState(0);
        runBlocks(p, run, 2 * kFade, INT64_MAX);
        for (float v : std::vector<float>(run.b.begin() + static_cast<long>(on), run.b.end())) peak = std::max(peak, std::fabs(v));
        EXPECT_FALSE(p.skipping.resting());
        for (int i = 0; i < kFade; ++i) {
            const float wet = static_cast<float>(i + 1) / kFade;
            const float bound = wet * 2.0f * peak + 1e-6f;
            ASSERT_LE(std::fabs(run.a[on + static_cast<size_t>(i)] - run.b[on + static_cast<size_t>(i)]), bound) << "switch on, sample " << i;
        }
    }
}

// A tail node that was bypassed from the start has heard nothing: it rests after one quiet block,
// and a tail node whose output is still above the floor keeps running.
TEST(BypassRest, TailNodesRestOnlyWhenTheirMemoryIsQuiet) {
    for (int index : {int(kNodeDelay), int(kNodeReverb), int(kNodeRack80)}) {
        SCOPED_TRACE("node " + std::to_string(index));
        Pair p(index);
        p.skipping.setState(BypassableNode::kBypass);
        p.always.setState(2);
        p.skipping.prepare(AudioConfig{kRate, kBlock, 2});
        p.always.prepare(AudioConfig{kRate, kBlock, 2});
        Recording run;
        runBlocks(p, run, 2 * kBlock, INT64_MAX);
        EXPECT_TRUE(p.skipping.resting());
        for (size_t i = 0; i < run.a.size(); ++i) ASSERT_EQ(run.a[i], run.b[i]);

        // Played on, then bypassed: just after the fade-out the tail is loud, so the node runs.
        p.skipping.setState(BypassableNode::kOn);
        p.always.setState(0);
        runBlocks(p, run, 24000, INT64_MAX);
        p.skipping.setState(BypassableNode::kBypass);
        p.always.setState(2);
        runBlocks(p, run, 4800, INT64_MAX);
        EXPECT_FALSE(p.skipping.resting());
    }
}

// Switched on and fed silence, a tail node stops once its output has been quiet for its memory
// span; its LFOs and random modulation advance as if it ran, so a setting change and the next note,
// which start it again, come out as from the node that never stopped.
TEST(BypassRest, SwitchedOnTailsRestOnSilenceAndResumeAsIfRunning) {
    using dsp::nodes::DelayNode;
    using dsp::nodes::Rack80LiveNode;
    using dsp::nodes::ReverbNode;
    struct TailCase {
        const char* name;
        int index;
        int rack80Preset;  // -1: the node's own start
        double silenceSeconds;  // long enough for the tail to die away and the span to pass
        void (*change)(IAudioNode&);
    };
    const TailCase cases[] = {
        {"delay", kNodeDelay, -1, 12.0, [](IAudioNode& n) { static_cast<DelayNode&>(n).setTimeMs(420.0f); }},
        {"reverb", kNodeReverb, -1, 8.0, [](IAudioNode& n) { static_cast<ReverbNode&>(n).setMixPercent(45.0f); }},
        {"Dero 80, start preset", kNodeRack80, -1, 30.0, [](IAudioNode& n) { static_cast<Rack80LiveNode&>(n).setParameter(0, 3.0f); }},
        {"Dero 80, ducking", kNodeRack80, 5, 30.0, [](IAudioNode& n) { static_cast<Rack80LiveNode&>(n).setParameter(0, 4.0f); }},
        {"Dero 80, long plate", kNodeRack80, 11, 40.0, [](IAudioNode& n) { static_cast<Rack80LiveNode&>(n).setParameter(0, 9.0f); }},
        {"Dero 80, chorus and hall", kNodeRack80, 8, 30.0, [](IAudioNode& n) { static_cast<Rack80LiveNode&>(n).setParameter(0, 2.0f); }},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IAudioNode> a = createNode(c.index), b = createNode(c.index);
        IAudioNode& innerA = *a;
        IAudioNode& innerB = *b;
        if (c.rack80Preset >= 0) {
            static_cast<Rack80LiveNode&>(innerA).setParameter(0, static_cast<float>(c.rack80Preset));
            static_cast<Rack80LiveNode&>(innerB).setParameter(0, static_cast<float>(c.rack80Preset));
        }
        Pair p(std::move(a), std::move(b));
        const AudioConfig config{kRate, kBlock, 2};
        p.skipping.prepare(config);
        p.always.prepare(config);

        const int64_t quietFrom = 24000;
        const auto silence = static_cast<int64_t>(c.silenceSeconds * kRate);
        Recording run;
        runBlocks(p, run, quietFrom + silence, quietFrom);
        EXPECT_TRUE(p.skipping.resting());

        // A setting change while resting starts it again.
        c.change(innerA);
        c.change(innerB);
        runBlocks(p, run, kBlock, quietFrom);
        EXPECT_FALSE(p.skipping.resting());
        // Quiet again for a while, then a note that begins inside a block.
        runBlocks(p, run, static_cast<int64_t>(4.0 * kRate), quietFrom);
        const int64_t noteAt = run.position + 37;
        runBlocks(p, run, kBlock, quietFrom, noteAt);
        EXPECT_FALSE(p.skipping.resting());
        runBlocks(p, run, 48000, quietFrom, noteAt);

        float peak = 0.0f;
        for (size_t i = 0; i < run.a.size(); ++i) {
            ASSERT_LE(std::fabs(run.a[i] - run.b[i]), 1e-6f) << "sample " << i;
            peak = std::max(peak, std::fabs(run.b[i]));
        }
        EXPECT_GT(peak, 0.05f);  // the node was heard
    }
}

}  // namespace
}  // namespace tavrix::test
