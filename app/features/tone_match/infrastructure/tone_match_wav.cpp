/*
 * Reads WAV audio into one mono float signal and writes clones as mono float WAV. read and decode
 * only differ in the source they wrap; both go through toneMatchWalk, which checks the header,
 * finds the format and data chunks, limits the length and averages the channels block by block.
 * Writing goes the other way: encodeFloatMono builds the whole file in memory, and writeFloatMono
 * puts it on disk and waits until the system has flushed it.
 */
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
    // 44 bytes is the smallest usual WAV: 12 for the RIFF header, 24 for a plain format chunk and
    // 8 for the data chunk's header. The test also ensures that the 12 bytes read next exist.
    if (length < 44) throw ToneMatchWavException(ToneMatchWavException::kNotWav);
    source.read(0, reinterpret_cast<char*>(head), sizeof head);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        throw ToneMatchWavException(ToneMatchWavException::kNotWav);

    std::optional<TavrixWavFormat> format;
    std::optional<TavrixRiffChunk> data;
    // The walk ends at the first data chunk, so a format chunk that comes after it is not seen and
    // the file is refused as having no format.
    tavrixWalkWavChunks(source, [&](const TavrixRiffChunk& chunk) {
        if (chunk.is("fmt ")) {
            // The fields stand at fixed places from the chunk's id, whatever the stated size.
            format = tavrixReadWavFormat(source, chunk);
            // A plain format needs its first 16 bytes. The sub-format tag sits in bytes 24 and 25,
            // so a chunk that states 26 bytes or more must really hold 26.
            if (format->held < (chunk.size >= 26 ? 26u : 16u)) toneMatchCutFormat();
        } else if (chunk.is("data")) {
            data = chunk;
            return false;
        }
        return true;
    });
    if (!data) throw ToneMatchWavException(ToneMatchWavException::kNoData);
    if (!format || format->channels == 0) throw ToneMatchWavException(ToneMatchWavException::kNoFormat);
    // The sub-format tag, where present, names the actual coding, so it takes precedence over the
    // outer tag.
    const int tag = format->subFormatTag.value_or(format->formatTag), channels = format->channels, bits = format->bitsPerSample;
    const std::uint32_t rate = format->sampleRate;
    if (!toneMatchAccepts(tag, bits))
        throw ToneMatchWavException("Formato de WAV não suportado (" + std::to_string(bits) + " bits, tipo " +
                                    std::to_string(tag) + ").");
    // A stated data size that runs past the end of the file is cut to the bytes that are there.
    const std::uint64_t available = std::min(data->size, length - data->at);
    // The checks above rule out zero channels and sizes under 16 bits, so this divisor is never 0.
    // In 16-bit stereo a frame is 4 bytes, so 10 bytes give 2 frames and the last 2 bytes are
    // dropped.
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(bits / 8) * static_cast<std::uint64_t>(channels);
    std::uint64_t frames = available / frameBytes;
    const double allowed = std::round(maxSeconds * static_cast<double>(rate));  // halves away from zero
    // Half a second at 44100 Hz allows 22050 frames. A negative or NaN limit gives 0, because
    // converting it to an unsigned number would be undefined.
    frames = std::min<std::uint64_t>(frames, allowed > 0 ? static_cast<std::uint64_t>(allowed) : 0);

    ToneMatchAudio audio;
    audio.rate = static_cast<double>(rate);
    audio.samples.reserve(static_cast<size_t>(frames));
    // The walk above decides what is taken and with which text; the samples are the reader's.
    TavrixWavReader reader(source, {tag, channels, rate, bits, data->at, frames});
    // Reading in blocks keeps the buffer of doubles small whatever the length: a full stereo block
    // takes 16384 * 2 * 8 = 262144 bytes.
    constexpr std::uint64_t kBlockFrames = 16384;
    std::vector<double> block;
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t take = std::min(kBlockFrames, frames - done);
        block.resize(static_cast<size_t>(take) * static_cast<size_t>(channels));
        reader.read(block.data(), take);
        const double* p = block.data();
        for (std::uint64_t f = 0; f < take; ++f) {
            // The channels are averaged, not added, so a signal that is equal in both keeps its
            // level: 0.5 and 0.5 give 0.5, while 0.8 and 0 give 0.4.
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

// The view points into `bytes` without copying, which works because the walk finishes before this
// call returns.
ToneMatchAudio ToneMatchWav::decode(const QByteArray& bytes, double maxSeconds) {
    TavrixWavMemory memory(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    return toneMatchWalk(memory, maxSeconds);
}

// The mark is an id of 4 bytes, a little-endian size of 4 and a text of 8. Its length of 16 is
// given explicitly because the size field contains zero bytes, at which a plain C string would
// end.
QByteArray ToneMatchWav::encodeFloatMono(const std::vector<float>& samples, bool keepLevel) {
    // "txtm", 8 bytes: the tone library keeps the clone's level.
    static constexpr std::string_view kKeepLevel("txtm\x08\0\0\0KEEPLVL1", 16);
    const std::string bytes = floatWavFile(samples.data(), samples.size(), 1, 48000, keepLevel ? kKeepLevel : std::string_view());
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void ToneMatchWav::writeFloatMono(const QString& path, const std::vector<float>& samples, bool keepLevel) {
    // Encoded before the file is opened, so a failure while encoding does not truncate an existing
    // file.
    const QByteArray bytes = encodeFloatMono(samples, keepLevel);
    QFile out(path);
    const auto fail = [&out](const QString& why) {
        throw std::runtime_error((out.fileName() + QStringLiteral(": ") + why).toStdString());
    };
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(out.errorString());
    // A short write counts as a failure. The flush has to come before the sync below, which can
    // only force out data that has already left the QFile buffer.
    if (out.write(bytes) != bytes.size() || !out.flush()) fail(out.errorString());
#if defined(_WIN32)
    if (::_commit(out.handle()) != 0) fail(QStringLiteral("flush"));
#else
    if (::fsync(out.handle()) != 0) fail(QStringLiteral("fsync"));
#endif
    out.close();
}

}  // namespace tavrix
