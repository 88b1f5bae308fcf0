/*
 * Builds small WAV files byte by byte, loads them and checks both the returned response and the
 * exact line written to stderr. Test bytes go through loadBytes into a temporary folder, then
 * through loadFile, which captures the log around the load. A refusal is a null pointer plus one
 * bypass line giving the reason; a success is a mono response plus one loaded line. The message
 * texts are compared whole, so rewording one in the loader breaks these tests.
 */
#include "nodes/ir_wav_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/nodes/wav_fixture.h"
#include "platform/platform_services.h"

namespace tavrix::dsp::nodes {
namespace {

using tavrix::testing::TempFolder;
using tavrix::testing::WavBytes;

// Pairs what one load returned with what it printed. The pointer is null when the file was
// refused.
struct LoadResult {
    std::shared_ptr<ImpulseResponse> ir;
    std::string log;
};

// The path is what gets opened, while the display text is what the messages show. Google Test
// allows one stderr capture at a time, so the capture started here has to be ended before another
// load begins.
LoadResult loadFile(const std::filesystem::path& path, const char* display, double rate = 48000.0) {
    ::testing::internal::CaptureStderr();
    LoadResult r;
    // The loader's path argument is made from UTF-8, whereas path.string() gives the platform's
    // narrow form. The two agree for ASCII names; the test with accented letters converts its path
    // itself.
    r.ir = loadImpulseResponseWav(platform::utf8ToUtf16(path.string()), display, rate);
    r.log = ::testing::internal::GetCapturedStderr();
    return r;
}

// The folder object ends with this call, yet callers go on to read the samples, so the response
// must hold its own data.
LoadResult loadBytes(const WavBytes& wav, double rate = 48000.0) {
    TempFolder folder("tavrix_ir_loader");
    const auto path = folder.path() / "ir.wav";
    wav.writeTo(path);
    return loadFile(path, "ir.wav", rate);
}

// Repeats -100 to 99, so index 200 is -100 again. The remainder is cast to int before subtracting,
// because in size_t a value below 100 would wrap around. The peak stays far below full scale, so
// no peak scaling disturbs the comparison.
std::vector<int16_t> ramp16(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<int>(i % 200) - 100);
    return v;
}

// Common start of the refusal lines. It opens a parenthesis that each expected text closes.
const std::string kBypass = "TAVRIX CAB: no IR loaded - BYPASS (";

// The expected line is kept without its newline, which is added at the comparison.
struct RefusalCase {
    const char* name;
    WavBytes wav;
    std::string expectedLine;
};

// Some rows pin the order of the checks: a 24-bit file at 44.1 kHz must be refused for its format,
// not its rate. Others pin the arithmetic. The format tag 0xFFFE is printed as a signed 16-bit
// number, hence -2. One byte of 16-bit mono is 1 / 2 = 0 frames, so nothing is left to load. A
// declared 0xFFFFFFFE bytes is 2147483647 frames, and that count is reported although the file
// holds four bytes of data.
TEST(IrWavLoader, RefusesEveryMalformedOrUnsupportedFileWithItsLine) {
    const std::vector<RefusalCase> cases = {
        {"not riff", WavBytes().raw("RIFX").u32(0).raw("WAVE").fmt(1, 1, 48000, 16).pcm16Data({1}),
         kBypass + "arquivo nao e WAV valido: ir.wav)"},
        {"not wave", WavBytes().raw("RIFF").u32(0).raw("AVI ").fmt(1, 1, 48000, 16).pcm16Data({1}),
         kBypass + "arquivo nao e WAV valido: ir.wav)"},
        {"shorter than header", WavBytes().raw("RIFF").u32(0), kBypass + "arquivo nao e WAV valido: ir.wav)"},
        {"no data", WavBytes().header().fmt(1, 1, 48000, 16), kBypass + "WAV sem chunk fmt/data: ir.wav)"},
        {"no fmt", WavBytes().header().pcm16Data({1, 2}), kBypass + "WAV sem chunk fmt/data: ir.wav)"},
        {"fmt shorter than 16 bytes is skipped",
         WavBytes().header().raw("fmt ").u32(14).u16(1).u16(1).u32(48000).u32(96000).u16(2).pcm16Data({1}),
         kBypass + "WAV sem chunk fmt/data: ir.wav)"},
        {"24-bit", WavBytes().header().fmt(1, 1, 48000, 24).dataHeader(6).zeros(6),
         kBypass + "formato nao suportado: audioFormat=1 bits=24 channels=1; use PCM 16-bit ou float 32-bit)"},
        {"8-bit", WavBytes().header().fmt(1, 2, 48000, 8).dataHeader(4).zeros(4),
         kBypass + "formato nao suportado: audioFormat=1 bits=8 channels=2; use PCM 16-bit ou float 32-bit)"},
        {"extensible", WavBytes().header().fmt(0xFFFE, 2, 48000, 16, 40).pcm16Data({1, 2}),
         kBypass + "formato nao suportado: audioFormat=-2 bits=16 channels=2; use PCM 16-bit ou float 32-bit)"},
        {"float 64", WavBytes().header().fmt(3, 1, 48000, 64).dataHeader(8).zeros(8),
         kBypass + "formato nao suportado: audioFormat=3 bits=64 channels=1; use PCM 16-bit ou float 32-bit)"},
        {"zero channels", WavBytes().header().fmt(1, 0, 48000, 16).pcm16Data({1}),
         kBypass + "formato nao suportado: audioFormat=1 bits=16 channels=0; use PCM 16-bit ou float 32-bit)"},
        {"format is checked before rate", WavBytes().header().fmt(1, 1, 44100, 24).dataHeader(6).zeros(6),
         kBypass + "formato nao suportado: audioFormat=1 bits=24 channels=1; use PCM 16-bit ou float 32-bit)"},
        {"44.1 kHz", WavBytes().header().fmt(1, 2, 44100, 16).pcm16Data({1, 2}),
         kBypass + "sample rate do WAV=44100 nao bate com o engine=48000; sem resample)"},
        {"one byte of data", WavBytes().header().fmt(1, 1, 48000, 16).dataHeader(1).zeros(2),
         kBypass + "WAV sem amostras validas: ir.wav)"},
        {"empty data", WavBytes().header().fmt(3, 1, 48000, 32).dataHeader(0),
         kBypass + "WAV sem amostras validas: ir.wav)"},
        {"8193 frames", WavBytes().header().fmt(1, 1, 48000, 16).pcm16Data(ramp16(8193)),
         kBypass + "IR longa demais: 8193 amostras, maximo suportado 8192)"},
        // 4 GiB declared in a file of about 50 bytes: refused by its declared length, nothing read.
        {"4 GiB declared", WavBytes().header().fmt(1, 1, 48000, 16).dataHeader(0xFFFFFFFEu).zeros(4),
         kBypass + "IR longa demais: 2147483647 amostras, maximo suportado 8192)"},
    };
    for (const auto& c : cases) {
        const LoadResult r = loadBytes(c.wav);
        EXPECT_EQ(r.ir, nullptr) << c.name;
        // Comparing the whole log also catches a second message printed for the same file.
        EXPECT_EQ(r.log, c.expectedLine + "\n") << c.name;
    }
}

TEST(IrWavLoader, MissingFileIsReportedWithTheDisplayPath) {
    TempFolder folder("tavrix_ir_loader");
    // The real path and the display path differ on purpose, so the message shows which of them it
    // was built from.
    const LoadResult r = loadFile(folder.path() / "nada.wav", "C:/minha pasta/nada.wav");
    EXPECT_EQ(r.ir, nullptr);
    EXPECT_EQ(r.log, kBypass + "arquivo nao encontrado: C:/minha pasta/nada.wav)\n");
}

TEST(IrWavLoader, RateMessageShowsTheEngineRateWithoutDecimals) {
    // An engine rate of 44100.4 must print as 44100.
    const LoadResult r = loadBytes(WavBytes().header().fmt(1, 1, 48000, 16).pcm16Data({1}), 44100.4);
    EXPECT_EQ(r.log, kBypass + "sample rate do WAV=48000 nao bate com o engine=44100; sem resample)\n");
}

TEST(IrWavLoader, AcceptsSixteenBitAndFloatWithLengthLimitAndPrintsTheLoadedLine) {
    // 8192 frames is the largest length accepted; the refusal table covers 8193.
    const auto longest = ramp16(8192);
    LoadResult r = loadBytes(WavBytes().header().fmt(1, 1, 48000, 16).pcm16Data(longest));
    ASSERT_NE(r.ir, nullptr);
    EXPECT_EQ(r.log, "TAVRIX CAB: IR loaded (path=ir.wav sampleRate=48000 channels=1 samples=8192)\n");
    ASSERT_EQ(r.ir->samples.size(), 8192u);
    EXPECT_EQ(r.ir->sampleRate, 48000.0f);
    // Exact equality is right here: a 16-bit integer fits a float and dividing by 32768, a power
    // of two, loses nothing. It also shows that a quiet response is not scaled up, as the peak is
    // only 100 / 32768.
    for (size_t i = 0; i < longest.size(); ++i) ASSERT_EQ(r.ir->samples[i], longest[i] / 32768.0f) << i;

    // The file rate has to match the engine rate, not one fixed value, so 96 kHz is accepted by a
    // 96 kHz engine.
    r = loadBytes(WavBytes().header().fmt(3, 1, 96000, 32).floatData({0.5f, -0.25f, 1.0f}), 96000.0);
    ASSERT_NE(r.ir, nullptr);
    EXPECT_EQ(r.log, "TAVRIX CAB: IR loaded (path=ir.wav sampleRate=96000 channels=1 samples=3)\n");
    EXPECT_THAT(r.ir->samples, ::testing::ElementsAre(0.5f, -0.25f, 1.0f));  // peak 1.0: unchanged
    EXPECT_EQ(r.ir->sampleRate, 96000.0f);
}

TEST(IrWavLoader, MixesChannelsScalesPeaksAndZeroesNonFiniteSamples) {
    // Stereo 16-bit: opposite channels cancel, one-sided ones halve.
    LoadResult r = loadBytes(WavBytes().header().fmt(1, 2, 48000, 16).pcm16Data({16384, -16384, 16384, 0, -32768, -32768}));
    ASSERT_NE(r.ir, nullptr);
    EXPECT_THAT(r.ir->samples, ::testing::ElementsAre(0.0f, 0.25f, -1.0f));
    EXPECT_EQ(r.log, "TAVRIX CAB: IR loaded (path=ir.wav sampleRate=48000 channels=2 samples=3)\n");

    // Float peak of 2.0: the whole response is halved.
    r = loadBytes(WavBytes().header().fmt(3, 1, 48000, 32).floatData({2.0f, -1.0f, 0.5f}));
    ASSERT_NE(r.ir, nullptr);
    EXPECT_THAT(r.ir->samples, ::testing::ElementsAre(1.0f, -0.5f, 0.25f));

    // Three channels of float, one of them carrying non-finite values.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A non-finite sample counts as zero but its channel stays in the divisor: (0.3 + 0.3 + 0) / 3
    // = 0.2 and (0.6 + 0 + 0) / 3 = 0.2. Leaving it out of the average would give 0.3 for both
    // frames.
    r = loadBytes(WavBytes().header().fmt(3, 3, 48000, 32).floatData({0.3f, 0.3f, nan, 0.6f, 0.0f, inf}));
    ASSERT_NE(r.ir, nullptr);
    ASSERT_EQ(r.ir->samples.size(), 2u);
    EXPECT_FLOAT_EQ(r.ir->samples[0], 0.2f);
    EXPECT_FLOAT_EQ(r.ir->samples[1], 0.2f);
}

TEST(IrWavLoader, WalksChunksInAnyOrderWithPadBytesAndPartialData) {
    // Data before fmt, and an odd LIST chunk with its pad byte before a second data chunk that
    // replaces the first.
    LoadResult r = loadBytes(WavBytes()
                                 .header()
                                 .pcm16Data({100, 200})
                                 .raw("LIST")
                                 .u32(5)
                                 .raw("INFOx")
                                 .zeros(1)
                                 .fmt(1, 1, 48000, 16, 18)
                                 .pcm16Data({3277, -3277, 6554}));
    ASSERT_NE(r.ir, nullptr);
    ASSERT_EQ(r.ir->samples.size(), 3u);
    EXPECT_FLOAT_EQ(r.ir->samples[0], 3277 / 32768.0f);
    EXPECT_FLOAT_EQ(r.ir->samples[2], 6554 / 32768.0f);

    // Three bytes of 16-bit mono: one frame, the partial one ignored.
    r = loadBytes(WavBytes().header().fmt(1, 1, 48000, 16).dataHeader(3).u16(16384).zeros(2));
    ASSERT_NE(r.ir, nullptr);
    EXPECT_THAT(r.ir->samples, ::testing::ElementsAre(0.5f));

    // Declared 100 frames, 10 present: the missing frames are silent.
    WavBytes truncated;
    // 200 bytes of 16-bit mono declare 100 frames, within the limit, so the length is taken from
    // the header and the log reports 100 too. Only the first ten samples, 8192 / 32768 = 0.25,
    // come from the file.
    truncated.header().fmt(1, 1, 48000, 16).dataHeader(200);
    for (int i = 0; i < 10; ++i) truncated.u16(8192);
    r = loadBytes(truncated);
    ASSERT_NE(r.ir, nullptr);
    ASSERT_EQ(r.ir->samples.size(), 100u);
    EXPECT_EQ(r.ir->samples[9], 0.25f);
    EXPECT_EQ(r.ir->samples[10], 0.0f);
    EXPECT_EQ(r.ir->samples[99], 0.0f);
    EXPECT_EQ(r.log, "TAVRIX CAB: IR loaded (path=ir.wav sampleRate=48000 channels=1 samples=100)\n");
}

TEST(IrWavLoader, ReadsAPathWithNonAsciiCharacters) {
    TempFolder folder("tavrix_ir_loader");
    const auto path = folder.path() / std::filesystem::path(u8"gabinete ação.wav");
    WavBytes().header().fmt(1, 1, 48000, 16).pcm16Data({16384}).writeTo(path);
    // u8string gives UTF-8 on each platform but as char8_t, so it is copied byte by byte into the
    // std::string that the conversion takes.
    const std::u8string u8 = path.u8string();
    ::testing::internal::CaptureStderr();
    // The capture only keeps the loader's line out of the test output; its text is dropped.
    auto ir = loadImpulseResponseWav(platform::utf8ToUtf16(std::string(u8.begin(), u8.end())), "x", 48000.0);
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(ir, nullptr);
    EXPECT_EQ(ir->samples.size(), 1u);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
