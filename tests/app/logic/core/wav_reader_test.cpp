#include "core/audio/tavrix_wav_reader.h"

#include "features/tone_library/domain/wav_ir_analysis.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include "../tone_library/wav_ir_test_support.h"
#include "damaged_audio_test_support.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {
namespace {

namespace wrt = wav_ir_test;

// Raw samples, little-endian, as a WAV's data chunk holds them.
std::string wavReaderInts(const std::vector<std::int64_t>& values, int bytes) {
    std::string out;
    for (const std::int64_t v : values) wrt::putLe(out, static_cast<std::uint64_t>(v), bytes);
    return out;
}

template <typename Float>
std::string wavReaderFloats(const std::vector<Float>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(Float));
}

std::vector<double> wavReaderAll(TavrixWavSource& source, const TavrixWavLayout& layout) {
    TavrixWavReader reader(source, layout);
    std::vector<double> out(static_cast<size_t>(layout.frames + 1) * static_cast<size_t>(layout.channels));
    const std::uint64_t got = reader.read(out.data(), layout.frames + 1);
    out.resize(static_cast<size_t>(got) * static_cast<size_t>(layout.channels));
    return out;
}

struct WavReaderForm {
    const char* name;
    int tag;
    int channels;
    int bits;
    std::string data;
    std::vector<double> samples;  // interleaved, as the app decoded them before libsndfile did
};

std::vector<WavReaderForm> wavReaderForms() {
    const float denormal = std::numeric_limits<float>::denorm_min();
    return {
        {"PCM 8 mono", 1, 1, 8, std::string("\x00\x80\xFF\x40", 4), {-1.0, 0.0, 127.0 / 128.0, -0.5}},
        {"PCM 16 stereo", 1, 2, 16, wavReaderInts({-32768, 32767, 16384, -1}, 2), {-1.0, 32767.0 / 32768.0, 0.5, -1.0 / 32768.0}},
        {"PCM 24 mono", 1, 1, 24, wavReaderInts({-8388608, 8388607, -1, 0x400000}, 3),
         {-1.0, 8388607.0 / 8388608.0, -1.0 / 8388608.0, 0.5}},
        {"PCM 32 stereo", 1, 2, 32, wavReaderInts({std::numeric_limits<std::int32_t>::min(), 2147483647, 1, -1073741824}, 4),
         {-1.0, 2147483647.0 / 2147483648.0, 1.0 / 2147483648.0, -0.5}},
        {"float 32 mono, as stored", 3, 1, 32, wavReaderFloats<float>({0.1f, -2.5f, denormal}),
         {static_cast<double>(0.1f), -2.5, static_cast<double>(denormal)}},
        {"float 64 stereo, as stored", 3, 2, 64, wavReaderFloats<double>({0.1, -1.75, 1e300, -3e-310}), {0.1, -1.75, 1e300, -3e-310}},
    };
}

// Every form the app reads, from memory and from a file, with the data among other bytes: the
// samples interleaved, exactly as the hand-written decoders gave them.
TEST(WavReader, FormsTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const WavReaderForm& form : wavReaderForms()) {
        SCOPED_TRACE(form.name);
        const std::string bytes = "lead" + form.data + "tail";
        const QString path = dir.filePath(QString::fromUtf8(form.name) + QStringLiteral(".bin"));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
        }
        const TavrixWavLayout layout{form.tag, form.channels, 48000, form.bits, 4, form.samples.size() / static_cast<size_t>(form.channels)};
        TavrixWavMemory memory(bytes);
        TavrixWavFile file(path);
        EXPECT_EQ(wavReaderAll(memory, layout), form.samples);
        EXPECT_EQ(wavReaderAll(file, layout), form.samples);
    }
}

// The first `fmt ` chunk of a file as the shared reading answers it, in one line.
std::string wavReaderFormatOf(const std::string& wav) {
    TavrixWavMemory memory(wav);
    std::optional<TavrixWavFormat> f;
    tavrixWalkWavChunks(memory, [&](const TavrixRiffChunk& chunk) {
        if (chunk.is("fmt ")) f = tavrixReadWavFormat(memory, chunk);
        return !f;
    });
    if (!f) return "no fmt";
    return "tag " + std::to_string(f->formatTag) + " sub " + (f->subFormatTag ? std::to_string(*f->subFormatTag) : "-") + ", " +
           std::to_string(f->channels) + " ch, " + std::to_string(f->sampleRate) + " Hz, align " + std::to_string(f->blockAlign) +
           ", " + std::to_string(f->bitsPerSample) + " bits, held " + std::to_string(f->held);
}

// What a `fmt ` chunk states, read once for both readers: the fields at their places from the
// content's start whatever size the chunk states (each reader decides what counts), an extensible
// sub-format only when the chunk states it and the file holds it, the rate as its raw 32 bits.
TEST(WavReader, FormatChunkTable) {
    const std::string data = wrt::chunk("data", std::string(16, '\0'));
    const std::string ext24 = wrt::fmtContent(1, 2, 96000, 24, 1);
    const struct {
        const char* name;
        std::string wav;
        const char* expected;
    } rows[] = {
        {"PCM 16 stereo", wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 2, 48000, 16)) + data),
         "tag 1 sub -, 2 ch, 48000 Hz, align 4, 16 bits, held 26"},
        {"float 32", wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(3, 1, 44100, 32)) + data),
         "tag 3 sub -, 1 ch, 44100 Hz, align 4, 32 bits, held 26"},
        {"extensible PCM 24", wrt::riff(wrt::chunk("fmt ", ext24) + data), "tag 65534 sub 1, 2 ch, 96000 Hz, align 6, 24 bits, held 26"},
        {"extensible float", wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 1, 48000, 32, 3)) + data),
         "tag 65534 sub 3, 1 ch, 48000 Hz, align 4, 32 bits, held 26"},
        {"extensible of 24 bytes, the data's head after it", wrt::riff(wrt::chunk("fmt ", ext24.substr(0, 24)) + data),
         "tag 65534 sub -, 2 ch, 96000 Hz, align 6, 24 bits, held 26"},
        {"extensible of 40 bytes cut by the end at 20", wrt::riff(wrt::chunk("fmt ", ext24.substr(0, 20), 40)),
         "tag 65534 sub -, 2 ch, 96000 Hz, align 6, 24 bits, held 20"},
        {"14 bytes, the data's id after it", wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 1, 48000, 16).substr(0, 14)) + data),
         "tag 1 sub -, 1 ch, 48000 Hz, align 2, 24932 bits, held 26"},
        {"16 stated, cut by the end at 10", wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 1, 48000, 16).substr(0, 10), 16)),
         "tag 1 sub -, 1 ch, 48000 Hz, align 0, 0 bits, held 10"},
        {"12 bits", wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 1, 48000, 12)) + data),
         "tag 1 sub -, 1 ch, 48000 Hz, align 1, 12 bits, held 26"},
        {"rate 2^32 - 1", wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 1, -1, 16)) + data),
         "tag 1 sub -, 1 ch, 4294967295 Hz, align 2, 16 bits, held 26"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wavReaderFormatOf(row.wav), row.expected);
    }
}

// The same values through the app's two decoders, each file plain and extensible: tone match and
// the cabinet read take the mean of each frame as a float, the impulse-response analysis as a double.
TEST(WavReader, CallersDecodeEveryFormAsBefore) {
    for (const WavReaderForm& form : wavReaderForms()) {
        for (const bool extensible : {false, true}) {
            SCOPED_TRACE(std::string(form.name) + (extensible ? ", extensible" : ""));
            const std::string fmt = extensible ? wrt::fmtContent(1, form.channels, 48000, form.bits, form.tag)
                                               : wrt::fmtContent(form.tag, form.channels, 48000, form.bits);
            const std::string wav = wrt::riff(wrt::chunk("fmt ", fmt) + wrt::chunk("LIST", "INFOISFT") + wrt::chunk("data", form.data));
            std::vector<double> means;
            for (size_t i = 0; i < form.samples.size(); i += static_cast<size_t>(form.channels)) {
                double sum = 0;
                for (int c = 0; c < form.channels; ++c) sum += form.samples[i + static_cast<size_t>(c)];
                means.push_back(sum / form.channels);
            }
            std::vector<double> analysed;
            analyzeWavIr(wav, kTavrixEngineProfile, [&](std::vector<double> s, int) { analysed = std::move(s); });
            EXPECT_EQ(analysed, means);
            if (form.bits == 8) continue;  // tone match refuses it before decoding
            std::vector<float> meansAsFloat;
            for (const double m : means) meansAsFloat.push_back(static_cast<float>(m));
            EXPECT_EQ(ToneMatchWav::decode(QByteArray(wav.data(), static_cast<qsizetype>(wav.size())), 300).samples, meansAsFloat);
        }
    }
}

// A source that refuses every byte outside the audio: libsndfile reads the data chunk's bytes and
// nothing else of the file.
class WavReaderDataOnly final : public TavrixWavSource {
public:
    WavReaderDataOnly(std::string bytes, std::uint64_t from, std::uint64_t to) : bytes_(std::move(bytes)), from_(from), to_(to) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, char* out, std::uint64_t n) override {
        if (offset < from_ || offset + n > to_) throw std::runtime_error("read outside the audio");
        bytes_.copy(out, static_cast<size_t>(n), static_cast<size_t>(offset));
    }

private:
    std::string bytes_;
    std::uint64_t from_, to_;
};

TEST(WavReader, ReadsOnlyTheAudioOfTheLayout) {
    const std::string data = wavReaderInts({100, -200, 300}, 2);
    const std::string before = wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 1, 48000, 16)) + wrt::chunk("LIST", "INFO", 0xFFFFFFF0)) + "data";
    std::string bytes = before;
    wrt::putLe(bytes, data.size(), 4);
    const std::uint64_t at = bytes.size();
    bytes += data + "LIST";
    WavReaderDataOnly source(bytes, at, at + data.size());
    EXPECT_EQ(wavReaderAll(source, {1, 1, 48000, 16, at, 3}), (std::vector<double>{100 / 32768.0, -200 / 32768.0, 300 / 32768.0}));
}

// What libsndfile does not take, or a source that fails, is a runtime error; no frames opens nothing.
TEST(WavReader, RefusalsAreRuntimeErrors) {
    const std::string data(1025, '\0');
    TavrixWavMemory memory(data);
    EXPECT_THROW(TavrixWavReader tooMany(memory, {1, 1025, 48000, 8, 0, 1}), std::runtime_error);
    WavReaderDataOnly failing(data, 0, 0);
    EXPECT_THROW(
        {
            TavrixWavReader reader(failing, {1, 1, 48000, 16, 0, 4});
            std::vector<double> out(4);
            reader.read(out.data(), 4);
        },
        std::runtime_error);
    TavrixWavReader none(failing, {1, 1, 0, 16, 0, 0});
    double out = 0;
    EXPECT_EQ(none.read(&out, 1), 0u);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(TavrixWavFile file(dir.path()), std::runtime_error);
    EXPECT_THROW(TavrixWavFile file(dir.filePath(QStringLiteral("falta.wav"))), std::runtime_error);
}

// More channels than libsndfile takes (1024): a read error for tone match, a corrupt format for the
// analysis, never a crash.
TEST(WavReader, MoreChannelsThanLibsndfileTakesAreRefusedByTheCallers) {
    const std::string wav = wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 1025, 48000, 16)) + wrt::chunk("data", std::string(2050, '\x10')));
    try {
        ToneMatchWav::decode(QByteArray(wav.data(), static_cast<qsizetype>(wav.size())), 300);
        ADD_FAILURE() << "decoded";
    } catch (const ToneMatchWavException& e) {
        ADD_FAILURE() << "a reader text: " << e.message();
    } catch (const std::runtime_error&) {
    }
    const WavIrAnalysisResult analysed = analyzeWavIr(wav, kTavrixEngineProfile);
    EXPECT_FALSE(analysed.info.has_value());
    ASSERT_EQ(analysed.findings.size(), 1u);
    EXPECT_EQ(analysed.findings[0].code, "wav_fmt_invalid");
}

// 74 bytes whose LIST chunk holds an INFO entry stating about 4 GB: once it kept libsndfile busy for
// seconds. The walks skip the chunk; its one stereo frame of silence is read from memory and from a
// file, and the analysis finds the data cut short.
TEST(WavReader, ListEntryStatingGigabytesIsAnswered) {
    const QByteArray list74 = QByteArray::fromBase64(
        "UklGRi4LAABXQVZFZm10IBAAAAABAAIARKwAABCxAgAEABAATElTVBEAAABJTkZPSVP///f/////AwAAAABkYXRh8AoAAAAAAAA=");
    ASSERT_EQ(list74.size(), 74);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list74.wav"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(list74), list74.size());
    }
    for (const ToneMatchAudio& audio : {ToneMatchWav::decode(list74, 300), ToneMatchWav::read(path)}) {
        EXPECT_EQ(audio.samples, std::vector<float>{0.0f});
        EXPECT_EQ(audio.rate, 44100.0);
    }
    const std::string_view bytes(list74.constData(), static_cast<size_t>(list74.size()));
    const WavIrAnalysisResult analysed = analyzeWavIr(bytes, kTavrixEngineProfile);
    ASSERT_TRUE(analysed.info.has_value());
    EXPECT_EQ(analysed.info->frames, 1);
    EXPECT_TRUE(analysed.info->dataTruncated);
}

// What tone match's read answered: its samples, or its text.
std::string wavReaderToneMatchAnswer(const QString& path, double maxSeconds) {
    try {
        const ToneMatchAudio audio = ToneMatchWav::read(path, maxSeconds);
        return std::to_string(audio.samples.size()) + " samples at " + std::to_string(static_cast<int>(audio.rate)) + " Hz";
    } catch (const ToneMatchWavException& e) {
        return "refused: " + e.message();
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

// The analysis's findings, by code.
std::string wavReaderIrAnswer(const std::string& bytes) {
    std::string codes;
    for (const ToneFinding& f : analyzeWavIr(bytes, kTavrixEngineProfile).findings) codes += (codes.empty() ? "" : " ") + f.code;
    return codes;
}

// The readers of a player's WAV beside the songs walk the header through the one chunk walk and give
// libsndfile only the data's bytes: tone match and effect match read their references through
// ToneMatchWav::read, the cabinet read takes its first second, the impulse-response analysis reads
// the bytes. Each answers every damaged header of the table with a finding of its own, and none is held.
TEST(WavReader, DamagedHeadersAreAnsweredByEachReaderWithItsOwnFinding) {
    struct Answers {
        std::string toneMatch, cabinet, analysis;
    };
    // Per row of the table: tone match's answer, the cabinet read's, the analysis's findings.
    const std::vector<Answers> expected = {
        {"1 samples at 44100 Hz", "1 samples at 44100 Hz", "wav_truncated ir_silent ir_resample ir_very_short ir_stereo"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_fmt_invalid"},
        {"refused: WAV sem áudio (bloco data).", "refused: WAV sem áudio (bloco data).", "wav_missing_chunk"},
        {"200 samples at 44100 Hz", "200 samples at 44100 Hz", "ir_resample ir_dc"},
        {"200 samples at 44100 Hz", "200 samples at 44100 Hz", "ir_resample ir_dc"},
        {"150 samples at 44100 Hz", "150 samples at 44100 Hz", "wav_truncated ir_resample ir_dc"},
        {"200 samples at 44100 Hz", "200 samples at 44100 Hz", "wav_truncated ir_resample ir_dc"},
        {"refused: WAV sem áudio (bloco data).", "refused: WAV sem áudio (bloco data).", "wav_missing_chunk"},
        {"150 samples at 44100 Hz", "150 samples at 44100 Hz", "wav_truncated ir_resample ir_dc"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_variant"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_variant"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_variant"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_variant"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_variant"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_variant"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_variant"},
        {"refused: O arquivo não é um WAV.", "refused: O arquivo não é um WAV.", "wav_variant"},
    };
    const std::vector<damaged_audio::Case> cases = damaged_audio::wavCases();
    ASSERT_EQ(cases.size(), expected.size());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (size_t n = 0; n < cases.size(); ++n) {
        const damaged_audio::Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("danificado_%1.wav").arg(n));
        ASSERT_TRUE(damaged_audio::writeFile(path, c.bytes));
        auto got = std::make_shared<Answers>();
        ASSERT_TRUE(damaged_audio::answersWithin([path, bytes = c.bytes, got] {
            got->toneMatch = wavReaderToneMatchAnswer(path, ToneMatchWav::kDefaultMaxSeconds);
            got->cabinet = wavReaderToneMatchAnswer(path, 1.0);
            got->analysis = wavReaderIrAnswer(bytes);
        }));
        EXPECT_EQ(got->toneMatch, expected[n].toneMatch);
        EXPECT_EQ(got->cabinet, expected[n].cabinet);
        EXPECT_EQ(got->analysis, expected[n].analysis);
    }
}

}  // namespace
}  // namespace tavrix
