#include "features/tone_match/infrastructure/tone_match_wav.h"

#include "core/audio/tavrix_wav_reader.h"

#include "tavrix_wav/float_wav_writer.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavrix {
namespace {

std::uint16_t toneMatchU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t toneMatchU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The forms read: PCM of 16, 24 and 32 bits, float of 32 and 64 bits.
bool toneMatchAccepts(int tag, int bits) {
    return (tag == 1 && (bits == 16 || bits == 24 || bits == 32)) || (tag == 3 && (bits == 32 || bits == 64));
}

// A read error, not one of the reader's own texts; std::out_of_range would escape callers that
// catch the runtime errors the header promises.
[[noreturn]] void toneMatchCutFormat() {
    throw std::runtime_error("Bloco de formato do WAV cortado pelo fim do arquivo.");
}

ToneMatchAudio toneMatchWalk(TavrixWavSource& source, double maxSeconds) {
    const std::uint64_t length = source.size();
    unsigned char head[12];
    if (length < 44) throw ToneMatchWavException(ToneMatchWavException::kNotWav);
    source.read(0, reinterpret_cast<char*>(head), sizeof head);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        throw ToneMatchWavException(ToneMatchWavException::kNotWav);

    bool haveFormat = false;
    int tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::optional<TavrixRiffChunk> data;
    tavrixWalkWavChunks(source, [&](const TavrixRiffChunk& chunk) {
        if (chunk.is("fmt ")) {
            // The fields stand at fixed places from the chunk's id, whatever the stated size.
            const std::uint64_t offset = chunk.at - 8;
            const std::uint64_t needed = chunk.size >= 26 ? 34 : 24;
            if (offset + needed > length) toneMatchCutFormat();
            unsigned char fmt[34];
            source.read(offset, reinterpret_cast<char*>(fmt), needed);
            tag = toneMatchU16(fmt + 8);
            channels = toneMatchU16(fmt + 10);
            rate = toneMatchU32(fmt + 12);
            bits = toneMatchU16(fmt + 22);
            if (tag == 0xFFFE && chunk.size >= 26) tag = toneMatchU16(fmt + 32);
            haveFormat = true;
        } else if (chunk.is("data")) {
            data = chunk;
            return false;
        }
        return true;
    });
    if (!data) throw ToneMatchWavException(ToneMatchWavException::kNoData);
    if (!haveFormat || channels == 0) throw ToneMatchWavException(ToneMatchWavException::kNoFormat);
    if (!toneMatchAccepts(tag, bits))
        throw ToneMatchWavException("Formato de WAV não suportado (" + std::to_string(bits) + " bits, tipo " +
                                    std::to_string(tag) + ").");
    const std::uint64_t available = std::min(data->size, length - data->at);
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(bits / 8) * static_cast<std::uint64_t>(channels);
    std::uint64_t frames = available / frameBytes;
    const double allowed = std::round(maxSeconds * static_cast<double>(rate));  // halves away from zero
    frames = std::min<std::uint64_t>(frames, allowed > 0 ? static_cast<std::uint64_t>(allowed) : 0);

    ToneMatchAudio audio;
    audio.rate = static_cast<double>(rate);
    audio.samples.reserve(static_cast<size_t>(frames));
    // The walk above decides what is taken and with which text; the samples are the reader's.
    TavrixWavReader reader(source, {tag, channels, rate, bits, data->at, frames});
    constexpr std::uint64_t kBlockFrames = 16384;
    std::vector<double> block;
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t take = std::min(kBlockFrames, frames - done);
        block.resize(static_cast<size_t>(take) * static_cast<size_t>(channels));
        reader.read(block.data(), take);
        const double* p = block.data();
        for (std::uint64_t f = 0; f < take; ++f) {
            double sum = 0;
            for (int c = 0; c < channels; ++c) sum += *p++;
            audio.samples.push_back(static_cast<float>(sum / channels));
        }
        done += take;
    }
    return audio;
}

}  // namespace

ToneMatchAudio ToneMatchWav::read(const QString& path, double maxSeconds) {
    TavrixWavFile file(path);
    return toneMatchWalk(file, maxSeconds);
}

ToneMatchAudio ToneMatchWav::decode(const QByteArray& bytes, double maxSeconds) {
    TavrixWavMemory memory(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    return toneMatchWalk(memory, maxSeconds);
}

QByteArray ToneMatchWav::encodeFloatMono(const std::vector<float>& samples, bool keepLevel) {
    // "txtm", 8 bytes: the tone library keeps the clone's level.
    static constexpr std::string_view kKeepLevel("txtm\x08\0\0\0KEEPLVL1", 16);
    const std::string bytes = floatWavFile(samples.data(), samples.size(), 1, 48000, keepLevel ? kKeepLevel : std::string_view());
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void ToneMatchWav::writeFloatMono(const QString& path, const std::vector<float>& samples, bool keepLevel) {
    const QByteArray bytes = encodeFloatMono(samples, keepLevel);
    QFile out(path);
    const auto fail = [&out](const QString& why) {
        throw std::runtime_error((out.fileName() + QStringLiteral(": ") + why).toStdString());
    };
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(out.errorString());
    if (out.write(bytes) != bytes.size() || !out.flush()) fail(out.errorString());
#if defined(_WIN32)
    if (::_commit(out.handle()) != 0) fail(QStringLiteral("flush"));
#else
    if (::fsync(out.handle()) != 0) fail(QStringLiteral("fsync"));
#endif
    out.close();
}

}  // namespace tavrix
