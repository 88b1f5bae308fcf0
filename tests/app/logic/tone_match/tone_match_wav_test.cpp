/*
 * Runs the tone match WAV reader and writer against files built in memory and on disk. Input bytes
 * come from the wav_ir_test helpers or are spelled out by hand, go through ToneMatchWav::decode or
 * read, and come back as samples and a rate, or as an error that is compared by text or type. The
 * writer is checked from the other side: header fields at fixed offsets, a read back of what was
 * written, and whole files as hex. The hex table also holds encodeFloat32MonoWav to the same
 * 44-byte header. Samples are compared exactly, with no tolerance.
 */
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include "features/tone_library/domain/ir_engine_conversion.h"

#include "../tone_library/wav_ir_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace tmw = wav_ir_test;

// Takes the length from the string, not from a terminator, so the NUL bytes that fill WAV headers
// survive the conversion.
QByteArray toneMatchWavBytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// Reads four bytes, lowest first. The cast to unsigned char comes before the widening, since a
// byte such as 0xBB in a signed char would otherwise spread ones over the upper bits. The caller
// must make sure that at + 3 is inside the array.
std::uint32_t toneMatchWavU32(const QByteArray& b, int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

TEST(ToneMatchWav, DecodeTable) {
    const std::string fmt16st = tmw::chunk("fmt ", tmw::fmtContent(1, 2, 44100, 16));
    // 24-bit FF FF FF, then 7F FF FF.
    const std::string pcm24 = tmw::riff(tmw::chunk("fmt ", tmw::fmtContent(1, 1, 48000, 24)) +
                                        tmw::chunk("data", std::string("\xFF\xFF\xFF\xFF\xFF\x7F", 6)));
    const std::string fmtZeroCh = tmw::chunk("fmt ", tmw::fmtContent(1, 0, 48000, 16));
    // Two 16-bit samples, 4 bytes of audio. The rows that reorder or break the chunks around it
    // share this one, so only the layout differs between them.
    const std::string data4 = tmw::chunk("data", tmw::encode({0.5, -0.5}, 1, 16));
    // The format chunk stops before its rate and width.
    const std::string cutFmt = std::string("RIFF\0\0\0\0WAVE", 12) + tmw::chunk("LIST", std::string(14, 'x')) + "fmt " +
                               std::string("\x10\0\0\0\x01\0\x01\0\0\0\0\0", 12);
    // A row with an error text leaves samples and rate unused. The text "cut" is no message of the
    // reader: it marks the row that must end in a plain std::runtime_error.
    struct Case {
        const char* name;
        std::string bytes;
        double maxSeconds;
        std::string error;  // empty: decodes
        std::vector<float> samples;
        double rate;
    };
    // Worked rows: stereo frames (0.5, 0.25) and (-1, 0) average to 0.375 and -0.5. Three 16-bit
    // samples in a stereo file are 6 bytes, one 4-byte frame and a half, so only the first frame's
    // mean, 0.5, remains. At 5 samples a second, 0.5 s is 2.5 frames, which rounds to 3 of the 4.
    // The RIFX row is padded with 40 zero bytes so that its length cannot be the reason for the
    // refusal.
    const std::vector<Case> cases{
        {"16-bit stereo gives the mean per frame", tmw::riff(fmt16st + tmw::chunk("data", tmw::encode({0.5, 0.25, -1.0, 0.0}, 1, 16))), 300,
         "", {0.375f, -0.5f}, 44100},
        {"24-bit sign extension", pcm24, 300, "", {static_cast<float>(-1.0 / 8388608.0), static_cast<float>(0x7FFFFF / 8388608.0)}, 48000},
        {"extensible float, fmt size 40",
         tmw::riff(tmw::chunk("fmt ", tmw::fmtContent(1, 1, 48000, 32, 3)) + tmw::chunk("data", tmw::encode({0.125, -0.75}, 3, 32))), 300,
         "", {0.125f, -0.75f}, 48000},
        {"64-bit float", tmw::wav({0.5, -0.25}, 3, 1, 96000, 64), 300, "", {0.5f, -0.25f}, 96000},
        {"32-bit PCM", tmw::wav({0.5, -0.5}, 1, 1, 48000, 32), 300, "", {0.5f, -0.5f}, 48000},
        {"8-bit refused", tmw::wav({0.5, -0.5, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1, 1, 48000, 8), 300,
         "Formato de WAV não suportado (8 bits, tipo 1).", {}, 0},
        {"16-bit float refused", tmw::riff(tmw::chunk("fmt ", tmw::fmtContent(3, 1, 48000, 16)) + tmw::chunk("data", std::string(8, '\0'))),
         300, "Formato de WAV não suportado (16 bits, tipo 3).", {}, 0},
        {"odd LIST before fmt is skipped with its pad",
         tmw::riff(tmw::chunk("LIST", "abc") + tmw::chunk("fmt ", tmw::fmtContent(1, 1, 48000, 16)) + data4), 300, "", {0.5f, -0.5f}, 48000},
        {"data before fmt", tmw::riff(data4 + tmw::chunk("fmt ", tmw::fmtContent(1, 1, 48000, 16))), 300, ToneMatchWavException::kNoFormat,
         {}, 0},
        {"data longer than the file keeps the whole frames",
         tmw::riff(fmt16st + tmw::chunk("data", tmw::encode({0.5, 0.5, 0.25}, 1, 16), 4000)), 300, "", {0.5f}, 44100},
        {"data of size 0xFFFFFFFF is clamped to the file",
         tmw::riff(tmw::chunk("fmt ", tmw::fmtContent(1, 1, 48000, 16)) + tmw::chunk("data", tmw::encode({0.25}, 1, 16), 0xFFFFFFFFll)),
         300, "", {0.25f}, 48000},
        {"a skipped chunk of size 0xFFFFFFFF ends the walk",
         tmw::riff(tmw::chunk("fmt ", tmw::fmtContent(1, 1, 48000, 16)) + tmw::chunk("junk", "ab", 0xFFFFFFFFll) + data4), 300,
         ToneMatchWavException::kNoData, {}, 0},
        {"channels 0", tmw::riff(fmtZeroCh + data4), 300, ToneMatchWavException::kNoFormat, {}, 0},
        {"rate 0 gives no samples", tmw::wav({0.5, 0.5}, 1, 1, 0, 16), 300, "", {}, 0},
        {"no data chunk", tmw::riff(tmw::chunk("fmt ", tmw::fmtContent(1, 1, 48000, 16)) + tmw::chunk("LIST", std::string(20, 'x'))), 300,
         ToneMatchWavException::kNoData, {}, 0},
        {"not RIFF", "RIFX" + tmw::wav({0.5}, 1, 1, 48000, 16).substr(4) + std::string(40, '\0'), 300, ToneMatchWavException::kNotWav, {}, 0},
        {"shorter than 44 bytes", tmw::wav({}, 1, 1, 48000, 16).substr(0, 43), 300, ToneMatchWavException::kNotWav, {}, 0},
        {"maxSeconds rounds half away from zero", tmw::wav({0.1, 0.2, 0.3, 0.4}, 1, 1, 5, 16), 0.5, "",
         {static_cast<float>(std::round(0.1 * 32768) / 32768), static_cast<float>(std::round(0.2 * 32768) / 32768),
          static_cast<float>(std::round(0.3 * 32768) / 32768)},
         5},
        {"a cut fmt chunk", cutFmt, 300, "cut", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This input is 50 bytes long, thanks to the LIST chunk in front, so it gets past the
        // 44-byte minimum and fails inside the format chunk, which states 16 bytes but has 8.
        if (c.error == "cut") {
            EXPECT_THROW(
                {
                    try {
                        ToneMatchWav::decode(toneMatchWavBytes(c.bytes), c.maxSeconds);
                    } catch (const ToneMatchWavException&) {
                        // Caught here because EXPECT_THROW would also accept a class derived from
                        // std::runtime_error and hide the wrong kind of error.
                        ADD_FAILURE() << "a cut format chunk is a read error, not one of the four texts";
                        // Satisfies the outer EXPECT_THROW, so the mistake is reported once, by
                        // the line above.
                        throw std::runtime_error("");
                    }
                },
                std::runtime_error);
            continue;
        }
        // Only ToneMatchWavException is caught. Another exception type leaves the loop, fails the
        // test and keeps the later rows from running.
        if (!c.error.empty()) {
            try {
                ToneMatchWav::decode(toneMatchWavBytes(c.bytes), c.maxSeconds);
                ADD_FAILURE() << "decoded";
            } catch (const ToneMatchWavException& e) {
                EXPECT_EQ(e.message(), c.error);
            }
            continue;
        }
        const ToneMatchAudio audio = ToneMatchWav::decode(toneMatchWavBytes(c.bytes), c.maxSeconds);
        // Exact float equality works because the expected values are binary fractions or go
        // through the same rounding: 0.1 in 16 bits is 3277 / 32768, not 0.1.
        EXPECT_EQ(audio.samples, c.samples);
        EXPECT_EQ(audio.rate, c.rate);
    }
}

// A format chunk stating 2064 bytes in a 44-byte file: callers catch std::runtime_error, as the
// header promises, so anything else would end the app.
TEST(ToneMatchWav, CutFormatChunkIsARuntimeErrorFromFileAndMemory) {
    const QByteArray cut = QByteArray::fromBase64("UklGRiQIAABXQVZFZm10IBAIAAAAAQABAIC7AAAAdwEAAgA8AAAAfS568Gs=");
    // The length matters: at 43 bytes the reader answers kNotWav, as the table shows, and the
    // format chunk would not be reached.
    ASSERT_EQ(cut.size(), 44);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.wav"));
    {
        // The block ends the QFile's life before the reads below, which flushes and closes the
        // file.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(cut), cut.size());
    }
    // Turns the outcome into text, so a failed comparison shows which exception came. The handlers
    // run from the most specific type to the most general; with std::exception first, the others
    // would not be reached.
    const auto readError = [](const auto& readIt) -> std::string {
        try {
            readIt();
        } catch (const ToneMatchWavException& e) {
            return "a reader text: " + e.message();
        } catch (const std::runtime_error&) {
            return "runtime_error";
        } catch (const std::exception& e) {
            return std::string("another exception: ") + e.what();
        }
        return "read";
    };
    EXPECT_EQ(readError([&] { ToneMatchWav::decode(cut, 300); }), "runtime_error");
    EXPECT_EQ(readError([&] { ToneMatchWav::read(path); }), "runtime_error");
}

// Builds a 400-second file without holding its audio in memory: only the header is written, and
// the file is then grown to its full length.
TEST(ToneMatchWav, ReadsOnlyTheAllowedLengthOfALongFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    {
        const std::uint64_t frames = 400ull * 48000ull;
        // The data header is appended by hand with its full size, 400 * 48000 * 2 = 38,400,000
        // bytes. The RIFF size was set before that, so it cannot count the audio.
        std::string head = tmw::riff(tmw::chunk("fmt ", tmw::fmtContent(1, 1, 48000, 16)));
        head += "data";
        tmw::putLe(head, frames * 2, 4);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head.data(), static_cast<qint64>(head.size()));
        // Growing the file fills it with zeros up to the size that the data header states, so the
        // reader meets a complete file and only the time limit shortens it.
        ASSERT_TRUE(f.resize(static_cast<qint64>(head.size() + frames * 2)));
    }
    // Without a second argument the limit is 300 s, so 14,400,000 of the 19,200,000 frames come
    // back.
    EXPECT_EQ(ToneMatchWav::read(path).samples.size(), 300u * 48000u);
    const ToneMatchAudio ninety = ToneMatchWav::read(path, 90.0);
    EXPECT_EQ(ninety.samples.size(), 90u * 48000u);
    EXPECT_DOUBLE_EQ(ninety.seconds(), 90.0);
    EXPECT_THROW(ToneMatchWav::read(dir.filePath(QStringLiteral("missing.wav"))), std::runtime_error);
}

// Runs both layouts. The marker is a 16-byte chunk between the format and the data, which moves
// the data size field from offset 40 to 56 and the first sample from 44 to 60.
TEST(ToneMatchWav, WriterHeaderAndReadBack) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "with the marker" : "plain");
        const QByteArray empty = ToneMatchWav::encodeFloatMono({}, keep);
        ASSERT_EQ(empty.size(), keep ? 60 : 44);
        EXPECT_EQ(toneMatchWavU32(empty, keep ? 56 : 40), 0u);

        // A 16-bit file would lose 1e-7, since its step is about 3e-5. Reading it back unchanged
        // shows that floats are stored.
        const std::vector<float> samples{0.5f, -0.25f, 1e-7f};
        const QByteArray b = ToneMatchWav::encodeFloatMono(samples, keep);
        ASSERT_EQ(b.size(), (keep ? 60 : 44) + 12);
        EXPECT_EQ(b.mid(0, 4), "RIFF");
        // The RIFF size leaves out its own 8-byte header: 44 + 12 - 8 = 48 for three samples, or
        // 64 with the marker.
        EXPECT_EQ(toneMatchWavU32(b, 4), 36u + 12u + (keep ? 16u : 0u));
        EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
        // Format chunk of 16 bytes: type 3 (float), one channel, 0xBB80 = 48000 samples a second,
        // 0x2EE00 = 192000 bytes a second, 4 bytes a frame, 32 bits. The explicit length 20 keeps
        // the NULs.
        const std::string fmt("\x10\0\0\0\x03\0\x01\0\x80\xBB\0\0\0\xEE\x02\0\x04\0\x20\0", 20);
        EXPECT_EQ(b.mid(16, 20), toneMatchWavBytes(fmt));
        if (keep) {
            EXPECT_EQ(b.mid(36, 16), toneMatchWavBytes(std::string("txtm\x08\0\0\0KEEPLVL1", 16)));
        }
        EXPECT_EQ(b.mid(keep ? 52 : 36, 4), "data");
        EXPECT_EQ(toneMatchWavU32(b, keep ? 56 : 40), 12u);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clone.wav"));
        ToneMatchWav::writeFloatMono(path, std::vector<float>(5, 0.9f), keep);  // replaced below
        ToneMatchWav::writeFloatMono(path, samples, keep);
        const ToneMatchAudio back = ToneMatchWav::read(path);
        // With the marker on, this also needs the reader to step over the marker chunk to find the
        // data.
        EXPECT_EQ(back.samples, samples);
        EXPECT_EQ(back.rate, 48000.0);
    }
    // The writer does not create a missing folder; it throws.
    EXPECT_THROW(ToneMatchWav::writeFloatMono(QDir::tempPath() + QStringLiteral("/no-such-folder-tm/x.wav"), {0.1f}),
                 std::runtime_error);
}


// Every WAV the app writes, byte for byte as its writers wrote them when each had a header writer of
// its own: saved clones, clone previews and converted impulse responses must not change with the writer.
const std::vector<float>& floatWavBytesValues() {
    // Values that a detour through text, a comparison by value or a flush of tiny numbers would
    // change: 1/3 is stored as ab aa aa 3e, -0.0 keeps its sign bit as 00 00 00 80, and the
    // smallest denormal stays 01 00 00 00.
    static const std::vector<float> values = {0.5f, -0.25f, 1.0f / 3.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                                              std::numeric_limits<float>::max()};
    return values;
}

TEST(FloatWavBytes, AppWavFilesKeepTheirBytes) {
    const std::vector<float>& v = floatWavBytesValues();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clonePath = dir.filePath(QStringLiteral("clone.wav"));
    ToneMatchWav::writeFloatMono(clonePath, v, true);
    QFile written(clonePath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* hex;
    };
    // In the last row doubles narrow to float without clipping: 2.0 stays 2.0, 1e-300 becomes 0
    // and -1e40 becomes minus infinity, 00 00 80 ff. The saved clone must equal the in-memory
    // clone that keeps its level.
    const std::vector<Row> rows = {
        {"a clone preview", ToneMatchWav::encodeFloatMono(v, false),
         "524946463c00000057415645666d7420100000000300010080bb000000ee02000400200064617461180000000000003f"
         "000080beabaaaa3e0000008001000000ffff7f7f"},
        {"a clone that keeps its level", ToneMatchWav::encodeFloatMono(v, true),
         "524946464c00000057415645666d7420100000000300010080bb000000ee0200040020007478746d080000004b454550"
         "4c564c3164617461180000000000003f000080beabaaaa3e0000008001000000ffff7f7f"},
        {"a saved clone", written.readAll(),
         "524946464c00000057415645666d7420100000000300010080bb000000ee0200040020007478746d080000004b454550"
         "4c564c3164617461180000000000003f000080beabaaaa3e0000008001000000ffff7f7f"},
        {"no samples", ToneMatchWav::encodeFloatMono({}, false),
         "524946462400000057415645666d7420100000000300010080bb000000ee0200040020006461746100000000"},
        {"a converted impulse response", encodeFloat32MonoWav({0.1, -0.7, 1e-300, 2.0, -1e40}),
         "524946463800000057415645666d7420100000000300010080bb000000ee0200040020006461746114000000cdcccc3d"
         "333333bf0000000000000040000080ff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.bytes.toHex().toStdString(), row.hex);
    }
}

}  // namespace
}  // namespace tavrix
