#include "features/tone_library/domain/wav_ir_analysis.h"

#include "features/tone_library/domain/tone_digest.h"
#include "features/tone_library/domain/tone_number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace tavrix {

namespace {

using Severity = ToneFindingSeverity;

constexpr int kMinRate = 8000;
constexpr int kMaxRate = 384000;
constexpr double kSilenceDbfs = -90.0;
constexpr double kOnsetShare = 0.001;
constexpr double kDcThreshold = 0.01;
constexpr double kShortestMs = 1.5;
constexpr double kLeadingSilenceMs = 2.0;
constexpr int kExtensible = 0xFFFE;

ToneFinding finding(const char* code, Severity severity, std::string message,
                    std::optional<std::string> guidance = std::nullopt) {
    return ToneFinding{code, severity, std::move(message), std::move(guidance)};
}

std::uint32_t u16(std::string_view b, std::uint64_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

std::uint32_t u32(std::string_view b, std::uint64_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

std::string fourCc(std::string_view b, std::uint64_t at) {
    return at + 4 <= b.size() ? std::string(b.substr(at, 4)) : std::string();
}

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

// Reads one frame as its mono mean, counting clipped channel samples.
class FrameReader {
public:
    FrameReader(std::string_view bytes, std::uint64_t dataStart, const Format& format)
        : data_(bytes.data() + dataStart), format_(format) {}

    double mono(std::int64_t frame, std::int64_t& clipped) const {
        const char* p = data_ + frame * format_.blockAlign;
        double sum = 0.0;
        for (int c = 0; c < format_.channels; ++c) sum += sample(p + c * format_.bytesPerSample(), clipped);
        return sum / format_.channels;
    }

private:
    double sample(const char* p, std::int64_t& clipped) const {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if (format_.isFloat()) {
            double v = 0.0;
            if (format_.bits == 32) {
                float f = 0.0f;
                const std::uint32_t bits = u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t{u[3]} << 24);
                std::memcpy(&f, &bits, 4);
                v = f;
            } else {
                std::uint64_t bits = 0;
                for (int i = 7; i >= 0; --i) bits = (bits << 8) | u[i];
                std::memcpy(&v, &bits, 8);
            }
            return std::isfinite(v) ? v : 0.0;
        }
        switch (format_.bits) {
            case 8:
                if (u[0] == 0 || u[0] == 255) ++clipped;
                return (static_cast<int>(u[0]) - 128) / 128.0;
            case 16: {
                const auto v = static_cast<std::int16_t>(u[0] | (u[1] << 8));
                if (v == -32768 || v == 32767) ++clipped;
                return v / 32768.0;
            }
            case 24: {
                std::int32_t v = u[0] | (u[1] << 8) | (u[2] << 16);
                if (v & 0x800000) v -= 0x1000000;
                if (v == -8388608 || v == 8388607) ++clipped;
                return v / 8388608.0;
            }
            default: {
                const auto v = static_cast<std::int32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t{u[3]} << 24));
                if (v == std::numeric_limits<std::int32_t>::min() || v == std::numeric_limits<std::int32_t>::max())
                    ++clipped;
                return v / 2147483648.0;
            }
        }
    }

    const char* data_;
    Format format_;
};

// Hashes the fingerprint's integers in pieces.
class FingerprintHash {
public:
    void add(double x) {
        // Halves away from zero; trunc and the exact difference stay inline where round is a call.
        const double level = std::clamp(x, -1.0, 1.0) * 8388607.0;
        double scaled = std::trunc(level);
        if (std::abs(level - scaled) >= 0.5) scaled += std::copysign(1.0, level);
        const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled));
        for (int i = 0; i < 4; ++i) buffer_[used_++] = static_cast<unsigned char>(v >> (8 * i));
        if (used_ == sizeof buffer_) flush();
    }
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

struct Measures {
    double peak = 0.0;
    double sum = 0.0;
    double energy = 0.0;
    double energyBeyond = 0.0;
    std::int64_t onset = 0;
    std::int64_t clipped = 0;
    std::string fingerprint;
};

// One pass for everything but the onset, which needs the peak first and usually ends early.
template <typename Sample>
Measures measure(std::int64_t n, std::int64_t limit, const Sample& sampleAt) {
    Measures m;
    auto hash = std::make_unique<FingerprintHash>();
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = sampleAt(i, m.clipped);
        m.peak = std::max(m.peak, std::abs(x));
        m.sum += x;
        m.energy += x * x;
        if (i >= limit) m.energyBeyond += x * x;
        hash->add(x);
    }
    m.fingerprint = hash->finish();
    if (m.peak > 0.0) {
        std::int64_t ignored = 0;
        const double threshold = kOnsetShare * m.peak;
        while (m.onset < n && std::abs(sampleAt(m.onset, ignored)) < threshold) ++m.onset;
    }
    return m;
}

std::string energyShareText(double percent) {
    if (percent < 0.01) return "menos de 0,01";
    return decimalComma(percent, percent >= 1.0 ? 1 : 2);
}

}  // namespace

WavIrAnalysisResult analyzeWavIr(std::string_view bytes, const TavrixEngineProfile& profile,
                                 const WavDecodedCallback& onDecoded) {
    std::vector<ToneFinding> findings;
    auto stop = [&](ToneFinding f) {
        findings.push_back(std::move(f));
        return WavIrAnalysisResult{std::nullopt, std::move(findings), std::nullopt};
    };
    const std::uint64_t size = bytes.size();
    if (size < 12) {
        return stop(finding("wav_too_short", Severity::blocking, "O arquivo é pequeno demais para ser um WAV.",
                            "Copie ou baixe o arquivo de novo."));
    }
    const std::string riff = fourCc(bytes, 0);
    if (riff == "RIFX" || riff == "RF64") {
        return stop(finding("wav_variant", Severity::blocking, "Variante de WAV não suportada (" + riff + ").",
                            "Exporte de novo como WAV comum (RIFF), mono, 48 kHz."));
    }
    if (riff != "RIFF" || fourCc(bytes, 8) != "WAVE") {
        return stop(finding("not_wav", Severity::blocking,
                            "O conteúdo não é um arquivo WAV (não começa com RIFF/WAVE).",
                            "IR precisa ser um arquivo .wav de áudio. Confira se o arquivo não foi renomeado."));
    }

    // Offsets are 64-bit: a declared size near 4 GiB must not wrap back into the file.
    Format format;
    bool fmtSeen = false, fmtInvalid = false, dataSeen = false;
    int formatCode = 0, subFormat = 0;
    std::uint64_t dataStart = 0, declared = 0;
    for (std::uint64_t pos = 12; pos + 8 <= size;) {
        const std::string id = fourCc(bytes, pos);
        const std::uint64_t chunkSize = u32(bytes, pos + 4);
        const std::uint64_t content = pos + 8;
        if (id == "fmt " && !fmtSeen) {
            fmtSeen = true;
            if (chunkSize >= 16 && content + 16 <= size) {
                formatCode = static_cast<int>(u16(bytes, content));
                format.channels = static_cast<int>(u16(bytes, content + 2));
                format.rate = u32(bytes, content + 4);
                format.blockAlign = static_cast<int>(u16(bytes, content + 12));
                format.bits = static_cast<int>(u16(bytes, content + 14));
                if (formatCode == kExtensible && chunkSize >= 40 && content + 26 <= size)
                    subFormat = static_cast<int>(u16(bytes, content + 24));
            } else {
                fmtInvalid = true;
            }
        } else if (id == "data" && !dataSeen) {
            dataSeen = true;
            dataStart = content;
            declared = chunkSize;
        }
        if (content + chunkSize > size) break;
        pos = content + chunkSize + (chunkSize & 1);
    }
    if (fmtInvalid) {
        return stop(finding("wav_fmt_invalid", Severity::blocking, "O cabeçalho de formato do WAV está corrompido.",
                            "Exporte o IR de novo no editor de áudio."));
    }
    if (!fmtSeen || !dataSeen) {
        return stop(finding("wav_missing_chunk", Severity::blocking,
                            "O WAV não tem as partes obrigatórias (formato e áudio).",
                            "O arquivo está incompleto ou corrompido. Copie ou baixe de novo."));
    }
    format.extensible = formatCode == kExtensible;
    format.code = format.extensible ? subFormat : formatCode;
    const int bits = format.bits;
    const bool supported = (format.code == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                           (format.code == 3 && (bits == 32 || bits == 64));
    if (!supported) {
        const std::string description =
            format.code == 1 || format.code == 3
                ? std::string(format.code == 1 ? "PCM" : "float") + " de " + std::to_string(bits) + " bits"
                : "formato de áudio código " + std::to_string(format.code) + " (comprimido ou especial)";
        return stop(finding("wav_codec", Severity::blocking, "Este WAV usa " + description + ", que não é lido.",
                            "Exporte como WAV PCM (16 ou 24 bits) ou float 32 bits."));
    }
    if (format.channels == 0) {
        return stop(finding("wav_no_channels", Severity::blocking, "O WAV declara 0 canais.",
                            "O arquivo está corrompido. Exporte de novo."));
    }
    if (format.blockAlign != format.channels * format.bytesPerSample()) {
        return stop(finding("wav_block_align", Severity::blocking,
                            "O tamanho de cada amostra declarado no WAV não confere com o formato.",
                            "O arquivo está corrompido. Exporte de novo."));
    }
    if (format.rate < kMinRate || format.rate > kMaxRate) {
        return stop(finding("wav_rate_invalid", Severity::blocking,
                            "Taxa de amostragem fora do normal (" + std::to_string(format.rate) + " Hz).",
                            "Exporte o IR em 48 kHz."));
    }
    const std::uint64_t available = std::min(declared, size - dataStart);
    const bool dataTruncated = available < declared;
    const auto n = static_cast<std::int64_t>(available / static_cast<std::uint64_t>(format.blockAlign));
    if (n == 0) {
        return stop(finding("wav_empty", Severity::blocking, "O WAV não tem nenhuma amostra de áudio.",
                            "Escolha outro arquivo."));
    }

    const FrameReader reader(bytes, dataStart, format);
    const std::int64_t limit = format.rate * profile.irMaxSamples / profile.sampleRate;
    Measures m;
    if (onDecoded) {
        std::vector<double> samples(static_cast<std::size_t>(n));
        std::int64_t clipped = 0;
        for (std::int64_t i = 0; i < n; ++i) samples[static_cast<std::size_t>(i)] = reader.mono(i, clipped);
        m = measure(n, limit, [&](std::int64_t i, std::int64_t&) { return samples[static_cast<std::size_t>(i)]; });
        m.clipped = clipped;
        onDecoded(std::move(samples), static_cast<int>(format.rate));
    } else {
        m = measure(n, limit, [&](std::int64_t i, std::int64_t& clipped) { return reader.mono(i, clipped); });
    }

    IrTechnicalInfo info;
    info.formatLabel = std::string(format.isFloat() ? "Float" : "PCM") + " " + std::to_string(bits) + " bits" +
                       (format.extensible ? " (WAV estendido)" : "");
    info.formatTag = format.code;
    info.bitsPerSample = bits;
    info.isFloat = format.isFloat();
    info.channels = format.channels;
    info.sampleRate = format.rate;
    info.frames = n;
    info.peakDbfs = m.peak > 0.0 ? 20.0 * std::log10(m.peak) : -std::numeric_limits<double>::infinity();
    info.dcOffset = m.sum / static_cast<double>(n);
    info.leadingSilenceMs = static_cast<double>(m.onset) * 1000.0 / static_cast<double>(format.rate);
    info.energyBeyondLimitPercent = m.energy > 0.0 ? 100.0 * m.energyBeyond / m.energy : 0.0;
    info.clippedSamples = m.clipped;
    info.dataTruncated = dataTruncated;

    const bool allowed = profile.allowsConversion;
    const std::string D = decimalComma(info.durationMs(), 0);
    const std::string M = decimalComma(profile.irMaxMilliseconds(), 0);
    const std::string E = energyShareText(info.energyBeyondLimitPercent);
    const std::string K = khzNumber(static_cast<double>(format.rate));
    const std::string K0 = khzNumber(profile.sampleRate);
    const bool silent = info.peakDbfs < kSilenceDbfs;

    if (dataTruncated) {
        findings.push_back(finding("wav_truncated", Severity::blocking,
                                   "O arquivo está incompleto: declara " + std::to_string(declared) +
                                       " bytes de áudio e tem " + std::to_string(available) + ".",
                                   "Provavelmente o download ou a cópia não terminou. Copie ou baixe de novo."));
    }
    if (silent) {
        findings.push_back(finding("ir_silent", Severity::blocking, "O arquivo está em silêncio. Não é um IR utilizável.",
                                   "Escolha outro arquivo do pacote."));
    }
    const bool engineReads = (format.code == 1 && bits == 16) || (format.code == 3 && bits == 32);
    if (format.extensible || !engineReads) {
        if (allowed) {
            findings.push_back(finding("ir_convert_format", Severity::limitation,
                                       info.formatLabel +
                                           " será convertido para float 32 bits numa cópia. O arquivo original não muda."));
        } else {
            findings.push_back(finding(
                "ir_format_engine", Severity::blocking,
                "O motor atual só lê WAV PCM 16 bits ou float 32 bits. Este arquivo é " + info.formatLabel + ".",
                "Converta no editor de áudio para 16 bits ou float 32 bits, ou aguarde a conversão automática da "
                "biblioteca (etapa E6)."));
        }
    }
    if (format.code == 1 && bits == 8) {
        findings.push_back(finding("ir_low_bits", Severity::limitation, "IR de 8 bits tem ruído alto.",
                                   "Se o pacote tiver versão de 24 bits, prefira ela."));
    }
    if (format.rate != profile.sampleRate) {
        if (allowed) {
            findings.push_back(finding("ir_resample", Severity::limitation,
                                       "Taxa de " + K + " kHz será convertida para " + K0 +
                                           " kHz numa cópia. O arquivo original não muda."));
        } else {
            findings.push_back(finding("ir_rate_engine", Severity::blocking,
                                       "O motor roda a " + K0 + " kHz e não converte a taxa do IR. Este arquivo é " +
                                           K + " kHz.",
                                       "Use a versão " + K0 +
                                           " kHz do pacote (a maioria traz) ou aguarde a conversão automática (etapa E6)."));
        }
    }
    if (n > limit) {
        if (allowed) {
            findings.push_back(finding("ir_truncate", Severity::limitation,
                                       "O IR tem " + D + " ms e o motor usa até " + M + " ms. A cópia será cortada em " +
                                           M + " ms com fade curto. Fica de fora " + E + "% da energia."));
        } else {
            findings.push_back(finding("ir_too_long", Severity::blocking,
                                       "O IR tem " + D + " ms e o motor atual aceita até " + M + " ms (" + E +
                                           "% da energia está depois desse ponto).",
                                       "Corte em até " + M +
                                           " ms com um fade curto no fim, ou aguarde o corte automático (etapa E6)."));
        }
    }
    if (info.durationMs() < kShortestMs) {
        findings.push_back(finding("ir_very_short", Severity::limitation,
                                   "Muito curto (" + decimalComma(info.durationMs(), 2) +
                                       " ms). Pode não ser um IR de gabinete."));
    }
    if (format.channels == 2) {
        findings.push_back(finding("ir_stereo", Severity::limitation,
                                   "IR estéreo: o motor usa a média dos dois canais (mono).",
                                   "Se o pacote tiver versão mono, prefira ela."));
    } else if (format.channels >= 3) {
        findings.push_back(finding("ir_multichannel", Severity::limitation,
                                   "IR com " + std::to_string(format.channels) +
                                       " canais: o motor mistura todos em um. Arquivo multicanal raramente é IR de "
                                       "gabinete de guitarra."));
    }
    if (info.leadingSilenceMs >= kLeadingSilenceMs && !silent) {
        const std::string ms = decimalComma(info.leadingSilenceMs, 1);
        if (allowed) {
            findings.push_back(finding("ir_leading_silence", Severity::info,
                                       ms + " ms de silêncio no começo. A cópia terá esse silêncio removido (Auto-Trim)."));
        } else {
            findings.push_back(finding("ir_leading_silence", Severity::limitation,
                                       ms + " ms de silêncio antes do som: atrasa a guitarra nessa medida.",
                                       "Remova o silêncio inicial no editor, ou aguarde o Auto-Trim da biblioteca (etapa E6)."));
        }
    }
    if (m.clipped > 0) {
        findings.push_back(finding("ir_clipped", Severity::limitation,
                                   std::to_string(m.clipped) +
                                       " amostra(s) no limite da escala (clip). O IR pode ter sido exportado alto demais "
                                       "e soar áspero.",
                                   "Se existir outra versão do arquivo, compare as duas."));
    }
    if (format.isFloat() && m.peak > 1.0) {
        findings.push_back(finding("ir_over_0dbfs", Severity::info,
                                   "Pico de +" + decimalComma(info.peakDbfs, 1) +
                                       " dBFS (float). Na carga o IR inteiro é reduzido para caber, sem distorcer."));
    }
    if (std::abs(info.dcOffset) > kDcThreshold) {
        findings.push_back(finding("ir_dc", Severity::info,
                                   "Componente contínua alta. Normalmente não muda o som, mas indica arquivo mal exportado."));
    }
    return WavIrAnalysisResult{std::move(info), std::move(findings), std::move(m.fingerprint)};
}

}  // namespace tavrix
