// Frame continuity through both stream loops on one simulated interface: a Stage Desk click at
// 240 BPM, rendered for a minute of the device clock while every engine block takes a varying
// share of its period, keeps every beat exactly 12 000 frames after the last; a block slowed past
// the render deadline is counted and logged as a render underrun, once.

#include "engine/platform/sim_fixture.h"
#include "platform/windows/render_underrun_watch.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tavrix::dsp::platform::windows::test {
namespace {

constexpr int64_t kBeatFrames = 12000;  // 240 BPM at 48 kHz

// The Stage Desk with one monitor output on device channels 1-2 carrying only the click: one
// sound every beat, no accent, so every beat starts the same way.
std::vector<float> clickOnly() {
    std::vector<float> v(32, 0.0f);
    v[0] = 1.0f;    // enabled
    v[2] = 1.0f;    // one output
    v[3] = 1.0f;    // click on
    v[4] = 240.0f;  // BPM
    v[5] = 4.0f;    // beats per bar
    v[6] = 1.0f;    // no subdivision
    v[7] = 0.0f;    // no accent
    v[9] = -1.0f;
    v[10] = -1.0f;
    float* o = v.data() + 16;
    o[1] = 2.0f;      // two channels
    o[2] = 1.0f;      // monitor
    o[5] = -100.0f;   // no guitar
    o[6] = 0.0f;      // click at 0 dB
    o[7] = -100.0f;   // no return
    o[14] = 1000.0f;
    return v;
}

// Frames at which a click starts: the first sample above the floor after at least 1000 quiet ones.
std::vector<int64_t> clickStarts(const std::vector<float>& interleaved, uint32_t channels) {
    std::vector<int64_t> starts;
    int64_t quiet = 1000;
    for (size_t f = 0; channels > 0 && f < interleaved.size() / channels; ++f) {
        if (std::fabs(interleaved[f * channels]) > 1e-3f) {
            if (quiet >= 1000) starts.push_back(static_cast<int64_t>(f));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

// Every engine block takes device-clock time: a pseudo-random share of up to 1 ms (a scheduler's
// wake-up jitter on top of a light rig), and one chosen block much longer.
struct TimedBlocks {
    winsim::Sim* sim = nullptr;
    uint32_t seed = 12345;
    int block = 0;
    int slowBlock = -1;
    int64_t slowNs = 0;
    static void call(void* ctx, AudioBufferView&) {
        auto* t = static_cast<TimedBlocks*>(ctx);
        t->seed = t->seed * 1664525u + 1013904223u;
        int64_t ns = static_cast<int64_t>((t->seed >> 8) % 1000001u);
        if (t->block++ == t->slowBlock) ns = t->slowNs;
        t->sim->sleepNs(ns);
    }
};

class RenderContinuityTest : public ::testing::Test {
protected:
    winsim::Sim sim;
    TimedBlocks blocks;
    std::unique_ptr<WindowsAudioDriver> driver;
    std::shared_ptr<winsim::WavSink> sink;

    void SetUp() override {
        startWithEmptyLog(sim);
        // The README's default interface: both sides in one box, 10 ms default and 3 ms minimum
        // periods, the integer formats in exclusive mode.
        const GUID box = {0x7a5e9100, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
        winsim::EndpointSpec cap = endpoint(kCap, eCapture, L"Box In");
        winsim::EndpointSpec ren = endpoint(kRen, eRender, L"Box Out");
        for (winsim::EndpointSpec* e : {&cap, &ren}) {
            e->containerId = box;
            e->exclusiveFormats = {{48000, 24, 24}, {48000, 32, 24}, {48000, 32, 32}, {48000, 16, 16}};
        }
        sim.addEndpoint(cap);
        sim.addEndpoint(ren);
        sim.setDefault(eCapture, kCap);
        sim.setDefault(eRender, kRen);
        sink = std::make_shared<winsim::WavSink>("", true);
        sim.setRenderSink(kRen, sink);
        blocks.sim = &sim;
        driver = std::make_unique<WindowsAudioDriver>();
        const std::vector<float> config = clickOnly();
        driver->setStageConfig(config.data(), static_cast<int32_t>(config.size()));
    }
    void TearDown() override {
        if (driver) sim.blocking([&] { driver.reset(); });
        DiagnosticLog::instance().waitIdle();
    }
    void play(int32_t backend, double ms) {
        driver->setAudioBackend(backend, "", 0);
        AudioConfig c;
        c.sampleRate = 48000.0;
        c.blockFrames = 256;
        c.channels = 2;
        ASSERT_TRUE(driver->start(c, BlockCallback{&TimedBlocks::call, &blocks}));
        sim.advance(ms, 2);
        sim.blockingOnceStarted([&] { return !driver->isRunning(); }, [&] { driver->stop(); });
    }
    std::vector<std::string> linesWith(const std::string& needle) {
        DiagnosticLog::instance().waitIdle();
        std::vector<std::string> out;
        for (const auto& l : sim.debugLines())
            if (l.find(needle) != std::string::npos) out.push_back(l);
        return out;
    }
    // The frames of silence an underrun line reports.
    static uint64_t silenceOf(const std::string& line) {
        const size_t open = line.find("linha (");
        return open == std::string::npos ? 0 : std::strtoull(line.c_str() + open + 7, nullptr, 10);
    }
    // Every interval between clicks, as frames, with the clicks counted.
    void expectEveryBeatOnTime(size_t minimumBeats) {
        const std::vector<int64_t> starts = clickStarts(sink->samples(), sink->channels());
        ASSERT_GE(starts.size(), minimumBeats);
        int wrong = 0;
        for (size_t i = 1; i < starts.size(); ++i) {
            if (starts[i] - starts[i - 1] == kBeatFrames) continue;
            if (++wrong <= 5) ADD_FAILURE() << "beat " << i << " at frame " << starts[i] << " came " << starts[i] - starts[i - 1] << " frames after the last";
        }
        EXPECT_EQ(wrong, 0) << "of " << starts.size() - 1 << " intervals";
    }
};

TEST_F(RenderContinuityTest, SharedLoopKeepsEveryBeatForAMinute) {
    play(0, 60000.0);
    EXPECT_EQ(linesWith("conectado: backend=WASAPI_SHARED").size(), 1u);
    expectEveryBeatOnTime(238);
    EXPECT_TRUE(linesWith("XRUN_REAL").empty());
}

TEST_F(RenderContinuityTest, ExclusiveLoopKeepsEveryBeatForAMinute) {
    play(2, 60000.0);
    EXPECT_EQ(linesWith("conectado: backend=WASAPI_EXCLUSIVE").size(), 1u);
    expectEveryBeatOnTime(238);
    EXPECT_TRUE(linesWith("XRUN_REAL").empty());
}

TEST_F(RenderContinuityTest, SlowSharedBlockIsCountedAndLoggedOnce) {
    blocks.slowBlock = 400;  // about 2 s in
    blocks.slowNs = 25000000;
    play(0, 5000.0);
    const auto lines = linesWith("XRUN_REAL saida:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("XRUN_REAL saida: 1 falta(s) de audio na renderizacao desde a ultima linha (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" frames de silencio), 1 no total"), std::string::npos) << lines[0];
    // The device played silence for the passes the slow block missed, and for the first one,
    // before any packet was captured.
    EXPECT_GE(silenceOf(lines[0]), 960u);
    EXPECT_EQ(silenceOf(lines[0]) + 480, sink->underrunFrames());
}

TEST_F(RenderContinuityTest, SlowExclusiveBlockIsCountedAndLoggedOnce) {
    blocks.slowBlock = 700;
    blocks.slowNs = 25000000;
    play(2, 5000.0);
    EXPECT_EQ(linesWith("conectado: backend=WASAPI_EXCLUSIVE").size(), 1u);
    const auto lines = linesWith("XRUN_REAL saida (exclusivo):");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("XRUN_REAL saida (exclusivo): 1 falta(s) de audio na renderizacao desde a ultima linha (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" frames de silencio), 1 no total"), std::string::npos) << lines[0];
    // Every period the device played without data, and nothing else.
    EXPECT_GE(silenceOf(lines[0]), 1000u);
    EXPECT_EQ(silenceOf(lines[0]), sink->underrunFrames());
}

TEST(RenderUnderrunWatch, CountsRisesOfTheFramesPlayedUnfedAfterTheStartUp) {
    RenderUnderrunWatch w;
    w.reset(480);
    w.observeDevice(1000, 0);  // start-up: the device ran before the first write
    w.observeDevice(1300, 500);
    w.observeDevice(1930, 960);  // the clock within a pass is not yet a shortfall
    EXPECT_EQ(w.total(), 0u);
    w.observeDevice(2400, 960);  // a whole pass played unfed
    EXPECT_EQ(w.total(), 1u);
    EXPECT_EQ(w.silenceSinceReport(), 480u);
    w.observeDevice(2500, 960);  // the same one, seen again
    w.addShortfall(0);
    EXPECT_EQ(w.total(), 1u);
    w.addShortfall(100);
    EXPECT_EQ(w.total(), 2u);
    EXPECT_EQ(w.silenceSinceReport(), 580u);
}

TEST(RenderUnderrunWatch, ReportsAtMostOnceASecond) {
    RenderUnderrunWatch w;
    w.reset(144);
    EXPECT_FALSE(w.due(5000));
    w.addShortfall(144);
    EXPECT_TRUE(w.due(5000));  // the first one at once
    w.markReported(5000);
    EXPECT_EQ(w.sinceReport(), 0u);
    w.addShortfall(144);
    w.addShortfall(10);
    EXPECT_FALSE(w.due(5999));
    EXPECT_TRUE(w.due(6000));
    EXPECT_EQ(w.sinceReport(), 2u);
    EXPECT_EQ(w.silenceSinceReport(), 154u);
    EXPECT_EQ(w.total(), 3u);
    w.markReported(6000);
    EXPECT_FALSE(w.due(9000));  // nothing new
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
