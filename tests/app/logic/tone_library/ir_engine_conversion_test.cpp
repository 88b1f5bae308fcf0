/*
 * Runs WAV impulse responses built in memory through convertIrForEngine and checks the reported
 * steps, the numbers and the bytes that come out. The output is usually decoded again with
 * analyzeWavIr, so length and level are measured on real samples and not taken from the result's
 * own fields. The cases cover trimming, cutting with a fade, rate conversion, the level match and
 * the marker that switches it off. Failed input must give an error and no output, and the last
 * test pins the header of the encoder.
 */
#include "features/tone_library/domain/ir_engine_conversion.h"

#include "features/tone_library/domain/wav_ir_analysis.h"
#include "wav_ir_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {
namespace {

namespace w = wav_ir_test;

QByteArray irConvTestBytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// The analyzer hands the decoded samples to the callback, which moves them out. If it never calls
// back, the result is an empty vector, which the length checks in the tests would then reject.
std::vector<double> irConvTestSamples(const QByteArray& wav) {
    std::vector<double> out;
    analyzeWavIr(std::string_view(wav.constData(), static_cast<std::size_t>(wav.size())), kTavrixEngineProfile,
                 [&](std::vector<double> s, int) { out = std::move(s); });
    return out;
}

// The step texts use a decimal comma while snprintf is expected to write a point here, so the
// point is swapped: -12.34 becomes "-12,3".
std::string decimalCommaForTest(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    std::string t = buffer;
    for (char& c : t) c = c == '.' ? ',' : c;
    return t;
}

// Square root of the summed squares, the measure in which the level target is expressed. It is not
// divided by the length, so padding with zeros leaves it unchanged.
double irConvTestNorm(const std::vector<double>& s) {
    double e = 0.0;
    for (const double v : s) e += v * v;
    return std::sqrt(e);
}

TEST(IrEngineConversion, StepsTable) {
    struct Case {
        std::string name, bytes;
        std::vector<std::string> steps;  // all but the level step, which always closes the list
        std::int64_t frames;
        double trimmedMs;
        bool truncated;
    };
    // Trimming leaves a lead-in of 12 samples: an onset at 100 drops 88, or 1.8 ms, while an onset
    // at 95 is left alone. 8192 frames are 170.7 ms, hence the 171 in the text. The 8200 case
    // loses 8 samples but adds no step and does not count as truncated.
    const std::vector<Case> cases{
        {"48k float 4096", w::wav(w::response(4096), 3, 1, 48000, 32), {}, 4096, 0.0, false},
        {"onset 95 stays", w::wav(w::response(4096, 95), 3, 1, 48000, 32), {}, 4096, 0.0, false},
        {"onset 100 trims 88", w::wav(w::response(4096, 100), 3, 1, 48000, 32),
         {"Silêncio inicial removido (1,8 ms)."}, 4096 - 88, 88 * 1000.0 / 48000, false},
        {"9600 cut", w::wav(w::response(9600), 3, 1, 48000, 32),
         {"Cortado de 200 ms para 171 ms com fade no fim."}, 8192, 0.0, true},
        {"8200 cut silently", w::wav(w::response(8200), 3, 1, 48000, 32), {}, 8192, 0.0, false},
        {"8192 kept", w::wav(w::response(8192), 1, 1, 48000, 16), {}, 8192, 0.0, false},
    };
    for (const Case& c : cases) {
        const IrConversionResult r = convertIrForEngine(irConvTestBytes(c.bytes));
        // The streamed text is evaluated only when the assertion fails, so reading *r.error there
        // does not touch an empty optional.
        ASSERT_FALSE(r.error.has_value()) << c.name << ": " << *r.error;
        ASSERT_EQ(r.steps.size(), c.steps.size() + 1) << c.name;
        for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(r.steps[i], c.steps[i]) << c.name;
        EXPECT_EQ(r.steps.back().rfind("Nível igualado aos gabinetes da TAVRIX (", 0), 0u) << c.name;
        EXPECT_EQ(r.frames, c.frames) << c.name;
        EXPECT_NEAR(r.trimmedMs, c.trimmedMs, 1e-12) << c.name;
        EXPECT_EQ(r.truncated, c.truncated) << c.name;
        EXPECT_EQ(r.sourceSampleRate, 48000);
        const std::vector<double> out = irConvTestSamples(*r.wavBytes);
        ASSERT_EQ(static_cast<std::int64_t>(out.size()), c.frames) << c.name;
        EXPECT_NEAR(irConvTestNorm(out), kIrTargetNorm, 1e-6) << c.name;
        // A response that was cut must fade to exactly zero at its last sample. The one that
        // already had 8192 frames is left out because nothing was cut from it.
        if (c.frames == 8192 && c.name != "8192 kept") {
            EXPECT_EQ(out.back(), 0.0) << c.name;
        }
        // A 44-byte header and one 4-byte float per frame.
        EXPECT_EQ(r.wavBytes->size(), 44 + 4 * c.frames);
    }
}

TEST(IrEngineConversion, LongStereoAt44kPassesTheEngineCheck) {
    std::vector<double> stereo;
    // Interleaves left and right, with the right channel inverted and at half level. One second at
    // 44100 Hz becomes 48000 frames, which is why the cut is reported from 1000 ms.
    for (const double v : w::response(44100)) {
        stereo.push_back(v);
        stereo.push_back(-0.5 * v);
    }
    const IrConversionResult r = convertIrForEngine(irConvTestBytes(w::wav(stereo, 1, 2, 44100, 24)));
    ASSERT_FALSE(r.error.has_value()) << *r.error;
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[0], "Taxa convertida de 44,1 kHz para 48 kHz.");
    EXPECT_EQ(r.steps[1], "Cortado de 1000 ms para 171 ms com fade no fim.");
    EXPECT_EQ(r.sourceSampleRate, 44100);
    EXPECT_EQ(r.frames, 8192);
    EXPECT_TRUE(r.truncated);
    const QByteArray& wav = *r.wavBytes;
    EXPECT_EQ(wav.size(), 44 + 4 * 8192);
    // The size is 36 + 4·8192 = 32804, or 0x8024, so the second byte is 0x80. Without the cast to
    // unsigned char it could be read as negative and spoil the sum. Three bytes are enough for
    // this size.
    const auto riffSize = static_cast<std::uint32_t>(static_cast<unsigned char>(wav[4])) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(wav[5])) << 8) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(wav[6])) << 16);
    EXPECT_EQ(riffSize, 36u + 4u * 8192u);
    // The output goes back through the analyzer with the profile that allows no conversion; an
    // empty list of findings means it can be loaded as it is.
    const WavIrAnalysisResult check =
        analyzeWavIr(std::string_view(wav.constData(), static_cast<std::size_t>(wav.size())), kTavrixEngineProfileNoConversion);
    EXPECT_TRUE(check.findings.empty());
    EXPECT_EQ(check.info->formatLabel, "Float 32 bits");
    // The expected level is written out as a number here, so a change to kIrTargetNorm is noticed
    // too.
    EXPECT_NEAR(irConvTestNorm(irConvTestSamples(wav)), 0.15855802946475925, 1e-6);
    // The 24-bit source peaks at -6 dB, far above the cabinets' level: a cut with one decimal.
    EXPECT_LT(r.gainDb, 0.0);
    EXPECT_EQ(r.steps[2], "Nível igualado aos gabinetes da TAVRIX (" + decimalCommaForTest(r.gainDb) + " dB).");
}

TEST(IrEngineConversion, KeepLevelMarkerOnlyBeforeTheData) {
    const std::vector<double> ir = w::response(2048, 0, 0.3);
    // The marker is recognised by its first 8 bytes, so the trailing "extra" does not matter,
    // while the 7-byte "KEEPLVL" further down is too short.
    const std::string marker = w::chunk("txtm", "KEEPLVL1extra");
    const IrConversionResult kept = convertIrForEngine(irConvTestBytes(w::wav(ir, 3, 1, 48000, 32, marker)));
    ASSERT_FALSE(kept.error.has_value());
    EXPECT_EQ(kept.gainDb, 0.0);
    EXPECT_EQ(kept.steps.back(), "Volume mantido: clone do RARARU RIR (o volume já foi igualado no cálculo).");
    EXPECT_NEAR(irConvTestNorm(irConvTestSamples(*kept.wavBytes)), irConvTestNorm(ir), 1e-5);

    // The same chunk placed after the audio is ignored, and the level match runs as usual.
    const IrConversionResult after = convertIrForEngine(irConvTestBytes(w::wav(ir, 3, 1, 48000, 32, {}, marker)));
    ASSERT_FALSE(after.error.has_value());
    EXPECT_NE(after.gainDb, 0.0);
    EXPECT_FALSE(hasCloneKeepLevelMarker(irConvTestBytes(w::wav(ir, 3, 1, 48000, 32, w::chunk("txtm", "KEEPLVL")))));
    EXPECT_FALSE(hasCloneKeepLevelMarker(QByteArray("RIFF")));
    // A marker chunk whose declared size runs past the end still reads its first 8 bytes.
    std::string cut = w::riff(w::chunk("txtm", "KEEPLVL1", 4000));
    EXPECT_TRUE(hasCloneKeepLevelMarker(irConvTestBytes(cut)));
}

TEST(IrEngineConversion, Failures) {
    std::string truncated = w::wav(w::response(1000), 1, 1, 48000, 16);
    // 1000 samples of 16 bits declare 2000 bytes; dropping 100 leaves 1900. The failed result must
    // carry the error alone, with no bytes, no steps and zero frames.
    truncated.resize(truncated.size() - 100);
    const IrConversionResult t = convertIrForEngine(irConvTestBytes(truncated));
    EXPECT_EQ(t.error, "O arquivo está incompleto: declara 2000 bytes de áudio e tem 1900.");
    EXPECT_FALSE(t.wavBytes.has_value());
    EXPECT_TRUE(t.steps.empty());
    EXPECT_EQ(t.frames, 0);

    EXPECT_EQ(convertIrForEngine(irConvTestBytes(w::wav(std::vector<double>(100, 0.0), 1, 1, 48000, 16))).error,
              "O arquivo está em silêncio. Não é um IR utilizável.");
    EXPECT_EQ(convertIrForEngine(QByteArray("not a wav at all")).error,
              "O conteúdo não é um arquivo WAV (não começa com RIFF/WAVE).");
    // A single quiet click is raised to the cabinets' level with a plus sign.
    std::vector<double> tiny(600, 0.0);
    // The norm of a single sample is its own size, so the gain is 0.15856 / 0.001, which is
    // 20·log10(158.56) = 44.0 dB.
    tiny[0] = 1e-3;
    const IrConversionResult quiet = convertIrForEngine(irConvTestBytes(w::wav(tiny, 3, 1, 48000, 32)));
    ASSERT_FALSE(quiet.error.has_value());
    EXPECT_EQ(quiet.steps.back(), "Nível igualado aos gabinetes da TAVRIX (+44,0 dB).");
}

TEST(IrEngineConversion, EncodedHeader) {
    const QByteArray wav = encodeFloat32MonoWav({0.5, -0.25});
    ASSERT_EQ(wav.size(), 52);
    // The length is passed explicitly because the literal contains zero bytes, and a plain C
    // string would end at the first one.
    const std::string expected("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x03\0\x01\0\x80\xbb\0\0\0\xee\x02\0\x04\0\x20\0data\x08\0\0\0", 44);
    EXPECT_EQ(std::string(wav.constData(), 44), expected);
}

}  // namespace
}  // namespace tavrix
