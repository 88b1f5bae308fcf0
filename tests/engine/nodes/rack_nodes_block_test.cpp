/*
 * Runs the rack, wah and phaser nodes through the same factory, parameter and block calls. One
 * table of cases drives the tests: they create a node by index, prepare it, send it parameters
 * through dispatchNodeParameter and process noise in place. The tests check the node's identity,
 * that the output stays finite and bounded at uneven block sizes, and that nothing is allocated
 * once the nodes have run a first block. The allocation check needs an address sanitizer build and
 * is skipped elsewhere.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/node_factory.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"
#include "engine/nodes/rack_test_support.h"

namespace tavrix {
namespace {

using namespace tavrix::rack_test;

// Sets one parameter by its row number for the given target. The dispatcher also takes a
// three-float array, which these tests supply zeroed and then discard.
void send(IAudioNode& node, int target, int param, float value) {
    float tone[3] = {};
    dispatchNodeParameter(target, node, param, value, tone);
}

// index goes to createNode and target to the parameter dispatcher; the two must describe the same
// node.
struct NodeCase {
    int index;
    int target;
    const char* name;
    bool keepsTail;
};

// The order matters: the allocation test addresses the rack, wah and phaser as nodes 0, 1 and 2.
const NodeCase kNodes[] = {
    {kNodeRack80, kTargetRack80, "TAVRIX Dero 80", true},
    {kNodeWah, kTargetWah, "Wah", false},
    {kNodePhaser, kTargetPhaser, "Phaser", false},
};

// Pushes each node toward its harshest settings.
void harshSettings(IAudioNode& node, int target) {
    // Any target other than the wah and the phaser falls through to the rack values, so a new
    // entry in kNodes needs its own branch.
    if (target == kTargetWah) {
        send(node, target, 4, 16.0f);   // q
        send(node, target, 6, 4.0f);    // band-pass mix
        send(node, target, 8, 1.0f);    // drive
        send(node, target, 10, 12.0f);  // level
        send(node, target, 1, 1.0f);    // auto
        send(node, target, 11, 200.0f); // sensitivity
    } else if (target == kTargetPhaser) {
        send(node, target, 4, 0.9f);
        send(node, target, 6, 8.0f);
        send(node, target, 0, 10.0f);
        send(node, target, 8, 1.0f);
        send(node, target, 9, 12.0f);
        send(node, target, 5, 1.0f);
    } else {
        send(node, target, 0, 14.0f);
        send(node, target, 1, 2.0f);
        send(node, target, 2, 400.0f);
    }
}

TEST(RackNodes, FactoryCreatesTheRealNodes) {
    for (const NodeCase& c : kNodes) {
        const auto node = createNode(c.index);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::string(node->name()), c.name);
        EXPECT_EQ(node->keepsTailWhenBypassed(), c.keepsTail);
    }
}

// A fresh node is made for each channel count, but its state carries over all twelve blocks, so
// short blocks also follow the longest one.
TEST(RackNodes, AwkwardBlockSizesGiveFiniteBoundedOutput) {
    for (const NodeCase& c : kNodes) {
        for (int channels : {1, 2, 3}) {
            const auto node = createNode(c.index);
            // 8192 is the largest block sent below, so no call exceeds the prepared size.
            node->prepare(AudioConfig{48000.0, 8192, channels});
            harshSettings(*node, c.target);
            Buffers b(channels, 8192);
            const auto in = noise(8192, 1.0f, 51);
            for (int round = 0; round < 3; ++round) {
                for (int frames : {1, 7, 300, 8192}) {
                    // process overwrites the buffer, so the input is copied in again before each
                    // block.
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < frames; ++i) b[ch][i] = in[static_cast<size_t>(i)];
                    AudioBufferView v = b.view(frames);
                    node->process(v);
                    // The limit of 50 is about 34 dB above the noise peak of 1, leaving room for
                    // high gain while still catching runaway feedback.
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < frames; ++i)
                            ASSERT_TRUE(std::isfinite(b[ch][i]) && std::fabs(b[ch][i]) < 50.0f)
                                << c.name << " channels " << channels << " frames " << frames << " at " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavrix

// Allocation counting through the address sanitizer's allocator hooks: every malloc, operator new
// included, reports here while counting is switched on.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
namespace {
// Gates the counter, so allocations during setup and reporting are left out.
std::atomic<bool> gCounting{false};
std::atomic<int> gRackBlockAllocations{0};
// Runs inside the allocator, so it must not allocate. It counts calls from any thread, not just
// the test's own.
void countRackBlockMalloc(const volatile void*, size_t) {
    if (gCounting.load(std::memory_order_relaxed)) gRackBlockAllocations.fetch_add(1, std::memory_order_relaxed);
}
void ignoreFree(const volatile void*) {}
}  // namespace
#endif

namespace tavrix {
namespace {

TEST(RackNodes, BlockPathAndParameterRowsAllocateNothingAfterWarmUp) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocation hooks need the address sanitizer build";
#else
    __sanitizer_install_malloc_and_free_hooks(countRackBlockMalloc, ignoreFree);
    std::vector<std::unique_ptr<IAudioNode>> nodes;
    for (const NodeCase& c : kNodes) {
        nodes.push_back(createNode(c.index));
        nodes.back()->prepare(AudioConfig{48000.0, 256, 2});
    }
    Buffers b(2, 256);
    const auto in = noise(256, 0.5f, 52);
    // Reuses the buffer and noise made beforehand, so the harness adds no allocations of its own.
    const auto runBlock = [&] {
        for (auto& node : nodes) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i) b[ch][i] = in[static_cast<size_t>(i)];
            AudioBufferView v = b.view(256);
            node->process(v);
        }
    };
    // Runs before counting starts, so allocations made on first use are permitted.
    runBlock();  // warm-up

    gCounting = true;
    for (int block = 0; block < 200; ++block) {
        IAudioNode& rack = *nodes[0];
        // Walks through 0 to 14 again and again, giving the rack a new value before every block.
        send(rack, kTargetRack80, 0, static_cast<float>(block % 15));
        send(rack, kTargetRack80, 1, 0.5f + (block % 3) * 0.5f);
        send(rack, kTargetRack80, 3, static_cast<float>(block % 2));
        send(rack, kTargetRack80, 2, 60.0f + static_cast<float>(block));
        // Sent on blocks 49, 99, 149 and 199.
        if (block % 50 == 49) send(rack, kTargetRack80, 4, 0.0f);
        for (int p = 0; p <= 13; ++p) send(*nodes[1], kTargetWah, p, static_cast<float>((block + p) % 7) * 0.3f);
        for (int p = 0; p <= 10; ++p) send(*nodes[2], kTargetPhaser, p, static_cast<float>((block + p) % 9) * 0.2f);
        runBlock();
    }
    // Counting stops before the check, since the test framework may allocate.
    gCounting = false;
    EXPECT_EQ(gRackBlockAllocations.load(), 0);
#endif
}

}  // namespace
}  // namespace tavrix
