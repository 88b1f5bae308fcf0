// The Stage Desk router measured on rendered buffers: routing modes, gains, polarity, limiter,
// click and returns on monitor outputs, meters, crossfaded changes, the click timeline and the
// output equaliser.

#include "platform/windows/stage_desk_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tavrix::dsp::platform::windows::test {
namespace {

// Each test builds a configuration, hands it to a router inside a Rig, renders blocks and compares
// the device buffers and the router's own state with worked-out numbers. The Rig publishes before
// it prepares, so a test starts with its configuration active and no fade running. Records
// published later are picked up while rendering, which is how the tests tell a fade through
// silence from a glide or an immediate change. Router state carries over from block to block,
// while the Rig's buffers hold just the latest block, so the order and length of the rendered
// blocks are part of what is tested.
constexpr double kPi = 3.14159265358979323846;

StageOutputConfig out(int ch, int n, int role, int mode) {
    StageOutputConfig o;
    o.ch = ch;
    o.n = n;
    o.role = role;
    o.mode = mode;
    return o;
}

// Appends in the order given, so outputs[0] is the first one listed; tests that later edit
// c.outputs[0] and publish again rely on that.
StageConfig on(std::initializer_list<StageOutputConfig> outputs) {
    StageConfig c;
    c.enabled = true;
    for (const auto& o : outputs) c.outputs[c.outputCount++] = o;
    return c;
}

// A router prepared for a device, fed with constant or generated blocks.
struct Rig {
    // The Rig owns the router and one block of planar engine and device audio plus interleaved
    // capture. The defaults of 48 kHz and four device channels are what the sample counts in the
    // tests are worked out for.
    std::unique_ptr<StageDeskRouter> router = std::make_unique<StageDeskRouter>();
    int devChannels;
    int capChannels;
    std::vector<std::vector<float>> dev;
    std::vector<float*> devPtr;
    std::vector<float> L, R, capture;

    explicit Rig(const StageConfig& c, int channels = 4, int captureChannels = 2, double rate = 48000.0)
        : devChannels(channels), capChannels(captureChannels) {
        // The order matters: prepare activates a waiting record without a fade. Published after
        // prepare, the first configuration would have to fade in, and tests that check sample 0
        // would see the ramp.
        router->publish(c);
        router->prepare(rate, channels);
    }
    // frames of L/R and capture given per frame by functions of the frame index.
    template <class FL, class FR, class FC>
    void run(int frames, FL l, FR r, FC cap, int64_t from = 0) {
        // Each sample starts at 7, a value no test expects as output, so a channel the router
        // fails to write shows up as 7 instead of passing for silence.
        dev.assign(static_cast<size_t>(devChannels), std::vector<float>(static_cast<size_t>(frames), 7.0f));
        // assign can move the channel buffers, so the pointers are collected afresh for each
        // block.
        devPtr.clear();
        for (auto& d : dev) devPtr.push_back(d.data());
        L.resize(static_cast<size_t>(frames));
        R.resize(static_cast<size_t>(frames));
        capture.resize(static_cast<size_t>(frames * capChannels));
        for (int i = 0; i < frames; ++i) {
            L[static_cast<size_t>(i)] = l(from + i);
            R[static_cast<size_t>(i)] = r(from + i);
            // Capture is interleaved: with two channels, frame 3 of channel 1 lies at index 3 * 2
            // + 1 = 7.
            for (int c = 0; c < capChannels; ++c) capture[static_cast<size_t>(i * capChannels + c)] = cap(c, from + i);
        }
        const float* engine[2] = {L.data(), R.data()};
        router->process(engine, 2, capture.data(), capChannels, frames, devPtr.data(), devChannels);
    }
    // The two return values go to capture channels 0 and 1; a further capture channel would get
    // ret1 as well.
    void constant(int frames, float l, float r, float ret0 = 0.0f, float ret1 = 0.0f) {
        run(frames, [=](int64_t) { return l; }, [=](int64_t) { return r; }, [=](int c, int64_t) { return c == 0 ? ret0 : ret1; });
    }
    // Reads the latest block only, with i counted from the start of that block, not from the start
    // of the test.
    float at(int ch, int i = 0) const { return dev[static_cast<size_t>(ch)][static_cast<size_t>(i)]; }
};

TEST(StageDeskRouterTest, OffRecordDuringATransitionPlaysLeftOnChannelZeroAndRightElsewhere) {
    Rig rig(on({out(0, 2, foh, stereo)}));
    rig.router->publish(StageConfig{});  // off: a structural change
    int frames = 0;
    bool sawOff = false;
    // One frame per block lets the test look at the router's state after each sample. The limit of
    // 3000 ends the loop if the fade never comes to rest.
    while (frames < 3000) {
        rig.constant(1, 0.5f, -0.25f);
        ++frames;
        if (!rig.router->activeConfig().enabled) {
            sawOff = true;
            // After a one-frame block, fadeGain is the gain that frame was played with, so the
            // expected samples can be scaled by it exactly.
            const float g = rig.router->fadeGain();
            EXPECT_FLOAT_EQ(rig.at(0), 0.5f * g);
            for (int c = 1; c < 4; ++c) EXPECT_FLOAT_EQ(rig.at(c), -0.25f * g);
        }
        if (rig.router->fadeState() == StageDeskRouter::idle) break;
    }
    EXPECT_TRUE(sawOff);
    EXPECT_EQ(frames, 1440);  // 720 samples down, 720 up
    EXPECT_FALSE(rig.router->inUse());
}

TEST(StageDeskRouterTest, ClickAndReturnsReachMonitorOutputsOnly) {
    StageOutputConfig mon = out(0, 1, monitor, mute);
    mon.click = 0.0f;
    mon.ret = 0.0f;
    StageOutputConfig foh1 = out(2, 2, foh, stereo);
    foh1.click = 0.0f;
    foh1.ret = 0.0f;
    // Exact zeros are expected on this output, so -100 has to act as silence. Taken as plain
    // decibels it would leave 0.5 * 0.00001 = 0.000005, which EXPECT_FLOAT_EQ against zero
    // rejects.
    foh1.guitar = -100.0f;
    StageConfig c = on({mon, foh1});
    // Picks the second capture channel, which carries 0.25 below while the first carries 0, so a
    // router that read the wrong channel would give silence.
    c.returnInputL = 1;
    Rig rig(c);
    rig.constant(64, 0.5f, 0.5f, 0.0f, 0.25f);
    for (int i = 0; i < 64; ++i) {
        EXPECT_FLOAT_EQ(rig.at(0, i), 0.25f);  // the return only, no guitar
        EXPECT_FLOAT_EQ(rig.at(2, i), 0.0f);
        EXPECT_FLOAT_EQ(rig.at(3, i), 0.0f);
        // Channel 1 belongs to no output, yet it must be written as silence and not left at the
        // Rig's 7.
        EXPECT_FLOAT_EQ(rig.at(1, i), 0.0f);
    }
    EXPECT_FLOAT_EQ(rig.router->takeReturnPeak(), 0.25f);
    // Taking the peak also clears it, so a second call with no audio in between gives 0.
    EXPECT_FLOAT_EQ(rig.router->takeReturnPeak(), 0.0f);

    c.clickOn = true;
    rig.router->publish(c);  // an immediate change: the click starts at once
    // Guitar and returns are silent here, so whatever channel 0 plays is the click. At 48 kHz,
    // 2400 frames are 50 ms, the full length of one click sound.
    rig.constant(2400, 0.0f, 0.0f);
    float clickPeak = 0.0f;
    for (int i = 0; i < 2400; ++i) {
        clickPeak = std::max(clickPeak, std::fabs(rig.at(0, i)));
        EXPECT_FLOAT_EQ(rig.at(2, i), 0.0f);
    }
    EXPECT_GT(clickPeak, 0.3f);
}

TEST(StageDeskRouterTest, SourcesSharedChannelsMonoSumAndReturns) {
    // Minus 6 dB is a factor of about 0.501, so L + R = 0.2 comes out of a mono sum as about
    // 0.1002.
    const float sumGain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    struct Case {
        const char* name;
        StageConfig config;
        float ch0, ch1;
    };
    const float L = 0.3f, R = -0.1f, retL = 0.2f;
    // Both outputs cover channels 0 and 1. Channel 0 gets L from the first and R from the second,
    // 0.3 - 0.1 = 0.2; channel 1 gets R twice, -0.2.
    StageConfig shared = on({out(0, 2, foh, stereo), out(0, 2, foh, copyR)});
    StageOutputConfig monoMon = out(0, 1, monitor, stereo);
    monoMon.ret = 0.0f;
    StageConfig mono = on({monoMon});
    mono.returnInputL = 0;
    StageOutputConfig stereoMon = out(0, 2, monitor, mute);
    stereoMon.ret = 0.0f;
    StageConfig beyond = on({stereoMon});
    beyond.returnInputL = 0;
    // The Rig feeds two capture channels, so input 9 does not exist and the right side takes the
    // left return. Channel 1 of the capture carries 0, which keeps a wrong fallback to it from
    // passing.
    beyond.returnInputR = 9;
    StageOutputConfig inverted = out(0, 2, foh, copyL);
    inverted.inv = true;
    const Case cases[] = {
        {"two outputs on the same channels add", shared, L + R, R + R},
        {"mono stereo-mode output: sum and the left return", mono, (L + R) * sumGain + retL, 0.0f},
        {"a return beyond the capture equals the left", beyond, retL, retL},
        {"sum mode", on({out(0, 2, foh, sum)}), (L + R) * sumGain, (L + R) * sumGain},
        {"inverted copy of the left", on({inverted}), -L, -L},
    };
    for (const Case& k : cases) {
        Rig rig(k.config);
        rig.constant(16, L, R, retL, 0.0f);
        // Reads the last of the 16 frames. The input is constant and no fade runs after prepare,
        // so the value is the plain routing sum.
        EXPECT_NEAR(rig.at(0, 15), k.ch0, 1e-6f) << k.name;
        EXPECT_NEAR(rig.at(1, 15), k.ch1, 1e-6f) << k.name;
    }
}

TEST(StageDeskRouterTest, FullScaleSineAtTwelveDecibelsIsLimitedAndFlagged) {
    StageOutputConfig o = out(1, 2, foh, stereo);
    // Plus 12 dB is a factor of about 3.98, so the full-scale sine goes far over the ceiling and
    // the limiter has to work.
    o.level = 12.0f;
    Rig rig(on({o}));
    const auto sine = [](int64_t i) { return static_cast<float>(std::sin(2.0 * kPi * 1000.0 * static_cast<double>(i) / 48000.0)); };
    rig.run(4800, sine, sine, [](int, int64_t) { return 0.0f; });
    float peak = 0.0f;
    for (int i = 0; i < 4800; ++i) peak = std::max({peak, std::fabs(rig.at(1, i)), std::fabs(rig.at(2, i))});
    EXPECT_LE(peak, StageDeskRouter::kCeiling);
    EXPECT_GT(peak, 0.8f);
    float levels[64], clips[64];
    // The return value is the number of device channels, 4, not the 64 the arrays could hold.
    // Entries from 4 on are not looked at.
    ASSERT_EQ(rig.router->readMeters(levels, clips, 64), 4);
    EXPECT_EQ(clips[0], 0.0f);
    EXPECT_EQ(clips[1], 1.0f);
    EXPECT_EQ(clips[2], 1.0f);
    EXPECT_EQ(clips[3], 0.0f);
    // The meter holds the largest output sample since the last reading, taken after the limiter;
    // the unlimited signal would read about 3.98.
    EXPECT_FLOAT_EQ(levels[1], peak);
}

// 0.1 s of a bad sample on the returns (or the guitar), then a full-scale sine at +12 dB for 1 s:
// the limiter holds the ceiling and flags the clip just as it does after clean input.
TEST(StageDeskRouterTest, NonFiniteInputLeavesTheLimiterWorking) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float returnL, returnR, guitar;
    };
    const Case cases[] = {
        {"clean", 0.0f, 0.0f, 0.0f},
        {"NaN on the left return", nan, 0.0f, 0.0f},
        {"+inf on the left return", inf, 0.0f, 0.0f},
        {"-inf on the right return", 0.0f, -inf, 0.0f},
        {"NaN on both returns", nan, nan, 0.0f},
        {"NaN in the guitar", 0.0f, 0.0f, nan},
    };
    StageOutputConfig mon = out(0, 1, monitor, copyL);
    mon.level = 12.0f;
    mon.ret = 0.0f;
    StageConfig c = on({mon});
    c.returnInputL = 0;
    c.returnInputR = 1;
    const auto sine = [](int64_t i) { return static_cast<float>(std::sin(2.0 * kPi * 1000.0 * static_cast<double>(i) / 48000.0)); };
    constexpr int kBlock = 480;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig(c);
        bool finiteReturns = true;
        for (int b = 0; b < 10; ++b) {
            rig.run(kBlock, [&](int64_t) { return k.guitar; }, [&](int64_t) { return k.guitar; },
                    [&](int ch, int64_t) { return ch == 0 ? k.returnL : k.returnR; });
            for (int i = 0; i < kBlock; ++i) finiteReturns = finiteReturns && std::isfinite(rig.at(0, i));
        }
        // A NaN in the guitar may pass to the output while it lasts, so this check covers just the
        // cases where the bad sample comes in on a return.
        if (std::isfinite(k.guitar)) {
            EXPECT_TRUE(finiteReturns);
        }
        float levels[64], clips[64];
        rig.router->readMeters(levels, clips, 64);  // clears what the bad samples left

        float peak = 0.0f;
        for (int b = 0; b < 100; ++b) {
            rig.run(kBlock, sine, sine, [](int, int64_t) { return 0.0f; }, static_cast<int64_t>(b) * kBlock);
            // Looking only at blocks 90 to 99 gives the limiter 0.9 s to settle after the bad
            // samples.
            if (b < 90) continue;  // the last 0.1 s of the second
            for (int i = 0; i < kBlock; ++i) peak = std::max(peak, std::fabs(rig.at(0, i)));
        }
        // The check is two-sided on purpose. std::max(peak, NaN) keeps peak, so an output stuck at
        // NaN would leave peak at 0, and a plain upper limit would let that pass.
        EXPECT_NEAR(peak, StageDeskRouter::kCeiling, 0.01f);
        ASSERT_EQ(rig.router->readMeters(levels, clips, 64), 4);
        // The flags were cleared after the bad samples, so this clip was raised by the sine.
        EXPECT_EQ(clips[0], 1.0f);
    }
}

TEST(StageDeskRouterTest, ModeChangeFadesThroughSilenceWhileLevelChangeGlides) {
    StageConfig c = on({out(0, 2, foh, stereo)});
    Rig rig(c);
    c.outputs[0].mode = copyR;
    rig.router->publish(c);
    // The old stereo routing plays on through the fade-out: channel 0 carries L = 1.0 down to zero
    // in 720 steps, and the new mode takes over only at the bottom.
    rig.constant(720, 1.0f, 0.5f);
    for (int i = 1; i < 720; ++i) EXPECT_LT(rig.at(0, i), rig.at(0, i - 1));
    EXPECT_NEAR(rig.at(0, 719), 0.0f, 1e-6f);
    // The second 720 frames are the fade-in with R = 0.5. Its first sample has a gain of 1/720,
    // about 0.0007, and its last has full gain.
    rig.constant(720, 1.0f, 0.5f);
    EXPECT_EQ(rig.router->fadeState(), StageDeskRouter::idle);
    EXPECT_NEAR(rig.at(0, 0), 0.5f / 720.0f, 1e-5f);  // copyR now
    EXPECT_NEAR(rig.at(0, 719), 0.5f, 1e-5f);
    for (int i = 1; i < 720; ++i) EXPECT_GT(rig.at(0, i), rig.at(0, i - 1));

    c.outputs[0].level = -6.0f;
    rig.router->publish(c);
    // 9600 frames are 200 ms, long enough for the glide from 0.5 to about 0.2506 to settle. The
    // loop allows no rise and no overshoot on the way.
    rig.constant(9600, 1.0f, 0.5f);
    EXPECT_EQ(rig.router->fadeState(), StageDeskRouter::idle);
    const float target = 0.5f * static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    for (int i = 1; i < 9600; ++i) {
        EXPECT_LE(rig.at(0, i), rig.at(0, i - 1));
        EXPECT_GE(rig.at(0, i), target - 1e-6f);
    }
    EXPECT_GT(rig.at(0, 0), 0.49f);  // no dip at the change
    EXPECT_NEAR(rig.at(0, 9599), target, 1e-4f);
}

// A structural change while fading in turns back from the gain reached; only the newest
// pending record is activated. Preparation activates the waiting record without a fade.
TEST(StageDeskRouterTest, ChangeDuringFadeInTurnsBackAndPrepareActivatesAtOnce) {
    StageConfig c = on({out(0, 2, foh, stereo)});
    Rig rig(c);
    EXPECT_EQ(rig.router->fadeState(), StageDeskRouter::idle);
    EXPECT_FLOAT_EQ(rig.router->fadeGain(), 1.0f);
    c.outputs[0].mode = copyL;
    rig.router->publish(c);
    // 720 frames fade out and 100 fade back in, so the gain reached is about 100/720 = 0.139.
    rig.constant(720 + 100, 1.0f, 0.5f);
    ASSERT_EQ(rig.router->fadeState(), StageDeskRouter::fadingIn);
    const float reached = rig.router->fadeGain();
    StageConfig second = c, third = c;
    second.outputs[0].mode = copyR;
    third.outputs[0].mode = sum;
    // Both records are published before another frame is rendered, so the second is replaced by
    // the third and must never become active.
    rig.router->publish(second);
    rig.router->publish(third);
    rig.constant(1, 1.0f, 0.5f);
    EXPECT_EQ(rig.router->fadeState(), StageDeskRouter::fadingOut);
    EXPECT_NEAR(rig.router->fadeGain(), reached - 1.0f / 720.0f, 1e-6f);
    // From 99/720 it takes 99 frames to reach silence and 720 to come back, 819 in all, so 2000
    // frames finish the change.
    rig.constant(2000, 1.0f, 0.5f);
    EXPECT_EQ(rig.router->activeConfig().outputs[0].mode, sum);

    StageConfig fourth = third;
    fourth.outputs[0].mode = copyR;
    rig.router->publish(fourth);
    rig.router->prepare(48000.0, 4);
    EXPECT_EQ(rig.router->activeConfig().outputs[0].mode, copyR);
    EXPECT_EQ(rig.router->fadeState(), StageDeskRouter::idle);
    rig.constant(1, 1.0f, 0.5f);
    // Full gain on the very first frame: R = 0.5 through copyR. A fade-in would start near 0.0007.
    EXPECT_FLOAT_EQ(rig.at(0), 0.5f);
}

TEST(StageDeskRouterTest, MetersReportTheDeviceChannelsThenZeros) {
    Rig rig(on({out(0, 2, foh, stereo)}), 2);
    rig.constant(32, 0.5f, 0.25f);
    float levels[64], clips[64];
    // Null buffers leave the meters as they are.
    EXPECT_EQ(rig.router->readMeters(nullptr, nullptr, 64), 2);
    ASSERT_EQ(rig.router->readMeters(levels, clips, 64), 2);
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
    EXPECT_FLOAT_EQ(levels[1], 0.25f);
    // The reading before this one cleared the peaks and nothing was rendered since, so the levels
    // are 0 while the channel count stays 2.
    ASSERT_EQ(rig.router->readMeters(levels, clips, 64), 2);
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_EQ(levels[1], 0.0f);
    EXPECT_EQ(rig.router->readMeters(levels, clips, -3), 0);
    // A router that was never prepared has no device channels to report.
    StageDeskRouter fresh;
    EXPECT_EQ(fresh.readMeters(levels, clips, 64), 0);
}

TEST(StageDeskRouterTest, NothingIsWrittenWithoutFramesOrChannels) {
    Rig rig(on({out(0, 2, foh, stereo)}));
    float a[4] = {7, 7, 7, 7};
    float* dev[1] = {a};
    const float* engine[1] = {a};
    // The three calls leave out, in turn, the engine channels, the frames and the device channels.
    // Each must return before it writes, or the 7 in the shared buffer would change.
    rig.router->process(engine, 0, nullptr, 0, 4, dev, 1);
    rig.router->process(engine, 1, nullptr, 0, 0, dev, 1);
    rig.router->process(engine, 1, nullptr, 0, 4, dev, 0);
    EXPECT_EQ(a[0], 7.0f);
}

// ---- Click ----

struct ClickEvent {
    int64_t frame;
    // As the timelines below show, 0 is the accented first beat of a bar, 1 a plain beat and 2 a
    // subdivision between beats.
    int kind;
    int64_t beats;
    int32_t inBar;
};

// Runs a monitor-only click router frame by frame and records each click start.
std::vector<ClickEvent> clicks(Rig& rig, int64_t frames, int64_t from = 0) {
    std::vector<ClickEvent> events;
    for (int64_t i = 0; i < frames; ++i) {
        rig.constant(1, 0.0f, 0.0f);
        // After a one-frame block, a play position of 1 means the first sample of a click was just
        // played. This also catches a click that cuts off the one before, as the position starts
        // over.
        if (rig.router->click().playPosition() == 1)
            events.push_back({from + i, rig.router->click().kind(), rig.router->clickBeatCount(), rig.router->clickBeatInBar()});
    }
    return events;
}

StageConfig clickConfig(float bpm, int beats, int sub, bool accent) {
    // The output is muted and the Rig is fed silence, so the click is the only sound; its gain is
    // 0 dB.
    StageOutputConfig o = out(0, 1, monitor, mute);
    o.click = 0.0f;
    StageConfig c = on({o});
    c.clickOn = true;
    c.bpm = bpm;
    c.beatsPerBar = beats;
    c.subdivision = sub;
    c.accent = accent;
    return c;
}

TEST(StageClickTest, Timelines) {
    struct Case {
        float bpm;
        int beats, sub;
        bool accent;
        // Frames between clicks are 48000 * 60 / bpm / sub: 320 bpm with 3 clicks per beat gives
        // 9000 / 3 = 3000.
        int64_t spacing;
        std::vector<int> kinds;  // of the first clicks
    };
    const Case cases[] = {
        {120.0f, 4, 1, true, 24000, {0, 1, 1, 1, 0, 1, 1, 1}},
        {120.0f, 4, 1, false, 24000, {1, 1, 1, 1, 1}},
        {320.0f, 3, 3, true, 3000, {0, 2, 2, 1, 2, 2, 1, 2, 2, 0}},
        {320.0f, 4, 4, true, 2250, {0, 2, 2, 2, 1, 2, 2, 2, 1}},
    };
    for (const Case& k : cases) {
        Rig rig(clickConfig(k.bpm, k.beats, k.sub, k.accent));
        const int64_t before = rig.router->clickBeatCount();
        // Click n would fall exactly on the first frame after this run, so the count must match
        // kinds exactly.
        const auto events = clicks(rig, k.spacing * static_cast<int64_t>(k.kinds.size()));
        ASSERT_EQ(events.size(), k.kinds.size()) << k.bpm;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].frame, static_cast<int64_t>(i) * k.spacing) << k.bpm << " click " << i;
            EXPECT_EQ(events[i].kind, k.kinds[i]) << k.bpm << " click " << i;
            // Counters move only on beats.
            const int64_t beatsSoFar = static_cast<int64_t>(i) / k.sub + 1;
            EXPECT_EQ(events[i].beats, before + beatsSoFar) << k.bpm << " click " << i;
            EXPECT_EQ(events[i].inBar, static_cast<int32_t>(((static_cast<int64_t>(i) / k.sub)) % k.beats));
        }
        // Applies to the 2250-frame case, where the 2400-frame sound is 150 frames longer than the
        // gap.
        if (k.spacing < 2400) {
            // Each click cuts the last one off: the sound restarts before its end.
            EXPECT_LT(k.spacing, rig.router->click().length());
        }
    }
}

TEST(StageClickTest, BeatCountIsMinusOneUntilTheFirstBeat) {
    StageConfig c = clickConfig(120.0f, 4, 1, true);
    c.clickOn = false;
    Rig rig(c);
    // One second at 120 bpm would hold two beats, so a count still at -1 shows that the timeline
    // does not run while the click is off.
    rig.constant(48000, 0.0f, 0.0f);
    EXPECT_EQ(rig.router->clickBeatCount(), -1);
    c.clickOn = true;
    rig.router->publish(c);
    rig.constant(1, 0.0f, 0.0f);
    EXPECT_EQ(rig.router->clickBeatCount(), 0);
}

TEST(StageClickTest, RestartsOnClickOnAndNewTokenButNotOnTempoAlone) {
    StageConfig c = clickConfig(120.0f, 4, 1, true);
    Rig rig(c);
    auto first = clicks(rig, 30000);  // accent at 0, beat at 24000
    ASSERT_EQ(first.size(), 2u);

    // Tempo only: the bar goes on, the next click is a beat at the old schedule.
    c.bpm = 60.0f;
    rig.router->publish(c);
    // The beat at 48000 was fixed when the one at 24000 sounded; the new spacing of 48000 frames
    // counts only from there on.
    auto ev = clicks(rig, 20000, 30000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].frame, 48000);
    EXPECT_EQ(ev[0].kind, 1);

    // A new token restarts the bar at once, even with a new metre (the app raises it then).
    c.clickRestartToken = 5;
    c.beatsPerBar = 3;
    rig.router->publish(c);
    ev = clicks(rig, 10, 50000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].frame, 50000);
    EXPECT_EQ(ev[0].kind, 0);
    EXPECT_EQ(ev[0].inBar, 0);

    // A metre change with the same token keeps the bar running.
    c.beatsPerBar = 5;
    rig.router->publish(c);
    // The spacing is now 48000 frames and the bar began at 50000, so the next beat is due at
    // 98000. The run covers 50010 to 98009 and holds just that one.
    ev = clicks(rig, 48000, 50010);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].frame, 50000 + 48000);
    EXPECT_EQ(ev[0].kind, 1);

    // Off then on: a restart at the moment it comes on.
    c.clickOn = false;
    rig.router->publish(c);
    // Frames are rendered between the two records so that the router sees the click off; the
    // restart depends on that change from off to on.
    rig.constant(100, 0.0f, 0.0f);
    c.clickOn = true;
    rig.router->publish(c);
    ev = clicks(rig, 5);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, 0);
}

TEST(StageClickTest, SoundsFollowTheirFormulas) {
    Rig rig(clickConfig(120.0f, 4, 1, true), 2, 2, 192000.0);
    // The sound lasts 50 ms at whatever rate is prepared: 192000 * 0.05 = 9600 samples, and 2400
    // at 48 kHz.
    EXPECT_EQ(rig.router->click().length(), 9600);
    Rig at48(clickConfig(120.0f, 4, 1, true));
    const StageClickTrack& t = at48.router->click();
    EXPECT_EQ(t.length(), 2400);
    const double rate = 48000.0, twoPi = 6.28318530717958;
    // The attack rises over 0.5 ms, 24 samples at 48 kHz, so 12 tests the half-way point and 24
    // the first full one. 2399 is the last sample of the sound.
    for (int k : {0, 1, 12, 24, 100, 1000, 2399}) {
        const double s = k / rate;
        const double attack = std::min(s / 0.0005, 1.0);
        EXPECT_NEAR(t.sound(0, 0, k), std::exp(-s / 0.012) * attack * 0.7 * std::sin(twoPi * 1760.0 * s), 1e-6) << k;
        EXPECT_NEAR(t.sound(0, 2, k), std::exp(-s / 0.012) * attack * 0.32 * std::sin(twoPi * 990.0 * s), 1e-6) << k;
        const double f = 2000.0;
        EXPECT_NEAR(t.sound(1, 1, k),
                    (0.6 * std::sin(twoPi * f * s) + 0.4 * std::sin(twoPi * 2.37 * f * s)) * std::exp(-s / 0.004) * attack * 0.5, 1e-6)
            << k;
    }
    // Positions at or past the length read as silence.
    EXPECT_EQ(t.sound(0, 0, 2400), 0.0f);
    EXPECT_EQ(t.sound(1, 2, 9599), 0.0f);
}

// ---- Equaliser ----

double gainDb(Rig& rig, const StageConfig& c, double hz, int channel = 0) {
    rig.router->publish(c);
    const auto sine = [hz](int64_t i) { return static_cast<float>(0.25 * std::sin(2.0 * kPi * hz * static_cast<double>(i) / 48000.0)); };
    // Half a second is rendered and only its second half measured, so parameter glides and filter
    // start-up have died away.
    rig.run(24000, sine, sine, [](int, int64_t) { return 0.0f; });
    float peak = 0.0f;
    for (int i = 12000; i < 24000; ++i) peak = std::max(peak, std::fabs(rig.at(channel, i)));
    // The sine peaks at 0.25 to stay clear of the limiter: even a 9 dB boost reaches only about
    // 0.70.
    return 20.0 * std::log10(peak / 0.25);
}

TEST(StageEqualiserTest, NeutralSettingsPassOneKilohertz) {
    StageOutputConfig o = out(0, 2, foh, stereo);
    o.eq = true;
    StageConfig c = on({o});
    Rig rig(c);
    EXPECT_NEAR(gainDb(rig, c, 1000.0), 0.0, 0.1);
    EXPECT_NEAR(gainDb(rig, c, 1000.0, 1), 0.0, 0.1);
}

TEST(StageEqualiserTest, CutTargets) {
    struct Case {
        float lc, hc;
        double rate;
        float lowCut, highCut;
    };
    // A low cut below 10 Hz, or 0, ends at 10. A high cut of 0 goes to 0.45 of the sample rate,
    // 21600 at 48 kHz, and that is also the upper limit: 20000 at 44.1 kHz becomes 19845.
    const Case cases[] = {{0, 0, 48000, 10, 21600}, {5, 0, 48000, 10, 21600}, {300, 20000, 48000, 300, 20000}, {0, 20000, 44100, 10, 19845}};
    for (const Case& k : cases) {
        StageOutputConfig o = out(0, 2, foh, stereo);
        o.eq = true;
        o.lc = k.lc;
        o.hc = k.hc;
        Rig rig(on({o}), 2, 2, k.rate);
        EXPECT_FLOAT_EQ(rig.router->equaliser(0).current(StageEqualiser::lowCut), k.lowCut);
        EXPECT_FLOAT_EQ(rig.router->equaliser(0).current(StageEqualiser::highCut), k.highCut);
    }
}

TEST(StageEqualiserTest, LowCutGlidesGeometricallyAndEqOnStartsAtItsSettings) {
    StageOutputConfig o = out(0, 2, foh, stereo);
    o.eq = true;
    o.lc = 100.0f;
    StageConfig c = on({o});
    Rig rig(c);
    c.outputs[0].lc = 400.0f;
    rig.router->publish(c);
    int frames = 0;
    // In ratio, 200 Hz is half-way from 100 to 400, reached after ln 2 * 30 ms, about 20.8 ms. A
    // glide linear in hertz would get there after about 12 ms and fail the check below.
    while (rig.router->equaliser(0).current(StageEqualiser::lowCut) < 200.0f && frames < 48000) {
        rig.constant(48, 0.1f, 0.1f);
        frames += 48;
        EXPECT_EQ(rig.router->fadeState(), StageDeskRouter::idle);  // a glide, never a fade
    }
    EXPECT_NEAR(frames / 48.0, 21.0, 1.5);  // 0.69 x 30 ms

    // Switching the EQ on is structural: a fade, then the EQ starts at its settings.
    StageOutputConfig plain = out(0, 2, foh, stereo);
    plain.lc = 400.0f;
    StageConfig c2 = on({plain});
    Rig rig2(c2);
    // The equaliser holds its settings even while the EQ is off, so the test can tell a jump to
    // 300 from a glide that starts at 400.
    EXPECT_FLOAT_EQ(rig2.router->equaliser(0).current(StageEqualiser::lowCut), 400.0f);
    c2.outputs[0].eq = true;
    c2.outputs[0].lc = 300.0f;
    rig2.router->publish(c2);
    rig2.constant(1, 0.1f, 0.1f);
    EXPECT_EQ(rig2.router->fadeState(), StageDeskRouter::fadingOut);
    // With the frame before it this makes 721: 720 down to silence, where the new record takes
    // over, and one frame up.
    rig2.constant(720, 0.1f, 0.1f);
    EXPECT_EQ(rig2.router->fadeState(), StageDeskRouter::fadingIn);
    EXPECT_FLOAT_EQ(rig2.router->equaliser(0).current(StageEqualiser::lowCut), 300.0f);
}

TEST(StageEqualiserTest, ShelvesAndPeakMoveTheirBands) {
    StageOutputConfig o = out(0, 2, foh, stereo);
    o.eq = true;
    o.mid = 9.0f;
    o.midHz = 2000.0f;
    o.lc = 200.0f;
    StageConfig c = on({o});
    Rig rig(c);
    EXPECT_NEAR(gainDb(rig, c, 2000.0), 9.0, 0.3);
    // 50 Hz lies two octaves under the 200 Hz low cut and far from the 2 kHz peak, so the loss
    // comes from the low cut.
    EXPECT_LT(gainDb(rig, c, 50.0), -10.0);
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
