#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/engine_handle.h"
#include "engine/alloc/allocation_counter.h"
#include "platform/audio_thread_log.h"
#include "tavrix_engine/tavrix_engine.h"

namespace tavrix::test {
namespace {

// One chain configuration: what the control side does before the measured blocks.
struct Configuration {
    std::string name;
    std::function<void(TavrixEngineHandle*)> setUp;
};

std::vector<Configuration> configurations() {
    return {
        {"defaults", [](TavrixEngineHandle*) {}},
        {"every node on", [](TavrixEngineHandle* h) {
             for (int n = 0; n < 13; ++n) tavrix_engine_set_node_state(h, n, 0);
         }},
        {"every node bypassed", [](TavrixEngineHandle* h) {
             for (int n = 0; n < 13; ++n) tavrix_engine_set_node_state(h, n, 2);
         }},
        {"muted nodes", [](TavrixEngineHandle* h) {
             for (int n = 0; n < 13; n += 2) tavrix_engine_set_node_state(h, n, 1);
         }},
        {"clean bypass, pedal, level, trim", [](TavrixEngineHandle* h) {
             tavrix_engine_enqueue_parameter(h, 10, 1, 1.0f);
             tavrix_engine_enqueue_parameter(h, 10, 7, 0.6f);
             tavrix_engine_enqueue_parameter(h, 10, 0, -6.0f);
             tavrix_engine_enqueue_parameter(h, 10, 2, 3.0f);
         }},
        {"tuner on", [](TavrixEngineHandle* h) { tavrix_engine_set_tuner_mode_enabled(h, true); }},
        {"chain order change", [](TavrixEngineHandle* h) {
             const int order[] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
             tavrix_engine_set_chain_order(h, order, 10);
         }},
    };
}

// Drives the engine with the blocks a driver would deliver while parameters keep arriving.
void runBlocks(TavrixEngineHandle* h, int blocks, int frames, int step, std::vector<float>& l, std::vector<float>& r) {
    float* ch[2] = {l.data(), r.data()};
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < frames; ++i) {
            const float t = static_cast<float>(b * frames + i) / 48000.0f;
            l[static_cast<size_t>(i)] = 0.3f * std::sin(6.2831853f * 110.0f * t);
            r[static_cast<size_t>(i)] = l[static_cast<size_t>(i)];
        }
        tavrix_engine_enqueue_parameter(h, 10, 0, static_cast<float>((b + step) % 7) - 3.0f);
        tavrix_engine_process(h, ch, 2, frames);
    }
}

TEST(BlockPathAllocations, NoneAfterWarmUpInAnyConfiguration) {
    for (const Configuration& c : configurations()) {
        for (int frames : {128, 300}) {
            std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
            TavrixEngineHandle* h = tavrix_engine_create();
            tavrix_engine_prepare(h, 48000.0, 128, 2);
            c.setUp(h);
            runBlocks(h, 8, frames, 0, l, r);  // warm-up
            auto& log = tavrix::platform::AudioThreadLog::instance();
            const uint64_t linesBefore = log.queuedLines() + log.droppedLines();
            {
                tavrix::testing::ScopedAllocationCounter scope;
                runBlocks(h, 200, frames, 3, l, r);
                EXPECT_EQ(scope.counts().allocations, 0) << c.name << ", blocks of " << frames;
                EXPECT_EQ(scope.counts().frees, 0) << c.name << ", blocks of " << frames;
            }
            // The measured blocks wrote their diagnostic lines.
            EXPECT_GE(log.queuedLines() + log.droppedLines() - linesBefore, 5u) << c.name;
            tavrix_engine_destroy(h);
        }
    }
}

// Nodes that rest in a settled bypass (tails died away), and their return under the fade-in.
TEST(BlockPathAllocations, NoneWhileNodesRestOrReturn) {
    std::vector<float> l(128), r(128);
    TavrixEngineHandle* h = tavrix_engine_create();
    tavrix_engine_prepare(h, 48000.0, 128, 2);
    // The Dero 80 stays bypassed from the start (its lines reach 11 s back once it has played).
    for (int n = 0; n < 13; ++n) tavrix_engine_set_node_state(h, n, n == 10 ? 2 : 0);
    runBlocks(h, 40, 128, 0, l, r);
    for (int n = 0; n < 13; ++n) tavrix_engine_set_node_state(h, n, 2);
    std::vector<float> silence(128, 0.0f), silenceR(128, 0.0f);
    float* ch[2] = {silence.data(), silenceR.data()};
    for (int b = 0; b < 4000; ++b) tavrix_engine_process(h, ch, 2, 128);  // the delay's tail and span pass
    for (int n = 0; n < 13; ++n) EXPECT_TRUE(h->graph.node(n)->resting()) << "node " << n;
    {
        tavrix::testing::ScopedAllocationCounter scope;
        runBlocks(h, 50, 128, 1, l, r);
        for (int n = 0; n < 13; ++n) tavrix_engine_set_node_state(h, n, 0);
        runBlocks(h, 50, 128, 2, l, r);
        EXPECT_EQ(scope.counts().allocations, 0);
        EXPECT_EQ(scope.counts().frees, 0);
    }
    tavrix_engine_destroy(h);
}

// Switched-on tail nodes resting on silence (their modulators stepping on), then woken by sound.
TEST(BlockPathAllocations, NoneWhileSwitchedOnTailsRestOnSilence) {
    std::vector<float> l(128), r(128);
    TavrixEngineHandle* h = tavrix_engine_create();
    tavrix_engine_prepare(h, 48000.0, 128, 2);
    // Only the delay, the reverb and the Dero 80 on, so silence reaches them as silence once the
    // amp (whose output carries an offset) has faded out.
    for (int n = 0; n < 13; ++n) tavrix_engine_set_node_state(h, n, n == 7 || n == 9 || n == 10 ? 0 : 2);
    std::vector<float> silence(128, 0.0f), silenceR(128, 0.0f);
    float* ch[2] = {silence.data(), silenceR.data()};
    // The block is processed in place: silence is written again before each one.
    const auto quietBlocks = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            std::fill(silence.begin(), silence.end(), 0.0f);
            std::fill(silenceR.begin(), silenceR.end(), 0.0f);
            tavrix_engine_process(h, ch, 2, 128);
        }
    };
    quietBlocks(9000);  // what the amp handed them while fading out dies away, and their spans pass
    for (int n : {7, 9, 10}) EXPECT_TRUE(h->graph.node(n)->resting()) << "node " << n;
    {
        tavrix::testing::ScopedAllocationCounter scope;
        quietBlocks(50);
        runBlocks(h, 50, 128, 1, l, r);
        quietBlocks(50);
        EXPECT_EQ(scope.counts().allocations, 0);
        EXPECT_EQ(scope.counts().frees, 0);
    }
    tavrix_engine_destroy(h);
}

TEST(BlockPathAllocations, CounterSeesAllocations) {
    tavrix::testing::ScopedAllocationCounter scope;
    auto* p = new std::vector<int>(3);
    delete p;
    EXPECT_GE(scope.counts().allocations, 1);
}

}  // namespace
}  // namespace tavrix::test
