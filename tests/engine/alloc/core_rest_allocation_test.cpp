/*
 * Drives the engine through its public functions while parameters of two targets keep changing and
 * the tuner is on, and checks that the blocks allocate nothing. Each pass creates and prepares an
 * engine, queues the starting parameters, runs a short warm-up, and only then arms the counter.
 * Queuing parameters during the run is counted along with processing, as both happen on this
 * thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/alloc/allocation_counter.h"
#include "tavrix_engine/tavrix_engine.h"

namespace tavrix::test {
namespace {

// Morph travelling back and forth over a table, the pickup EQ switching voicings (piezo, shaper)
// and the tuner analysing: after warm-up the block path allocates nothing.
TEST(BlockPathAllocations, NoneWithMorphPickupEqAndTuner) {
    // 300 is more than the 128 frames given to prepare, so blocks longer than the prepared size
    // are covered too.
    for (int frames : {128, 300}) {
        TavrixEngineHandle* h = tavrix_engine_create();
        tavrix_engine_prepare(h, 48000.0, 128, 2);
        tavrix_engine_enqueue_parameter(h, 11, 1, 0.0f);
        const float keys[][3] = {{1070.0f, 1.0f, 0.3f}, {1060.0f, 10.0f, 2.0f}, {1052.0f, 10.0f, 4.0f}, {1321.0f, 300.0f, 2400.0f}};
        // Each row goes out as parameters 2, 3 and 4, in that order.
        for (const auto& k : keys) {
            tavrix_engine_enqueue_parameter(h, 11, 2, k[0]);
            tavrix_engine_enqueue_parameter(h, 11, 3, k[1]);
            tavrix_engine_enqueue_parameter(h, 11, 4, k[2]);
        }
        tavrix_engine_enqueue_parameter(h, 11, 5, 212.0f);
        tavrix_engine_enqueue_parameter(h, 11, 6, 0.0f);
        tavrix_engine_enqueue_parameter(h, 11, 7, 50.0f);
        tavrix_engine_enqueue_parameter(h, 11, 8, 50.0f);
        tavrix_engine_enqueue_parameter(h, 10, 3, 5.0f);
        tavrix_engine_enqueue_parameter(h, 10, 4, 2.0f);
        tavrix_engine_set_tuner_mode_enabled(h, true);

        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        float* ch[2] = {l.data(), r.data()};
        // from is the index of the first block, so the second call carries on the sine and the
        // parameter schedule where warm-up stopped.
        auto run = [&](int blocks, int from) {
            for (int b = 0; b < blocks; ++b) {
                for (int i = 0; i < frames; ++i) {
                    // 0.0144 radians per sample is about 110 Hz at 48 kHz.
                    l[static_cast<size_t>(i)] = 0.3f * std::sin(0.0144f * static_cast<float>((from + b) * frames + i));
                    r[static_cast<size_t>(i)] = l[static_cast<size_t>(i)];
                }
                // One parameter changes every ten blocks. Warm-up covers blocks 0 to 7 and so
                // meets only phase 0; the first changes at phases 10, 20 and 30 fall inside the
                // count.
                const int phase = (from + b) % 40;
                if (phase == 0) tavrix_engine_enqueue_parameter(h, 11, 9, ((from + b) / 40) % 2 == 0 ? 1.0f : 0.0f);
                // Steps through 1 to 7, one value per 40 blocks. Blocks 8 to 407 hold ten such
                // steps, enough to reach every value.
                if (phase == 10) tavrix_engine_enqueue_parameter(h, 10, 4, static_cast<float>(1 + ((from + b) / 40) % 7));
                if (phase == 20) tavrix_engine_enqueue_parameter(h, 10, 3, ((from + b) / 40) % 3 == 0 ? 6.0f : 5.0f);
                if (phase == 30) tavrix_engine_enqueue_parameter(h, 10, 8, static_cast<float>(((from + b) / 40) % 2));
                tavrix_engine_process(h, ch, 2, frames);
            }
        };
        run(8, 0);
        {
            tavrix::testing::ScopedAllocationCounter scope;
            run(400, 8);
            EXPECT_EQ(scope.counts().allocations, 0) << "blocks of " << frames;
        }
        tavrix_engine_destroy(h);
    }
}

}  // namespace
}  // namespace tavrix::test
