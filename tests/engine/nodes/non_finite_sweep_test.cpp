// One block holding infinities, NaN and samples that overflow at the input's first sum, fed through
// the whole engine with each node on alone and then with every node on. A node that keeps the poison in
// a memory (a detector, a filter, a delay line) goes silent or stays non-finite long after the
// block. The output ceiling turns non-finite samples into silence, so the sweep watches every node's
// output through the graph's post-node hook and measures the level that comes back against a twin
// engine that never saw the bad block (a modulated effect has no steady level of its own to compare).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "engine/core/engine_test_support.h"
#include "nodes/nam_amplifier_node.h"

namespace tavrix::test {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kBlocksPerSecond = static_cast<int>(kRate) / kBlock;  // 375
constexpr int kBadBlock = kBlocksPerSecond / 2;                      // after half a second of playing
constexpr int kTotalBlocks = kBadBlock + 1 + kBlocksPerSecond;       // and one second after it
constexpr int kMeasuredBlocks = 38;                                  // ~100 ms at the end of that second

struct Setting {
    int target;
    int param;
    float value;
};

struct SweepRow {
    std::string name;
    std::vector<int> nodesOn;  // every other node is bypassed
    int driveModel = 0;
    int guitarModel = 0;       // pickup EQ; 0 is off
    int pickupPosition = 3;
    std::vector<Setting> settings;
};

// Settings that make each node do audible work on the test signal.
std::vector<Setting> settingsFor(int node) {
    switch (node) {
        case kNodeInputGain: return {{kNodeInputGain, 0, 12.0f}};
        case kNodeCompressor: return {{kNodeCompressor, 4, 12.0f}};
        case kNodeDrive: return {{kNodeDrive, 0, 5.0f}};
        case kNodeEq: return {{kNodeEq, 0, 6.0f}, {kNodeEq, 1, -4.0f}, {kNodeEq, 2, 5.0f}};
        case kNodeDelay: return {{kNodeDelay, 1, 60.0f}, {kNodeDelay, 2, 50.0f}};
        case kNodeReverb: return {{kNodeReverb, 2, 50.0f}};
        case kNodeRack80: return {{kTargetRack80, 1, 1.5f}};
        case kNodePhaser: return {{kTargetPhaser, 8, 1.0f}, {kTargetPhaser, 4, 0.7f}, {kTargetPhaser, 5, 0.5f}};
        default: return {};
    }
}

std::vector<SweepRow> sweepRows() {
    const char* names[kNodeCount] = {"InputGain", "Gate",   "Compressor", "Drive",  "Amp",  "Cabinet",      "Eq",
                                     "Delay",     "Chorus", "Reverb",     "Dero80", "Wah",  "PhaserColour"};
    std::vector<SweepRow> rows;
    for (int node = 0; node < kNodeCount; ++node) {
        if (node == kNodeDrive) {
            for (int model = 0; model < 7; ++model)
                rows.push_back({"DriveModel" + std::to_string(model), {node}, model, 0, 3, settingsFor(node)});
        } else {
            rows.push_back({names[node], {node}, 0, 0, 3, settingsFor(node)});
        }
    }
    rows.push_back({"AutoWah", {kNodeWah}, 0, 0, 3, {{kTargetWah, 1, 1.0f}}});
    // Guitar 5 at position 5 also blends in its piezo signal.
    for (int model = 1; model <= 6; ++model)
        rows.push_back({"PickupEqGuitar" + std::to_string(model), {}, 0, model, model == 5 ? 5 : 3, {}});

    // The pickup EQ flushes what it reads, so with it on the nodes would never see the bad samples.
    SweepRow all{"AllOn", {}, 2, 0, 3, {{kTargetWah, 1, 1.0f}}};
    for (int node = 0; node < kNodeCount; ++node) {
        all.nodesOn.push_back(node);
        for (const Setting& s : settingsFor(node)) all.settings.push_back(s);
    }
    rows.push_back(all);
    all.name = "AllOnWithPickupEq";
    all.guitarModel = 5;
    all.pickupPosition = 5;
    rows.push_back(all);
    return rows;
}

void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.name; }

EnginePtr makeSweepEngine(const SweepRow& row) {
    EnginePtr e(tavrix_engine_create());
    tavrix_engine_select_drive_model(e.get(), row.driveModel);
    tavrix_engine_prepare(e.get(), kRate, kBlock, 2);
    for (int n = 0; n < kNodeCount; ++n) tavrix_engine_set_node_state(e.get(), n, 2);
    for (int n : row.nodesOn) tavrix_engine_set_node_state(e.get(), n, 0);
    const std::string ir = std::string(TAVRIX_SOURCE_DIR) + "/assets/cabinet_irs/default_cabinet.wav";
    EXPECT_TRUE(tavrix_engine_load_cabinet_ir_utf8(e.get(), ir.c_str()));
    // Again, so that the bypass fades are settled before the first block.
    tavrix_engine_prepare(e.get(), kRate, kBlock, 2);
    tavrix_engine_enqueue_parameter(e.get(), kTargetEngine, 3, static_cast<float>(row.guitarModel));
    tavrix_engine_enqueue_parameter(e.get(), kTargetEngine, 4, static_cast<float>(row.pickupPosition));
    for (const Setting& s : row.settings) tavrix_engine_enqueue_parameter(e.get(), s.target, s.param, s.value);
    return e;
}

// Two partials in the guitar's range, steady in level.
void fillSignal(StereoBlock& b, int block) {
    for (int i = 0; i < kBlock; ++i) {
        const double t = static_cast<double>(block * kBlock + i) / kRate;
        const double v = 0.2 * std::sin(6.283185307179586 * 220.0 * t) + 0.08 * std::sin(6.283185307179586 * 1375.0 * t);
        b.left[static_cast<size_t>(i)] = static_cast<float>(v);
        b.right[static_cast<size_t>(i)] = static_cast<float>(v);
    }
}

// FLT_MAX on both channels overflows to infinity in the mono sum, as a sample does at an input
// gain that overflows.
void poison(StereoBlock& b) {
    const float bad[] = {INFINITY, -INFINITY, NAN, FLT_MAX, -FLT_MAX, INFINITY};
    int at = 5;
    for (float v : bad) {
        b.left[static_cast<size_t>(at)] = v;
        b.right[static_cast<size_t>(at)] = v;
        at += 19;
    }
}

double rmsDb(double sumSquares, int count) { return 10.0 * std::log10(sumSquares / count + 1e-30); }

// The last block in which a node handed on a non-finite sample, and the first node in chain order
// that did so in that block (the nodes after it only pass the poison on).
struct NodeWatch {
    TavrixEngineHandle* handle = nullptr;
    int block = 0;
    int lastBlock = -1;
    int firstNode = -1;

    static void hook(void* context, int node, AudioBufferView& view) {
        auto* w = static_cast<NodeWatch*>(context);
        PickupStage::postNodeHook(&w->handle->pickup, node, view);
        for (int c = 0; c < view.channelCount; ++c)
            for (int i = 0; i < view.frameCount; ++i)
                if (!std::isfinite(view.channels[c][i])) {
                    if (w->lastBlock != w->block) w->firstNode = node;
                    w->lastBlock = w->block;
                    return;
                }
    }
};

class NonFiniteSweep : public ::testing::TestWithParam<SweepRow> {};

TEST_P(NonFiniteSweep, OutputStaysFiniteAndItsLevelComesBackWithinOneSecond) {
    const SweepRow& row = GetParam();
    EnginePtr poisoned = makeSweepEngine(row);
    EnginePtr twin = makeSweepEngine(row);
    NodeWatch watch;
    watch.handle = poisoned.get();
    poisoned->graph.setPostNodeHook(&NodeWatch::hook, &watch);

    StereoBlock a(kBlock), b(kBlock);
    double poisonedSquares = 0.0, twinSquares = 0.0;
    int nonFinite = 0;
    for (int k = 0; k < kTotalBlocks; ++k) {
        watch.block = k;
        fillSignal(a, k);
        fillSignal(b, k);
        if (k == kBadBlock) poison(a);
        process(poisoned.get(), a);
        process(twin.get(), b);
        for (int i = 0; i < kBlock; ++i) {
            const auto at = static_cast<size_t>(i);
            if (!std::isfinite(a.left[at]) || !std::isfinite(a.right[at])) ++nonFinite;
            if (k >= kTotalBlocks - kMeasuredBlocks) {
                poisonedSquares += static_cast<double>(a.left[at]) * a.left[at];
                twinSquares += static_cast<double>(b.left[at]) * b.left[at];
            }
        }
    }
    if (std::find(row.nodesOn.begin(), row.nodesOn.end(), kNodeNeuralAmp) != row.nodesOn.end()) {
        auto& amp = dynamic_cast<dsp::nodes::NamAmplifierNode&>(poisoned->graph.node(kNodeNeuralAmp)->inner());
        EXPECT_TRUE(amp.currentLoaded()) << "the built-in amp model runs";
    }

    EXPECT_EQ(nonFinite, 0) << "engine output";
    EXPECT_LE(watch.lastBlock, kBadBlock) << "node " << watch.firstNode << " still hands on non-finite samples "
                                          << watch.lastBlock - kBadBlock << " blocks after the bad one";
    const double expectedDb = rmsDb(twinSquares, kMeasuredBlocks * kBlock);
    const double recoveredDb = rmsDb(poisonedSquares, kMeasuredBlocks * kBlock);
    EXPECT_GT(expectedDb, -40.0) << "the row must carry signal to be worth measuring";
    EXPECT_NEAR(recoveredDb, expectedDb, 3.0) << "level one second after the bad block";
}

INSTANTIATE_TEST_SUITE_P(EveryNode, NonFiniteSweep, ::testing::ValuesIn(sweepRows()),
                         [](const ::testing::TestParamInfo<SweepRow>& info) { return info.param.name; });

}  // namespace
}  // namespace tavrix::test
