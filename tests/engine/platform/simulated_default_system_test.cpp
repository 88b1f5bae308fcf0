// The system the app gets when no test scripts one: the environment shapes its interface (channel
// counts and endpoint names), and what the engine sees through the driver follows.

#include "../core/engine_test_support.h"
#include "sim_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace tavrix::dsp::platform::windows::test {
namespace {
using tavrix::test::EnginePtr;
using tavrix::test::makeTransparentEngine;

constexpr const char* kVariables[] = {"TAVRIX_SIM_RENDER_CHANNELS", "TAVRIX_SIM_CAPTURE_CHANNELS", "TAVRIX_SIM_RENDER_NAME",
                                      "TAVRIX_SIM_CAPTURE_NAME",    "TAVRIX_SIM_RENDER_WAV",       "TAVRIX_SIM_CAPTURE_WAV",
                                      "TAVRIX_SIM_CAPTURE_LOOP",    "TAVRIX_SIM_CAPTURE_PACED"};

// Sets the given variables, clears the other simulation variables, and puts everything back.
class Environment {
public:
    explicit Environment(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string takeEngineText(char* s) {
    std::string out = s ? s : "<null>";
    tavrix_engine_free_string(s);
    return out;
}

std::vector<std::string> fields(const std::string& record) {
    std::vector<std::string> out(1);
    for (char c : record) {
        if (c == '\t') out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// What the engine sees of the default system built under the given environment.
struct Seen {
    int renderChannels = 0;
    int captureChannels = 0;
    std::string renderName, captureName;  // as the stage information reports them
    std::string renderList, captureList;
    std::string notes;  // the stand-in's own lines on standard error
};

Seen startOnDefaultSystem(const std::map<std::string, std::string>& values) {
    Environment env(values);
    winsim::Sim sim;
    Seen seen;
    ::testing::internal::CaptureStderr();
    sim.addDefaultSystem();
    seen.notes = ::testing::internal::GetCapturedStderr();
    EnginePtr e = makeTransparentEngine(48000, 256, 2);
    TavrixEngineHandle* h = e.get();
    EXPECT_TRUE(tavrix_engine_start_audio(h));
    sim.advance(50, 2);
    seen.renderChannels = tavrix_engine_get_output_channel_count(h);
    seen.captureChannels = tavrix_engine_get_input_channel_count(h);
    const auto info = fields(takeEngineText(tavrix_engine_stage_info(h)));
    if (info.size() > 2) {
        seen.renderName = info[0];
        seen.captureName = info[2];
    }
    seen.renderList = takeEngineText(tavrix_engine_list_render_devices(h));
    seen.captureList = takeEngineText(tavrix_engine_list_capture_devices(h));
    sim.blocking([&] { tavrix_engine_stop_audio(h); });
    sim.blocking([&] { e.reset(); });
    return seen;
}

TEST(SimulatedDefaultSystem, ChannelCountsFromTheEnvironment) {
    struct Case {
        std::optional<std::string> render, capture;  // none: the variable is not set
        int renderChannels, captureChannels;
        bool noted;
    };
    const auto both = [](std::optional<std::string> text, int channels, bool noted) {
        return Case{text, text, channels, channels, noted};
    };
    const Case cases[] = {
        both(std::nullopt, 2, false), both("1", 1, false),  both("8", 8, false),     both("32", 32, false),
        both("08", 8, false),         both("", 2, false),   both("0", 2, true),      both("33", 2, true),
        both("-4", 2, true),          both("garbage", 2, true), both("8x", 2, true), both(" 8", 2, true),
        both("4294967304", 2, true),  {"8", "3", 8, 3, false}, {"3", "8", 3, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("render " + c.render.value_or("unset") + ", capture " + c.capture.value_or("unset"));
        std::map<std::string, std::string> values;
        if (c.render) values["TAVRIX_SIM_RENDER_CHANNELS"] = *c.render;
        if (c.capture) values["TAVRIX_SIM_CAPTURE_CHANNELS"] = *c.capture;
        const Seen seen = startOnDefaultSystem(values);
        EXPECT_EQ(seen.renderChannels, c.renderChannels);
        EXPECT_EQ(seen.captureChannels, c.captureChannels);
        for (const char* variable : {"TAVRIX_SIM_RENDER_CHANNELS", "TAVRIX_SIM_CAPTURE_CHANNELS"})
            EXPECT_EQ(seen.notes.find(variable) != std::string::npos, c.noted) << seen.notes;
    }
}

TEST(SimulatedDefaultSystem, EndpointNamesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> render, capture;
        std::string renderName, captureName;
        bool noted;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "Saida simulada (Tavrix)", "Entrada simulada (Tavrix)", false},
        {"Palco / FOH 1-8", "Entradas 1/2 (USB)", "Palco / FOH 1-8", "Entradas 1/2 (USB)", false},
        {"Sa\xC3\xAD" "da A/B \\ (Est\xC3\xA9reo)", "", "Sa\xC3\xAD" "da A/B \\ (Est\xC3\xA9reo)", "Entrada simulada (Tavrix)", false},
        // A tab would split the driver's records, and the text must be UTF-8.
        {"Palco\t1/2", "Entrada \xC3(", "Saida simulada (Tavrix)", "Entrada simulada (Tavrix)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renderName + " | " + c.captureName);
        std::map<std::string, std::string> values;
        if (c.render) values["TAVRIX_SIM_RENDER_NAME"] = *c.render;
        if (c.capture) values["TAVRIX_SIM_CAPTURE_NAME"] = *c.capture;
        const Seen seen = startOnDefaultSystem(values);
        EXPECT_EQ(seen.renderName, c.renderName);
        EXPECT_EQ(seen.captureName, c.captureName);
        EXPECT_NE(seen.renderList.find("\t" + c.renderName + "\t1\n"), std::string::npos) << seen.renderList;
        EXPECT_NE(seen.captureList.find("\t" + c.captureName + "\t1\n"), std::string::npos) << seen.captureList;
        EXPECT_EQ(seen.notes.find("TAVRIX_SIM_RENDER_NAME") != std::string::npos, c.noted) << seen.notes;
        EXPECT_EQ(seen.notes.find("TAVRIX_SIM_CAPTURE_NAME") != std::string::npos, c.noted) << seen.notes;
    }
}

// An eight-output interface records eight channels, and a mono guitar file reaches every input.
TEST(SimulatedDefaultSystem, WavFilesFollowTheInterfaceChannels) {
    const auto dir = std::filesystem::temp_directory_path() / ("tavrix_sim_default_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string inPath = (dir / "guitar.wav").string(), outPath = (dir / "out.wav").string();
    std::vector<float> guitar(48000);
    for (size_t i = 0; i < guitar.size(); ++i) guitar[i] = 0.25f * static_cast<float>(std::sin(i * 2 * M_PI * 220.0 / 48000.0));
    ASSERT_TRUE(winsim::writeFloatWav(inPath, guitar.data(), guitar.size(), 1, 48000));
    {
        Environment env({{"TAVRIX_SIM_RENDER_CHANNELS", "8"},
                         {"TAVRIX_SIM_CAPTURE_CHANNELS", "4"},
                         {"TAVRIX_SIM_RENDER_WAV", outPath},
                         {"TAVRIX_SIM_CAPTURE_WAV", inPath}});
        winsim::Sim sim;
        sim.addDefaultSystem();
        EnginePtr e = makeTransparentEngine(48000, 256, 2);
        TavrixEngineHandle* h = e.get();
        // No early return while the audio runs: its thread holds the virtual clock.
        EXPECT_TRUE(tavrix_engine_start_audio(h));
        sim.advance(500, 2);
        float levels[64];
        const int inputs = tavrix_engine_read_input_levels(h, levels, 64);
        EXPECT_EQ(inputs, 4);
        for (int c = 0; c < inputs; ++c) EXPECT_NEAR(levels[c], 0.25f, 0.01f) << "input " << c + 1;
        sim.blocking([&] { tavrix_engine_stop_audio(h); });
        sim.blocking([&] { e.reset(); });
    }
    winsim::WavData out;
    std::string error;
    ASSERT_TRUE(winsim::readWav(outPath, out, error)) << error;
    EXPECT_EQ(out.channels, 8u);
    EXPECT_EQ(out.sampleRate, 48000u);
    EXPECT_GE(out.frames(), 20000u);
    // The guitar came through to the first output.
    float firstPairPeak = 0.0f;
    for (uint64_t f = 0; f < out.frames(); ++f) firstPairPeak = std::max(firstPairPeak, std::fabs(out.samples[f * 8]));
    EXPECT_GT(firstPairPeak, 0.1f);
    std::filesystem::remove_all(dir);
}

// The Live start prepares and starts audio at once, while the capture's buffers are still being
// zeroed beside it: the driver's blocks leave them alone until they are ready, then fill them.
TEST(SimulatedDefaultSystem, AudioStartedRightAfterAPrepareWaitsForTheCaptureBuffers) {
    Environment env({});
    winsim::Sim sim;
    sim.addDefaultSystem();
    EnginePtr e(tavrix_engine_create());
    TavrixEngineHandle* h = e.get();
    tavrix_engine_prepare(h, 48000.0, 256, 2);
    EXPECT_TRUE(tavrix_engine_start_audio(h));
    sim.advance(200, 2);
    // Ready now (the audio thread waits on the virtual clock meanwhile): later blocks are captured.
    h->capture.awaitBuffers();
    sim.advance(200, 2);
    sim.blocking([&] { tavrix_engine_stop_audio(h); });
    EXPECT_EQ(h->capture.buffer(DryWetCapture::Side::Wet, 1).size(), 4320000u);
    EXPECT_GT(h->capture.position(), 0);
    EXPECT_LE(h->capture.position(), 48000 * 400 / 1000);
    EXPECT_FALSE(tavrix_engine_is_dry_wet_capture_complete(h));
    sim.blocking([&] { e.reset(); });
}

// The app runs on the default system for hours: audio that runs leaves no call log behind, while a
// system a test scripts keeps its trace.
TEST(SimulatedDefaultSystem, RunningAudioKeepsNoLog) {
    for (const bool defaultSystem : {true, false}) {
        SCOPED_TRACE(defaultSystem ? "default system" : "scripted system");
        Environment env({});
        winsim::Sim sim;
        if (defaultSystem) {
            sim.addDefaultSystem();
        } else {
            sim.addEndpoint(endpoint(kCap, eCapture, L"Interface In"));
            sim.addEndpoint(endpoint(kRen, eRender, L"Interface Out"));
            sim.setDefault(eCapture, kCap);
            sim.setDefault(eRender, kRen);
        }
        EnginePtr e = makeTransparentEngine(48000, 256, 2);
        TavrixEngineHandle* h = e.get();
        EXPECT_TRUE(tavrix_engine_start_audio(h));
        sim.advance(2000, 2);
        const size_t traced = sim.trace().size(), debugLines = sim.debugLines().size();
        sim.blocking([&] { tavrix_engine_stop_audio(h); });
        sim.blocking([&] { e.reset(); });
        if (defaultSystem) {
            EXPECT_EQ(traced, 0u);
            EXPECT_EQ(debugLines, 0u);
        } else {
            // Two seconds of periods: the trace a test reads is there.
            EXPECT_GT(traced, 100u);
        }
    }
}

// Each frame of this source carries its index: the low ten bits on channel 0, the next ten on
// channel 1, as multiples of 1/1024, which every sample format keeps apart.
float pacedCaptureValue(uint32_t channel, uint64_t frame) {
    return static_cast<float>((channel == 0 ? frame : frame >> 10) % 1024) / 1024.0f;
}

struct PacedCaptureRead {
    std::vector<int64_t> frames;  // the index of each frame read, in order
    int discontinuities = 0;      // packets flagged AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY
};

// Streams the default capture endpoint, leaves it unread for 50 ms (five periods, more than its
// queue holds), then reads whatever arrives, 10 ms apart, for 200 ms more.
void pacedCaptureStallThenRead(winsim::Sim& sim, bool exclusive, PacedCaptureRead& read) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    WAVEFORMATEX* mix = nullptr;
    LPWSTR id = nullptr;
    struct Release {
        std::function<void()> f;
        ~Release() { f(); }
    } release{[&] {
        if (capture) capture->Release();
        if (client) client->Release();
        if (device) device->Release();
        if (devices) devices->Release();
        CoTaskMemFree(mix);
        CoTaskMemFree(id);
        CoUninitialize();
    }};
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, winsim::iidOf<IMMDeviceEnumerator>(),
                               reinterpret_cast<void**>(&devices)),
              S_OK);
    ASSERT_EQ(devices->GetDefaultAudioEndpoint(eCapture, eConsole, &device), S_OK);
    ASSERT_EQ(device->GetId(&id), S_OK);
    sim.setCaptureSource(id, winsim::functionSource(pacedCaptureValue));
    ASSERT_EQ(device->Activate(winsim::iidOf<IAudioClient>(), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
    ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
    WAVEFORMATEX pcm32{};
    pcm32.wFormatTag = WAVE_FORMAT_PCM;
    pcm32.nChannels = mix->nChannels;
    pcm32.nSamplesPerSec = 48000;
    pcm32.wBitsPerSample = 32;
    pcm32.nBlockAlign = static_cast<WORD>(4 * pcm32.nChannels);
    pcm32.nAvgBytesPerSec = pcm32.nSamplesPerSec * pcm32.nBlockAlign;
    const WAVEFORMATEX& format = exclusive ? pcm32 : *mix;
    ASSERT_EQ(client->Initialize(exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED, 0, 100000,
                                 exclusive ? 100000 : 0, &format, nullptr),
              S_OK);
    ASSERT_EQ(client->GetService(winsim::iidOf<IAudioCaptureClient>(), reinterpret_cast<void**>(&capture)), S_OK);
    ASSERT_EQ(client->Start(), S_OK);
    const auto sample = [&](const BYTE* p) {
        if (exclusive) {
            int32_t x;
            std::memcpy(&x, p, 4);
            return static_cast<double>(x) / 2147483648.0;
        }
        float x;
        std::memcpy(&x, p, 4);
        return static_cast<double>(x);
    };
    sim.advance(50);
    for (int round = 0; round < 20; ++round) {
        UINT32 next = 0;
        while (capture->GetNextPacketSize(&next) == S_OK && next > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
            if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) ++read.discontinuities;
            for (UINT32 f = 0; f < frames; ++f) {
                const BYTE* frame = data + static_cast<size_t>(f) * format.nBlockAlign;
                read.frames.push_back(std::lround(sample(frame) * 1024) + 1024 * std::lround(sample(frame + 4) * 1024));
            }
            ASSERT_EQ(capture->ReleaseBuffer(frames), S_OK);
        }
        sim.advance(10);
    }
    EXPECT_EQ(client->Stop(), S_OK);
}

// A paced endpoint whose reader falls behind holds its clock: every frame of the source arrives in
// order, only later. Otherwise the overrun drops the oldest packets and the next one says so.
TEST(SimulatedDefaultSystem, PacedCaptureDeliversEveryFrameToASlowReader) {
    struct Case {
        std::optional<std::string> paced;
        bool exclusive;
        bool everyFrame;
    };
    const Case cases[] = {
        {std::nullopt, false, false}, {"0", false, false}, {"1", false, true},
        {std::nullopt, true, false},  {"0", true, false},  {"1", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exclusive ? "exclusive" : "shared") + ", TAVRIX_SIM_CAPTURE_PACED " + c.paced.value_or("unset"));
        std::map<std::string, std::string> values;
        if (c.paced) values["TAVRIX_SIM_CAPTURE_PACED"] = *c.paced;
        Environment env(values);
        winsim::Sim sim;
        sim.addDefaultSystem();
        PacedCaptureRead read;
        pacedCaptureStallThenRead(sim, c.exclusive, read);
        ASSERT_GE(read.frames.size(), 15u * 480u);
        int gaps = 0;
        for (size_t i = 1; i < read.frames.size(); ++i) gaps += read.frames[i] != read.frames[i - 1] + 1 ? 1 : 0;
        // Once the reader keeps up, frames follow one another either way.
        EXPECT_EQ(gaps, 0);
        if (c.everyFrame) {
            EXPECT_EQ(read.frames.front(), 0);
            EXPECT_EQ(read.discontinuities, 0);
        } else {
            // The stall's oldest periods are lost, and the packet after the loss says so.
            EXPECT_GE(read.frames.front(), 480);
            EXPECT_EQ(read.discontinuities, 1);
        }
    }
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
