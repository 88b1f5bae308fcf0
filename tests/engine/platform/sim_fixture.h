#pragma once
// Shared set-up of the driver tests: a virtual-clock simulated system, endpoint helpers and the
// driver's log lines as the debugger output received them.

#include "platform/simulated/sim.h"
#include "platform/simulated/wav_file.h"
#include "platform/windows/diagnostic_log.h"
#include "platform/windows/windows_audio_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::dsp::platform::windows::test {

inline const std::wstring kCap = L"{0.0.1.00000000}.{cap-1}";
inline const std::wstring kRen = L"{0.0.0.00000000}.{ren-1}";

// The capture signal the driver tests feed: deterministic, in [-0.5, 0.5], never silent for long.
inline float signal(uint64_t i) { return static_cast<float>(((i * 7919u) % 2001u) / 2000.0 - 0.5); }

inline winsim::EndpointSpec endpoint(const std::wstring& id, EDataFlow flow, const std::wstring& name, WORD channels = 2,
                                     DWORD rate = 48000) {
    winsim::EndpointSpec s;
    s.id = id;
    s.flow = flow;
    s.friendlyName = name;
    s.channels = channels;
    s.sampleRate = rate;
    return s;
}

// Counts blocks and remembers their sizes; leaves the samples as they are (identity).
struct CallbackProbe {
    std::atomic<int> blocks{0};
    std::atomic<int> minFrames{1 << 30};
    float setLeft = 0.0f, setRight = 0.0f;
    bool overwrite = false;
    static void call(void* ctx, AudioBufferView& v) {
        auto* p = static_cast<CallbackProbe*>(ctx);
        ++p->blocks;
        if (v.frameCount < p->minFrames) p->minFrames = v.frameCount;
        if (p->overwrite) {
            for (int i = 0; i < v.frameCount; ++i) {
                v.channels[0][i] = p->setLeft;
                if (v.channelCount > 1) v.channels[1][i] = p->setRight;
            }
        }
    }
    BlockCallback callback() { return BlockCallback{&CallbackProbe::call, this}; }
};

// The log's writer hands lines to whichever system is installed when it gets to them: lines an
// earlier test queued must not count as this system's.
inline void startWithEmptyLog(winsim::Sim& sim) {
    DiagnosticLog::instance().waitIdle();
    sim.clearDebugLines();
}

class SimTest : public ::testing::Test {
protected:
    winsim::Sim sim;
    std::unique_ptr<WindowsAudioDriver> driver;
    CallbackProbe probe;

    void addDefaultPair(WORD capChannels = 2, WORD renChannels = 2) {
        sim.addEndpoint(endpoint(kCap, eCapture, L"Interface In", capChannels));
        sim.addEndpoint(endpoint(kRen, eRender, L"Interface Out", renChannels));
        sim.setDefault(eCapture, kCap);
        sim.setDefault(eRender, kRen);
    }
    std::shared_ptr<winsim::WavSink> attachSink(const std::wstring& id = kRen) {
        auto sink = std::make_shared<winsim::WavSink>("", true);
        sim.setRenderSink(id, sink);
        return sink;
    }
    WindowsAudioDriver& makeDriver() {
        if (!driver) driver = std::make_unique<WindowsAudioDriver>();
        return *driver;
    }
    bool start(int32_t block = 256, double rate = 48000.0) {
        AudioConfig c;
        c.sampleRate = rate;
        c.blockFrames = block;
        c.channels = 2;
        return makeDriver().start(c, probe.callback());
    }
    void run(double ms) { sim.advance(ms, driver && driver->isRunning() ? 2 : 1); }
    void stopDriver() {
        if (driver) sim.blockingOnceStarted([&] { return !driver->isRunning(); }, [&] { driver->stop(); });
    }
    void SetUp() override { startWithEmptyLog(sim); }
    void TearDown() override {
        if (driver) sim.blocking([&] { driver.reset(); });
        // This test's lines reach this test's system, not the next one.
        DiagnosticLog::instance().waitIdle();
    }
    std::vector<std::string> lines() {
        DiagnosticLog::instance().waitIdle();
        return sim.debugLines();
    }
    int countLines(const std::string& needle) {
        const auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
    }
    std::string firstLine(const std::string& needle) {
        for (const auto& l : lines())
            if (l.find(needle) != std::string::npos) return l;
        return {};
    }
    bool hasLine(const std::string& exact) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), exact) != all.end();
    }
};

}  // namespace tavrix::dsp::platform::windows::test
