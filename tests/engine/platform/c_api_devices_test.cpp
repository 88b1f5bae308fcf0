// The device, input, tone-capture and log exports, and audio through the whole engine from a
// simulated capture WAV to a simulated render WAV.

#include "../core/engine_test_support.h"
#include "sim_fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tavrix::dsp::platform::windows::test {
namespace {
using tavrix::test::EnginePtr;
using tavrix::test::makeTransparentEngine;

// The text is copied before the engine's string goes back through tavrix_engine_free_string, so no
// test keeps a pointer into engine memory. A null result becomes "<null>", which makes an
// expectation of "" fail: the exports must answer with an empty string, not with null.
std::string takeString(char* s) {
    std::string out = s ? s : "<null>";
    tavrix_engine_free_string(s);
    return out;
}

TEST(DeviceExports, NullHandleAnswers) {
    winsim::Sim sim;
    EXPECT_EQ(takeString(tavrix_engine_list_capture_devices(nullptr)), "");
    EXPECT_EQ(takeString(tavrix_engine_list_render_devices(nullptr)), "");
    EXPECT_EQ(takeString(tavrix_engine_asio_info(nullptr)), "");
    EXPECT_EQ(takeString(tavrix_engine_stage_info(nullptr)), "");
    // The answer is -1 and not 0 because 0 is a real channel index; the streaming test below
    // expects it as the active channel.
    EXPECT_EQ(tavrix_engine_get_active_input_channel(nullptr), -1);
    EXPECT_EQ(tavrix_engine_get_input_channel_count(nullptr), 0);
    EXPECT_EQ(tavrix_engine_get_output_channel_count(nullptr), 0);
    float levels[4];
    EXPECT_EQ(tavrix_engine_read_input_levels(nullptr, levels, 4), 0);
    EXPECT_EQ(tavrix_engine_tm_capture_start(nullptr, 10, 0), 0);
    // The three out pointers are null as well as the handle, so the export has to return 0 without
    // writing through any of them.
    EXPECT_EQ(tavrix_engine_tm_capture_state(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(tavrix_engine_tm_capture_read(nullptr, 0, levels, 4), 0);
    // The calls from here to the log note return nothing, so the check is simply that they come
    // back with a null handle or null text.
    tavrix_engine_tm_capture_cancel(nullptr);
    tavrix_engine_set_input_channel(nullptr, 1);
    tavrix_engine_set_audio_backend(nullptr, 2, nullptr, 64);
    tavrix_engine_set_preferred_capture_device_id(nullptr, "x");
    tavrix_engine_set_force_default_render_device(nullptr, 1);
    tavrix_engine_log_note(nullptr);
    EXPECT_EQ(tavrix_engine_asio_compiled(), 0);
    const char* sentinel = tavrix_engine_windows_default_device_sentinel();
    EXPECT_STREQ(sentinel, "__TAVRIX_WINDOWS_DEFAULT__");
    // This compares the pointers, not the text: repeated calls must return the same storage. The
    // sentinel is not passed to takeString because it is not a string the caller frees.
    EXPECT_EQ(sentinel, tavrix_engine_windows_default_device_sentinel());
}

// A stereo sine goes to a WAV file, is read back as the capture source, runs through the engine on
// the virtual clock and lands in a second WAV file. That file is compared with the input only
// after the engine is gone.
TEST(DeviceExports, EngineStreamsAWavThroughTheSimulatedDevices) {
    winsim::Sim sim;
    sim.addEndpoint(endpoint(kCap, eCapture, L"Interface \u00C1udio In"));
    sim.addEndpoint(endpoint(kRen, eRender, L"Out"));
    sim.setDefault(eCapture, kCap);
    sim.setDefault(eRender, kRen);
    const auto dir = std::filesystem::temp_directory_path() / ("tavrix_wav_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string inPath = (dir / "in.wav").string(), outPath = (dir / "out.wav").string();
    std::vector<float> in(48000 * 2);
    // Both channels carry the same 220 Hz sine with peak 0.25, one second long. Its period is
    // 48000 / 220, about 218 frames, which matters for the alignment search further down.
    for (size_t i = 0; i < 48000; ++i) in[i * 2] = in[i * 2 + 1] = 0.25f * static_cast<float>(std::sin(i * 2 * M_PI * 220.0 / 48000.0));
    ASSERT_TRUE(winsim::writeFloatWav(inPath, in.data(), 48000, 2, 48000));
    winsim::WavData data;
    std::string error;
    ASSERT_TRUE(winsim::readWav(inPath, data, error)) << error;
    sim.setCaptureSource(kCap, std::make_shared<winsim::WavSource>(data, std::vector<int>{0, 1}, false));
    sim.setRenderSink(kRen, std::make_shared<winsim::WavSink>(outPath, false));

    {
        EnginePtr e = makeTransparentEngine(48000, 256, 2);
        TavrixEngineHandle* h = e.get();
        ASSERT_TRUE(tavrix_engine_start_audio(h));
        // A second start while audio is running must also report success.
        EXPECT_TRUE(tavrix_engine_start_audio(h));
        sim.advance(1000, 2);
        EXPECT_EQ(tavrix_engine_get_input_channel_count(h), 2);
        EXPECT_EQ(tavrix_engine_get_output_channel_count(h), 2);
        EXPECT_EQ(tavrix_engine_get_active_input_channel(h), 0);
        float levels[64];
        EXPECT_EQ(tavrix_engine_read_input_levels(h, levels, 64), 2);
        // The level is a peak: the sine reaches 0.25, while its RMS value would be about 0.177 and
        // fall outside the tolerance.
        EXPECT_NEAR(levels[0], 0.25f, 0.01f);
        // The return value is the number of levels delivered, so a capacity of 0 yields 0 although
        // two channels exist.
        EXPECT_EQ(tavrix_engine_read_input_levels(h, levels, 0), 0);
        const std::string list = takeString(tavrix_engine_list_capture_devices(h));
        // Each row is id, friendly name and default flag, separated by tabs and ended by a
        // newline. The wide U+00C1 must arrive as the two UTF-8 bytes C3 81.
        EXPECT_EQ(list, std::string("{0.0.1.00000000}.{cap-1}") + "\tInterface \xC3\x81udio In\t1\n");
        EXPECT_NE(takeString(tavrix_engine_stage_info(h)).find("\tCOMPARTILHADO\t48000\t480\t0.0"), std::string::npos);
        EXPECT_EQ(tavrix_engine_tm_capture_read(h, 0, levels, -3), 0);
        EXPECT_EQ(tavrix_engine_tm_capture_start(h, 1, 1), 1);
        int pos = -1, total = -1;
        double rate = 0;
        EXPECT_EQ(tavrix_engine_tm_capture_state(h, &pos, &total, &rate), 1);
        // At 48000 Hz a total of 48000 frames is one second.
        EXPECT_EQ(total, 48000);
        EXPECT_EQ(rate, 48000.0);
        // Stop comes first and destruction second, both through sim.blocking because either may
        // wait for the driver.
        sim.blocking([&] { tavrix_engine_stop_audio(h); });
        sim.blocking([&] { e.reset(); });
    }
    EXPECT_EQ(sim.liveObjects(), 0);
    winsim::WavData out;
    ASSERT_TRUE(winsim::readWav(outPath, out, error)) << error;
    ASSERT_EQ(out.channels, 2u);
    // The loop below reads at most frame 1999 + 29999 = 31998, so this lower bound also keeps its
    // indexing inside the output.
    ASSERT_GE(out.frames(), 47000u);
    // The transparent engine passes the input through at a constant latency (its output stage
    // may still shape the level): the best-aligned shift correlates almost perfectly.
    for (float v : out.samples) ASSERT_TRUE(std::isfinite(v));
    // The correlation is normalised by both energies, so a constant gain cancels out. With a
    // period of about 218 frames many shifts fit equally well; the result proves the shape of the
    // signal and does not measure the latency.
    double best = 0.0;
    for (int64_t s = 0; s < 2000; ++s) {
        double xy = 0, xx = 0, yy = 0;
        // The first 2000 frames are left out so that the start of the stream does not count, and
        // only the left channel is compared.
        for (size_t i = 2000; i < 30000; ++i) {
            const double x = in[i * 2], y = out.samples[(s + i) * 2];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // Silence would divide by zero here. Skipping it leaves best at 0, so a silent output
        // fails the final check.
        if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    EXPECT_GT(best, 0.99);
    std::filesystem::remove_all(dir);
}

// Two threads start and stop the same handle 60 times each while a third enqueues parameters. Each
// start must succeed whatever the other thread is doing, and nothing may remain allocated once
// both have finished.
TEST(DeviceExports, StartAndStopFromTwoThreadsWhileParametersArrive) {
    winsim::Sim sim;
    sim.addEndpoint(endpoint(kCap, eCapture, L"In"));
    sim.addEndpoint(endpoint(kRen, eRender, L"Out"));
    sim.setDefault(eCapture, kCap);
    sim.setDefault(eRender, kRen);
    EnginePtr e = makeTransparentEngine(48000, 256, 2);
    TavrixEngineHandle* h = e.get();

    constexpr int kRounds = 60;
    std::atomic<int> failedStarts{0};
    std::atomic<bool> hammering{true};
    std::atomic<int> accepted{0};
    auto hammer = [&] {
        for (int i = 0; i < kRounds; ++i) {
            // The other thread may stop the stream at any moment, so only the return value of the
            // start is checked, not whether audio is still running afterwards.
            if (!tavrix_engine_start_audio(h)) ++failedStarts;
            tavrix_engine_stop_audio(h);
        }
    };
    std::thread parameters([&] {
        for (int i = 0; hammering.load(); ++i)
            if (tavrix_engine_enqueue_parameter(h, 0, 0, static_cast<float>(i % 10) / 10.0f) == 0) ++accepted;
    });
    std::thread first(hammer), second(hammer);
    // The hammering threads take part in the virtual clock only while they sleep in the driver.
    sim.blocking([&] {
        first.join();
        second.join();
    });
    // The flag is cleared only after both hammering threads have been joined, so parameters can
    // arrive during all their rounds. Clearing it before the join below is what lets the parameter
    // thread leave its loop.
    hammering.store(false);
    parameters.join();

    EXPECT_EQ(failedStarts.load(), 0);
    EXPECT_GT(accepted.load(), 0);
    // The engine still exists here, but each thread ended with a stop, so the stop itself has to
    // release the devices, the COM memory and the MMCSS registrations without help from the
    // destructor.
    EXPECT_EQ(sim.liveObjects(), 0);
    EXPECT_EQ(sim.coTaskMemBalance(), 0);
    EXPECT_EQ(sim.mmcssRegistrations(), 0);
    // Still a working driver afterwards.
    ASSERT_TRUE(tavrix_engine_start_audio(h));
    sim.advance(200, 2);
    EXPECT_GT(tavrix_engine_latency_snapshot(h).blockCount, 0);
    sim.blocking([&] { e.reset(); });
    EXPECT_EQ(sim.liveObjects(), 0);
}

TEST(DeviceExports, LogNoteAndPathReachTheLog) {
    winsim::Sim sim;
    tavrix_engine_log_note("nota do app");
    // The note passes through the log's writer, so the lines may be read only after it has
    // drained. In the debug output the line has no time in front, which is why it can be matched
    // whole.
    DiagnosticLog::instance().waitIdle();
    const auto all = sim.debugLines();
    EXPECT_NE(std::find(all.begin(), all.end(), "APP nota do app"), all.end());
    const std::string path = takeString(tavrix_engine_diagnostic_log_path());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).filename(), "tavrix_audio.log");
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
