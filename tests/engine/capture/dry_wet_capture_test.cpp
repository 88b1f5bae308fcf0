/*
 * These tests pin the behaviour of a capture that records the dry and wet signals of a block path
 * into fixed buffers and then writes each side as a 32-bit float WAV file. Each capture test walks
 * the same route: prepare sets the capacity, runBlock feeds copyDry then copyWet until the buffers
 * are full, and only then are both files written and read back byte by byte. The last two tests
 * compare whole files with stored hex, for the capture and for the simulated device writers. Files
 * go to a directory named after the process and the test, so concurrent runs do not share one.
 */
#include "capture/dry_wet_capture.h"
#include "platform/simulated/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

// Owns one directory for the lifetime of a test scope and removes it with its contents when the
// scope ends, also when an ASSERT returns early.
class TempDir {
public:
    TempDir() {
        // The process id keeps runs from other clones of the project, at the same time, apart.
        path_ = fs::temp_directory_path() / ("tavrix_capture_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a directory left by an earlier run may exist;
        // stale files would upset the checks that a file was not created.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload does not throw for file system errors. An exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Returns a string by value. A caller that passes file(...).c_str() straight into a call is
    // fine, as the temporary lives until that full expression ends, but the pointer must not be
    // stored.
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A file that cannot be opened reads as an empty vector, so callers check the size before they
// index into the bytes.
std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
    // Assembles a little-endian value whatever the byte order of the host. The top byte is cast
    // first because it would otherwise be promoted to int and shifted into the sign bit. There is
    // no bounds check.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t u16(const std::vector<unsigned char>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
float f32(const std::vector<unsigned char>& b, size_t at) {
    const uint32_t bits = u32(b, at);
    float v;
    // Copying the bits keeps the exact float and avoids reading an integer through a float
    // pointer, which the aliasing rules forbid.
    std::memcpy(&v, &bits, 4);
    return v;
}

// Feeds the capture the way the block path does: dry copy, (processing), wet copy.
void runBlock(DryWetCapture& cap, std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, int frames) {
    // The outer vectors give the channel count and the inner ones the samples. Each inner vector
    // must hold at least the given number of frames, as only raw pointers are handed on.
    std::vector<const float*> inPtr, outPtr;
    for (auto& c : in) inPtr.push_back(c.data());
    for (auto& c : out) outPtr.push_back(c.data());
    cap.copyDry(inPtr.data(), static_cast<int>(in.size()), frames);
    cap.copyWet(outPtr.data(), static_cast<int>(out.size()), frames);
}

// Checks every header field against the channel count. The six-channel row expects two channels in
// the file, and blockAlign is 4 bytes per channel written, so 8 for stereo and 4 for mono.
TEST(DryWetCapture, HeaderBytesForStereoAndMono) {
    struct Row {
        int channels;
        uint16_t expectChannels;
        uint16_t blockAlign;
    } rows[] = {{2, 2, 8}, {1, 1, 4}, {6, 2, 8}};
    for (const Row& r : rows) {
        DryWetCapture cap;
        cap.prepare(48000.0, r.channels, 0.01);  // 480 frames
        ASSERT_EQ(cap.capacityFrames(), 480);
        std::vector<std::vector<float>> in(static_cast<size_t>(r.channels), std::vector<float>(480));
        std::vector<std::vector<float>> out(static_cast<size_t>(r.channels), std::vector<float>(480));
        for (int c = 0; c < r.channels; ++c) {
            for (int i = 0; i < 480; ++i) {
                // Each sample names its own place: channel 1, frame 7 is 1007. The wet side is
                // negated, so swapped channels, shifted frames or swapped files all show up. These
                // whole numbers are exact in a float.
                in[c][i] = static_cast<float>(c * 1000 + i);
                out[c][i] = -static_cast<float>(c * 1000 + i);
            }
        }
        runBlock(cap, in, out, 480);
        ASSERT_TRUE(cap.isComplete());
        TempDir dir;
        ASSERT_TRUE(cap.writeFiles(dir.file("dry.wav").c_str(), dir.file("wet.wav").c_str()));
        for (const char* name : {"dry.wav", "wet.wav"}) {
            const std::vector<unsigned char> b = readAll(dir.file(name));
            const uint32_t dataBytes = 480u * r.blockAlign;
            // For stereo this is 44 + 480 * 8 = 3884 bytes. It is an ASSERT because the reads
            // below index without bounds checks.
            ASSERT_EQ(b.size(), 44u + dataBytes);
            EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
            // The RIFF size leaves out its own field and the tag before it, 8 bytes together,
            // hence 36 rather than 44.
            EXPECT_EQ(u32(b, 4), 36u + dataBytes);
            EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
            EXPECT_EQ(u32(b, 16), 16u);
            // Format tag 3 means IEEE float samples; integer PCM would be 1.
            EXPECT_EQ(u16(b, 20), 3u);
            EXPECT_EQ(u16(b, 22), r.expectChannels);
            EXPECT_EQ(u32(b, 24), 48000u);
            EXPECT_EQ(u32(b, 28), 48000u * r.blockAlign);
            EXPECT_EQ(u16(b, 32), r.blockAlign);
            EXPECT_EQ(u16(b, 34), 32u);
            EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
            EXPECT_EQ(u32(b, 40), dataBytes);
            // Interleaved frames: channel 0 then channel 1.
            const float sign = std::strcmp(name, "dry.wav") == 0 ? 1.0f : -1.0f;
            // Zero and negative zero compare equal, so this check holds for the negated wet side
            // too.
            EXPECT_EQ(f32(b, 44), 0.0f);
            // Frame 7 starts at byte 44 + 56 = 100 in stereo and at 44 + 28 = 72 in mono.
            EXPECT_EQ(f32(b, 44 + r.blockAlign * 7), sign * 7.0f);
            if (r.expectChannels == 2) {
                EXPECT_EQ(f32(b, 44 + 8 * 7 + 4), sign * 1007.0f);
            }
        }
    }
}

// 90 s at 48000 Hz is 4320000 frames, and 4320000 / 256 is exactly 16875, so the last block fills
// the buffers with no remainder.
TEST(DryWetCapture, NinetySecondsCompleteAfter16875BlocksOf256) {
    DryWetCapture cap;
    cap.prepare(48000.0, 2, 90.0);
    ASSERT_EQ(cap.capacityFrames(), 4320000);
    std::vector<std::vector<float>> in(2, std::vector<float>(256, 0.25f));
    std::vector<std::vector<float>> out(2, std::vector<float>(256, -0.5f));
    TempDir dir;
    for (int block = 1; block <= 16875; ++block) {
        runBlock(cap, in, out, 256);
        // Comparing on every block catches completion that comes too early as well as too late.
        ASSERT_EQ(cap.isComplete(), block == 16875) << block;
        // Writing before completion would race the audio thread's copies: it is refused.
        if (block == 100) {
            EXPECT_FALSE(cap.writeFiles(dir.file("d.wav").c_str(), dir.file("w.wav").c_str()));
        }
    }
    // The refusal must come before any file is opened, otherwise an empty file would be left
    // behind.
    EXPECT_FALSE(fs::exists(dir.file("d.wav")));
    // Later blocks do not touch the buffers.
    std::vector<std::vector<float>> other(2, std::vector<float>(256, 9.0f));
    // The value 9 differs from both recorded ones, so a write past completion, or a wrap to the
    // start, would change the position or the last samples read below.
    runBlock(cap, other, other, 256);
    EXPECT_EQ(cap.position(), 4320000);
    EXPECT_EQ(cap.buffer(DryWetCapture::Side::Dry, 1).back(), 0.25f);
    EXPECT_EQ(cap.buffer(DryWetCapture::Side::Wet, 0).back(), -0.5f);

    ASSERT_TRUE(cap.writeFiles(dir.file("d.wav").c_str(), dir.file("w.wav").c_str()));
    EXPECT_EQ(fs::file_size(dir.file("d.wav")), 44u + 4320000u * 8u);
    EXPECT_EQ(fs::file_size(dir.file("w.wav")), 44u + 4320000u * 8u);
    EXPECT_TRUE(cap.isComplete());  // writing does not reset the capture

    // A new prepare restarts from empty.
    cap.prepare(48000.0, 1, 1.0);
    // The new capture is shorter and mono. Its second channel has no storage at all, unlike a
    // prepared channel that merely gets no input.
    EXPECT_FALSE(cap.isComplete());
    EXPECT_EQ(cap.position(), 0);
    EXPECT_EQ(cap.buffer(DryWetCapture::Side::Dry, 0).size(), 48000u);
    EXPECT_TRUE(cap.buffer(DryWetCapture::Side::Dry, 1).empty());
}

// Three blocks of 300 reach frame 900. The fourth must be cut to the 100 frames that remain, not
// dropped and not written past the end.
TEST(DryWetCapture, PartialLastBlockAndWorkingChannels) {
    DryWetCapture cap;
    cap.prepare(1000.0, 2, 1.0);  // 1000 frames
    std::vector<std::vector<float>> mono(1, std::vector<float>(300, 1.0f));
    for (int i = 0; i < 3; ++i) runBlock(cap, mono, mono, 300);
    EXPECT_EQ(cap.position(), 900);
    runBlock(cap, mono, mono, 300);  // only 100 fit
    EXPECT_TRUE(cap.isComplete());
    EXPECT_EQ(cap.position(), 1000);
    // One working channel fills only channel 0; channel 1 stays zero.
    EXPECT_EQ(cap.buffer(DryWetCapture::Side::Dry, 0)[999], 1.0f);
    // Index 999 lies in the part taken from the cut block, so it also shows that the truncated
    // copy reaches the last frame.
    EXPECT_EQ(cap.buffer(DryWetCapture::Side::Dry, 1)[999], 0.0f);
}

// A prepare at the same sizes keeps the buffers uncleared; what the new capture has not reached,
// and a channel it does not bring, still reads as silence, in the buffers and in the file.
TEST(DryWetCapture, SameSizePrepareKeepsBuffersAndShowsOnlyTheNewCapture) {
    DryWetCapture cap;
    cap.prepare(1000.0, 2, 1.0);
    // Both channels and both sides are filled to the end with 0.75, so any old sample that leaks
    // into the next capture is easy to tell from 0.5 and 0.
    std::vector<std::vector<float>> loud(2, std::vector<float>(500, 0.75f));
    runBlock(cap, loud, loud, 500);
    runBlock(cap, loud, loud, 500);
    ASSERT_TRUE(cap.isComplete());
    // The address is kept to show later that the second prepare did not reallocate.
    const float* before = cap.buffer(DryWetCapture::Side::Dry, 0).data();

    cap.prepare(1000.0, 2, 1.0);
    EXPECT_EQ(cap.buffer(DryWetCapture::Side::Dry, 0).data(), before);
    EXPECT_FALSE(cap.isComplete());
    std::vector<std::vector<float>> mono(1, std::vector<float>(300, 0.5f));
    runBlock(cap, mono, mono, 300);
    // These indexes lie within the 300 new frames. Both held 0.75 before, so the copy has to
    // account for the channel that the mono input does not bring.
    EXPECT_EQ(cap.buffer(DryWetCapture::Side::Dry, 1)[299], 0.0f);
    EXPECT_EQ(cap.buffer(DryWetCapture::Side::Wet, 1)[0], 0.0f);

    TempDir dir;
    // writeWav succeeds here at 300 of 1000 frames, whereas writeFiles refuses a capture that is
    // not complete.
    ASSERT_TRUE(cap.writeWav(dir.file("d.wav").c_str(), DryWetCapture::Side::Dry));
    const auto bytes = readAll(dir.file("d.wav"));
    // The file covers the full capacity, not just the frames recorded so far: 44 + 1000 * 8 = 8044
    // bytes.
    ASSERT_EQ(bytes.size(), 44u + 1000u * 8u);
    for (size_t frame = 0; frame < 1000; ++frame) {
        ASSERT_EQ(f32(bytes, 44 + frame * 8), frame < 300 ? 0.5f : 0.0f) << frame;
        // Byte 48 is the second channel of frame 0, one float after the first.
        ASSERT_EQ(f32(bytes, 48 + frame * 8), 0.0f) << frame;
    }
}

TEST(DryWetCapture, FailuresAnswerFalse) {
    DryWetCapture cap;
    cap.prepare(100.0, 2, 1.0);
    std::vector<std::vector<float>> s(2, std::vector<float>(100, 0.1f));
    runBlock(cap, s, s, 100);
    ASSERT_TRUE(cap.isComplete());
    TempDir dir;
    // The parent folders do not exist and opening a file for writing does not create them, so the
    // open fails.
    const std::string missing = dir.file("no/such/folder/x.wav");
    EXPECT_FALSE(cap.writeFiles(missing.c_str(), dir.file("wet.wav").c_str()));
    EXPECT_FALSE(fs::exists(dir.file("wet.wav")));  // the wet file is not attempted
    EXPECT_FALSE(cap.writeFiles(nullptr, dir.file("wet.wav").c_str()));
    EXPECT_FALSE(cap.writeFiles(dir.file("dry.wav").c_str(), nullptr));
    EXPECT_FALSE(cap.writeFiles(dir.file("dry.wav").c_str(), missing.c_str()));
    // A failed write leaves the finished recording in place, so the caller can try again with
    // other paths.
    EXPECT_TRUE(cap.isComplete());
#ifdef __linux__
    // A write error after a successful open (a full device) is reported, not hidden.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(cap.writeWav("/dev/full", DryWetCapture::Side::Dry));
    }
#endif

    // Rates that give no capacity: the capture stays empty and never completes.
    for (double rate : {0.0, -48000.0, std::nan(""), 1e300}) {
        // Each rate defeats a different check: zero, a negative, a NaN that fails ordinary
        // comparisons, and a product of 9e301 frames that no integer type can hold.
        DryWetCapture empty;
        empty.prepare(rate, 2, 90.0);
        EXPECT_EQ(empty.capacityFrames(), 0) << rate;
        runBlock(empty, s, s, 100);
        // Position and capacity are both 0 here, so completion cannot be a plain comparison of the
        // two.
        EXPECT_FALSE(empty.isComplete()) << rate;
        EXPECT_EQ(empty.position(), 0);
    }
}

// Filled by a helper, the buffers end as prepare leaves them: sizes, zeros, capacity, and a
// capacity that cannot be had leaves the capture empty.
TEST(DryWetCapture, BackgroundPrepareEndsAsPrepareDoes) {
    // The first three rows give 4320000, 1000 and 88200 frames. The last two give no capacity, so
    // the background path has to fail in the same way as prepare.
    struct Row {
        double rate;
        int channels;
        double seconds;
    } rows[] = {{48000.0, 2, 90.0}, {1000.0, 1, 1.0}, {44100.0, 6, 2.0}, {0.0, 2, 90.0}, {1e300, 2, 90.0}};
    std::vector<std::vector<float>> in(2, std::vector<float>(64, 0.5f));
    for (const Row& r : rows) {
        DryWetCapture expected, background;
        expected.prepare(r.rate, r.channels, r.seconds);
        // A previous capture of other sizes, still being filled, is replaced.
        background.prepareInBackground(8000.0, 2, 3.0);
        // No wait between the two calls: the second has to deal with a fill that may still be
        // running.
        background.prepareInBackground(r.rate, r.channels, r.seconds);
        // The buffers may be read only after this returns, since until then the helper may still
        // be writing them.
        background.awaitBuffers();
        EXPECT_EQ(background.capacityFrames(), expected.capacityFrames()) << r.rate;
        EXPECT_EQ(background.channels(), expected.channels()) << r.rate;
        for (DryWetCapture::Side side : {DryWetCapture::Side::Dry, DryWetCapture::Side::Wet}) {
            for (int c = 0; c < 2; ++c) {
                // Vector equality covers the size and every sample, so it also matches the empty
                // second channel of the mono row.
                EXPECT_TRUE(background.buffer(side, c) == expected.buffer(side, c)) << r.rate << " " << c;
            }
        }
        // The same block goes into both captures. For the mono row it brings more channels than
        // were prepared.
        runBlock(expected, in, in, 64);
        runBlock(background, in, in, 64);
        EXPECT_EQ(background.position(), expected.position()) << r.rate;
        EXPECT_TRUE(background.buffer(DryWetCapture::Side::Dry, 0) == expected.buffer(DryWetCapture::Side::Dry, 0)) << r.rate;
    }
    // Same sizes again: the buffers are kept, no helper needed.
    DryWetCapture kept;
    kept.prepareInBackground(1000.0, 2, 1.0);
    kept.awaitBuffers();
    const float* before = kept.buffer(DryWetCapture::Side::Wet, 1).data();
    kept.prepareInBackground(1000.0, 2, 1.0);
    kept.awaitBuffers();
    // An unchanged address shows that the second call reused the storage.
    EXPECT_EQ(kept.buffer(DryWetCapture::Side::Wet, 1).data(), before);
}

// Every WAV file the engine writes, byte for byte as its writers wrote them when each had a header
// writer of its own: the files that tools and people open must not change with the writer.

fs::path floatWavFilesDir() {
    // The caller removes the directory itself at the end of the test.
    const fs::path dir = fs::temp_directory_path() / ("tavrix_float_wav_files_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string floatWavFilesHex(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Plain char may be signed. Without the cast a byte of 0x80 or more would turn negative
        // and index before the start of the digit table.
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Values whose bits tell a sign, a denormal, the largest float and a NaN apart.
const std::vector<float>& floatWavFilesValues() {
    // Built once and returned by reference, so pointers taken from data() stay valid for the rest
    // of the run.
    static const std::vector<float> values = {0.5f, -0.25f, 1.0f / 3.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                                              std::numeric_limits<float>::max()};
    return values;
}

// Runs each row through a full capture and compares both files as hex, so a change to any header
// field or sample bit fails. The seconds are written as frames / rate to ask for just 3, 4 or 2
// frames.
TEST(FloatWavFiles, DryWetCaptureFilesKeepTheirBytes) {
    struct Row {
        const char* name;
        double rate;
        int channels;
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
        // The input is sized from the capacity the capture reports, so a single pair of copies
        // fills it exactly.
        const int frames = cap.capacityFrames();
        ASSERT_GT(frames, 0);
        std::vector<std::vector<float>> in(static_cast<size_t>(row.channels)), out(static_cast<size_t>(row.channels));
        for (int c = 0; c < row.channels; ++c) {
            for (int i = 0; i < frames; ++i) {
                // In the stereo row channel 0 takes values 0 to 2 and channel 1 values 3 to 5. The
                // mono rows start at value 0 and run on.
                const float v = floatWavFilesValues()[static_cast<size_t>(c * 3 + i) % floatWavFilesValues().size()];
                in[static_cast<size_t>(c)].push_back(v);
                // Negation flips only the sign bit, so negative zero becomes positive zero and the
                // wet bytes stay predictable.
                out[static_cast<size_t>(c)].push_back(-v);
            }
        }
        // Pointers are taken only after all push_back calls, which may move the samples.
        std::vector<const float*> inPtr, outPtr;
        for (auto& c : in) inPtr.push_back(c.data());
        for (auto& c : out) outPtr.push_back(c.data());
        cap.copyDry(inPtr.data(), row.channels, frames);
        cap.copyWet(outPtr.data(), row.channels, frames);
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
    // The counts are frames then channels: 3 * 2 uses all six values, and the mono file below uses
    // the first five.
    ASSERT_TRUE(winsim::writeFloatWav((dir / "stereo.wav").string(), v.data(), 3, 2, 48000));
    ASSERT_TRUE(winsim::writeFloatWav((dir / "mono.wav").string(), v.data(), 5, 1, 44100));
    {
        // A render file grows block by block; its header states what it holds at each flush.
        winsim::WavSink sink((dir / "render.wav").string(), false);
        sink.setFormat(2, 96000);
        sink.append(v.data(), 2);
        sink.flush();
        // The first append took 2 frames of 2 channels, so the next sample is at index 4. The sink
        // is destroyed at the end of this scope, before the file is read.
        sink.append(v.data() + 4, 1);
    }
    EXPECT_EQ(floatWavFilesHex(dir / "stereo.wav"),
              "524946463c00000057415645666d7420100000000300020080bb000000dc05000800200064617461180000000000003f"
              "000080beabaaaa3e0000008001000000ffff7f7f");
    EXPECT_EQ(floatWavFilesHex(dir / "mono.wav"),
              "524946463800000057415645666d7420100000000300010044ac000010b102000400200064617461140000000000003f"
              "000080beabaaaa3e0000008001000000");
    // All three frames are expected although the last one came after the only explicit flush, so
    // closing the sink has to bring the header up to date.
    EXPECT_EQ(floatWavFilesHex(dir / "render.wav"),
              "524946463c00000057415645666d742010000000030002000077010000b80b000800200064617461180000000000003f"
              "000080beabaaaa3e0000008001000000ffff7f7f");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrix
