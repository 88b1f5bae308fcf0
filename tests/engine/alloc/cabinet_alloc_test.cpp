/*
 * Checks that CabinetIrNode::process leaves the heap alone while its impulse response is being
 * replaced, first in a fixed sequence on one thread and then against a second thread. It also
 * bounds what the WAV loader requests for files whose headers declare far more data than they
 * hold. Only the code under test runs inside a counting scope: responses and sample buffers are
 * built outside it or on another thread. The counter is per thread, so it has to be created on the
 * thread that calls process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "nodes/cabinet_ir_node.h"
#include "nodes/ir_wav_loader.h"
#include "engine/alloc/allocation_counter.h"
#include "platform/platform_services.h"

namespace tavrix::dsp::nodes {
namespace {

using tavrix::testing::ScopedAllocationCounter;

// A decaying sine that starts at sin(0), so a response of length 1 is a single zero sample.
std::shared_ptr<const ImpulseResponse> makeIr(size_t length, float scale) {
    auto ir = std::make_shared<ImpulseResponse>();
    ir->samples.resize(length);
    for (size_t i = 0; i < length; ++i) ir->samples[i] = scale * std::sin(0.1f * static_cast<float>(i)) * std::exp(-0.001f * static_cast<float>(i));
    return ir;
}

// Owns the samples and the pointer array that a view refers to, so it must outlive its views and
// stay where it is while one is in use.
struct StereoBlock {
    explicit StereoBlock(int32_t frames) : left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames)) {}
    // Refills both channels on each call, which also wipes what process left there. With
    // channelCount 1 both are still filled, but the view announces only the left.
    AudioBufferView view(int32_t channelCount, float phase) {
        for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = std::sin(phase + 0.05f * static_cast<float>(i));
        ptrs[0] = left.data();
        ptrs[1] = right.data();
        return AudioBufferView{ptrs, channelCount, static_cast<int32_t>(left.size())};
    }
    std::vector<float> left, right;
    float* ptrs[2] = {nullptr, nullptr};
};

TEST(CabinetAllocation, CounterSeesAllocationsAndFreesWhileArmed) {
    tavrix::testing::AllocationCounts counts;
    {
        ScopedAllocationCounter counter;
        auto* p = new std::vector<float>(16);
        delete p;
        // Copied out so that the checks run after the counter is disarmed.
        counts = counter.counts();
    }
    EXPECT_EQ(counts.allocations, 2);  // the vector object and its storage
    EXPECT_EQ(counts.frees, 2);
    EXPECT_EQ(counts.bytes, static_cast<int64_t>(sizeof(std::vector<float>) + 16 * sizeof(float)));
}

// Every kind of change the audio thread takes over (crossfade, a second response during a fade,
// pass-through and back, one channel) happens while the audio side is counted.
TEST(CabinetAllocation, BlockPathNeitherAllocatesNorFreesAcrossReplacements) {
    CabinetIrNode node;
    AudioConfig config;
    config.blockFrames = 128;
    node.prepare(config);
    node.setImpulseResponse(makeIr(8192, 0.1f));
    StereoBlock block(128);
    // Uncounted blocks that let the node take over its first response before the measured changes
    // begin.
    for (int i = 0; i < 4; ++i) {
        auto v = block.view(2, 0.0f);
        node.process(v);
    }

    // A null ir asks for pass-through. The number of blocks decides whether the next change lands
    // during a fade or after it.
    struct Step { std::shared_ptr<const ImpulseResponse> ir; int blocks; int channels; };
    const std::vector<Step> steps = {
        {makeIr(8192, 0.2f), 6, 2},   // full crossfade
        {makeIr(300, 0.3f), 2, 2},    // interrupted ...
        {makeIr(1, 1.0f), 6, 2},      // ... by a second response
        {nullptr, 3, 2},              // pass-through
        {makeIr(5000, 0.1f), 2, 1},   // back, one channel
        {makeIr(2000, 0.1f), 1, 1},
        {makeIr(100, 0.1f), 8, 1},
        {makeIr(8192, 0.1f), 8, 2},
    };
    // Summed here because each new counter starts again from zero.
    int64_t allocations = 0, frees = 0;
    float phase = 0.0f;
    for (const Step& step : steps) {
        node.setImpulseResponse(step.ir);  // control side, not counted
        for (int b = 0; b < step.blocks; ++b) {
            auto v = block.view(step.channels, phase += 1.0f);
            // Created after the view and destroyed at the end of each pass, so setImpulseResponse
            // never runs while counting.
            ScopedAllocationCounter counter;
            node.process(v);
            allocations += counter.counts().allocations;
            frees += counter.counts().frees;
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

// The hand-over under real concurrency: the audio thread is counted for its whole run while the
// control thread replaces responses as fast as it can. Sanitizers watch for use after free.
TEST(CabinetAllocation, ConcurrentReplacementsFreeNothingOnTheAudioThread) {
    CabinetIrNode node;
    AudioConfig config;
    config.blockFrames = 64;
    node.prepare(config);
    std::vector<std::shared_ptr<const ImpulseResponse>> responses;
    // Lengths run 1, 1501, 3001 up to 7501, so successive swaps differ in size as well as in
    // level.
    for (int i = 0; i < 6; ++i) responses.push_back(makeIr(static_cast<size_t>(1 + i * 1500), 0.05f * static_cast<float>(i + 1)));
    responses.push_back(nullptr);

    std::atomic<bool> done{false};
    // Starting at -1 makes the comparisons with 0 fail if the audio thread never stores its
    // results.
    std::atomic<int64_t> audioAllocations{-1}, audioFrees{-1}, blocksRun{0};
    std::thread audio([&] {
        StereoBlock block(64);
        auto v = block.view(2, 0.0f);
        ScopedAllocationCounter counter;
        int64_t blocks = 0;
        // The second condition guarantees 64 blocks even when all the replacements finish before
        // this thread gets going.
        while (!done.load(std::memory_order_acquire) || blocks < 64) {
            node.process(v);
            ++blocks;
        }
        blocksRun = blocks;
        audioAllocations = counter.counts().allocations;
        audioFrees = counter.counts().frees;
    });
    // With seven entries, 300 swaps go round the list 42 times and take 6 more, so pass-through is
    // entered and left repeatedly.
    for (int i = 0; i < 300; ++i) node.setImpulseResponse(responses[static_cast<size_t>(i) % responses.size()]);
    done.store(true, std::memory_order_release);
    // The join comes before the results are read and before node and responses go out of scope.
    audio.join();
    EXPECT_GT(blocksRun.load(), 0);
    EXPECT_EQ(audioAllocations.load(), 0);
    EXPECT_EQ(audioFrees.load(), 0);
}

void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds a 44-byte header and 64 bytes of data, whatever declaredData says. The RIFF size and the
// byte rate are left at 0. Format 1 is integer PCM and 3 is float.
std::vector<unsigned char> tinyWav(uint16_t format, uint16_t channels, uint16_t bits, uint32_t declaredData) {
    std::vector<unsigned char> b;
    auto text = [&](const char* s) { b.insert(b.end(), s, s + 4); };
    // Little-endian, as WAV requires, and keeps only the low 16 bits: the block alignment of 65535
    // float channels, 262140, is stored as 65532.
    auto u16 = [&](uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); };
    text("RIFF"); u32(0); text("WAVE");
    text("fmt "); u32(16); u16(format); u16(channels); u32(48000); u32(0); u16(channels * bits / 8); u16(bits);
    text("data"); u32(declaredData);
    for (int i = 0; i < 64; ++i) b.push_back(0x3F);
    return b;
}

// Declared data sizes never size a buffer: only what the file holds, within the frame limit, is read.
TEST(CabinetAllocation, LoaderMemoryIsBoundedByTheFileNotByItsDeclaredSize) {
    // The process id keeps test programs running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("tavrix_cab_alloc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto huge = folder / "huge.wav";
    const auto wide = folder / "wide.wav";
    writeBytes(huge, tinyWav(1, 1, 16, 0xFFFFFFF0u));
    // 65535 float channels by 8192 frames: within the frame limit, 2 GiB declared, 64 bytes present.
    writeBytes(wide, tinyWav(3, 65535, 32, 8192u * 65535u * 4u));

    ::testing::internal::CaptureStderr();
    {
        ScopedAllocationCounter counter;
        EXPECT_EQ(loadImpulseResponseWav(tavrix::platform::utf8ToUtf16(huge.string()), "huge.wav", 48000.0), nullptr);
        // bytes only grows and frees do not lower it, so this limits the sum of all requests to
        // under 1 MiB, not just the peak.
        EXPECT_LT(counter.counts().bytes, 1 << 20);
    }
    // Declared outside the scope so that the loaded response survives for the checks below.
    std::shared_ptr<ImpulseResponse> ir;
    {
        ScopedAllocationCounter counter;
        ir = loadImpulseResponseWav(tavrix::platform::utf8ToUtf16(wide.string()), "wide.wav", 48000.0);
        EXPECT_LT(counter.counts().bytes, 1 << 20);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Stops the test here if loading failed, as the next line dereferences ir.
    ASSERT_NE(ir, nullptr);
    EXPECT_EQ(ir->samples.size(), 8192u);
    // The number comes from the first file: 0xFFFFFFF0 declared bytes at 2 bytes per mono sample
    // are 2147483640 samples.
    EXPECT_NE(log.find("IR longa demais: 2147483640 amostras, maximo suportado 8192"), std::string::npos) << log;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
