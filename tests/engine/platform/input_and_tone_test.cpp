// Input channel selection and the tone-clone capture tap.

#include "platform/windows/input_channel_selector.h"
#include "platform/windows/tone_clone_capture.h"
#include "sim_fixture.h"

#include <thread>

namespace tavrix::dsp::platform::windows::test {
namespace {

// Interleaved block of frames x levels.size() with a constant level per channel.
std::vector<float> block(const std::vector<float>& levels, int frames) {
    std::vector<float> x(static_cast<size_t>(frames) * levels.size());
    // The sign flips every frame, so a channel's peak equals its level from the first frame on,
    // and sample 0 is always +level. That is why the tests can compare l[0] and r[0] directly with
    // the level they asked for.
    for (int i = 0; i < frames; ++i)
        for (size_t c = 0; c < levels.size(); ++c) x[static_cast<size_t>(i) * levels.size() + c] = (i % 2 ? -1.0f : 1.0f) * levels[c];
    return x;
}

// Two engine channels of 256 samples. ch points into this object's own vectors, so a copy would
// still point at the source's buffers; pass it by reference.
struct Engine2 {
    std::vector<float> l = std::vector<float>(256), r = std::vector<float>(256);
    float* ch[2] = {l.data(), r.data()};
};

// The size of levels sets the device's channel count. frames must not exceed 256, the length of
// the engine buffers. The selector's own result is passed through.
bool route(InputChannelSelector& s, const std::vector<float>& levels, Engine2& e, int frames = 256) {
    const auto x = block(levels, frames);
    return s.route(x.data(), static_cast<int32_t>(levels.size()), frames, e.ch, 2);
}

TEST(InputChannelSelector, AutomaticChoiceFollowsTheClearlyLouderChannel) {
    Engine2 e;
    {
        InputChannelSelector s;
        s.reset(2, 48000);
        // One block is enough to move the choice to channel 1. The identical second block returns
        // false because nothing changes any more.
        EXPECT_TRUE(route(s, {0.0f, 0.3f}, e));
        EXPECT_EQ(s.activeChannel(), 1);
        EXPECT_FALSE(route(s, {0.0f, 0.3f}, e));
        EXPECT_FLOAT_EQ(e.l[0], 0.3f);
        EXPECT_FLOAT_EQ(e.r[0], 0.3f);
    }
    {
        InputChannelSelector s;
        s.reset(2, 48000);
        EXPECT_FALSE(route(s, {0.2f, 0.35f}, e));  // not above twice 0.2
        EXPECT_EQ(s.activeChannel(), 0);
    }
    {
        InputChannelSelector s;
        s.reset(2, 48000);
        EXPECT_FALSE(route(s, {0.0f, 0.009f}, e));  // below the switch threshold
        EXPECT_EQ(s.activeChannel(), 0);
    }
    {
        // Stage returns on inputs 3 and 4: never chosen; an automatic choice there moves to 0.
        InputChannelSelector s;
        s.reset(4, 48000);
        // Channel 2 has to be chosen before the exclusion is set; otherwise there would be no
        // active choice for the exclusion to move.
        EXPECT_TRUE(route(s, {0.0f, 0.0f, 0.5f, 0.0f}, e));
        EXPECT_EQ(s.autoChannel(), 2);
        s.setExcludedChannels(2, 3);
        // True although channel 0 is silent: the move away from an excluded channel does not wait
        // for a louder one.
        EXPECT_TRUE(route(s, {0.0f, 0.0f, 0.5f, 0.0f}, e));
        EXPECT_EQ(s.activeChannel(), 0);
        EXPECT_FALSE(route(s, {0.0f, 0.0f, 0.9f, 0.9f}, e));
        EXPECT_EQ(s.activeChannel(), 0);
    }
}

TEST(InputChannelSelector, MonoManualAndOutOfRangeChoices) {
    Engine2 e;
    InputChannelSelector s;
    s.reset(1, 48000);
    // With a single input there is nothing to choose, so the active channel reads -1, yet the
    // signal still reaches both sides. An explicit user choice of 0 is reported as 0.
    EXPECT_FALSE(route(s, {0.4f}, e));
    EXPECT_EQ(s.activeChannel(), -1);
    EXPECT_FLOAT_EQ(e.r[0], 0.4f);
    EXPECT_TRUE(s.setUserChannel(0));
    route(s, {0.4f}, e);
    EXPECT_EQ(s.activeChannel(), 0);

    InputChannelSelector t;
    t.reset(2, 48000);
    EXPECT_TRUE(t.setUserChannel(5));  // beyond the device: automatic
    route(t, {0.3f, 0.0f}, e);
    EXPECT_EQ(t.activeChannel(), 0);
    EXPECT_FALSE(t.setUserChannel(5));
    // The result tells whether the stored choice changed. Leaving 5 for -5 is a change, but -1
    // after -5 is not, since both mean automatic.
    EXPECT_TRUE(t.setUserChannel(-5));
    EXPECT_FALSE(t.setUserChannel(-1));

    float levels[64];
    // Returns the device's channel count, not the 64 asked for. Taking the levels also clears
    // them: the next call still reports two channels, but reads 0 because no block came between.
    EXPECT_EQ(t.takeLevels(levels, 64), 2);
    EXPECT_FLOAT_EQ(levels[0], 0.3f);
    EXPECT_EQ(t.takeLevels(levels, 64), 2);
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_EQ(t.takeLevels(levels, 0), 0);
    EXPECT_EQ(t.takeLevels(nullptr, 4), 0);
}

TEST(InputChannelSelector, ConcurrentReaderNeverLosesAPeak) {
    InputChannelSelector s;
    s.reset(2, 48000);
    constexpr int kBlocks = 20000;
    std::atomic<bool> done{false};
    float seenMax = 0.0f;
    bool monotonic = true;
    std::thread reader([&] {
        float last = 0.0f;
        // Block b holds the constant b, so peaks only rise from 1 to 20000. A zero means no new
        // peak since the last take and is skipped; a non-zero value below an earlier one would be
        // a stale peak handed out twice.
        while (!done.load()) {
            float v[2];
            s.takeLevels(v, 2);
            if (v[0] > 0 && v[0] < last) monotonic = false;
            if (v[0] > 0) last = v[0];
            seenMax = std::max(seenMax, v[0]);
        }
    });
    Engine2 e;
    std::vector<float> x(16 * 2);
    for (int b = 1; b <= kBlocks; ++b) {
        std::fill(x.begin(), x.end(), static_cast<float>(b));
        s.route(x.data(), 2, 16, e.ch, 2);
    }
    done = true;
    reader.join();
    float v[2];
    // The last peak may arrive after the reader's final take, so whatever is left is collected
    // here. seenMax and monotonic are plain variables, readable only because the reader has been
    // joined.
    s.takeLevels(v, 2);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(std::max(seenMax, v[0]), static_cast<float>(kBlocks));
}

TEST_F(SimTest, UserChannelChoiceIsLoggedOnlyWhenItChanges) {
    auto& d = makeDriver();
    d.setInputChannel(-5);
    d.setInputChannel(3);
    d.setInputChannel(3);
    d.setInputChannel(-1);
    // Two lines from four calls: -5 equals the initial automatic choice and the second 3 repeats
    // the first, so only 3 and -1 are logged.
    EXPECT_EQ(countLines("INPUT_CHANNEL selecao do usuario"), 2);
    EXPECT_TRUE(hasLine("INPUT_CHANNEL selecao do usuario: entrada 4"));
    EXPECT_TRUE(hasLine("INPUT_CHANNEL selecao do usuario: automatico"));
}

TEST_F(SimTest, LargestChannelNumbersAreLoggedWithoutOverflow) {
    // Channels arrive unchecked from the C interface; the logged number is channel + 1.
    addDefaultPair();
    auto& d = makeDriver();
    d.setInputChannel(INT32_MAX);
    EXPECT_TRUE(hasLine("INPUT_CHANNEL selecao do usuario: entrada 2147483648"));
    EXPECT_FALSE(d.startToneCapture(10, INT32_MAX));
    EXPECT_TRUE(hasLine("CLONAR_TOM gravar 10 s referencia=2147483648 sr=0 -> sem audio"));
    ASSERT_TRUE(start());
    // The choice made before the start is kept and appears in the stream's own log line. The
    // trailing space in the search text makes the number match whole.
    EXPECT_EQ(countLines("selecao=entrada 2147483648 "), 1);
}

TEST_F(SimTest, AutomaticChoiceIsLoggedFromTheStream) {
    addDefaultPair();
    sim.setCaptureSource(kCap, winsim::functionSource([](uint32_t ch, uint64_t) { return ch == 1 ? 0.3f : 0.0f; }));
    ASSERT_TRUE(start());
    run(100);
    EXPECT_EQ(driver->activeInputChannel(), 1);
    EXPECT_EQ(countLines("INPUT_CHANNEL automatico: sinal encontrado na entrada 2"), 1);
}

// ---- Tone-clone tap ----

TEST(ToneCloneCapture, RecordsThreeAlignedSignals) {
    ToneCloneCapture t;
    float dst[200];
    EXPECT_FALSE(t.start(10, 1));  // no rate yet
    t.setSampleRate(48000);
    // Lengths are held between 1 and 120 s: 500 s becomes 120 * 48000 = 5760000 frames, and 0.2 s
    // becomes 48000. The second start replaces the first without a cancel.
    ASSERT_TRUE(t.start(500, 1));
    EXPECT_EQ(t.total(), 5760000);
    ASSERT_TRUE(t.start(0.2, 1));
    EXPECT_EQ(t.total(), 48000);
    {
        // A device rate whose 120 s no sample count can hold is refused, not wrapped.
        ToneCloneCapture odd;
        // 4.0e7 * 120 is 4.8e9 frames. Wrapped to 32 bits that would be 505032704, a plausible but
        // wrong total.
        odd.setSampleRate(4.0e7);
        EXPECT_FALSE(odd.start(120, 0));
        EXPECT_EQ(odd.total(), 0);
        EXPECT_EQ(odd.state(), ToneCloneCapture::Idle);
    }

    std::vector<float> cap(3 * 256);
    for (int i = 0; i < 256; ++i) {
        cap[i * 3 + 0] = 0.1f;
        cap[i * 3 + 1] = 0.2f;
        cap[i * 3 + 2] = 0.3f;
    }
    std::vector<float> l(256, 0.5f), r(256, -0.25f);
    float* eng[2] = {l.data(), r.data()};
    t.tap(cap.data(), 3, 2, eng, 2, 256);
    EXPECT_EQ(t.state(), ToneCloneCapture::Recording);
    EXPECT_EQ(t.read(0, dst, 100), 0);  // while recording
    // Cancel halfway: what was recorded stays readable.
    EXPECT_TRUE(t.cancel());
    // The one tap stored 256 frames, so all 200 requested are there.
    EXPECT_EQ(t.read(0, dst, 200), 200);
    EXPECT_EQ(dst[0], 0.3f);  // guitar = capture channel 2
    EXPECT_EQ(t.read(1, dst, 1), 1);
    EXPECT_EQ(dst[0], 0.2f);  // reference = channel 1
    EXPECT_EQ(t.read(2, dst, 1), 1);
    EXPECT_EQ(dst[0], 0.125f);  // (L + R) / 2
    EXPECT_EQ(t.read(3, dst, 1), 0);
    EXPECT_EQ(t.read(0, nullptr, 1), 0);
    EXPECT_EQ(t.read(0, dst, -1), 0);

    ASSERT_TRUE(t.start(1, -1));
    // 48000 / 256 truncates to 187, so 188 blocks bring 48128 frames. The surplus 128 must be
    // dropped, leaving the position at exactly 48000.
    for (int i = 0; i < 48000 / 256 + 1; ++i) t.tap(cap.data(), 3, 7, eng, 1, 256);
    EXPECT_EQ(t.state(), ToneCloneCapture::Done);
    EXPECT_EQ(t.position(), 48000);
    EXPECT_EQ(t.read(0, dst, 100), 100);
    EXPECT_EQ(dst[0], 0.0f);  // guitar channel the device lacks: silence
    EXPECT_EQ(t.read(1, dst, 1), 1);
    EXPECT_EQ(dst[0], 0.0f);  // reference -1: silence
    EXPECT_EQ(t.read(2, dst, 1), 1);
    EXPECT_EQ(dst[0], 0.5f);  // one engine channel: right = left
}

TEST(ToneCloneCapture, ControlCallsRacingTheTapStayConsistent) {
    ToneCloneCapture t;
    // The low rate keeps takes short: 1 to 3 s is 8000 to 24000 frames, or 125 to 375 taps, so
    // some may finish while the control calls run.
    t.setSampleRate(8000);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> cap(2 * 64, 0.1f), l(64, 0.2f);
        float* eng[1] = {l.data()};
        while (!done.load()) t.tap(cap.data(), 2, 0, eng, 1, 64);
    });
    std::vector<float> dst(16000);
    for (int i = 0; i < 300; ++i) {
        // The outcome of each call depends on timing, so only what must hold in every interleaving
        // is checked. A false cancel is accepted, and the state is tested only after a true one.
        if (t.start(1 + (i % 3), 1)) {
            // Cancel wins over a tap that is just finishing.
            if (t.cancel()) {
                EXPECT_EQ(t.state(), ToneCloneCapture::Idle);
            }
            EXPECT_LE(t.read(i % 3, dst.data(), 16000), t.total());
        }
    }
    done = true;
    audio.join();
}

TEST_F(SimTest, ToneCaptureNeedsARunningStream) {
    addDefaultPair();
    auto& d = makeDriver();
    EXPECT_FALSE(d.startToneCapture(10, 1));
    EXPECT_TRUE(hasLine("CLONAR_TOM gravar 10 s referencia=2 sr=0 -> sem audio"));
    int32_t pos = -1, total = -1;
    double rate = -1;
    EXPECT_EQ(d.toneCaptureState(&pos, &total, &rate), 0);
    EXPECT_EQ(rate, 0.0);

    sim.setCaptureSource(kCap, winsim::functionSource([](uint32_t ch, uint64_t) { return ch == 0 ? 0.5f : 0.25f; }));
    ASSERT_TRUE(start());
    EXPECT_TRUE(d.startToneCapture(1, 1));
    EXPECT_TRUE(hasLine("CLONAR_TOM gravar 1 s referencia=2 sr=48000 -> ok"));
    run(1100);
    // State 2 is a finished take, as 0 was none at all. The position stops at the total although
    // the stream ran longer than the 1 s requested.
    EXPECT_EQ(d.toneCaptureState(&pos, &total, &rate), 2);
    EXPECT_EQ(pos, 48000);
    EXPECT_EQ(total, 48000);
    std::vector<float> buf(48000);
    EXPECT_EQ(d.readToneCapture(1, buf.data(), 48000), 48000);
    EXPECT_EQ(buf[100], 0.25f);
    EXPECT_EQ(d.readToneCapture(2, buf.data(), 48000), 48000);
    EXPECT_EQ(buf[100], 0.5f);  // identity engine: the guitar on both channels

    stopDriver();
    EXPECT_FALSE(d.startToneCapture(1, 1));  // stopped: it would never record
    // The rate of the ended stream is still logged, unlike the sr=0 before the first start, so a
    // known rate alone does not allow a capture.
    EXPECT_TRUE(hasLine("CLONAR_TOM gravar 1 s referencia=2 sr=48000 -> sem audio"));
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
