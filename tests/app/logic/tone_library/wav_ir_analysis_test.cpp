/*
 * These tests build WAV files in memory with the helpers of wav_ir_test_support.h, pass the bytes
 * to analyzeWavIr and compare the findings, the measured info and the fingerprint with fixed
 * expectations. Several files are judged under two engine profiles, one that announces a
 * conversion and one that reports the same property as a limit of the engine. Broken containers
 * must end in one finding with nothing measured, while readable files must give their findings in
 * a fixed order. The user texts are compared word for word, so a change of wording or of number
 * format in the analysis has to be made here too.
 */
#include "features/tone_library/domain/wav_ir_analysis.h"

#include "wav_ir_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace w = wav_ir_test;

// Keeps the order and any repeats of the findings, so comparing the result with a list also fails
// on an extra, missing or swapped finding.
std::vector<std::string> wavTestCodes(const WavIrAnalysisResult& r) {
    std::vector<std::string> out;
    for (const ToneFinding& f : r.findings) out.push_back(f.code);
    return out;
}

// Writes each value twice, left then right, so the frame count stays that of the mono input while
// the vector doubles: 4096 values become 8192 samples, still 4096 frames.
std::vector<double> wavTestStereo(const std::vector<double>& mono) {
    std::vector<double> out;
    for (const double v : mono) {
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

TEST(WavIrAnalysis, ContainerDefectsStopTheAnalysis) {
    // 64 samples of 16 bits, a sound data chunk of 128 bytes, so in the cases that append it the
    // finding comes from the fmt chunk or from what stands before the data.
    const std::string data = w::chunk("data", w::encode(w::response(64), 1, 16));
    struct Case {
        // An empty message means that only the code is compared for that case.
        std::string name, bytes, code, message;
    };
    // The raw headers pass their length to std::string because the literal would otherwise end at
    // its first zero byte. "fmt past end" keeps 20 of the chunk's 24 bytes, so 12 content bytes
    // remain where 16 are declared. "extensible 18" stops before the sub-format, hence code 0 in
    // its text. Rate -1 is written as four FF bytes and must be read as unsigned, 4294967295.
    // "huge chunk" declares 0xFFFFFFFF bytes, so the walk must not reach the data chunk behind it.
    const std::vector<Case> cases{
        {"eleven bytes", std::string("RIFF\0\0\0\0WAV", 11), "wav_too_short", "O arquivo é pequeno demais para ser um WAV."},
        {"rifx", std::string("RIFX\0\0\0\0WAVEfmt ", 16), "wav_variant", "Variante de WAV não suportada (RIFX)."},
        {"rf64", std::string("RF64\0\0\0\0WAVEfmt ", 16), "wav_variant", ""},
        {"avi", std::string("RIFF\0\0\0\0AVI fmt ", 16), "not_wav", ""},
        {"short fmt", w::riff(w::chunk("fmt ", std::string(14, '\1')) + data), "wav_fmt_invalid", ""},
        {"fmt past end", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 16)).substr(0, 20)), "wav_fmt_invalid", ""},
        {"no data", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 16))), "wav_missing_chunk", ""},
        {"no fmt", w::riff(data), "wav_missing_chunk", ""},
        {"12 bits", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 12)) + data), "wav_codec",
         "Este WAV usa PCM de 12 bits, que não é lido."},
        {"float 16", w::riff(w::chunk("fmt ", w::fmtContent(3, 1, 48000, 16)) + data), "wav_codec",
         "Este WAV usa float de 16 bits, que não é lido."},
        {"mp3", w::riff(w::chunk("fmt ", w::fmtContent(85, 1, 48000, 16)) + data), "wav_codec",
         "Este WAV usa formato de áudio código 85 (comprimido ou especial), que não é lido."},
        {"extensible 18", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 16, 1).substr(0, 18)) + data),
         "wav_codec", "Este WAV usa formato de áudio código 0 (comprimido ou especial), que não é lido."},
        {"0 channels", w::riff(w::chunk("fmt ", w::fmtContent(1, 0, 48000, 16)) + data), "wav_no_channels", ""},
        {"rate", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 7999, 16)) + data), "wav_rate_invalid",
         "Taxa de amostragem fora do normal (7999 Hz)."},
        {"rate 2^32-1", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, -1, 16)) + data), "wav_rate_invalid",
         "Taxa de amostragem fora do normal (4294967295 Hz)."},
        {"header only", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 16)) + w::chunk("data", "")), "wav_empty",
         "O WAV não tem nenhuma amostra de áudio."},
        {"huge chunk", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 16)) + w::chunk("JUNK", "ab", 0xFFFFFFFF) +
                                   data),
         "wav_missing_chunk", ""},
    };
    for (const Case& c : cases) {
        // A container defect does not depend on what the engine can convert, so both profiles must
        // give the same single finding.
        for (const TavrixEngineProfile* profile : {&kTavrixEngineProfile, &kTavrixEngineProfileNoConversion}) {
            bool called = false;
            const WavIrAnalysisResult r =
                analyzeWavIr(c.bytes, *profile, [&](std::vector<double>, int) { called = true; });
            EXPECT_EQ(wavTestCodes(r), std::vector<std::string>{c.code}) << c.name;
            // After a refusal there must be no partial result: no info, no fingerprint and no
            // samples handed to the callback.
            EXPECT_FALSE(r.info.has_value() || r.fingerprint.has_value() || called) << c.name;
            if (!c.message.empty()) {
                EXPECT_EQ(r.findings[0].message, c.message) << c.name;
            }
        }
    }
    std::string badAlign = w::riff(w::chunk("fmt ", w::fmtContent(1, 2, 48000, 16)) + data);
    // 12 bytes of RIFF header, 8 of chunk header and 12 into the fmt content lead to the low byte
    // of the block align. Two channels of 16 bits need 4 there, so 3 contradicts the other fields.
    badAlign[12 + 8 + 12] = 3;
    EXPECT_EQ(wavTestCodes(analyzeWavIr(badAlign, kTavrixEngineProfile)), std::vector<std::string>{"wav_block_align"});
}

TEST(WavIrAnalysis, TruncatedDataIsMeasuredOnWhatIsThere) {
    std::string file = w::wav(w::response(25000), 1, 1, 48000, 16);
    // Declare 96000 bytes while 50000 are present.
    const std::size_t sizeAt = file.find("data") + 4;
    // 96000 is 0x17700, so the three low bytes become 00 77 01. The fourth is already zero,
    // because the real size of 50000 also fits in three bytes.
    file[sizeAt] = static_cast<char>(96000 & 0xFF);
    file[sizeAt + 1] = static_cast<char>((96000 >> 8) & 0xFF);
    file[sizeAt + 2] = static_cast<char>(96000 >> 16);
    const WavIrAnalysisResult r = analyzeWavIr(file, kTavrixEngineProfile);
    ASSERT_TRUE(r.info.has_value());
    EXPECT_EQ(r.info->frames, 25000);
    EXPECT_TRUE(r.info->dataTruncated);
    ASSERT_FALSE(r.findings.empty());
    // Only the first finding is checked: 25000 frames are also longer than the engine uses, so
    // others may follow, but the truncation has to lead.
    EXPECT_EQ(r.findings[0].code, "wav_truncated");
    EXPECT_EQ(r.findings[0].message, "O arquivo está incompleto: declara 96000 bytes de áudio e tem 50000.");
}

TEST(WavIrAnalysis, FindingsInTableOrderUnderBothProfiles) {
    struct Case {
        std::string name, bytes;
        std::vector<std::string> withConversion, withoutConversion;
    };
    std::vector<double> clip8 = wavTestStereo(w::response(4096));
    // Index 11 is the second channel of frame 5. 1.0 * 128 + 128 gives 256, which the encoder
    // clamps to 255; the rest of the response stays within 0.5 of zero and so far from the limit.
    clip8[11] = 1.0;  // one channel sample of one frame at code 255
    // An onset at frame 150 is 150 / 48000 s, about 3.1 ms of silence.
    std::vector<double> late = w::response(4096, 150);
    std::vector<double> dc = w::response(4096);
    // A constant shift of 0.05 moves the mean off zero without bringing the peak, about 0.55, near
    // full scale.
    for (double& v : dc) v += 0.05;
    // The lists are complete and ordered, so an empty one demands no finding at all. The pair of
    // 8192 and 8193 frames marks the length limit at 48 kHz: the first passes and one frame more
    // is reported. Conversion swaps the codes for format, rate and length, while those for
    // silence, channels, bit depth, clipping and DC are the same under both profiles.
    const std::vector<Case> cases{
        {"16-bit mono 48k", w::wav(w::response(4096), 1, 1, 48000, 16), {}, {}},
        {"float32 mono 48k", w::wav(w::response(8192), 3, 1, 48000, 32), {}, {}},
        {"24-bit stereo 44.1k 1 s",
         w::wav(wavTestStereo(w::response(44100)), 1, 2, 44100, 24),
         {"ir_convert_format", "ir_resample", "ir_truncate", "ir_stereo"},
         {"ir_format_engine", "ir_rate_engine", "ir_too_long", "ir_stereo"}},
        {"8193 frames", w::wav(w::response(8193), 1, 1, 48000, 16), {"ir_truncate"}, {"ir_too_long"}},
        {"extensible 16", w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 16, 1)) +
                                  w::chunk("data", w::encode(w::response(512), 1, 16))),
         {"ir_convert_format"}, {"ir_format_engine"}},
        {"silent", w::wav(std::vector<double>(2000, 0.0), 1, 1, 48000, 16), {"ir_silent"}, {"ir_silent"}},
        {"8-bit stereo", w::wav(clip8, 1, 2, 48000, 8), {"ir_convert_format", "ir_low_bits", "ir_stereo", "ir_clipped"},
         {"ir_format_engine", "ir_low_bits", "ir_stereo", "ir_clipped"}},
        {"short 3ch", w::wav(std::vector<double>(3 * 50, 0.25), 1, 3, 48000, 16),
         {"ir_very_short", "ir_multichannel", "ir_dc"}, {"ir_very_short", "ir_multichannel", "ir_dc"}},
        {"late onset", w::wav(late, 1, 1, 48000, 16), {"ir_leading_silence"}, {"ir_leading_silence"}},
        {"dc", w::wav(dc, 1, 1, 48000, 16), {"ir_dc"}, {"ir_dc"}},
    };
    for (const Case& c : cases) {
        const WavIrAnalysisResult with = analyzeWavIr(c.bytes, kTavrixEngineProfile);
        const WavIrAnalysisResult without = analyzeWavIr(c.bytes, kTavrixEngineProfileNoConversion);
        EXPECT_EQ(wavTestCodes(with), c.withConversion) << c.name;
        EXPECT_EQ(wavTestCodes(without), c.withoutConversion) << c.name;
        // Info and fingerprint must exist even for the silent and the very short file: these
        // findings describe a readable file and don't stop the measuring.
        EXPECT_TRUE(with.info.has_value() && with.fingerprint.has_value()) << c.name;
    }
    const WavIrAnalysisResult clipped = analyzeWavIr(w::wav(clip8, 1, 2, 48000, 8), kTavrixEngineProfile);
    // Clipping is counted per channel sample, not per frame: the other channel of frame 5 is
    // untouched, so the count is 1.
    EXPECT_EQ(clipped.info->clippedSamples, 1);
    EXPECT_EQ(clipped.findings.back().message,
              "1 amostra(s) no limite da escala (clip). O IR pode ter sido exportado alto demais e soar áspero.");
}

TEST(WavIrAnalysis, TextsOfTheLongStereoFile) {
    // One second of stereo at 44.1 kHz. The limit of 8192 frames at 48 kHz lasts about 170.7 ms,
    // shown as 171, and equals about 7526 frames at this file's own rate.
    const std::string file = w::wav(wavTestStereo(w::response(44100)), 1, 2, 44100, 24);
    const WavIrAnalysisResult with = analyzeWavIr(file, kTavrixEngineProfile);
    ASSERT_EQ(with.findings.size(), 4u);
    EXPECT_EQ(with.findings[0].message, "PCM 24 bits será convertido para float 32 bits numa cópia. O arquivo original não muda.");
    EXPECT_EQ(with.findings[1].message, "Taxa de 44,1 kHz será convertida para 48 kHz numa cópia. O arquivo original não muda.");
    // exp(-7526 / 1000) of the energy lies beyond the limit: about 0.05 %.
    EXPECT_EQ(with.findings[2].message,
              "O IR tem 1000 ms e o motor usa até 171 ms. A cópia será cortada em 171 ms com fade curto. Fica de fora "
              "0,06% da energia.");
    const WavIrAnalysisResult without = analyzeWavIr(file, kTavrixEngineProfileNoConversion);
    EXPECT_EQ(without.findings[0].message, "O motor atual só lê WAV PCM 16 bits ou float 32 bits. Este arquivo é PCM 24 bits.");
    EXPECT_EQ(without.findings[1].message, "O motor roda a 48 kHz e não converte a taxa do IR. Este arquivo é 44,1 kHz.");
    EXPECT_EQ(*without.findings[1].guidance,
              "Use a versão 48 kHz do pacote (a maioria traz) ou aguarde a conversão automática (etapa E6).");
    // The info describes the file as it was given, not the converted copy that the texts announce.
    EXPECT_EQ(with.info->formatLabel, "PCM 24 bits");
    EXPECT_EQ(with.info->sampleRate, 44100);
    // The amplitude falls as exp(-i / 2000), so the energy falls as exp(-i / 1000). The tolerance
    // of 0.02 percentage points covers the noise, which makes the real sum stray from the smooth
    // curve.
    EXPECT_NEAR(with.info->energyBeyondLimitPercent, 100.0 * std::exp(-7526.0 / 1000.0), 0.02);
}

TEST(WavIrAnalysis, MeasuresAndLabels) {
    // Exactly at the length limit, and already in a format and rate the engine reads, so even the
    // profile without conversion has nothing to report.
    const std::vector<double> exact = w::response(8192);
    EXPECT_TRUE(analyzeWavIr(w::wav(exact, 1, 1, 48000, 16), kTavrixEngineProfileNoConversion).findings.empty());

    std::vector<double> hot = w::response(8000);
    // Only a float file can hold a value above full scale; the PCM encoder would clamp it. 20 *
    // log10(2.0) is 6.02, shown as +6,0 dBFS.
    hot[10] = 2.0;
    const WavIrAnalysisResult over = analyzeWavIr(w::wav(hot, 3, 1, 48000, 64), kTavrixEngineProfile);
    EXPECT_EQ(over.info->formatLabel, "Float 64 bits");
    ASSERT_FALSE(over.findings.empty());
    EXPECT_EQ(over.findings.back().message, "Pico de +6,0 dBFS (float). Na carga o IR inteiro é reduzido para caber, sem distorcer.");

    const WavIrAnalysisResult ext = analyzeWavIr(
        w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 16, 1)) + w::chunk("data", w::encode(w::response(64), 1, 16))),
        kTavrixEngineProfile);
    EXPECT_EQ(ext.info->formatLabel, "PCM 16 bits (WAV estendido)");
    // The tag is the sub-format code 1, not the 0xFFFE that the file carries in its first field.
    EXPECT_EQ(ext.info->formatTag, 1);

    const WavIrAnalysisResult silent = analyzeWavIr(w::wav(std::vector<double>(500, 0.0), 1, 1, 48000, 16), kTavrixEngineProfile);
    // With no signal the peak is minus infinity, and the leading silence is 0 rather than the
    // length of the file, so silence is not also reported as a late onset.
    EXPECT_TRUE(std::isinf(silent.info->peakDbfs) && silent.info->peakDbfs < 0);
    EXPECT_EQ(silent.info->leadingSilenceMs, 0.0);

    std::vector<double> late = w::response(4096, 150);
    const WavIrAnalysisResult trimmed = analyzeWavIr(w::wav(late, 1, 1, 48000, 16), kTavrixEngineProfile);
    EXPECT_EQ(trimmed.findings[0].message, "3,1 ms de silêncio no começo. A cópia terá esse silêncio removido (Auto-Trim).");
    EXPECT_EQ(analyzeWavIr(w::wav(late, 1, 1, 48000, 16), kTavrixEngineProfileNoConversion).findings[0].message,
              "3,1 ms de silêncio antes do som: atrasa a guitarra nessa medida.");

    // 50 frames at 48 kHz last 1.0417 ms, shown with two decimals.
    const WavIrAnalysisResult tiny = analyzeWavIr(w::wav(w::response(50), 1, 1, 48000, 16), kTavrixEngineProfile);
    EXPECT_EQ(tiny.findings[0].message, "Muito curto (1,04 ms). Pode não ser um IR de gabinete.");
}

TEST(WavIrAnalysis, ChunkWalkAndFingerprint) {
    const std::vector<double> ir = w::response(1024);
    const std::string plain = w::wav(ir, 1, 1, 48000, 16);
    // A LIST chunk of odd size before the data, a second data chunk after it, and a fmt chunk of
    // odd size with its pad byte.
    const std::string listed = w::wav(ir, 1, 1, 48000, 16, w::chunk("LIST", "INFOabc"),
                                       w::chunk("data", w::encode(std::vector<double>(9, 0.9), 1, 16)));
    // The 17 content bytes are followed by a pad byte that the declared size leaves out. A walk
    // that doesn't skip it would read the next chunk id one byte too early and miss the data.
    std::string oddFmt = w::riff(w::chunk("fmt ", w::fmtContent(1, 1, 48000, 16) + "x") +
                                 w::chunk("data", w::encode(ir, 1, 16)));
    const WavIrAnalysisResult a = analyzeWavIr(plain, kTavrixEngineProfile);
    const WavIrAnalysisResult b = analyzeWavIr(listed, kTavrixEngineProfile);
    const WavIrAnalysisResult c = analyzeWavIr(oddFmt, kTavrixEngineProfile);
    ASSERT_TRUE(a.fingerprint && b.fingerprint && c.fingerprint);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_EQ(a.fingerprint, c.fingerprint);
    // Still 1024 frames: the 9 samples of the second data chunk are neither added nor used instead
    // of the first.
    EXPECT_EQ(b.info->frames, 1024);
    // The same sound at float 32 gives the same fingerprint: it is taken at 24-bit resolution.
    std::vector<double> quantised;
    // Rounds to the same steps of 1/32768 as the 16-bit encoder. Such values fit a float exactly,
    // so both files hold the same numbers and any difference would come from the analysis.
    for (const double v : ir) quantised.push_back(std::round(v * 32768.0) / 32768.0);
    EXPECT_EQ(analyzeWavIr(w::wav(quantised, 3, 1, 48000, 32), kTavrixEngineProfile).fingerprint, a.fingerprint);

    // The decoded samples through the callback, and the same measures without it.
    std::vector<double> got;
    int rate = 0;
    const WavIrAnalysisResult d = analyzeWavIr(plain, kTavrixEngineProfile, [&](std::vector<double> s, int r) {
        got = std::move(s);
        rate = r;
    });
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_DOUBLE_EQ(got[0], std::round(ir[0] * 32768.0) / 32768.0);
    // Asking for the samples must not change what is measured, so the whole info is compared, not
    // single fields.
    EXPECT_EQ(d.info, a.info);
    EXPECT_EQ(d.fingerprint, a.fingerprint);
}

TEST(WavIrAnalysis, FingerprintIsSha256OfScaledIntegers) {
    // One float sample 0.5: round(0.5 * 8388607) = 4194304 (halves away from zero) = 00 00 40 00.
    const WavIrAnalysisResult r = analyzeWavIr(w::wav({0.5}, 3, 1, 48000, 32), kTavrixEngineProfile);
    // Pins the whole string, prefix included, so a change of scale, rounding or byte order shows
    // up here. A single frame is enough to get a fingerprint.
    EXPECT_EQ(r.fingerprint, "ir:413432a2e4977ca133f00f95e74dcb2af10220ee4bcf9c47ac33ed88a7d7bffa");
}

}  // namespace
}  // namespace tavrix
