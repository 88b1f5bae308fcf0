#include "features/tone_match/infrastructure/tone_match_wav.h"

#include "core/files/regular_file.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavrix {
namespace {

// Where the walk gets its bytes: memory, or a file read piece by piece. Offsets are 64-bit so a
// chunk size near 4 GiB ends the walk instead of wrapping around.
class ToneMatchWavSource {
public:
    virtual ~ToneMatchWavSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies exactly `n` bytes at `offset`, which the caller has checked lie inside.
    virtual void read(std::uint64_t offset, char* out, std::uint64_t n) = 0;
};

class ToneMatchWavMemory final : public ToneMatchWavSource {
public:
    explicit ToneMatchWavMemory(const QByteArray& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return static_cast<std::uint64_t>(bytes_.size()); }
    void read(std::uint64_t offset, char* out, std::uint64_t n) override {
        std::memcpy(out, bytes_.constData() + offset, static_cast<size_t>(n));
    }

private:
    const QByteArray& bytes_;
};

class ToneMatchWavFile final : public ToneMatchWavSource {
public:
    // Only a regular file: a reference picked as a FIFO or a device must not block or never end.
    explicit ToneMatchWavFile(const QString& path) : path_(path), file_(path) {
        QString why;
        if (!tavrixOpenForReading(file_, &why)) fail(why);
        size_ = static_cast<std::uint64_t>(file_.size());
    }
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, char* out, std::uint64_t n) override {
        if (!file_.seek(static_cast<qint64>(offset))) fail(file_.errorString());
        if (file_.read(out, static_cast<qint64>(n)) != static_cast<qint64>(n)) fail(file_.errorString());
    }

private:
    [[noreturn]] void fail(const QString& why) const {
        throw std::runtime_error((path_ + QStringLiteral(": ") + why).toStdString());
    }
    QString path_;  // a file opened by its descriptor keeps no name of its own
    QFile file_;
    std::uint64_t size_ = 0;
};

std::uint16_t toneMatchU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t toneMatchU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One sample of an accepted form, as a double.
using ToneMatchSampleReader = double (*)(const unsigned char*);

ToneMatchSampleReader toneMatchSampleReader(int tag, int bits) {
    if (tag == 1 && bits == 16)
        return [](const unsigned char* p) { return static_cast<std::int16_t>(toneMatchU16(p)) / 32768.0; };
    if (tag == 1 && bits == 24)
        return [](const unsigned char* p) {
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            if (v & 0x800000) v -= 0x1000000;
            return v / 8388608.0;
        };
    if (tag == 1 && bits == 32)
        return [](const unsigned char* p) { return static_cast<std::int32_t>(toneMatchU32(p)) / 2147483648.0; };
    if (tag == 3 && bits == 32)
        return [](const unsigned char* p) {
            const std::uint32_t raw = toneMatchU32(p);
            float f;
            std::memcpy(&f, &raw, sizeof f);
            return static_cast<double>(f);
        };
    if (tag == 3 && bits == 64)
        return [](const unsigned char* p) {
            const std::uint64_t raw = toneMatchU32(p) | (static_cast<std::uint64_t>(toneMatchU32(p + 4)) << 32);
            double d;
            std::memcpy(&d, &raw, sizeof d);
            return d;
        };
    return nullptr;
}

// A read error, not one of the reader's own texts; std::out_of_range would escape callers that
// catch the runtime errors the header promises.
[[noreturn]] void toneMatchCutFormat() {
    throw std::runtime_error("Bloco de formato do WAV cortado pelo fim do arquivo.");
}

ToneMatchAudio toneMatchWalk(ToneMatchWavSource& source, double maxSeconds) {
    const std::uint64_t length = source.size();
    unsigned char head[12];
    if (length < 44) throw ToneMatchWavException(ToneMatchWavException::kNotWav);
    source.read(0, reinterpret_cast<char*>(head), sizeof head);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        throw ToneMatchWavException(ToneMatchWavException::kNotWav);

    bool haveFormat = false;
    int tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t offset = 12;
    while (offset + 8 <= length) {
        unsigned char chunk[8];
        source.read(offset, reinterpret_cast<char*>(chunk), sizeof chunk);
        const std::uint64_t size = toneMatchU32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields stand at fixed places from the chunk's id, whatever the stated size.
            const std::uint64_t needed = size >= 26 ? 34 : 24;
            if (offset + needed > length) toneMatchCutFormat();
            unsigned char fmt[34];
            source.read(offset, reinterpret_cast<char*>(fmt), needed);
            tag = toneMatchU16(fmt + 8);
            channels = toneMatchU16(fmt + 10);
            rate = toneMatchU32(fmt + 12);
            bits = toneMatchU16(fmt + 22);
            if (tag == 0xFFFE && size >= 26) tag = toneMatchU16(fmt + 32);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat || channels == 0) throw ToneMatchWavException(ToneMatchWavException::kNoFormat);
            const ToneMatchSampleReader sample = toneMatchSampleReader(tag, bits);
            if (!sample)
                throw ToneMatchWavException("Formato de WAV não suportado (" + std::to_string(bits) + " bits, tipo " +
                                            std::to_string(tag) + ").");
            const std::uint64_t available = std::min(size, length - (offset + 8));
            const std::uint64_t frameBytes = static_cast<std::uint64_t>(bits / 8) * static_cast<std::uint64_t>(channels);
            std::uint64_t frames = available / frameBytes;
            const double allowed = std::round(maxSeconds * static_cast<double>(rate));  // halves away from zero
            frames = std::min<std::uint64_t>(frames, allowed > 0 ? static_cast<std::uint64_t>(allowed) : 0);

            ToneMatchAudio audio;
            audio.rate = static_cast<double>(rate);
            audio.samples.reserve(static_cast<size_t>(frames));
            constexpr std::uint64_t kBlockFrames = 16384;
            std::vector<unsigned char> block;
            const int sampleBytes = bits / 8;
            for (std::uint64_t done = 0; done < frames;) {
                const std::uint64_t take = std::min(kBlockFrames, frames - done);
                block.resize(static_cast<size_t>(take * frameBytes));
                source.read(offset + 8 + done * frameBytes, reinterpret_cast<char*>(block.data()), block.size());
                const unsigned char* p = block.data();
                for (std::uint64_t f = 0; f < take; ++f) {
                    double sum = 0;
                    for (int c = 0; c < channels; ++c, p += sampleBytes) sum += sample(p);
                    audio.samples.push_back(static_cast<float>(sum / channels));
                }
                done += take;
            }
            return audio;
        }
        offset += 8 + size + (size & 1);
    }
    throw ToneMatchWavException(ToneMatchWavException::kNoData);
}

void toneMatchPut32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void toneMatchPut16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

}  // namespace

ToneMatchAudio ToneMatchWav::read(const QString& path, double maxSeconds) {
    ToneMatchWavFile file(path);
    return toneMatchWalk(file, maxSeconds);
}

ToneMatchAudio ToneMatchWav::decode(const QByteArray& bytes, double maxSeconds) {
    ToneMatchWavMemory memory(bytes);
    return toneMatchWalk(memory, maxSeconds);
}

QByteArray ToneMatchWav::encodeFloatMono(const std::vector<float>& samples, bool keepLevel) {
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(60 + static_cast<qsizetype>(dataBytes)));
    out.append("RIFF", 4);
    toneMatchPut32(out, 36 + dataBytes + (keepLevel ? 16 : 0));
    out.append("WAVEfmt ", 8);
    toneMatchPut32(out, 16);
    toneMatchPut16(out, 3);
    toneMatchPut16(out, 1);
    toneMatchPut32(out, 48000);
    toneMatchPut32(out, 192000);
    toneMatchPut16(out, 4);
    toneMatchPut16(out, 32);
    if (keepLevel) {
        out.append("txtm", 4);
        toneMatchPut32(out, 8);
        out.append("KEEPLVL1", 8);
    }
    out.append("data", 4);
    toneMatchPut32(out, dataBytes);
    for (const float s : samples) {
        std::uint32_t raw;
        std::memcpy(&raw, &s, sizeof raw);
        toneMatchPut32(out, raw);
    }
    return out;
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
