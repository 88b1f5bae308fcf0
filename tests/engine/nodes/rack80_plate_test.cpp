/*
 * Exercises the stereo plate reverb by itself, feeding noise frame by frame and checking decay,
 * limits, freeze, width and clearing. A plate is configured and then prepared at a sample rate;
 * later configure calls change it while its tail keeps sounding. The last two tests compare work
 * done in chunks with work done frame by frame, and demand equal bits. There planModulation comes
 * before each chunk and is given that chunk's exact length.
 */
#include "nodes/rack80_plate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/nodes/rack_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using namespace tavrix::rack_test;

// Window positions in samples refer to this rate, so 19200 is 0.4 s.
constexpr float kRate = 48000.0f;

struct Stereo {
    std::vector<float> left, right;
};

// The plate comes by reference and keeps its tail, so a second run continues where the first
// ended.
Stereo run(Rack80Plate& plate, const std::vector<float>& in) {
    Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    // The right input is the left at minus half, so the sides differ, yet their sum is still half
    // the left and does not cancel.
    for (size_t i = 0; i < in.size(); ++i) plate.process(in[i], -0.5f * in[i], out.left[i], out.right[i]);
    return out;
}

// The settings are in place before prepare, and the plate is returned by value with its state.
Rack80Plate preparedPlate(const Rack80PlateSettings& s) {
    Rack80Plate plate;
    plate.configure(s);
    plate.prepare(kRate);
    return plate;
}

TEST(Rack80Plate, DecayFollowsTheDecayTime) {
    Rack80PlateSettings s;
    s.decaySeconds = 2.0f;
    // A neutral bass multiplier and very high damping keep the decay nearly even across
    // frequencies, so the level of broadband noise follows decaySeconds.
    s.bassMultiplier = 1.0f;
    s.dampingHz = 20000.0f;
    Rack80Plate plate = preparedPlate(s);
    std::vector<float> in = noise(4800, 0.5f, 5);
    // The noise lasts 0.1 s and zeros fill the rest of 2 s, so both windows hold nothing but tail.
    in.resize(static_cast<size_t>(kRate * 2.0f), 0.0f);
    const Stereo out = run(plate, in);
    // Between the windows at 0.4 s and 1.4 s the tail falls about 30 dB (60 dB per 2 s).
    const size_t w = 4800;
    const double early = rms(out.left, 19200, 19200 + w);
    const double late = rms(out.left, 67200, 67200 + w);
    EXPECT_NEAR(toDb(late / early), -30.0, 5.0);
}

TEST(Rack80Plate, DerivedValuesAtTheirLimits) {
    Rack80PlateSettings s;
    s.decaySeconds = 0.01f;
    Rack80Plate shortDecay = preparedPlate(s);
    s.decaySeconds = 0.05f;
    Rack80Plate floorDecay = preparedPlate(s);
    // Equal factors for 0.01 s and 0.05 s mean that both times are held at a common floor.
    EXPECT_EQ(shortDecay.highDecay(), floorDecay.highDecay());

    s.decaySeconds = 1e6f;
    // A huge decay time would push the factor towards 1, where the tail no longer dies away, so it
    // stops at 0.9995.
    EXPECT_EQ(preparedPlate(s).highDecay(), 0.9995f);

    // Freeze replaces the decay in both bands with a factor above the normal cap, whatever
    // decaySeconds says.
    s.freeze = true;
    Rack80Plate frozen = preparedPlate(s);
    EXPECT_EQ(frozen.highDecay(), 0.99998f);
    EXPECT_EQ(frozen.lowDecay(), 0.99998f);

    s.preDelayMs = 5000.0f;
    const int32_t bufferLength = static_cast<int32_t>(std::ceil(0.93f * kRate)) + 8;
    // 5000 ms would be 240000 samples; the delay is held two samples short of the buffer, at
    // 44646.
    EXPECT_EQ(preparedPlate(s).preDelaySamples(), bufferLength - 2);
    s.preDelayMs = -5.0f;
    EXPECT_EQ(preparedPlate(s).preDelaySamples(), 0);
}

TEST(Rack80Plate, FreezeSustainsAndIgnoresInput) {
    Rack80PlateSettings s;
    Rack80Plate plate = preparedPlate(s);
    // Half a second of noise charges the plate first, as a frozen empty plate would have nothing
    // to sustain.
    run(plate, noise(24000, 0.5f, 6));
    s.freeze = true;
    plate.configure(s);

    // The twin is copied after the freeze and starts from the same state, so the input is the one
    // difference between the runs. This needs a copy to have buffers of its own.
    Rack80Plate twin = plate;
    const std::vector<float> loud = noise(48000 * 4, 0.8f, 7);
    const Stereo fed = run(plate, loud);
    const Stereo quiet = run(twin, std::vector<float>(loud.size(), 0.0f));
    EXPECT_EQ(fed.left, quiet.left);
    EXPECT_EQ(fed.right, quiet.right);

    const double first = rms(fed.left, 24000, 48000);
    const double last = rms(fed.left, 168000, 192000);
    // A silent plate would make the ratio below meaningless, so the level is checked first.
    EXPECT_GT(first, 1e-3);
    // The windows are 3 s apart, and the level may fall by at most 1.5 dB between them.
    EXPECT_GT(toDb(last / first), -1.5);

    // Unfreezing restores the configured decay.
    s.freeze = false;
    plate.configure(s);
    // A value below the normal cap proves that the frozen factor of 0.99998 is gone, without
    // another prepare.
    EXPECT_LT(plate.highDecay(), 0.9995f);
}

TEST(Rack80Plate, WidthZeroGivesIdenticalSides) {
    Rack80PlateSettings s;
    s.width = 0.0f;
    Rack80Plate plate = preparedPlate(s);
    const Stereo out = run(plate, noise(24000, 0.5f, 8));
    // The two inputs differ, so equal outputs come from the width and not from the signal. The
    // level check after it rules out a match of two silent sides.
    EXPECT_EQ(out.left, out.right);
    EXPECT_GT(rms(out.left, 12000, 24000), 1e-3);

    s.width = 1.0f;
    Rack80Plate wide = preparedPlate(s);
    const Stereo stereo = run(wide, noise(24000, 0.5f, 8));
    EXPECT_NE(stereo.left, stereo.right);
}

TEST(Rack80Plate, ClearZeroesTheTail) {
    Rack80Plate plate = preparedPlate(Rack80PlateSettings{});
    run(plate, noise(24000, 0.5f, 9));
    // The pre-delay, diffusers and tank all have to be emptied, since a remnant in one of them
    // would make some later frame nonzero.
    plate.clear();
    const Stereo out = run(plate, std::vector<float>(24000, 0.0f));
    for (size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << i;
        ASSERT_EQ(out.right[i], 0.0f) << i;
    }
}

TEST(Rack80Plate, SizeChangesNeverOverrunTheBuffers) {
    Rack80PlateSettings s;
    Rack80Plate plate = preparedPlate(s);
    const std::vector<float> in = noise(4800, 0.5f, 10);
    // The same plate goes through these sizes without another prepare and while still ringing, so
    // the buffers it has must serve each of them. The modulation moves the read points further,
    // and the bound of 10 would expose stray values.
    for (float size : {0.5f, 2.0f, 0.1f, 5.0f, 1.3f}) {
        s.size = size;
        s.modDepthMs = 2.0f;
        s.modRateHz = 5.0f;
        plate.configure(s);
        const Stereo out = run(plate, in);
        for (float v : out.left) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f) << size;
    }
}

// Output taps taken a chunk ahead equal the taps read frame by frame, bit for bit (no tank
// modulation, so the planned sines play no part): sizes, rates down to where the nearest tap
// limits the chunk, and chunk lengths on both sides of the limit.
TEST(Rack80Plate, PlannedOutputTapsEqualTapsReadFrameByFrame) {
    const std::vector<float> in = noise(12000, 0.5f, 9);
    for (float size : {0.5f, 1.0f, 2.0f}) {
        for (float rate : {22050.0f, 44100.0f, 96000.0f}) {
            for (int chunk : {1, 7, 64, 100}) {
                SCOPED_TRACE(testing::Message() << "size " << size << " at " << rate << " Hz, chunks of " << chunk);
                Rack80PlateSettings s;
                s.size = size;
                s.modDepthMs = 0.0f;
                Rack80Plate planned, plain;
                for (Rack80Plate* plate : {&planned, &plain}) {
                    plate->configure(s);
                    plate->prepare(rate);
                }
                // The last chunk can be shorter: 12000 frames in sevens leave 2, and the plan is
                // made for those 2.
                for (size_t start = 0; start < in.size(); start += static_cast<size_t>(chunk)) {
                    const size_t end = std::min(in.size(), start + static_cast<size_t>(chunk));
                    // The plain plate is never planned, so process also has to work with no plan
                    // in place.
                    planned.planModulation(static_cast<int32_t>(end - start));
                    for (size_t i = start; i < end; ++i) {
                        float a[2], b[2];
                        planned.process(in[i], -0.5f * in[i], a[0], a[1]);
                        plain.process(in[i], -0.5f * in[i], b[0], b[1]);
                        // Comparing inside the loop stops at the first frame that differs, before
                        // the feedback spreads the difference.
                        ASSERT_EQ(a[0], b[0]) << i;
                        ASSERT_EQ(a[1], b[1]) << i;
                    }
                }
            }
        }
    }
}

// A planned chunk taken whole equals the same frames one by one, bit for bit, tank modulation and
// freeze included: sizes and rates down to where the input diffusers are shorter than a chunk.
TEST(Rack80Plate, ChunksTakenWholeEqualFramesOneByOne) {
    const std::vector<float> in = noise(6000, 0.5f, 21);
    for (bool freeze : {false, true}) {
        for (float size : {0.5f, 2.0f}) {
            for (float rate : {8000.0f, 22050.0f, 48000.0f}) {
                for (int chunk : {1, 7, 64}) {
                    SCOPED_TRACE(testing::Message() << "size " << size << " at " << rate << " Hz, chunks of " << chunk
                                                    << (freeze ? ", frozen" : ""));
                    Rack80PlateSettings s;
                    s.size = size;
                    s.modDepthMs = 2.0f;
                    s.modRateHz = 5.0f;
                    Rack80Plate whole, frames;
                    for (Rack80Plate* plate : {&whole, &frames}) {
                        plate->configure(s);
                        plate->prepare(rate);
                    }
                    Stereo a{std::vector<float>(in.size()), std::vector<float>(in.size())};
                    Stereo b = a;
                    std::vector<float> other(in.size());
                    for (size_t i = 0; i < in.size(); ++i) other[i] = -0.5f * in[i];
                    for (size_t start = 0; start < in.size(); start += static_cast<size_t>(chunk)) {
                        // The freeze starts at the first chunk boundary from frame 3000 on, which
                        // is 3003 for chunks of 7 and 3008 for 64. It is set before planning, so
                        // no planned chunk spans a change of settings.
                        if (freeze && start >= in.size() / 2) {
                            s.freeze = true;
                            whole.configure(s);
                            frames.configure(s);
                        }
                        const auto n = static_cast<int32_t>(std::min(in.size() - start, static_cast<size_t>(chunk)));
                        whole.planModulation(n);
                        // This plate is planned with the same lengths, so both use the same
                        // modulation values and differ just in how the frames are taken.
                        frames.planModulation(n);
                        // The slices start at the chunk and n ends them within the vectors; 6000
                        // frames in chunks of 64 leave a last one of 48.
                        whole.processFrames(&in[start], &other[start], &a.left[start], &a.right[start], n);
                        for (size_t i = start; i < start + static_cast<size_t>(n); ++i)
                            frames.process(in[i], other[i], b.left[i], b.right[i]);
                    }
                    EXPECT_EQ(a.left, b.left);
                    EXPECT_EQ(a.right, b.right);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
