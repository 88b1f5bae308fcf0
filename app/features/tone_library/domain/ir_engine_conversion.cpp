/*
 * Converts an impulse-response WAV into a levelled 48000 Hz mono copy and checks that copy before
 * handing it out. Control runs in one fixed order: analyse and decode, resample, trim the leading
 * silence, cut and fade, level, encode, analyse again. The order matters because the trim and
 * length limits are counted in 48000 Hz samples, and the level is measured on exactly the samples
 * that are written. Each failure returns a fresh failed result, so steps already noted in the
 * working result are dropped.
 */
#include "features/tone_library/domain/ir_engine_conversion.h"

#include "core/audio/tavrix_audio_walk.h"

#include "tavrix_wav/float_wav_writer.h"

#include "features/tone_library/domain/ir_resampler.h"
#include "features/tone_library/domain/tone_number_text.h"
#include "features/tone_library/domain/wav_ir_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavrix {

namespace {

// ir_resampler.cpp holds its own 48000 constant, so the two have to change together.
constexpr int kTargetRate = 48000;
constexpr std::size_t kTrimFrom = 96;  // 2 ms at 48 kHz
// Must stay below kTrimFrom: the trim subtracts it from an onset of at least kTrimFrom, in
// unsigned arithmetic.
constexpr std::size_t kKeepBeforeOnset = 12;
constexpr std::size_t kMaxSamples = 8192;
constexpr std::size_t kFade = 256;
constexpr std::size_t kReportedCutAbove = 8216;  // 171.1666… ms

const ToneFinding* firstBlocking(const std::vector<ToneFinding>& findings) {
    const auto it = std::find_if(findings.begin(), findings.end(),
                                 [](const ToneFinding& f) { return f.severity == ToneFindingSeverity::blocking; });
    return it == findings.end() ? nullptr : &*it;
}

}  // namespace

QByteArray encodeFloat32MonoWav(const std::vector<double>& samples) {
    const std::vector<float> narrowed(samples.begin(), samples.end());
    const std::string bytes = floatWavFile(narrowed.data(), narrowed.size(), 1, kTargetRate);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool hasCloneKeepLevelMarker(const QByteArray& bytes) {
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (view.size() < 12) return false;
    bool marked = false;
    tavrixWalkRiffChunks(view, [&](const TavrixRiffChunk& chunk) {
        if (chunk.is("data")) return false;
        // marked is overwritten at each chunk, so the walk has to stop at the hit. The second
        // bound covers a declared chunk size that runs past the bytes present; substr throws if
        // its start lies beyond the end.
        marked = chunk.is("txtm") && chunk.size >= 8 && chunk.at + 8 <= view.size() && view.substr(chunk.at, 8) == "KEEPLVL1";
        return !marked;
    });
    return marked;
}

IrConversionResult convertIrForEngine(const QByteArray& bytes) {
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::vector<double> samples;
    int sourceRate = 0;
    bool decoded = false;
    const WavIrAnalysisResult source = analyzeWavIr(view, kTavrixEngineProfile, [&](std::vector<double> s, int rate) {
        samples = std::move(s);
        sourceRate = rate;
        decoded = true;
    });
    if (const ToneFinding* blocking = firstBlocking(source.findings)) return IrConversionResult::failed(blocking->message);
    if (!decoded) return IrConversionResult::failed("O WAV não pôde ser lido.");

    IrConversionResult out;
    if (sourceRate != kTargetRate) {
        samples = resampleSinc(samples, sourceRate);
        out.steps.push_back("Taxa convertida de " + khzText(sourceRate) + " para " + khzText(kTargetRate) + ".");
    }
    double peak = 0.0;
    for (const double s : samples) peak = std::max(peak, std::abs(s));
    if (!(peak > 0.0)) return IrConversionResult::failed("O IR está em silêncio.");

    const double threshold = kWavIrOnsetShare * peak;
    const auto onset = static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(), [&](double s) { return std::abs(s) >= threshold; }) -
        samples.begin());
    // An onset at sample 500 drops 488 samples, about 10.2 ms, and leaves the onset at index 12.
    // An onset at 95 leaves the samples as they are.
    if (onset >= kTrimFrom) {
        const std::size_t dropped = onset - kKeepBeforeOnset;
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(dropped));
        out.trimmedMs = static_cast<double>(dropped) * 1000.0 / kTargetRate;
        out.steps.push_back("Silêncio inicial removido (" + decimalComma(out.trimmedMs, 1) + " ms).");
    }

    if (samples.size() >= kMaxSamples) {
        const std::size_t before = samples.size();
        samples.resize(kMaxSamples);
        const std::size_t fadeStart = kMaxSamples - kFade;
        // The factor falls from 1 at j = 0 to 0 at j = 255. An input of exactly 8192 samples loses
        // none but is still faded.
        for (std::size_t j = 0; j < kFade; ++j) samples[fadeStart + j] *= 1.0 - static_cast<double>(j) / (kFade - 1);
        if (before > kReportedCutAbove) {
            out.steps.push_back("Cortado de " + decimalComma(static_cast<double>(before) * 1000.0 / kTargetRate, 0) +
                                " ms para " + decimalComma(kMaxSamples * 1000.0 / kTargetRate, 0) +
                                " ms com fade no fim.");
            out.truncated = true;
        }
    }

    double energy = 0.0;
    for (const double s : samples) energy += s * s;
    const double norm = std::sqrt(energy);
    // Squares of tiny samples can underflow to zero although the peak was above zero; the negated
    // test also catches NaN.
    if (!(norm > 0.0)) return IrConversionResult::failed("O IR ficou sem energia depois do corte.");

    const bool keepLevel = hasCloneKeepLevelMarker(bytes);
    // A norm of 0.3171 gives a gain of 0.5, about -6.0 dB.
    const double gain = keepLevel ? 1.0 : kIrTargetNorm / norm;
    for (double& s : samples) s *= gain;
    out.gainDb = 20.0 * std::log10(gain);
    out.steps.push_back(keepLevel ? "Volume mantido: clone do RARARU RIR (o volume já foi igualado no cálculo)."
                                  : "Nível igualado aos gabinetes da TAVRIX (" + std::string(out.gainDb >= 0 ? "+" : "") +
                                        decimalComma(out.gainDb, 1) + " dB).");

    QByteArray wav = encodeFloat32MonoWav(samples);
    // The encoded bytes are analysed, not the doubles, so the check also covers the narrowing to
    // float and the header.
    const WavIrAnalysisResult check = analyzeWavIr(std::string_view(wav.constData(), static_cast<std::size_t>(wav.size())),
                                                   kTavrixEngineProfileNoConversion);
    if (const ToneFinding* blocking = firstBlocking(check.findings))
        return IrConversionResult::failed("A cópia convertida não passou na conferência: " + blocking->message);

    out.wavBytes = std::move(wav);
    out.frames = static_cast<std::int64_t>(samples.size());
    out.sourceSampleRate = sourceRate;
    return out;
}

}  // namespace tavrix
