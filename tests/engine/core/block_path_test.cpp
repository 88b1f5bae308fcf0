/*
 * These tests send short blocks through a whole engine and check the order and arithmetic of its
 * block path: mono sum, DC blocker, node chain, clean bypass, gains, limiter and ceiling.
 * Parameters are queued by target and number and take effect in the next process call, so each
 * check follows one. Where a result depends on filter history, a second engine serves as
 * reference. The last tests run the output stages and the timing statistics directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "core/output_stage.h"
#include "engine_test_support.h"

namespace tavrix::test {
namespace {

// With every node bypassed, the chain output is the conditioned input times 1.8.
constexpr float kMakeup = 1.8f;

// The two sides are averaged, then filtered by y[n] = x[n] - x[n-1] + 0.995 * y[n-1]. On a
// constant input each output is therefore 0.995 times the one before.
TEST(BlockPath, MonoSumThenDcBlocker) {
    EnginePtr e = makeTransparentEngine(48000.0, 4, 2);
    StereoBlock b(4, 0.0f, 0.0f);
    b.left = {0.1f, 0.1f, 0.1f, 0.1f};
    b.right = {0.1f, 0.1f, 0.1f, 0.1f};
    process(e.get(), b);
    // DC blocker on a constant: x, 0.995x, 0.990025x ...
    const float expected[] = {0.1f, 0.0995f, 0.0990025f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(b.left[static_cast<size_t>(i)], expected[i] * kMakeup, 1e-6f) << i;
        EXPECT_EQ(b.left[static_cast<size_t>(i)], b.right[static_cast<size_t>(i)]);
    }

    // A new engine has no filter history, so the first frame passes the DC blocker unchanged and
    // shows the average alone.
    EnginePtr f = makeTransparentEngine(48000.0, 4, 2);
    StereoBlock lr(1, 0.2f, 0.0f);
    process(f.get(), lr);
    EXPECT_NEAR(lr.left[0], 0.1f * kMakeup, 1e-6f) << "L 0.2 and R 0 average to 0.1";
    EXPECT_NEAR(lr.right[0], 0.1f * kMakeup, 1e-6f);
}

TEST(BlockPath, NonFiniteInputDoesNotPoisonLaterBlocks) {
    EnginePtr e = makePreparedEngine(48000.0, 64, 2);
    StereoBlock b(64, 0.1f, 0.1f);
    b.left[10] = NAN;
    b.right[20] = INFINITY;
    process(e.get(), b);
    for (float v : b.left) EXPECT_TRUE(std::isfinite(v)) << "the ceiling turns non-finite samples into 0";
    // The DC blocker and the nodes feed back their own past. One NaN kept in such state would
    // spoil every later sample, which only a second block on the same engine can show.
    StereoBlock next(64, 0.05f, 0.05f);
    process(e.get(), next);
    for (float v : next.left) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(next.left[63], next.left[62] * 0.995f, 0.01f);
}

TEST(BlockPath, ChainRunsInPiecesOfThePreparedBlock) {
    EnginePtr e = makePreparedEngine(48000.0, 128, 2);
    struct Seen { std::vector<int> frames; };
    // A lambda without captures can become a plain function pointer but cannot reach locals, hence
    // the static. It is cleared because it outlives a repeated run of the test.
    static Seen seen;
    seen.frames.clear();
    // Recording only node 0 counts each piece once, however many nodes the chain has.
    e->graph.setPostNodeHook([](void*, int node, AudioBufferView& v) { if (node == 0) seen.frames.push_back(v.frameCount); }, nullptr);
    StereoBlock b(300);
    process(e.get(), b);
    EXPECT_EQ(seen.frames, (std::vector<int>{128, 128, 44}));
}

TEST(BlockPath, EngineRampsFromTargetTen) {
    struct Row { int param; float value; float expectTarget; int expectLength; };
    EnginePtr e = makePreparedEngine(48000.0, 128, 2);
    // One frame per call applies the queued values while moving each ramp by a single step.
    StereoBlock b(1);

    // Volume pedal: position^2.5 over 15 ms.
    tavrix_engine_enqueue_parameter(e.get(), 10, 7, 0.5f);
    process(e.get(), b);
    EXPECT_NEAR(e->outputGain.pedalRamp().target, 0.1767767f, 1e-6f);
    // 15 ms at 48000 Hz is 720 frames.
    EXPECT_EQ(e->outputGain.pedalRamp().length, 720);
    tavrix_engine_enqueue_parameter(e.get(), 10, 7, 7.0f);  // clamped to 1
    process(e.get(), b);
    EXPECT_EQ(e->outputGain.pedalRamp().target, 1.0f);

    // Level matching: -3 then +12 dB ramps over 10 + 50 * min(1, 15/15) = 60 ms.
    tavrix_engine_enqueue_parameter(e.get(), 10, 0, -3.0f);
    process(e.get(), b);
    // The step from 0 to -3 dB is a fifth of 15 dB, which gives 10 + 50 * 0.2 = 20 ms.
    EXPECT_EQ(e->outputGain.levelRamp().length, rampLengthFor(48000.0, 10.0f + 50.0f * 0.2f));
    tavrix_engine_enqueue_parameter(e.get(), 10, 0, 12.0f);
    process(e.get(), b);
    EXPECT_EQ(e->outputGain.levelRamp().length, 2880);
    // The level ramp holds a linear gain: 12 dB is 10^(12/20), about 3.98.
    EXPECT_NEAR(e->outputGain.levelRamp().target, std::pow(10.0f, 0.6f), 1e-5f);
    // The same gain again starts no ramp but still records the dB.
    const int remaining = e->outputGain.levelRamp().remaining;
    tavrix_engine_enqueue_parameter(e.get(), 10, 0, 12.0f);
    process(e.get(), b);
    // The count drops by the one frame processed instead of starting over from 2880.
    EXPECT_EQ(e->outputGain.levelRamp().remaining, remaining - 1);
    EXPECT_EQ(e->outputGain.levelLastDb(), 12.0f);

    // Input trim clamps to +-24 dB and ramps over 50 ms.
    tavrix_engine_enqueue_parameter(e.get(), 10, 2, 40.0f);
    process(e.get(), b);
    // The trim ramp runs in dB, unlike the level ramp, so its target is the clamped 24 itself.
    EXPECT_EQ(e->input.trimRamp().target, 24.0f);
    EXPECT_EQ(e->input.trimRamp().length, 2400);

    // Unknown params and targets do nothing.
    tavrix_engine_enqueue_parameter(e.get(), 10, 99, 1.0f);
    tavrix_engine_enqueue_parameter(e.get(), 15, 0, 1.0f);
    tavrix_engine_enqueue_parameter(e.get(), -1, 0, 1.0f);
    // Nothing is compared here: the step passes if the unknown values, a negative target among
    // them, are ignored without a crash.
    process(e.get(), b);
}

TEST(BlockPath, VolumePedalAtZeroSilencesTheOutput) {
    EnginePtr e = makePreparedEngine(48000.0, 1024, 2);
    tavrix_engine_enqueue_parameter(e.get(), 10, 7, 0.0f);
    StereoBlock b(1024, 0.3f, 0.3f);
    process(e.get(), b);
    // The pedal ramp lasts 720 frames, so from index 720 on the output must be exactly zero, not
    // merely small.
    for (int i = 720; i < 1024; ++i) ASSERT_EQ(b.left[static_cast<size_t>(i)], 0.0f);
    // The input peak is taken ahead of the pedal and still reads about 0.3.
    EXPECT_GT(tavrix_engine_take_input_peak_hold(e.get()), 0.29f);
}

TEST(BlockPath, CleanBypassCrossfadesToTheConditionedInputWithEqualPower) {
    EnginePtr e = makeTransparentEngine(48000.0, 960, 2);
    // With the wet side silent, the output is the dry share alone and the fade curve can be read
    // from it directly.
    tavrix_engine_set_node_state(e.get(), kNodeInputGain, 1);  // muted chain: wet is silence
    tavrix_engine_enqueue_parameter(e.get(), 10, 1, 1.0f);
    StereoBlock b(960, 0.0f, 0.0f);
    for (int i = 0; i < 960; ++i) b.left[static_cast<size_t>(i)] = b.right[static_cast<size_t>(i)] = (i % 2 ? 0.1f : -0.1f);
    const std::vector<float> in = b.left;
    process(e.get(), b);
    // Out = sin(w * pi/2) * dry, times the output gain; check a few points against the DC-blocked dry.
    EnginePtr ref = makeTransparentEngine(48000.0, 960, 2);
    StereoBlock dry(960);
    dry.left = in;
    dry.right = in;
    process(ref.get(), dry);  // conditioned input x 1.8; the dry copy has no make-up gain
    for (int i : {0, 239, 479, 959}) {
        // The fade lasts 960 frames. At i = 479, w is 0.5 and the dry gain sin(pi/4) is about
        // 0.707; at i = 959 it reaches 1.
        const float w = (i + 1) / 960.0f;
        EXPECT_NEAR(b.left[static_cast<size_t>(i)], std::sin(w * 1.5707964f) * dry.left[static_cast<size_t>(i)] / kMakeup, 1e-5f) << i;
    }
}


// A block longer than the dry copy passes without the crossfade, and the fade waits for the next
// block that fits: it then runs exactly as if the bypass had been switched on just before it.
TEST(BlockPath, CleanBypassSkipsBlocksLongerThanItsDryCopy) {
    EnginePtr e = makeTransparentEngine(48000.0, 960, 2);
    EnginePtr ref = makeTransparentEngine(48000.0, 960, 2);
    tavrix_engine_enqueue_parameter(e.get(), 10, 1, 1.0f);
    StereoBlock big(CleanBypass::kMaxFrames + 1, 0.2f, 0.2f), bigRef(CleanBypass::kMaxFrames + 1, 0.2f, 0.2f);
    process(e.get(), big);
    process(ref.get(), bigRef);
    // Equal to the engine without bypass, so no part of the fade was applied to the long block.
    EXPECT_EQ(big.left, bigRef.left);

    tavrix_engine_enqueue_parameter(ref.get(), 10, 1, 1.0f);
    StereoBlock b(480), bRef(480);
    for (int i = 0; i < 480; ++i) {
        const float v = 0.2f + (i % 2 ? 0.1f : -0.1f);
        b.left[static_cast<size_t>(i)] = b.right[static_cast<size_t>(i)] = v;
        bRef.left[static_cast<size_t>(i)] = bRef.right[static_cast<size_t>(i)] = v;
    }
    // Muting both chains leaves only the dry share, so any difference in fade position would be
    // visible.
    for (TavrixEngineHandle* h : {e.get(), ref.get()}) tavrix_engine_set_node_state(h, kNodeInputGain, 1);
    process(e.get(), b);
    process(ref.get(), bRef);
    // Both engines have filtered the same input, so exact equality holds only if the first fade
    // had not moved during the long block.
    EXPECT_EQ(b.left, bRef.left);
    // The alternating part gives about 0.1 * 0.707 = 0.07 here. Without this check two silent
    // outputs would pass as equal.
    EXPECT_GT(std::fabs(b.left[479]), 0.05f) << "the dry share is audible halfway through the fade";
}

TEST(BlockPath, TunerModeSilencesOutputButMetersRun) {
    EnginePtr e = makePreparedEngine(48000.0, 128, 2);
    tavrix_engine_set_tuner_mode_enabled(e.get(), true);
    StereoBlock b(128, 0.4f, 0.4f);
    process(e.get(), b);
    for (float v : b.left) ASSERT_EQ(v, 0.0f);
    // The input is metered before the tuner mute, so the peak stays at 0.4 while the output is
    // zero.
    EXPECT_NEAR(tavrix_engine_audio_diag_snapshot(e.get()).inputPeak, 0.4f, 1e-6f);
}

TEST(OutputStage, LimiterSettlesOnFullScaleConstant) {
    OutputLimiter lim;
    lim.prepare(48000.0);
    std::vector<float> x(48000, 1.0f);
    float* p[1] = {x.data()};
    AudioBufferView v{p, 1, 48000};
    lim.process(v);
    // After one second the gain has settled at -1.35 dB, which is about 0.856.
    EXPECT_NEAR(x.back(), std::pow(10.0f, -1.35f / 20.0f), 1e-4f);

    OutputCeiling ceil;
    ceil.prepare(48000.0);
    std::vector<float> y(100, x.back());
    float* q[1] = {y.data()};
    AudioBufferView w{q, 1, 100};
    ceil.process(w);
    EXPECT_EQ(y[99], x.back()) << "0.856 is below the ceiling";
}

TEST(OutputStage, SingleLoudSampleIsCaughtByTheCeilingAndHeldBeforeIt) {
    EnginePtr e = makePreparedEngine(48000.0, 16, 1);
    std::vector<float> mono(16, 0.0f);
    mono[5] = 4.0f;
    float* p[1] = {mono.data()};
    AudioBufferView v{p, 1, 16};
    // Limiter before ceiling, using the engine's own stages so that the peak can be read through
    // the handle.
    e->limiter.process(v);
    e->ceiling.process(v);
    EXPECT_FLOAT_EQ(mono[5], OutputCeiling::kCeiling);
    // The held 4.0 shows that the limiter let this lone sample through at full size and that the
    // peak is measured before the ceiling cuts it.
    EXPECT_FLOAT_EQ(tavrix_engine_take_output_peak_hold(e.get()), 4.0f);
    // Taking the peak also resets it.
    EXPECT_EQ(tavrix_engine_take_output_peak_hold(e.get()), 0.0f);
}

TEST(OutputStage, TimingSnapshotArithmetic) {
    BlockTimingStats t;
    t.reset(48000.0);
    for (int i = 0; i < 100; ++i) t.record(1.0, 256);
    const auto s = t.snapshot();
    EXPECT_DOUBLE_EQ(s.averageMs, 1.0);
    // 256 frames at 48000 Hz last 5.333 ms, and 1 ms of work is 18.75 percent of that.
    EXPECT_NEAR(s.loadPercent, 18.75, 1e-9);
    EXPECT_EQ(s.blockCount, 100);
}

}  // namespace
}  // namespace tavrix::test
