/*
 * Feeds a rough test signal through effect nodes, the drive engine and the wah while their
 * parameters move, and checks that nothing is allocated once a few warm-up blocks have run. Each
 * test prepares its objects and buffers first, warms up through the same runBlock it later
 * measures, and then arms the counter. Parameter dispatch or setter calls sit inside runBlock, so
 * they are held to the same rule as process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/alloc/allocation_counter.h"
#include "core/node_factory.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"
#include "nodes/drive_engine.h"

namespace tavrix {
namespace {

TEST(EffectNodesAllocation, CounterSeesAnAllocation) {
    // volatile hides the size from the optimiser, which could otherwise find it easier to drop the
    // allocation this test wants to see.
    volatile size_t size = 64;
    tavrix::testing::ScopedAllocationCounter counting;
    std::vector<float> v(size);
    EXPECT_GE(static_cast<int64_t>(counting.counts().allocations), 1);
    EXPECT_EQ(v.size(), 64u);
}

TEST(EffectNodesAllocation, BlockPathAndParameterRowsAllocateNothingAfterWarmUp) {
    const int indices[] = {kNodeInputGain, kNodeNoiseGate, kNodeCompressor, kNodeEq,
                           kNodeDelay,     kNodeChorus,    kNodeReverb};
    AudioConfig config;
    config.sampleRate = 48000.0;
    config.blockFrames = 256;
    config.channels = 2;
    std::vector<std::unique_ptr<IAudioNode>> nodes;
    for (int index : indices) {
        // Nodes are stored in the order of indices, because runBlock pairs indices[n] with
        // nodes[n] when it dispatches parameters.
        nodes.push_back(createNode(index));
        nodes.back()->prepare(config);
    }
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    // One array is handed to every dispatch and keeps its contents from block to block.
    float tone[3] = {0, 0, 0};
    auto runBlock = [&](int block) {
        for (int i = 0; i < 256; ++i) {
            // A jagged wave from -1.00 to 0.99: in block 0, i = 6 gives 222 % 200 = 22, hence
            // -0.78.
            left[static_cast<size_t>(i)] = static_cast<float>((i * 37 + block * 11) % 200) / 100.0f - 1.0f;
            right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
        }
        // The nodes run in series on the same two buffers. Block 0 sends parameters 0 and 5, block
        // 1 sends 4, block 2 sends 3, and so on, so five blocks reach all eight and the warm-up
        // has sent each at least once.
        for (size_t n = 0; n < nodes.size(); ++n) {
            // Every parameter of every row moves now and then, as the dispatcher would send them.
            for (int param = 0; param < 8; ++param)
                if ((block + param) % 5 == 0)
                    dispatchNodeParameter(indices[n], *nodes[n], param, static_cast<float>((block * 7 + param * 13) % 90), tone);
            AudioBufferView view{channels, 2, 256};
            nodes[n]->process(view);
        }
    };
    for (int block = 0; block < 8; ++block) runBlock(block);

    // Declared last, so it is destroyed first and the thread is disarmed before the nodes and
    // buffers are freed.
    tavrix::testing::ScopedAllocationCounter counting;
    for (int block = 8; block < 400; ++block) runBlock(block);
    EXPECT_EQ(static_cast<int64_t>(counting.counts().allocations), 0);
}

// Every drive model, the stage-by-stage ones included, in blocks of every length up to the
// prepared one while the drive moves.
TEST(EffectNodesAllocation, DriveModelsAllocateNothing) {
    for (int model = 0; model < 7; ++model) {
        dsp::nodes::TavrixDriveEngine engine;
        // The model is chosen before prepare, so any switch of model stays outside the counted
        // blocks.
        engine.selectModel(model);
        engine.prepare({48000.0, 256, 2});
        engine.setTone(0.6f);
        std::vector<float> left(256), right(256);
        float* channels[2] = {left.data(), right.data()};
        auto runBlock = [&](int block) {
            for (int i = 0; i < 256; ++i) {
                left[static_cast<size_t>(i)] = static_cast<float>((i * 37 + block * 11) % 200) / 100.0f - 1.0f;
                right[static_cast<size_t>(i)] = 0.5f * left[static_cast<size_t>(i)];
            }
            engine.setDrive(static_cast<float>(1 + block % 14));
            // Lengths jump about: block 0 has 1 frame, block 1 has 54, block 5 has 10. As 53 and
            // 256 share no factor, none repeats within these 100 blocks. The buffers are filled to
            // 256 regardless.
            AudioBufferView view{channels, 2, 1 + (block * 53) % 256};
            engine.process(view);
        };
        for (int block = 0; block < 4; ++block) runBlock(block);
        tavrix::testing::ScopedAllocationCounter counting;
        for (int block = 4; block < 100; ++block) runBlock(block);
        EXPECT_EQ(static_cast<int64_t>(counting.counts().allocations), 0) << model;
    }
}

// The wah in auto mode with its drive on, its sweep computed a chunk ahead, in blocks of every
// length up to the prepared one while its parameters move.
TEST(EffectNodesAllocation, WahAllocatesNothing) {
    std::unique_ptr<IAudioNode> wah = createNode(kNodeWah);
    wah->prepare({48000.0, 256, 2});
    float tone[3] = {0, 0, 0};
    // Set once before the blocks; the loop in runBlock starts at parameter 2 and leaves this one
    // alone.
    dispatchNodeParameter(kTargetWah, *wah, 1, 1.0f, tone);
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    auto runBlock = [&](int block) {
        for (int i = 0; i < 256; ++i) {
            left[static_cast<size_t>(i)] = static_cast<float>((i * 37 + block * 11) % 200) / 100.0f - 1.0f;
            right[static_cast<size_t>(i)] = 0.5f * left[static_cast<size_t>(i)];
        }
        // Values stay between 0 and 89/90. Parameters 6 and 11 are first sent in block 4, so their
        // first change is already counted.
        for (int param = 2; param < 14; ++param)
            if ((block + param) % 5 == 0)
                dispatchNodeParameter(kTargetWah, *wah, param, static_cast<float>((block * 7 + param * 13) % 90) / 90.0f, tone);
        AudioBufferView view{channels, 2, 1 + (block * 53) % 256};
        wah->process(view);
    };
    for (int block = 0; block < 4; ++block) runBlock(block);
    tavrix::testing::ScopedAllocationCounter counting;
    for (int block = 4; block < 200; ++block) runBlock(block);
    EXPECT_EQ(static_cast<int64_t>(counting.counts().allocations), 0);
}

}  // namespace
}  // namespace tavrix
