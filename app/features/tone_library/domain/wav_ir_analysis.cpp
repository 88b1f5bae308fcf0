/*
 * Checks the bytes of a WAV impulse response and measures its audio for the tone library. The
 * header is examined first, and a defect there ends the analysis with a single blocking finding.
 * Otherwise the frames are mixed to mono and run through one measuring pass that also feeds a
 * fingerprint hash, followed by a shorter pass for the leading silence. The measures then become
 * technical info and a list of findings, where the engine profile decides whether a mismatch is a
 * convertible limitation or a blocker.
 */
#include "features/tone_library/domain/wav_ir_analysis.h"

#include "core/audio/tavrix_audio_walk.h"
#include "core/audio/tavrix_wav_reader.h"

#include "features/tone_library/domain/tone_digest.h"
#include "features/tone_library/domain/tone_number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavrix {

namespace {

using Severity = ToneFindingSeverity;

// Both ends are accepted; a rate outside them is treated as a broken header.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 384000;
constexpr double kSilenceDbfs = -90.0;
// A share of full scale, compared without sign: a mean of -0.02 counts as much as 0.02.
constexpr double kDcThreshold = 0.01;
constexpr double kShortestMs = 1.5;
constexpr double kLeadingSilenceMs = 2.0;
// The format tag of an extensible WAV. It says nothing about the coding itself, which stands in
// the sub-format.
constexpr int kExtensible = 0xFFFE;

ToneFinding irFinding(const char* code, Severity severity, std::string message,
                    std::optional<std::string> guidance = std::nullopt) {
    return ToneFinding{code, severity, std::move(message), std::move(guidance)};
}

// Four bytes as text, or an empty string when they would run past the end, which then matches none
// of the tags it is compared with.
std::string fourCc(std::string_view b, std::uint64_t at) {
    return at + 4 <= b.size() ? std::string(b.substr(at, 4)) : std::string();
}

// The code is 1 for PCM and 3 for float. bytesPerSample divides whole numbers (24 bits give 3), so
// it is used only after the bit depth has been found to be a supported one.
struct Format {
    int code = 0;  // effective: the sub-format of an extensible file
    bool extensible = false;
    int channels = 0;
    std::int64_t rate = 0;
    int blockAlign = 0;
    int bits = 0;
    bool isFloat() const { return code == 3; }
    int bytesPerSample() const { return bits / 8; }
};

// The data's frames in order, each as its mono mean, decoded by the app's WAV reader a block at a
// time, counting clipped channel samples: a PCM sample at either end of its scale.
class WavIrMonoFrames {
public:
    // Needs at least one channel, since the block size divides by the count. A stereo file gets
    // blocks of 16384 / 2 = 8192 frames; a shorter file gets a block of its own length, and the
    // lower bound of 1 keeps a whole frame in the block however many channels there are.
    WavIrMonoFrames(std::string_view bytes, std::uint64_t dataStart, std::int64_t frames, const Format& format)
        : memory_(bytes),
          reader_(memory_, {format.code, format.channels, static_cast<std::uint32_t>(format.rate), format.bits, dataStart,
                            static_cast<std::uint64_t>(frames)}),
          channels_(format.channels),
          isFloat_(format.isFloat()),
          top_(1.0 - std::ldexp(1.0, 1 - format.bits)),
          blockFrames_(std::min<std::uint64_t>(static_cast<std::uint64_t>(frames),
                                               std::max<std::uint64_t>(1, kBlockValues / static_cast<std::uint64_t>(format.channels)))),
          block_(static_cast<std::size_t>(blockFrames_) * static_cast<std::size_t>(format.channels)) {}

    // Refills the block once it is used up, then averages one frame. The end of the data is not
    // signalled, so a caller must not ask for more frames than it gave the constructor.
    double next(std::int64_t& clipped) {
        if (at_ == have_) {
            have_ = static_cast<std::size_t>(reader_.read(block_.data(), blockFrames_)) * static_cast<std::size_t>(channels_);
            at_ = 0;
        }
        double sum = 0.0;
        for (int c = 0; c < channels_; ++c) {
            const double v = block_[at_++];
            if (isFloat_) {
                // One NaN or infinity would spoil the peak, sums and fingerprint of the whole
                // file, so it counts as 0 in the mix.
                sum += std::isfinite(v) ? v : 0.0;
            } else {
                // Tested before mixing, because the mean hides it: a stereo frame of 1.0 and 0.0
                // averages to 0.5. For 16 bits the two ends are -1.0 and 32767/32768. Each channel
                // counts by itself, so one stereo frame can add 2.
                if (v == -1.0 || v == top_) ++clipped;
                sum += v;
            }
        }
        return sum / channels_;
    }

private:
    static constexpr std::uint64_t kBlockValues = 16384;
    // The declaration order matters: reader_ is built from memory_, and block_ takes its size from
    // blockFrames_.
    TavrixWavMemory memory_;
    TavrixWavReader reader_;
    int channels_;
    bool isFloat_;
    double top_;  // the largest PCM sample, 1 - 2^(1 - bits)
    std::uint64_t blockFrames_;
    std::vector<double> block_;
    std::size_t at_ = 0;
    std::size_t have_ = 0;
};

// Decoded samples already in memory, read the same way.
class WavIrHeldFrames {
public:
    // Keeps a reference, so the vector must outlive this object and keep its size while it is
    // read.
    explicit WavIrHeldFrames(const std::vector<double>& samples) : samples_(samples) {}
    // The clip counter is left alone, since single channels can no longer be told apart after the
    // mix; analyzeWavIr counts clips while decoding instead.
    double next(std::int64_t&) { return samples_[at_++]; }

private:
    const std::vector<double>& samples_;
    std::size_t at_ = 0;
};

// Hashes the fingerprint's integers in pieces.
class FingerprintHash {
public:
    // Each sample becomes a 24-bit level stored in four bytes, lowest first. For example 0.5
    // scales to 4194303.5, is cut to 4194303 and goes up to 4194304; -0.5 gives -4194304. Values
    // beyond full scale are clamped, so 1.2 and 1.0 hash alike.
    void add(double x) {
        // Halves away from zero; trunc and the exact difference stay inline where round is a call.
        const double level = std::clamp(x, -1.0, 1.0) * 8388607.0;
        double scaled = std::trunc(level);
        if (std::abs(level - scaled) >= 0.5) scaled += std::copysign(1.0, level);
        // Goes through the signed type because converting a negative double straight to an
        // unsigned integer is undefined.
        const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled));
        for (int i = 0; i < 4; ++i) buffer_[used_++] = static_cast<unsigned char>(v >> (8 * i));
        // The buffer size is a multiple of 4, so it is full exactly at the end of a sample and the
        // loop above cannot overrun it.
        if (used_ == sizeof buffer_) flush();
    }
    // Hashes what is left in the buffer, so it belongs after the last add. Just the mono samples
    // enter the hash: two files with the same samples share a fingerprint even if their headers or
    // sample rates differ.
    std::string finish() {
        flush();
        return "ir:" + hash_.hex();
    }

private:
    void flush() {
        hash_.add(buffer_, used_);
        used_ = 0;
    }
    ToneSha256 hash_;
    unsigned char buffer_[4 * 16384];
    std::size_t used_ = 0;
};

// Measured on the mono mix, except `clipped`, which counts channel samples. `onset` is the number
// of frames before the sound starts, and `energyBeyond` is the part of `energy` from the frame
// limit onwards.
struct Measures {
    double peak = 0.0;
    double sum = 0.0;
    double energy = 0.0;
    double energyBeyond = 0.0;
    std::int64_t onset = 0;
    std::int64_t clipped = 0;
    std::string fingerprint;
};

// One pass for everything but the onset, which needs the peak first and usually ends early: a
// second pass from the start of frames opened anew.
template <typename Open>
Measures measure(std::int64_t n, std::int64_t limit, const Open& open) {
    Measures m;
    // On the heap because the hash carries a buffer of 64 KiB, a lot for a thread's stack.
    auto hash = std::make_unique<FingerprintHash>();
    {
        auto frames = open();
        for (std::int64_t i = 0; i < n; ++i) {
            const double x = frames.next(m.clipped);
            m.peak = std::max(m.peak, std::abs(x));
            m.sum += x;
            m.energy += x * x;
            // Frames count from 0, so the first `limit` frames are the ones that fit and frame
            // `limit` is the first one beyond.
            if (i >= limit) m.energyBeyond += x * x;
            hash->add(x);
        }
    }
    m.fingerprint = hash->finish();
    // An all-zero file keeps an onset of 0 and skips the second pass.
    if (m.peak > 0.0) {
        auto frames = open();
        // The second pass sees the same clipped samples again; counting them here keeps them out
        // of m.clipped.
        std::int64_t ignored = 0;
        const double threshold = kWavIrOnsetShare * m.peak;
        while (m.onset < n && std::abs(frames.next(ignored)) < threshold) ++m.onset;
    }
    return m;
}

std::string energyShareText(double percent) {
    if (percent < 0.01) return "menos de 0,01";
    return decimalComma(percent, percent >= 1.0 ? 1 : 2);
}

}  // namespace

// A header defect returns neither info nor fingerprint. Once the audio has been measured both are
// returned, even when blocking findings follow. The callback may be empty; if set, it receives the
// mono samples at the file's own rate.
WavIrAnalysisResult analyzeWavIr(std::string_view bytes, const TavrixEngineProfile& profile,
                                 const WavDecodedCallback& onDecoded) {
    std::vector<ToneFinding> findings;
    // Moves the whole list into the result, so each use has to return at once.
    auto stop = [&](ToneFinding f) {
        findings.push_back(std::move(f));
        return WavIrAnalysisResult{std::nullopt, std::move(findings), std::nullopt};
    };
    const std::uint64_t size = bytes.size();
    // 12 bytes hold the RIFF tag, the size and the WAVE tag, which the checks below read.
    if (size < 12) {
        return stop(irFinding("wav_too_short", Severity::blocking, "O arquivo é pequeno demais para ser um WAV.",
                            "Copie ou baixe o arquivo de novo."));
    }
    const std::string riff = fourCc(bytes, 0);
    // Relatives of WAV, with big-endian numbers or 64-bit sizes. They are named before the general
    // test so the user is told to export again instead of hearing that this is no WAV.
    if (riff == "RIFX" || riff == "RF64") {
        return stop(irFinding("wav_variant", Severity::blocking, "Variante de WAV não suportada (" + riff + ").",
                            "Exporte de novo como WAV comum (RIFF), mono, 48 kHz."));
    }
    if (riff != "RIFF" || fourCc(bytes, 8) != "WAVE") {
        return stop(irFinding("not_wav", Severity::blocking,
                            "O conteúdo não é um arquivo WAV (não começa com RIFF/WAVE).",
                            "IR precisa ser um arquivo .wav de áudio. Confira se o arquivo não foi renomeado."));
    }

    // Offsets are 64-bit: a declared size near 4 GiB must not wrap back into the file.
    Format format;
    // The first format chunk and the first data chunk count, later ones are ignored. Both are
    // judged after the walk, so their order in the file does not matter.
    bool fmtSeen = false, fmtInvalid = false, dataSeen = false;
    std::uint64_t dataStart = 0, declared = 0;
    TavrixWavMemory memory(bytes);
    tavrixWalkRiffChunks(bytes, [&](const TavrixRiffChunk& chunk) {
        if (chunk.is("fmt ") && !fmtSeen) {
            fmtSeen = true;
            const TavrixWavFormat f = tavrixReadWavFormat(memory, chunk);
            // The declared size and the bytes really held must both reach 16, the length of the
            // basic format fields; a chunk cut off by the end of the file fails the second test.
            fmtInvalid = chunk.size < 16 || f.held < 16;
            const bool extensible = f.formatTag == kExtensible;
            // An extensible chunk gives its sub-format only in its full 40 bytes; 0 otherwise.
            const int code = !extensible ? f.formatTag : chunk.size >= 40 ? f.subFormatTag.value_or(0) : 0;
            format = Format{code, extensible, f.channels, f.sampleRate, f.blockAlign, f.bitsPerSample};
        } else if (chunk.is("data") && !dataSeen) {
            dataSeen = true;
            dataStart = chunk.at;
            declared = chunk.size;
        }
        return true;
    });
    // Comes before the missing-chunk test, so a broken header is named as such even when the audio
    // chunk is absent too.
    if (fmtInvalid) {
        return stop(irFinding("wav_fmt_invalid", Severity::blocking, "O cabeçalho de formato do WAV está corrompido.",
                            "Exporte o IR de novo no editor de áudio."));
    }
    if (!fmtSeen || !dataSeen) {
        return stop(irFinding("wav_missing_chunk", Severity::blocking,
                            "O WAV não tem as partes obrigatórias (formato e áudio).",
                            "O arquivo está incompleto ou corrompido. Copie ou baixe de novo."));
    }
    const int bits = format.bits;
    // An extensible file is judged by its sub-format. One without a readable sub-format has code 0
    // and is refused here.
    const bool supported = (format.code == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                           (format.code == 3 && (bits == 32 || bits == 64));
    if (!supported) {
        const std::string description =
            format.code == 1 || format.code == 3
                ? std::string(format.code == 1 ? "PCM" : "float") + " de " + std::to_string(bits) + " bits"
                : "formato de áudio código " + std::to_string(format.code) + " (comprimido ou especial)";
        return stop(irFinding("wav_codec", Severity::blocking, "Este WAV usa " + description + ", que não é lido.",
                            "Exporte como WAV PCM (16 ou 24 bits) ou float 32 bits."));
    }
    // Has to precede the block check: 0 channels with a block size of 0 would pass that one and
    // lead to a division by zero when the frames are counted.
    if (format.channels == 0) {
        return stop(irFinding("wav_no_channels", Severity::blocking, "O WAV declara 0 canais.",
                            "O arquivo está corrompido. Exporte de novo."));
    }
    // For example 24-bit stereo needs 2 * 3 = 6 bytes per frame. Past this point the block size is
    // known not to be zero.
    if (format.blockAlign != format.channels * format.bytesPerSample()) {
        return stop(irFinding("wav_block_align", Severity::blocking,
                            "O tamanho de cada amostra declarado no WAV não confere com o formato.",
                            "O arquivo está corrompido. Exporte de novo."));
    }
    if (format.rate < kMinRate || format.rate > kMaxRate) {
        return stop(irFinding("wav_rate_invalid", Severity::blocking,
                            "Taxa de amostragem fora do normal (" + std::to_string(format.rate) + " Hz).",
                            "Exporte o IR em 48 kHz."));
    }
    // The smaller of what the header declares and what the file holds after dataStart. With 96000
    // bytes declared and 50000 present, 50000 are analysed and the file is marked truncated.
    const std::uint64_t available = std::min(declared, size - dataStart);
    const bool dataTruncated = available < declared;
    // Whole frames only: 50001 bytes at 6 per frame give 8333 frames, and the last 3 bytes are
    // dropped.
    const auto n = static_cast<std::int64_t>(available / static_cast<std::uint64_t>(format.blockAlign));
    // Later steps divide by the frame count, so an empty file has to stop here.
    if (n == 0) {
        return stop(irFinding("wav_empty", Severity::blocking, "O WAV não tem nenhuma amostra de áudio.",
                            "Escolha outro arquivo."));
    }

    // The engine's limit converted to frames at the file's own rate. With a profile of 8192
    // samples at 48000 Hz, a 44100 Hz file may have 7526 frames. Multiplying first keeps the
    // division from losing the fraction too early.
    const std::int64_t limit = format.rate * profile.irMaxSamples / profile.sampleRate;
    const auto fromBytes = [&] { return WavIrMonoFrames(bytes, dataStart, n, format); };
    Measures m;
    std::vector<double> samples;
    try {
        // When the caller wants the samples they are decoded once and measured from memory.
        // Without a callback the frames are read from the bytes block by block, and again from the
        // start for the onset pass.
        if (onDecoded) {
            samples.resize(static_cast<std::size_t>(n));
            std::int64_t clipped = 0;
            {
                WavIrMonoFrames frames = fromBytes();
                for (double& x : samples) x = frames.next(clipped);
            }
            m = measure(n, limit, [&] { return WavIrHeldFrames(samples); });
            // Must follow measure, whose result has no clips when it reads held frames.
            m.clipped = clipped;
        } else {
            m = measure(n, limit, fromBytes);
        }
    } catch (const std::runtime_error&) {
        // A form the reader cannot take (more channels than libsndfile's 1024) is a header defect.
        return stop(irFinding("wav_fmt_invalid", Severity::blocking, "O cabeçalho de formato do WAV está corrompido.",
                            "Exporte o IR de novo no editor de áudio."));
    }
    // Gives the samples away, so it comes after measuring. It also happens before the findings are
    // made, so the callback gets the audio of a truncated or otherwise blocked file too.
    if (onDecoded) onDecoded(std::move(samples), static_cast<int>(format.rate));

    IrTechnicalInfo info;
    info.formatLabel = std::string(format.isFloat() ? "Float" : "PCM") + " " + std::to_string(bits) + " bits" +
                       (format.extensible ? " (WAV estendido)" : "");
    info.formatTag = format.code;
    info.bitsPerSample = bits;
    info.isFloat = format.isFloat();
    info.channels = format.channels;
    info.sampleRate = format.rate;
    info.frames = n;
    // A peak of 0.5 gives about -6.0 dBFS. Digital silence becomes minus infinity, which still
    // compares below the silence limit further down.
    info.peakDbfs = m.peak > 0.0 ? 20.0 * std::log10(m.peak) : -std::numeric_limits<double>::infinity();
    info.dcOffset = m.sum / static_cast<double>(n);
    // Frames before the onset as time: 96 frames at 48000 Hz are 2 ms.
    info.leadingSilenceMs = static_cast<double>(m.onset) * 1000.0 / static_cast<double>(format.rate);
    info.energyBeyondLimitPercent = m.energy > 0.0 ? 100.0 * m.energyBeyond / m.energy : 0.0;
    info.clippedSamples = m.clipped;
    info.dataTruncated = dataTruncated;

    // Chooses the outcome of the format, rate and length checks below: with conversion they are
    // limitations that announce a changed copy, without it they block the file.
    const bool allowed = profile.allowsConversion;
    const std::string D = decimalComma(info.durationMs(), 0);
    const std::string M = decimalComma(profile.irMaxMilliseconds(), 0);
    const std::string E = energyShareText(info.energyBeyondLimitPercent);
    const std::string K = khzNumber(static_cast<double>(format.rate));
    const std::string K0 = khzNumber(profile.sampleRate);
    const bool silent = info.peakDbfs < kSilenceDbfs;

    // Unlike the header defects this does not stop: the part that is present has been measured,
    // and its findings are listed as well.
    if (dataTruncated) {
        findings.push_back(irFinding("wav_truncated", Severity::blocking,
                                   "O arquivo está incompleto: declara " + std::to_string(declared) +
                                       " bytes de áudio e tem " + std::to_string(available) + ".",
                                   "Provavelmente o download ou a cópia não terminou. Copie ou baixe de novo."));
    }
    if (silent) {
        findings.push_back(irFinding("ir_silent", Severity::blocking, "O arquivo está em silêncio. Não é um IR utilizável.",
                                   "Escolha outro arquivo do pacote."));
    }
    // An extensible header calls for conversion even when the samples inside are 16-bit PCM or
    // 32-bit float.
    const bool engineReads = (format.code == 1 && bits == 16) || (format.code == 3 && bits == 32);
    if (format.extensible || !engineReads) {
        if (allowed) {
            findings.push_back(irFinding("ir_convert_format", Severity::limitation,
                                       info.formatLabel +
                                           " será convertido para float 32 bits numa cópia. O arquivo original não muda."));
        } else {
            findings.push_back(irFinding(
                "ir_format_engine", Severity::blocking,
                "O motor atual só lê WAV PCM 16 bits ou float 32 bits. Este arquivo é " + info.formatLabel + ".",
                "Converta no editor de áudio para 16 bits ou float 32 bits, ou aguarde a conversão automática da "
                "biblioteca (etapa E6)."));
        }
    }
    // Comes on top of the format finding above, since 8 bits is not a depth the engine reads.
    if (format.code == 1 && bits == 8) {
        findings.push_back(irFinding("ir_low_bits", Severity::limitation, "IR de 8 bits tem ruído alto.",
                                   "Se o pacote tiver versão de 24 bits, prefira ela."));
    }
    if (format.rate != profile.sampleRate) {
        if (allowed) {
            findings.push_back(irFinding("ir_resample", Severity::limitation,
                                       "Taxa de " + K + " kHz será convertida para " + K0 +
                                           " kHz numa cópia. O arquivo original não muda."));
        } else {
            findings.push_back(irFinding("ir_rate_engine", Severity::blocking,
                                       "O motor roda a " + K0 + " kHz e não converte a taxa do IR. Este arquivo é " +
                                           K + " kHz.",
                                       "Use a versão " + K0 +
                                           " kHz do pacote (a maioria traz) ou aguarde a conversão automática (etapa E6)."));
        }
    }
    // An IR of exactly the limit fits and gives no finding.
    if (n > limit) {
        if (allowed) {
            findings.push_back(irFinding("ir_truncate", Severity::limitation,
                                       "O IR tem " + D + " ms e o motor usa até " + M + " ms. A cópia será cortada em " +
                                           M + " ms com fade curto. Fica de fora " + E + "% da energia."));
        } else {
            findings.push_back(irFinding("ir_too_long", Severity::blocking,
                                       "O IR tem " + D + " ms e o motor atual aceita até " + M + " ms (" + E +
                                           "% da energia está depois desse ponto).",
                                       "Corte em até " + M +
                                           " ms com um fade curto no fim, ou aguarde o corte automático (etapa E6)."));
        }
    }
    // Shown with two decimals, unlike the rounded text used above, where 1.26 ms would read as 1.
    if (info.durationMs() < kShortestMs) {
        findings.push_back(irFinding("ir_very_short", Severity::limitation,
                                   "Muito curto (" + decimalComma(info.durationMs(), 2) +
                                       " ms). Pode não ser um IR de gabinete."));
    }
    if (format.channels == 2) {
        findings.push_back(irFinding("ir_stereo", Severity::limitation,
                                   "IR estéreo: o motor usa a média dos dois canais (mono).",
                                   "Se o pacote tiver versão mono, prefira ela."));
    } else if (format.channels >= 3) {
        findings.push_back(irFinding("ir_multichannel", Severity::limitation,
                                   "IR com " + std::to_string(format.channels) +
                                       " canais: o motor mistura todos em um. Arquivo multicanal raramente é IR de "
                                       "gabinete de guitarra."));
    }
    // Left out for a silent file, where the onset merely marks the loudest trace of noise and the
    // file is blocked already.
    if (info.leadingSilenceMs >= kLeadingSilenceMs && !silent) {
        const std::string ms = decimalComma(info.leadingSilenceMs, 1);
        if (allowed) {
            findings.push_back(irFinding("ir_leading_silence", Severity::info,
                                       ms + " ms de silêncio no começo. A cópia terá esse silêncio removido (Auto-Trim)."));
        } else {
            findings.push_back(irFinding("ir_leading_silence", Severity::limitation,
                                       ms + " ms de silêncio antes do som: atrasa a guitarra nessa medida.",
                                       "Remova o silêncio inicial no editor, ou aguarde o Auto-Trim da biblioteca (etapa E6)."));
        }
    }
    // PCM files alone can get here, as float samples are never counted as clipped.
    if (m.clipped > 0) {
        findings.push_back(irFinding("ir_clipped", Severity::limitation,
                                   std::to_string(m.clipped) +
                                       " amostra(s) no limite da escala (clip). O IR pode ter sido exportado alto demais "
                                       "e soar áspero.",
                                   "Se existir outra versão do arquivo, compare as duas."));
    }
    // Looks at the peak of the mono mix, not of single channels: a frame of 1.5 and 0.3 averages
    // to 0.9 and does not count as over.
    if (format.isFloat() && m.peak > 1.0) {
        findings.push_back(irFinding("ir_over_0dbfs", Severity::info,
                                   "Pico de +" + decimalComma(info.peakDbfs, 1) +
                                       " dBFS (float). Na carga o IR inteiro é reduzido para caber, sem distorcer."));
    }
    if (std::abs(info.dcOffset) > kDcThreshold) {
        findings.push_back(irFinding("ir_dc", Severity::info,
                                   "Componente contínua alta. Normalmente não muda o som, mas indica arquivo mal exportado."));
    }
    // Moves everything out at the end, because the checks above still read info and the measures.
    return WavIrAnalysisResult{std::move(info), std::move(findings), std::move(m.fingerprint)};
}

}  // namespace tavrix
