// The Stage Desk through the driver on simulated devices: a WAV rendered into eight device
// channels by a three-output block, the return inputs kept out of the automatic input choice,
// the suppressor on a pedalboard input, and the C exports.

#include "engine/platform/sim_fixture.h"
#include "tavrix_engine/tavrix_engine.h"

#include <cmath>
#include <vector>

namespace tavrix::dsp::platform::windows::test {
namespace {

// Builds a full 144-float block and gives all eight records base values, however many outputs are
// asked for, so a test only needs setOutput for those it uses. A return of -1 means none.
std::vector<float> header(bool enabled, int outputs, int retL = -1, int retR = -1) {
    std::vector<float> v(144, 0.0f);
    v[0] = enabled ? 1.0f : 0.0f;
    v[1] = -6.0f;
    v[2] = static_cast<float>(outputs);
    v[4] = 120.0f;
    v[5] = 4.0f;
    v[6] = 1.0f;
    v[7] = 1.0f;
    v[9] = static_cast<float>(retL);
    v[10] = static_cast<float>(retR);
    for (int i = 0; i < 8; ++i) {
        float* o = v.data() + 16 + 16 * i;
        o[1] = 2.0f;
        o[6] = -100.0f;
        o[7] = -100.0f;
        o[14] = 1000.0f;
    }
    return v;
}

// Overwrites part of record i and leaves the rest as header() made it: the level in slot 4 stays
// at 0 dB, the click in slot 6 at -100 and the tone slots untouched. It does not raise the output
// count, which the caller passes to header().
void setOutput(std::vector<float>& v, int i, int ch, int n, int role, int mode, float guitar, float ret, bool inv) {
    float* o = v.data() + 16 + 16 * i;
    o[0] = static_cast<float>(ch);
    o[1] = static_cast<float>(n);
    o[2] = static_cast<float>(role);
    o[3] = static_cast<float>(mode);
    o[5] = guitar;
    o[7] = ret;
    o[8] = inv ? 1.0f : 0.0f;
}

class StageDeskDriverTest : public SimTest {};

// Input 0 carries a sine and input 1 a constant 0.1, so the guitar and the return can be told
// apart in each rendered sample. The first output passes the guitar at unity, which lets channel 0
// act as the reference for the others.
TEST_F(StageDeskDriverTest, WavThroughEightOutputsWithAThreeOutputBlock) {
    sim.addEndpoint(endpoint(kCap, eCapture, L"Interface In", 2));
    sim.addEndpoint(endpoint(kRen, eRender, L"Interface Out 8", 8));
    sim.setDefault(eCapture, kCap);
    sim.setDefault(eRender, kRen);
    winsim::WavData wav;
    wav.channels = 2;
    wav.sampleRate = 48000;
    for (int i = 0; i < 48000; ++i) {
        wav.samples.push_back(0.25f * static_cast<float>(std::sin(6.283185307179586 * 440.0 * i / 48000.0)));
        wav.samples.push_back(0.1f);  // the engineer's return
    }
    sim.setCaptureSource(kCap, std::make_shared<winsim::WavSource>(wav, std::vector<int>{0, 1}, true));
    auto sink = attachSink();

    auto v = header(true, 3, 1);
    setOutput(v, 0, 0, 2, 0, 0, 0.0f, 0.0f, false);     // foh stereo on 1-2: no return
    setOutput(v, 1, 2, 2, 1, 1, -6.0f, 0.0f, false);    // monitor sum on 3-4 with the return
    setOutput(v, 2, 5, 1, 2, 2, 0.0f, 0.0f, true);      // other, copy of the left, inverted, on 6
    makeDriver().setStageConfig(v.data(), static_cast<int>(v.size()));
    // Fixes the guitar input, so the result does not depend on the automatic choice.
    driver->setInputChannel(0);
    ASSERT_TRUE(start());
    run(300);
    stopDriver();
    EXPECT_EQ(countLines("STAGE_DESK saidasDaInterface=8 entradasDaInterface=2 stageDesk=LIGADO"), 1);

    const std::vector<float> out = sink->samples();
    ASSERT_EQ(sink->channels(), 8u);
    const size_t frames = out.size() / 8;
    ASSERT_GT(frames, 4800u);
    const float g = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    int checked = 0;
    // Only the second half is compared, which leaves out the start-up of the stream. The samples
    // are interleaved, eight to a frame.
    for (size_t f = frames / 2; f < frames; ++f) {
        const float* x = out.data() + f * 8;
        const float in = x[0];
        EXPECT_FLOAT_EQ(x[1], in);
        // Left and right are equal, so their sum is 2 * in. One factor g is the -6 dB sum trim
        // from the header, the other the output's own -6 dB guitar level. The return is added at 0
        // dB and is not trimmed: in = 0.25 gives about 0.126 + 0.1 = 0.226.
        EXPECT_NEAR(x[2], 2.0f * in * g * g + 0.1f, 1e-5f);
        EXPECT_NEAR(x[3], 2.0f * in * g * g + 0.1f, 1e-5f);
        // No output is assigned to channels 4, 6 and 7, so they must be exactly zero rather than
        // merely quiet.
        EXPECT_EQ(x[4], 0.0f);
        EXPECT_FLOAT_EQ(x[5], -in);
        EXPECT_EQ(x[6], 0.0f);
        EXPECT_EQ(x[7], 0.0f);
        // A silent guitar would satisfy the comparisons above as well, so loud samples are counted
        // to show that they were tested on real signal.
        if (std::fabs(in) > 0.2f) ++checked;
    }
    EXPECT_GT(checked, 100);  // the sine did come through

    float levels[8], clips[8];
    // The meters cover the eight device channels, not the three configured outputs.
    EXPECT_EQ(driver->readStageMeters(levels, clips, 8), 8);
    EXPECT_NEAR(levels[0], 0.25f, 1e-3f);
    EXPECT_NEAR(driver->takeStageReturnPeak(), 0.1f, 1e-6f);
}

// Input 1 is the loudest at 0.3 but is the return, so the choice falls on input 2 at 0.05.
// Disabling the desk while audio runs lifts the exclusion, and input 1 wins. No input is set by
// hand, since that would bypass the choice being tested.
TEST_F(StageDeskDriverTest, ReturnInputsAreKeptOutOfTheAutomaticChoiceOnlyWhileEnabled) {
    addDefaultPair(4, 2);
    sim.setCaptureSource(kCap, winsim::functionSource([](uint32_t ch, uint64_t) { return ch == 1 ? 0.3f : (ch == 2 ? 0.05f : 0.0f); }));
    auto v = header(true, 1, 1);
    setOutput(v, 0, 0, 2, 0, 0, 0.0f, -100.0f, false);
    makeDriver().setStageConfig(v.data(), 144);
    ASSERT_TRUE(start());
    run(200);
    EXPECT_EQ(driver->activeInputChannel(), 2);
    v[0] = 0.0f;
    driver->setStageConfig(v.data(), 144);
    run(200);
    EXPECT_EQ(driver->activeInputChannel(), 1);
}

TEST_F(StageDeskDriverTest, PedalboardInputRunsTheSuppressor) {
    auto in = endpoint(kCap, eCapture, L"CUVAVE Cube In");
    in.connectedTo = L"USB\\VID_301A&PID_0001";
    sim.addEndpoint(in);
    sim.addEndpoint(endpoint(kRen, eRender, L"Speakers"));
    sim.setDefault(eCapture, kCap);
    sim.setDefault(eRender, kRen);
    // A steady loud tone in the guitar input: the suppressor notches it.
    sim.setCaptureSource(kCap, winsim::functionSource([](uint32_t, uint64_t i) {
        return static_cast<float>(0.3 * std::sin(6.283185307179586 * 1000.0 * static_cast<double>(i) / 48000.0));
    }));
    auto sink = attachSink();
    makeDriver().setInputChannel(0);
    ASSERT_TRUE(start());
    run(3000);
    stopDriver();
    EXPECT_EQ(countLines("CUVAVE na entrada: protecao de microfonia LIGADA, saida fora da pedaleira"), 1);
    const std::vector<float> out = sink->samples();
    // More than two seconds of stereo frames keep the late window, the last 9600 frames, clear of
    // the early one, which ends at frame 48000.
    ASSERT_GT(out.size(), 2u * 48000 * 2);
    float early = 0.0f, late = 0.0f;
    // Between 0.5 and 1 second the tone still passes at nearly its full 0.3. In the last 200 ms it
    // must be below a fifth of that early peak, a drop of about 14 dB.
    for (size_t f = 24000; f < 48000; ++f) early = std::max(early, std::fabs(out[f * 2]));
    for (size_t f = out.size() / 2 - 9600; f < out.size() / 2; ++f) late = std::max(late, std::fabs(out[f * 2]));
    EXPECT_GT(early, 0.25f);
    EXPECT_LT(late, early * 0.2f);
}

TEST_F(StageDeskDriverTest, LevelLineSaysWhetherTheStageDeskIsOn) {
    addDefaultPair();
    auto v = header(true, 1);
    setOutput(v, 0, 0, 2, 0, 0, 0.0f, -100.0f, false);
    makeDriver().setStageConfig(v.data(), 144);
    ASSERT_TRUE(start());
    // Just over ten seconds on the virtual clock, so that a NIVEIS_10s line has been written by
    // the time the log is read.
    run(10500);
    stopDriver();
    EXPECT_EQ(countLines("STAGE_DESK saidasDaInterface=2 entradasDaInterface=2 stageDesk=LIGADO"), 1);
    const std::string level = firstLine("NIVEIS_10s");
    ASSERT_FALSE(level.empty());
    EXPECT_NE(level.find("] stageDesk=ligado"), std::string::npos) << level;
}

// Each export has its own neutral answer without an engine: 0 for meters and peak, -1 for the beat
// count, and an empty string that is still allocated and must be freed. The fives show that the
// meter array is left alone.
TEST(StageDeskExports, NullHandleResults) {
    const float v[16] = {1.0f};
    tavrix_engine_stage_set_config(nullptr, v, 16);
    float levels[4] = {5, 5, 5, 5}, clips[4] = {5, 5, 5, 5};
    EXPECT_EQ(tavrix_engine_stage_read_meters(nullptr, levels, clips, 4), 0);
    EXPECT_EQ(levels[0], 5.0f);
    EXPECT_EQ(tavrix_engine_stage_return_peak(nullptr), 0.0f);
    EXPECT_EQ(tavrix_engine_stage_click_beat_count(nullptr), -1);
    EXPECT_EQ(tavrix_engine_stage_click_beat_in_bar(nullptr), 0);
    char* info = tavrix_engine_stage_info(nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info, "");
    tavrix_engine_free_string(info);
}

// The engine is created but neither prepared nor started, so a null block and every query must
// work without a stream. The beat count is -1 here too, which keeps "no click yet" apart from a
// count of 0.
TEST(StageDeskExports, ForwardToTheDriverBeforeAnyConnect) {
    TavrixEngineHandle* h = tavrix_engine_create();
    ASSERT_NE(h, nullptr);
    tavrix_engine_stage_set_config(h, nullptr, 0);
    float levels[4], clips[4];
    EXPECT_EQ(tavrix_engine_stage_read_meters(h, levels, clips, 4), 0);  // no device channels yet
    EXPECT_EQ(tavrix_engine_stage_click_beat_count(h), -1);
    EXPECT_EQ(tavrix_engine_stage_click_beat_in_bar(h), 0);
    EXPECT_EQ(tavrix_engine_stage_return_peak(h), 0.0f);
    tavrix_engine_destroy(h);
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
