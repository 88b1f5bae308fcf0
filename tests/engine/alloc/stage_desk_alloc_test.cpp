/*
 * Checks that the stage desk router and the feedback suppressor allocate and free nothing, neither
 * while preparing nor while processing. Objects and buffers are created first, then the counter is
 * armed and prepare runs inside the counted part. The signals and settings change during the run
 * so that more than the steady state is measured.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/alloc/allocation_counter.h"
#include "platform/windows/feedback_suppressor.h"
#include "platform/windows/stage_desk_router.h"

namespace tavrix::test {
namespace {

using namespace tavrix::dsp::platform::windows;

// Preparation (a reconnect runs it on the audio thread) and blocks with fades, glides, click,
// returns and the limiter: nothing is allocated.
TEST(StageDeskAllocations, NoneInRouterPreparationOrProcessing) {
    auto router = std::make_unique<StageDeskRouter>();
    StageConfig c;
    c.enabled = true;
    c.clickOn = true;
    c.returnInputL = 0;
    c.returnInputR = 1;
    c.outputCount = 8;
    // Outputs take the channel pairs 0, 2 up to 14, which fills the 16 device channels below. The
    // roles alternate and the modes run through 0 to 4, so the variants are processed side by
    // side.
    for (int k = 0; k < 8; ++k) {
        c.outputs[k].ch = 2 * k;
        c.outputs[k].role = k % 2 ? monitor : foh;
        c.outputs[k].mode = k % 5;
        c.outputs[k].eq = true;
        c.outputs[k].click = -6.0f;
        c.outputs[k].ret = -6.0f;
        c.outputs[k].level = 12.0f;
    }
    const int frames = 256;
    std::vector<float> l(frames), r(frames), cap(static_cast<size_t>(frames) * 2, 0.2f);
    std::vector<std::vector<float>> dev(16, std::vector<float>(frames));
    std::vector<float*> devPtr;
    for (auto& d : dev) devPtr.push_back(d.data());
    for (int i = 0; i < frames; ++i) l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = std::sin(0.05f * static_cast<float>(i));
    const float* engine[2] = {l.data(), r.data()};
    router->publish(c);

    testing::ScopedAllocationCounter counter;
    router->prepare(48000.0, 16);
    for (int b = 0; b < 200; ++b) {
        // True at blocks 10, 60, 110 and 160. The inner tests on 100 pick one setting at 10 and
        // 110 and the other at 60 and 160, so each publish changes something. The config copies
        // are counted too, so StageConfig must stay copyable without heap memory.
        if (b % 50 == 10) {
            StageConfig next = c;
            next.outputs[0].lc = b % 100 == 10 ? 400.0f : 100.0f;  // glide
            next.outputs[1].mode = b % 100 == 10 ? sum : stereo;  // fade
            next.bpm = 90.0f + static_cast<float>(b);
            c = next;
            router->publish(c);  // a plain copy into a slot
        }
        router->process(engine, 2, cap.data(), 2, frames, devPtr.data(), 16);
    }
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(counter.counts().frees, 0);
}

TEST(StageDeskAllocations, NoneInSuppressorPreparationOrProcessing) {
    auto s = std::make_unique<FeedbackSuppressor>();
    std::vector<float> l(480), r(480);
    testing::ScopedAllocationCounter counter;
    // The tone is always generated for 48000 samples a second, so a suppressor prepared for 192000
    // sees it four times higher. The last pass covers a rate of zero.
    for (int rate : {48000, 192000, 0}) {
        s->prepare(rate);
        double phase = 0.0;
        for (int b = 0; b < 400; ++b) {
            for (size_t i = 0; i < l.size(); ++i) {
                l[i] = r[i] = static_cast<float>(0.14 * std::sin(phase));
                // The phase accumulates, so the step from 1000 to 1500 Hz after 200 blocks makes
                // no jump in the waveform.
                phase += 6.283185307179586 * (b < 200 ? 1000.0 : 1500.0) / 48000.0;
            }
            s->process(l.data(), r.data(), static_cast<int32_t>(l.size()));
        }
    }
    // Shows that the detector did set a notch; an idle suppressor would pass the counts without
    // proving anything.
    EXPECT_GE(s->notchCount(), 1);
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(counter.counts().frees, 0);
}

}  // namespace
}  // namespace tavrix::test
