// The driver's start, stop, audio thread, reconnection and shared stream on the simulated system.

#include "platform/windows/sample_conversion.h"
#include "sim_fixture.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace tavrix::dsp::platform::windows::test {
namespace {

// Finds the latency at which the sink's channel 0 equals the capture signal, or -1.
int64_t findShift(const std::vector<float>& s, uint32_t ch, uint64_t probeFrames) {
    // Shifts are tried in ascending order, so the smallest matching latency wins. Samples are
    // interleaved and the index always lands on channel 0: in stereo, shift 480 and i 3 read
    // element 966. Running past the end counts as a mismatch, so a recording that is too short
    // ends in -1 instead of an out-of-range read.
    for (uint64_t shift = 0; shift < 4000; ++shift) {
        bool match = true;
        for (uint64_t i = 0; i < probeFrames && match; ++i) {
            const uint64_t at = (shift + i) * ch;
            if (at >= s.size() || s[at] != signal(i)) match = false;
        }
        if (match) return static_cast<int64_t>(shift);
    }
    return -1;
}

// sizes is matched as a substring of the XRUN_FIX record, so its spelling must follow the log text
// exactly.
struct StreamCase {
    UINT32 renderBuffer;
    int32_t block;
    const char* sizes;
    double runMs;
};

TEST_F(SimTest, IdentityCallbackStreamsCaptureToRenderAtConstantLatency) {
    // A 480-frame packet with 256-frame blocks is cut into 256 + 224, the remainder going out as a
    // short block. Block size 0 has to act as one frame per block: the expected record lists eight
    // sizes, yet its sum still covers all 480 frames.
    const StreamCase cases[] = {{480, 256, "sizes=[256,224] sumSubBlocks=480", 2000},
                                {448, 256, "sizes=[256,224] sumSubBlocks=480", 2000},
                                {480, 480, "sizes=[480] sumSubBlocks=480", 1000},
                                {480, 0, "sizes=[1,1,1,1,1,1,1,1] sumSubBlocks=480", 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizes);
        // A fresh system for each case keeps the trace, sink and object counts of one row from
        // satisfying the checks of the next.
        winsim::Sim local;
        auto cap = endpoint(kCap, eCapture, L"In");
        auto ren = endpoint(kRen, eRender, L"Out");
        ren.sharedMinimumBufferFrames = c.renderBuffer;
        local.addEndpoint(cap);
        local.addEndpoint(ren);
        local.setDefault(eCapture, kCap);
        local.setDefault(eRender, kRen);
        // Channel 1 is quieter, so the automatic choice stays on channel 0.
        local.setCaptureSource(kCap, winsim::functionSource([](uint32_t ch, uint64_t i) { return ch == 0 ? signal(i) : 0.5f * signal(i); }));
        auto sink = std::make_shared<winsim::WavSink>("", true);
        local.setRenderSink(kRen, sink);

        CallbackProbe p;
        auto d = std::make_unique<WindowsAudioDriver>();
        AudioConfig cfg;
        cfg.blockFrames = c.block;
        ASSERT_TRUE(d->start(cfg, p.callback()));
        local.advance(c.runMs, 2);
        // The driver goes before the leak counters are read further down, since whatever it still
        // held would be counted as live.
        local.blocking([&] { d.reset(); });
        // The log has to be idle before its lines are collected, or the record being searched for
        // might still be on its way.
        DiagnosticLog::instance().waitIdle();
        const auto all = local.debugLines();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& l) {
            return l.rfind("XRUN_FIX capturedFrames=480 ", 0) == 0 && l.find(c.sizes) != std::string::npos &&
                   l.find("integridadeCapture=OK integridadeRender=OK") != std::string::npos;
        }));
        EXPECT_GE(p.minFrames.load(), 1);
        EXPECT_GT(p.blocks.load(), 0);
        // Output = input shifted by a constant latency, sample-exact in float, both channels.
        const uint64_t probeFrames = static_cast<uint64_t>(c.runMs * 48) - 2000;
        // The probe is 2000 frames shorter than the run at 48 frames per ms, which leaves room for
        // the shift: 2000 ms gives 94000 frames to compare, 60 ms gives 880.
        const auto rendered = sink->samples();
        const int64_t shift = findShift(rendered, sink->channels(), probeFrames);
        ASSERT_GE(shift, 0);
        // Capture channel 1 carries half the signal, so finding the full signal on render channel
        // 1 shows that the chosen input channel feeds both outputs and that the inputs are not
        // passed through side by side.
        for (uint64_t i = 0; i < probeFrames; ++i) ASSERT_EQ(rendered[(shift + i) * 2 + 1], signal(i));
        // Only the first period, before any packet arrived, found the render buffer empty.
        EXPECT_EQ(sink->underruns(), 1u);
        // Pins the one permitted gap to the first 480 frames, so a dropout later in the run cannot
        // pass as the start-up one.
        EXPECT_LE(sink->lastUnderrunEndFrame(), 480u);
        EXPECT_EQ(local.liveObjects(), 0);
        EXPECT_EQ(local.coTaskMemBalance(), 0);
    }
}

TEST_F(SimTest, StartFailsAfterFiveConnectsWhenNoCaptureDeviceExists) {
    sim.addEndpoint(endpoint(kRen, eRender, L"Out"));
    sim.setDefault(eRender, kRen);
    const double t0 = sim.nowMs();
    EXPECT_FALSE(start());
    EXPECT_FALSE(driver->isRunning());
    // Five attempts have four pauses between them: 4 x 300 ms = 1200 ms. Exact equality works
    // because the time is virtual, and it also demands that the failing connects themselves add
    // nothing.
    EXPECT_EQ(sim.nowMs() - t0, 1200.0);
    EXPECT_EQ(sim.sleepCalls(300), 4);
    // The first attempt is not announced, so the numbered lines run from 2 to 5. That makes four
    // of them against five records of the failed open.
    for (int n = 2; n <= 5; ++n) EXPECT_TRUE(hasLine("start(): tentativa " + std::to_string(n) + "/5 apos falha inicial"));
    EXPECT_EQ(countLines("start(): tentativa"), 4);
    EXPECT_EQ(countLines("nao foi possivel abrir dispositivo de captura ou renderizacao"), 5);
    EXPECT_EQ(sim.liveObjects(), 0);
    EXPECT_EQ(sim.coTaskMemBalance(), 0);
}

TEST_F(SimTest, ComInitialisationResultDecidesWhetherStartProceeds) {
    addDefaultPair();
    // Only the first call is made to fail, and start must then return before it connects anything,
    // which the missing "conectado:" line confirms.
    sim.addFault({"CoInitializeEx", L"", 1, 1, -1, E_FAIL});
    EXPECT_FALSE(start());
    EXPECT_TRUE(hasLine("CoInitializeEx falhou hr=0x80004005"));
    EXPECT_EQ(countLines("conectado:"), 0);

    sim.clearFaults();
    sim.setCallerApartment(winsim::Apartment::SingleThreaded);  // CoInitializeEx answers RPC_E_CHANGED_MODE
    // RPC_E_CHANGED_MODE says that COM already runs on this thread under the other threading
    // model. COM is usable in that state, so start has to carry on, unlike after E_FAIL above.
    EXPECT_TRUE(start());
    EXPECT_TRUE(driver->isRunning());
}

// Has to run before the driver starts, because the apartment decides what COM initialisation
// answers on the calling thread. The source ignores the channel number, so every capture channel
// carries the same signal.
void deviceLossScenario(SimTest& t, winsim::Sim& sim, bool callerInSta) {
    if (callerInSta) sim.setCallerApartment(winsim::Apartment::SingleThreaded);
    auto sink = std::make_shared<winsim::WavSink>("", true);
    sim.setRenderSink(kRen, sink);
    sim.setCaptureSource(kCap, winsim::functionSource([](uint32_t, uint64_t i) { return signal(i); }));
}

TEST_F(SimTest, UnpluggedInterfaceIsReconnectedEveryHalfSecondUntilItReturns) {
    // Reconnection happens on the audio thread, so its outcome must not depend on which apartment
    // the caller of start was in.
    for (const bool sta : {false, true}) {
        SCOPED_TRACE(sta ? "caller in a single-threaded apartment" : "caller in the multithreaded apartment");
        winsim::Sim local;
        local.addEndpoint(endpoint(kCap, eCapture, L"In"));
        local.addEndpoint(endpoint(kRen, eRender, L"Out"));
        local.setDefault(eCapture, kCap);
        local.setDefault(eRender, kRen);
        deviceLossScenario(*this, local, sta);
        auto sink = local.renderSink(kRen);
        CallbackProbe p;
        auto d = std::make_unique<WindowsAudioDriver>();
        ASSERT_TRUE(d->start(AudioConfig{}, p.callback()));
        local.advance(2000, 2);
        local.unplug(kCap);
        local.advance(3000, 2);
        DiagnosticLog::instance().waitIdle();
        auto all = local.debugLines();
        // The test thread unplugs while the audio thread may be between its two capture calls
        // (both wake at the same virtual instant), so either call may be the one that sees it.
        const bool seenBySize = std::find(all.begin(), all.end(), "GetNextPacketSize falhou hr=0x88890004 — provavel desconexao") != all.end();
        const bool seenByBuffer = std::find(all.begin(), all.end(), "GetBuffer(captura) falhou hr=0x88890004 — provavel desconexao") != all.end();
        // On two bools, != means exactly one of them. Both lines together would show that the
        // audio thread went on using the capture client after its first failure.
        EXPECT_TRUE(seenBySize != seenByBuffer);
        // Connect attempts while the device is away: about every 500 ms.
        const auto creates = local.trace("CoCreateInstance");
        // Keeps the attempts made after the unplug at 2000 ms of virtual time, which leaves out
        // the connect made by start itself.
        std::vector<double> after;
        for (const auto& e : creates)
            if (e.timeNs > 2'000'000'000LL) after.push_back(e.timeNs / 1e6);
        // The 3000 ms away hold about six attempts at 500 ms each; asking for five leaves slack at
        // the edges of the window.
        ASSERT_GE(after.size(), 5u);
        for (size_t i = 1; i < after.size(); ++i) EXPECT_NEAR(after[i] - after[i - 1], 500.0, 1.0);
        const int blocksWhileAway = p.blocks.load();

        local.replug(kCap);
        local.advance(1000, 2);
        // The next attempt may be up to 500 ms off, which leaves about half of this second for
        // streaming. At one packet every 10 ms that is some 50 packets, and each yields at least
        // one block.
        EXPECT_GT(p.blocks.load(), blocksWhileAway + 50);  // streaming again, no call from the app
        DiagnosticLog::instance().waitIdle();
        all = local.debugLines();
        // One connection from start and at least one made by the audio thread after the replug.
        EXPECT_GE(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("conectado:", 0) == 0; }), 2);
        local.blocking([&] { d.reset(); });
        EXPECT_EQ(local.liveObjects(), 0);
        EXPECT_EQ(local.mmcssRegistrations(), 0);
        // The audio thread's reconnects made COM objects; none may outlive its apartment.
        EXPECT_EQ(local.comObjectsOrphaned(), 0);
    }
}

TEST(SimClock, ACallThatActsBeforeItWaitsHoldsTheClockUntilItHasBegun) {
    winsim::Sim sim;
    std::atomic<bool> ticking{true}, begun{false};
    std::thread ticker([&] {
        sim.registerThread();
        while (ticking.load()) sim.sleepMs(10);
        sim.unregisterThread();
    });
    // Gives the ticker time to join the virtual clock, so that it is in its sleep loop when the
    // measurement begins.
    sim.advance(10, 2);
    const double before = sim.nowMs();
    // The first callable tells the clock when the second has taken effect. Until begun is true,
    // the ticker's sleeps must not be allowed to push virtual time forward.
    sim.blockingOnceStarted([&] { return begun.load(); },
                            [&] {
                                // Stands for the call's thread being slow to get a processor.
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                // The flag is cleared before begun is set. In the reverse order
                                // the clock could be released while the ticker still saw true, and
                                // it would go round again.
                                ticking.store(false);
                                begun.store(true);
                                // The join comes after begun because the ticker may be inside a 10
                                // ms virtual sleep and needs the clock to move before it can
                                // finish.
                                ticker.join();
                            });
    // The ticker saw the flag at its next wake-up: virtual time did not run on meanwhile.
    EXPECT_LE(sim.nowMs() - before, 10.0);
}

TEST(SimCom, EachSystemAndEachThreadStartsOutsideCom) {
    // A thread's COM state does not outlive its system, even where a later system's record lands
    // at the same address.
    for (int i = 0; i < 8; ++i) {
        winsim::Sim earlier;
        // S_OK is the answer to a thread that is not yet in COM; one already initialised in the
        // same mode gets S_FALSE. No CoUninitialize balances the call, so the state can only go
        // away with the system at the end of each round.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << i;
    }
    winsim::Sim sim;
    // Nor does it pass to a later thread that gets the same thread id.
    std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }).join();
    // Asking for the other model makes a leftover visible in both forms: state from the
    // multithreaded thread above would answer RPC_E_CHANGED_MODE, and state from an earlier round
    // S_FALSE.
    for (int i = 0; i < 8; ++i)
        std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }).join();
}

TEST(SimCom, AudioThreadEntersComItselfToReconnect) {
    // The caller's single-threaded apartment is no use to the audio thread, and with no thread in
    // the multithreaded apartment, only the audio thread's own COM lets its reconnects create the
    // device enumerator.
    winsim::Sim sim;
    startWithEmptyLog(sim);
    sim.addEndpoint(endpoint(kCap, eCapture, L"In"));
    sim.addEndpoint(endpoint(kRen, eRender, L"Out"));
    sim.setDefault(eCapture, kCap);
    sim.setDefault(eRender, kRen);
    sim.setCallerApartment(winsim::Apartment::SingleThreaded);
    CallbackProbe p;
    auto d = std::make_unique<WindowsAudioDriver>();
    ASSERT_TRUE(d->start(AudioConfig{}, p.callback()));
    sim.advance(200, 2);
    sim.unplug(kCap);
    sim.advance(1000, 2);
    sim.replug(kCap);
    // Read with no virtual time between the replug and this line, so the blocks counted beyond it
    // come from the reconnected stream.
    const int blocksWhileAway = p.blocks.load();
    sim.advance(1000, 2);
    EXPECT_GT(p.blocks.load(), blocksWhileAway + 50);
    DiagnosticLog::instance().waitIdle();
    const auto all = sim.debugLines();
    // Even one such line would mean that a reconnect tried to create the enumerator on a thread
    // that had not entered COM.
    EXPECT_EQ(std::count(all.begin(), all.end(), "falha ao criar IMMDeviceEnumerator hr=0x800401F0"), 0);
    // Exactly two: the start and the reconnect after the replug. Attempts made while the device is
    // away must not report a connection.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("conectado:", 0) == 0; }), 2);
    sim.blocking([&] { d.reset(); });
    EXPECT_EQ(sim.liveObjects(), 0);
    EXPECT_EQ(sim.comObjectsOrphaned(), 0);
}

TEST_F(SimTest, AudioThreadWithoutMultimediaSchedulingStillStreamsAndStops) {
    addDefaultPair();
    // The range 1 to INT_MAX fails every call, so the audio thread never gets the scheduling
    // class. That has to cost priority only, not the stream.
    sim.addFault({"AvSetMmThreadCharacteristicsW", L"", 1, INT_MAX, -1, E_FAIL});
    ASSERT_TRUE(start());
    run(100);
    EXPECT_GT(probe.blocks.load(), 0);
    stopDriver();
    // The count must come back to 0 although no registration succeeded, so the thread has nothing
    // to undo when it ends.
    EXPECT_EQ(sim.mmcssRegistrations(), 0);
    // The ended audio thread no longer holds the virtual clock (run would wait for it forever).
    ASSERT_EQ(sim.registeredThreads(), 1);
    run(10);
}

TEST_F(SimTest, StopDuringReconnectionJoinsWithinOnePauseAndOneConnect) {
    addDefaultPair();
    ASSERT_TRUE(start());
    run(500);
    sim.unplug(kCap);
    // 777 ms is not a multiple of the 500 ms pause, so the stop falls inside a pause and not right
    // on an attempt: about 277 ms after the first retry.
    run(777);
    const double before = sim.nowMs();
    stopDriver();
    // The worst case is a whole 500 ms pause plus one connect that uses up its 40 ms waits: 500 +
    // 4 x 40 = 660 ms. A stop that sat through a second pause would break the bound.
    EXPECT_LE(sim.nowMs() - before, 500.0 + 40.0 * 4);
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(sim.liveObjects(), 0);
    EXPECT_EQ(sim.coTaskMemBalance(), 0);
}

TEST_F(SimTest, StopFromTheBlockCallbackEndsTheStreamAndALaterStartStreamsAgain) {
    addDefaultPair();
    // Acts on exactly the tenth block. The counter goes on rising, so blocks still delivered from
    // the same packet return early and do not stop or start a second time.
    struct SelfStopper {
        WindowsAudioDriver* driver = nullptr;
        std::atomic<int> blocks{0};
        // Begins as true, so the false expected later proves that the nested start was reached and
        // refused.
        std::atomic<bool> restartAnswer{true};
        static void call(void* ctx, AudioBufferView&) {
            auto* s = static_cast<SelfStopper*>(ctx);
            if (++s->blocks != 10) return;
            // Called from inside the stream's own callback, so stop cannot wait here for that
            // stream to finish; the wait would be for itself.
            s->driver->stop();
            // No deadlock against its own stop: the stream it runs in has ended.
            s->restartAnswer = s->driver->start(AudioConfig{}, BlockCallback{&SelfStopper::call, s});
        }
    } stopper;
    // The driver must exist and be stored before start, since the callback uses the pointer as
    // soon as the tenth block arrives.
    stopper.driver = &makeDriver();
    AudioConfig c;
    c.blockFrames = 256;
    ASSERT_TRUE(driver->start(c, BlockCallback{&SelfStopper::call, &stopper}));
    run(100);
    EXPECT_FALSE(driver->isRunning());
    EXPECT_FALSE(stopper.restartAnswer.load());
    const int blocks = stopper.blocks.load();
    // Only the test thread is left on the virtual clock, hence 1 here where the advances beside a
    // running audio thread pass 2. The unchanged block count shows that nothing is still
    // streaming.
    sim.advance(200, 1);
    EXPECT_EQ(stopper.blocks.load(), blocks);

    // The refusal above applied only inside the callback. From the test thread the same driver has
    // to start and stream again.
    ASSERT_TRUE(start());
    run(100);
    EXPECT_GT(probe.blocks.load(), 0);
    stopDriver();
    EXPECT_EQ(sim.liveObjects(), 0);
    EXPECT_EQ(sim.mmcssRegistrations(), 0);
}

TEST_F(SimTest, StalledRenderGivesUpAfterHalfASecondAndReconnects) {
    addDefaultPair();
    auto sink = attachSink();
    ASSERT_TRUE(start());
    // Two starts, one for each direction. The time of the first is the origin from which the
    // packet times below are worked out.
    const auto startsAt = sim.trace("IAudioClient::Start");
    ASSERT_EQ(startsAt.size(), 2u);
    const double t0 = startsAt[0].timeNs / 1e6;
    // Packet 30 (a logged one) arrives at t0 + 310 ms; from before it, the device stops draining.
    run(t0 + 305 - sim.nowMs());
    // The render side freezes 5 ms before packet 30, so that packet finds no room. The 500 ms wait
    // then ends near t0 + 810 ms, inside the 700 ms run that follows.
    sim.setRenderStuck(kRen, true);
    run(700);
    EXPECT_TRUE(hasLine("render sem espaco livre por 500ms — desistindo deste bloco (256 de 256 frames nao entregues; provavel device travado/desconectado)"));
    // The first block of 256 fails and the other 224 frames of the packet are not tried, which is
    // why one sub-block with a sum of 256 stands against 480 captured frames.
    EXPECT_TRUE(hasLine("XRUN_FIX capturedFrames=480 subBlocks=1 sizes=[256] sumSubBlocks=256 renderedFrames=0 integridadeCapture=FALHOU integridadeRender=PARCIAL(render sem espaco)"));
    // The packet was released whole.
    bool releasedWhole = false;
    // The wait holds the packet until about t0 + 810 ms, so a release later than t0 + 800 ms can
    // only follow the decision to give up.
    for (const auto& e : sim.trace("IAudioCaptureClient::ReleaseBuffer")) releasedWhole |= e.timeNs > static_cast<int64_t>((t0 + 800) * 1e6);
    EXPECT_TRUE(releasedWhole);
    sim.setRenderStuck(kRen, false);
    // Longer than the 500 ms reconnect pause, so at least one attempt falls after the device
    // drains again.
    run(600);
    EXPECT_GE(countLines("conectado:"), 2);
}

TEST_F(SimTest, SilentPacketsReachTheEngineAsZerosAndAreStillRendered) {
    addDefaultPair();
    auto sink = attachSink();
    // The constant 0.5 contains no zeros of its own, so a zero in the output can be put down to an
    // injected packet.
    sim.setCaptureSource(kCap, winsim::functionSource([](uint32_t, uint64_t) { return 0.5f; }));
    ASSERT_TRUE(start(480));
    run(100);
    // Leaves the silence of the start-up period out of the count.
    const uint64_t before = sink->frames();
    sim.injectSilentPackets(kCap, 3);
    run(200);
    const auto s = sink->samples();
    size_t zeros = 0;
    for (uint64_t f = before; f < s.size() / 2; ++f) zeros += s[f * 2] == 0.0f;
    // Three silent packets of 480 frames give 1440 zeros. Fewer would mean a packet was skipped,
    // more that the silence caused a gap in the stream.
    EXPECT_EQ(zeros, 3u * 480u);
    float levels[2] = {};
    EXPECT_EQ(driver->readInputLevels(levels, 64), 2);
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
}

TEST_F(SimTest, OddDeviceFormatsStreamWithoutFaults) {
    struct Row {
        const char* name;
        WORD capChannels;
        DWORD rate;
    } rows[] = {{"capture without channels", 0, 48000}, {"devices reporting 0 Hz", 2, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        winsim::Sim local;
        local.addEndpoint(endpoint(kCap, eCapture, L"In", r.capChannels, r.rate));
        local.addEndpoint(endpoint(kRen, eRender, L"Out", 2, r.rate));
        local.setDefault(eCapture, kCap);
        local.setDefault(eRender, kRen);
        CallbackProbe p;
        auto d = std::make_unique<WindowsAudioDriver>();
        ASSERT_TRUE(d->start(AudioConfig{}, p.callback()));
        local.advance(100, 2);
        // A device with 0 channels or 0 Hz must neither make start fail nor end the stream, and
        // the channel count is passed on as the device gives it, 0 in the first row.
        EXPECT_EQ(d->inputChannelCount(), r.capChannels);
        EXPECT_TRUE(d->isRunning());
        local.blocking([&] { d.reset(); });
        EXPECT_EQ(local.liveObjects(), 0);
    }
}

TEST_F(SimTest, EightChannelRenderGetsLeftOnFirstAndRightOnTheOthers) {
    addDefaultPair(2, 8);
    auto sink = attachSink();
    // The probe replaces the block with a different constant for each side, so the value found on
    // a device channel tells which engine channel fed it.
    probe.overwrite = true;
    probe.setLeft = 0.25f;
    probe.setRight = -0.5f;
    ASSERT_TRUE(start());
    run(200);
    ASSERT_EQ(sink->channels(), 8u);
    const auto s = sink->samples();
    // The last whole frame, well past the silence from before the first packet.
    const uint64_t f = s.size() / 8 - 1;
    EXPECT_EQ(s[f * 8], 0.25f);
    for (int c = 1; c < 8; ++c) EXPECT_EQ(s[f * 8 + c], -0.5f) << c;
    EXPECT_EQ(driver->outputChannelCount(), 8);
    // The configuration reports the engine's two channels, whatever the width of the device; the
    // eight are reported by outputChannelCount.
    EXPECT_EQ(driver->actualConfig().channels, 2);
}

TEST_F(SimTest, LifecycleAnswersAndRecords) {
    auto cap = endpoint(kCap, eCapture, L"Big In", 8, 44100);
    auto ren = endpoint(kRen, eRender, L"Big Out", 8, 44100);
    ren.sharedMinimumBufferFrames = 448;
    sim.addEndpoint(cap);
    sim.addEndpoint(ren);
    sim.setDefault(eCapture, kCap);
    sim.setDefault(eRender, kRen);

    auto& d = makeDriver();
    // Stopping a driver that was never started must be harmless, and so must doing it twice.
    d.stop();
    d.stop();
    EXPECT_FALSE(d.isRunning());
    const AudioConfig before = d.actualConfig();
    EXPECT_EQ(before.sampleRate, 48000.0);
    EXPECT_EQ(before.blockFrames, 128);
    EXPECT_EQ(before.channels, 2);
    const LatencyInfo li = d.latencyInfo();
    // With no stream yet, the latencies are -1, a value that no real latency can have.
    EXPECT_EQ(li.inputMs, -1.0);
    EXPECT_EQ(li.outputMs, -1.0);
    EXPECT_EQ(li.roundTripMs, -1.0);
    EXPECT_TRUE(li.roundTripEstimated);
    EXPECT_STREQ(d.backendName(), "Windows WASAPI");
    EXPECT_EQ(d.inputChannelCount(), 0);
    EXPECT_EQ(d.outputChannelCount(), 0);

    ASSERT_TRUE(start(256, 44100));
    const AudioConfig after = d.actualConfig();
    EXPECT_EQ(after.sampleRate, 44100.0);
    // 256 frames were asked for, but the device period is 448, and it is the period that is
    // reported back.
    EXPECT_EQ(after.blockFrames, 448);
    EXPECT_EQ(after.channels, 2);
    EXPECT_EQ(d.inputChannelCount(), 8);
    run(50);

    // A second start neither opens devices nor replaces the callback in use.
    CallbackProbe other;
    const auto creates = sim.trace("CoCreateInstance").size();
    // The answer is true because the driver is already running. The unchanged trace, the single
    // scheduling registration and the silent second probe show that the call did nothing else.
    EXPECT_TRUE(d.start(AudioConfig{}, other.callback()));
    run(50);
    EXPECT_EQ(sim.trace("CoCreateInstance").size(), creates);
    EXPECT_EQ(sim.mmcssRegistrations(), 1);
    EXPECT_EQ(other.blocks.load(), 0);
    EXPECT_GT(probe.blocks.load(), 0);
    stopDriver();
    stopDriver();
    EXPECT_EQ(sim.liveObjects(), 0);
}

TEST_F(SimTest, StageRecordDescribesTheOpenInterface) {
    sim.addEndpoint(endpoint(kCap, eCapture, L"Rack In", 8));
    sim.addEndpoint(endpoint(kRen, eRender, L"Rack Out", 10));
    sim.setDefault(eCapture, kCap);
    sim.setDefault(eRender, kRen);
    ASSERT_TRUE(start());
    // The fields are separated by tabs and known only by position, render side before capture
    // side, so a change of order breaks whoever splits the string.
    EXPECT_EQ(driver->stageInfo(), "Rack Out\t10\tRack In\t8\tCOMPARTILHADO\t48000\t480\t0.0");
    // The period in milliseconds follows from the other two values: 480 / 48000 = 10.00 ms.
    EXPECT_TRUE(hasLine("FICHA_INTERFACE saida=\"Rack Out\" canaisSaida=10 entrada=\"Rack In\" canaisEntrada=8 modo=WASAPI_COMPARTILHADO sr=48000 periodo=480 fr (10.00 ms) formatoSaida=float/32bit formatoEntrada=float/32bit"));
    // Stopped, there is no open interface to describe.
    stopDriver();
    EXPECT_EQ(driver->stageInfo(), "");
}

TEST_F(SimTest, SharedInitialisationRetriesAndExplainsDeniedMicrophone) {
    addDefaultPair();
    // The low-latency request fails twice, then succeeds, 40 ms apart.
    sim.addFault({"IAudioClient::Initialize", kCap, 1, 2, -1, E_FAIL});
    ASSERT_TRUE(start());
    const auto inits = sim.trace("IAudioClient::Initialize");
    // At least three, because the render side initialises its own client and adds to the same
    // trace.
    ASSERT_GE(inits.size(), 3u);
    EXPECT_EQ(inits[1].timeNs - inits[0].timeNs, 40'000'000);
    EXPECT_EQ(inits[2].timeNs - inits[1].timeNs, 40'000'000);
    EXPECT_TRUE(hasLine("falha Initialize captura (baixa latencia) hr=0x80004005 (retry local 1/3)"));
    EXPECT_TRUE(hasLine("falha Initialize captura (baixa latencia) hr=0x80004005 (retry local 2/3)"));
    // The third local try still succeeds with the low-latency request, so neither record may
    // report a fallback.
    EXPECT_EQ(countLines("fallbackUsed=nao"), 2);
    stopDriver();

    sim.clearFaults();
    sim.addFault({"IAudioClient::Initialize", kCap, 1, INT_MAX, -1, E_ACCESSDENIED});
    EXPECT_FALSE(start());
    // This text lacks the low-latency note, so the plain request was tried as well and also
    // denied. Only then does start give up, adding the hint about the permission.
    EXPECT_TRUE(hasLine("falha Initialize captura hr=0x80070005"));
    EXPECT_TRUE(hasLine("PROVAVEL CAUSA: permissao de microfone do Windows bloqueada. Configuracoes > Privacidade e seguranca > Microfone > ligar 'Permitir que aplicativos da area de trabalho acessem o microfone'."));
}

// ---- Sample conversions ----

WAVEFORMATEX pcmFormat(WORD bits, WORD channels = 1, WORD tag = WAVE_FORMAT_PCM) {
    // The fields not set here stay 0, among them nAvgBytesPerSec and cbSize. The block alignment
    // is in bytes per frame: 24 bits mono gives 3.
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    return f;
}

TEST(SampleConversion, CaptureWidthsConvertToFloat) {
    // The bytes are little-endian, lowest value first and then a positive one. Dividing by 32768
    // maps -32768 to exactly -1.0 and leaves 32767 just below 1.0.
    const BYTE b16[] = {0x00, 0x80, 0xFF, 0x7F};
    const BYTE b24[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    const BYTE b32[] = {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40};
    // -2.0 lies outside full scale and must come through unchanged: float capture is copied, not
    // clamped.
    float f32src[2] = {0.25f, -2.0f};
    BYTE bf[8];
    std::memcpy(bf, f32src, 8);
    const BYTE b8[] = {0x12, 0x34};
    struct Row {
        WAVEFORMATEX format;
        const BYTE* data;
        float expect[2];
    } rows[] = {
        {pcmFormat(16), b16, {-1.0f, 32767.0f / 32768.0f}},
        {pcmFormat(24), b24, {-1.0f, static_cast<float>(8388607.0 / 8388608.0)}},
        {pcmFormat(32), b32, {-1.0f, 0.5f}},
        {pcmFormat(32, 1, WAVE_FORMAT_IEEE_FLOAT), bf, {0.25f, -2.0f}},
        {pcmFormat(8), b8, {0.0f, 0.0f}},
    };
    for (const auto& r : rows) {
        // Preset to 9 so that the zeros expected for the unsupported 8-bit width must really have
        // been written.
        float out[2] = {9.0f, 9.0f};
        convertCaptureToFloat(r.data, out, 2, &r.format);
        EXPECT_EQ(out[0], r.expect[0]) << r.format.wBitsPerSample;
        EXPECT_EQ(out[1], r.expect[1]) << r.format.wBitsPerSample;
    }
}

TEST(SampleConversion, RenderClampsAndChoosesByFormatTag) {
    const float left[3] = {1.5f, -1.0f, 0.5f};
    const float* ch[1] = {left};
    {
        const WAVEFORMATEX f = pcmFormat(16);
        int16_t out[3];
        writeRenderSamples(reinterpret_cast<BYTE*>(out), ch, 1, 3, &f, nullptr, nullptr);
        EXPECT_EQ(out[0], 32767);
        // The scale is 32767 in both directions, so -1.0 gives -32767 and not -32768. Half scale
        // is 16383.5 and is cut to 16383.
        EXPECT_EQ(out[1], -32767);
        EXPECT_EQ(out[2], 16383);
    }
    {
        const WAVEFORMATEX f = pcmFormat(32, 1, WAVE_FORMAT_IEEE_FLOAT);
        float out[3];
        double rms = 0, peak = 0;
        writeRenderSamples(reinterpret_cast<BYTE*>(out), ch, 1, 3, &f, &rms, &peak);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], -1.0f);
        EXPECT_EQ(out[2], 0.5f);
        // The peak is measured after clamping: the 1.5 on the input counts as 1.0.
        EXPECT_DOUBLE_EQ(peak, 1.0);
    }
    {
        // A 32-bit integer device gets integers, not float bit patterns.
        const WAVEFORMATEX f = pcmFormat(32);
        int32_t out[3];
        writeRenderSamples(reinterpret_cast<BYTE*>(out), ch, 1, 3, &f, nullptr, nullptr);
        // 2147483647 has no exact float. Scaled in single precision, full level would become
        // 2147483648, which does not fit an int32_t, so the conversion needs a wider type.
        EXPECT_EQ(out[0], 2147483647);
        EXPECT_EQ(out[1], -2147483647);
    }
    {
        const WAVEFORMATEX f = pcmFormat(8);
        BYTE out[3] = {1, 2, 3};
        writeRenderSamples(out, ch, 1, 3, &f, nullptr, nullptr);
        // The OR is 0 only if all three bytes are, so an unsupported width has to clear the buffer
        // and not leave the old contents in it.
        EXPECT_EQ(out[0] | out[1] | out[2], 0);
    }
    {
        // A NaN from the engine has no clamped value: the device gets silence, never NaN.
        const float bad[2] = {std::nanf(""), 0.5f};
        const float* badCh[1] = {bad};
        const WAVEFORMATEX ff = pcmFormat(32, 1, WAVE_FORMAT_IEEE_FLOAT);
        float outF[2] = {9.0f, 9.0f};
        // Comparisons with NaN are false, so a clamp made only of comparisons can let it through;
        // it needs handling of its own. The sample after it must keep its value.
        writeRenderSamples(reinterpret_cast<BYTE*>(outF), badCh, 1, 2, &ff, nullptr, nullptr);
        EXPECT_EQ(outF[0], 0.0f);
        EXPECT_EQ(outF[1], 0.5f);
        const WAVEFORMATEX f16 = pcmFormat(16);
        int16_t out16[2] = {9, 9};
        writeRenderSamples(reinterpret_cast<BYTE*>(out16), badCh, 1, 2, &f16, nullptr, nullptr);
        EXPECT_EQ(out16[0], 0);
        const WAVEFORMATEX f24 = pcmFormat(24);
        BYTE out24[6] = {9, 9, 9, 9, 9, 9};
        writeRenderSamples(out24, badCh, 1, 2, &f24, nullptr, nullptr);
        EXPECT_EQ(out24[0] | out24[1] | out24[2], 0);
    }
    {
        // No engine channel: silence.
        const WAVEFORMATEX f = pcmFormat(32, 2, WAVE_FORMAT_IEEE_FLOAT);
        float out[2] = {1, 1};
        // The channel count is 0 although the pointer is valid, so the count alone must decide
        // that there is nothing to read.
        writeRenderSamples(reinterpret_cast<BYTE*>(out), ch, 0, 1, &f, nullptr, nullptr);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[1], 0.0f);
    }
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
