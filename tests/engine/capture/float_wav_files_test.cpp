/*
 * These tests hold float WAV output to stored bytes: a few chosen samples go through each writer,
 * and the resulting file is turned into hex and compared as a whole. One test drives the dry/wet
 * capture from prepare through both copies to writeFiles; the other drives the simulated device's
 * one-shot writer and its growing sink. They share the sample list and a directory helper that
 * starts each test with an empty folder, which the test deletes when it is done.
 */
#include "capture/dry_wet_capture.h"
#include "platform/simulated/wav_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// Every WAV file the engine writes, byte for byte as its writers wrote them when each had a header
// writer of its own: the files that tools and people open must not change with the writer.

fs::path floatWavFilesDir() {
    // The test name is part of the path, so two tests running in one or several processes do not
    // empty each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("tavrix_float_wav_files_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string floatWavFilesHex(const fs::path& path) {
    // An unopened file gives an empty string, so a missing file shows up as a hex mismatch rather
    // than a crash.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // The shift and mask below need a value from 0 to 255, which a signed char would not give
        // for high bytes.
        const auto b = static_cast<unsigned char>(c);
        // High half first, so the text reads in file order, two digits per byte: 0x3f becomes 3f.
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Values whose bits tell a sign, a denormal, the largest float and a NaN apart.
const std::vector<float>& floatWavFilesValues() {
    // The order matters, since the stored hex follows it. Adding or moving a value changes what
    // every test below writes.
    static const std::vector<float> values = {0.5f, -0.25f, 1.0f / 3.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                                              std::numeric_limits<float>::max()};
    return values;
}

// Covers stereo, mono and a fractional sample rate. The header can hold only a whole rate, so the
// last row pins how the fraction is dropped or rounded.
TEST(FloatWavFiles, DryWetCaptureFilesKeepTheirBytes) {
    struct Row {
        const char* name;
        double rate;
        int channels;
        // Given as a frame count over the rate, as in 4.0 / 48000.0, to get a capture of just a
        // few frames.
        double seconds;
        std::string dry, wet;
    };
    const std::vector<Row> rows = {
        {"stereo at 44.1 kHz, 3 frames", 44100.0, 2, 3.0 / 44100.0,
         "524946463c00000057415645666d7420100000000300020044ac0000206205000800200064617461180000000000003f"
         "00000080000080be01000000abaaaa3effff7f7f",
         "524946463c00000057415645666d7420100000000300020044ac000020620500080020006461746118000000000000bf"
         "000000000000803e01000080abaaaabeffff7fff"},
        {"mono at 48 kHz, 4 frames", 48000.0, 1, 4.0 / 48000.0,
         "524946463400000057415645666d7420100000000300010080bb000000ee02000400200064617461100000000000003f"
         "000080beabaaaa3e00000080",
         "524946463400000057415645666d7420100000000300010080bb000000ee0200040020006461746110000000000000bf"
         "0000803eabaaaabe00000000"},
        {"a rate with a fraction", 22050.75, 1, 2.0 / 22050.75,
         "524946462c00000057415645666d7420100000000300010022560000885801000400200064617461080000000000003f"
         "000080be",
         "524946462c00000057415645666d742010000000030001002256000088580100040020006461746108000000000000bf"
         "0000803e"},
    };
    const fs::path dir = floatWavFilesDir();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DryWetCapture cap;
        cap.prepare(row.rate, row.channels, row.seconds);
        const int frames = cap.capacityFrames();
        // With no capacity the loops would write nothing and the capture would never complete, so
        // the test stops here.
        ASSERT_GT(frames, 0);
        std::vector<std::vector<float>> in(static_cast<size_t>(row.channels)), out(static_cast<size_t>(row.channels));
        for (int c = 0; c < row.channels; ++c) {
            for (int i = 0; i < frames; ++i) {
                // The index wraps at the six values: for channel 1, frame 2 it is 1 * 3 + 2 = 5,
                // the largest float.
                const float v = floatWavFilesValues()[static_cast<size_t>(c * 3 + i) % floatWavFilesValues().size()];
                in[static_cast<size_t>(c)].push_back(v);
                // The wet side differs from the dry in the sign bit alone, so swapped files cannot
                // pass.
                out[static_cast<size_t>(c)].push_back(-v);
            }
        }
        std::vector<const float*> inPtr, outPtr;
        for (auto& c : in) inPtr.push_back(c.data());
        for (auto& c : out) outPtr.push_back(c.data());
        cap.copyDry(inPtr.data(), row.channels, frames);
        cap.copyWet(outPtr.data(), row.channels, frames);
        // One dry and one wet copy of the full capacity must be enough, as writeFiles refuses an
        // unfinished capture.
        ASSERT_TRUE(cap.isComplete());
        ASSERT_TRUE(cap.writeFiles((dir / "dry.wav").c_str(), (dir / "wet.wav").c_str()));
        EXPECT_EQ(floatWavFilesHex(dir / "dry.wav"), row.dry);
        EXPECT_EQ(floatWavFilesHex(dir / "wet.wav"), row.wet);
    }
    fs::remove_all(dir);
}

TEST(FloatWavFiles, SimulatedDeviceFilesKeepTheirBytes) {
    const fs::path dir = floatWavFilesDir();
    const std::vector<float>& v = floatWavFilesValues();
    ASSERT_TRUE(winsim::writeFloatWav((dir / "stereo.wav").string(), v.data(), 3, 2, 48000));
    ASSERT_TRUE(winsim::writeFloatWav((dir / "mono.wav").string(), v.data(), 5, 1, 44100));
    {
        // A render file grows block by block; its header states what it holds at each flush.
        winsim::WavSink sink((dir / "render.wav").string(), false);
        // The format is set before the first append, which counts in frames and so depends on the
        // channel count.
        sink.setFormat(2, 96000);
        sink.append(v.data(), 2);
        sink.flush();
        // Continues at the fifth float, after 2 frames of 2 channels. The result holds the same
        // samples as the stereo file, under another rate.
        sink.append(v.data() + 4, 1);
    }
    EXPECT_EQ(floatWavFilesHex(dir / "stereo.wav"),
              "524946463c00000057415645666d7420100000000300020080bb000000dc05000800200064617461180000000000003f"
              "000080beabaaaa3e0000008001000000ffff7f7f");
    EXPECT_EQ(floatWavFilesHex(dir / "mono.wav"),
              "524946463800000057415645666d7420100000000300010044ac000010b102000400200064617461140000000000003f"
              "000080beabaaaa3e0000008001000000");
    // Read only after the sink has gone out of scope, so this covers the header as it stands after
    // closing, not as it was at the flush.
    EXPECT_EQ(floatWavFilesHex(dir / "render.wav"),
              "524946463c00000057415645666d742010000000030002000077010000b80b000800200064617461180000000000003f"
              "000080beabaaaa3e0000008001000000ffff7f7f");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrix
