/*
 * Decodes WAV samples into doubles from a byte source, either memory or a file.
 * tavrixWalkWavChunks and tavrixReadWavFormat give a caller what it needs to fill a
 * TavrixWavLayout; TavrixWavReader then lets libsndfile pull the sample bytes back through the
 * Stream callbacks. The reader keeps the source by reference, so the source must outlive it. An
 * exception from the source is parked in the stream while libsndfile is running and thrown again
 * as soon as its call returns.
 */
#include "core/audio/tavrix_wav_reader.h"

#include "core/files/regular_file.h"

#include <sndfile.h>

#include <algorithm>
#include <limits>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavrix {

void TavrixWavMemory::read(std::uint64_t offset, char* out, std::uint64_t n) {
    std::memcpy(out, bytes_.data() + offset, static_cast<size_t>(n));
}

TavrixWavFile::TavrixWavFile(const QString& path) : path_(path), file_(path) {
    QString why;
    if (!tavrixOpenForReading(file_, &why)) fail(why);
    // Taken once, at opening: a file that shrinks afterwards makes read() come up short and throw.
    size_ = static_cast<std::uint64_t>(file_.size());
}

void TavrixWavFile::read(std::uint64_t offset, char* out, std::uint64_t n) {
    if (!file_.seek(static_cast<qint64>(offset))) fail(file_.errorString());
    // A short read counts as a failure, so a normal return means all of `out` was filled.
    if (file_.read(out, static_cast<qint64>(n)) != static_cast<qint64>(n)) fail(file_.errorString());
}

void TavrixWavFile::fail(const QString& why) const {
    throw std::runtime_error((path_ + QStringLiteral(": ") + why).toStdString());
}

namespace {

// The walk's reads through a source; a source's error is thrown by the source itself.
class TavrixWavSourceBytes final : public TavrixAudioBytes {
public:
    explicit TavrixWavSourceBytes(TavrixWavSource& source) : source_(source) {}
    std::uint64_t size() const override { return source_.size(); }
    bool read(std::uint64_t offset, unsigned char* out, std::size_t n) override {
        source_.read(offset, reinterpret_cast<char*>(out), n);
        // A failure leaves by exception, so the walk is never answered false from here.
        return true;
    }

private:
    TavrixWavSource& source_;
};

// libsndfile's name for a sample form the readers take; 0 for any other.
int tavrixWavSubtype(int formatTag, int bitsPerSample) {
    if (formatTag == 1) {
        switch (bitsPerSample) {
            case 8: return SF_FORMAT_PCM_U8;  // WAV's 8-bit samples are unsigned
            case 16: return SF_FORMAT_PCM_16;
            case 24: return SF_FORMAT_PCM_24;
            case 32: return SF_FORMAT_PCM_32;
            default: return 0;
        }
    }
    if (formatTag == 3) return bitsPerSample == 32 ? SF_FORMAT_FLOAT : bitsPerSample == 64 ? SF_FORMAT_DOUBLE : 0;
    return 0;
}

[[noreturn]] void tavrixWavRefused(SNDFILE* file) {
    throw std::runtime_error(std::string("WAV não lido: ") + sf_strerror(file));
}

}  // namespace

void tavrixWalkWavChunks(TavrixWavSource& source, const TavrixRiffChunkVisit& visit) {
    TavrixWavSourceBytes bytes(source);
    tavrixWalkRiffChunks(bytes, visit);
}

TavrixWavFormat tavrixReadWavFormat(TavrixWavSource& source, const TavrixRiffChunk& fmt) {
    unsigned char b[26] = {};
    TavrixWavFormat f;
    // The inner min keeps the subtraction from wrapping when the chunk starts past the end. With a
    // source of 100 bytes, content at 84 gives 16 held, and content at 120 gives 100 - 100 = 0.
    f.held = std::min<std::uint64_t>(sizeof b, source.size() - std::min(source.size(), fmt.at));
    source.read(fmt.at, reinterpret_cast<char*>(b), f.held);
    const auto u16 = [&b](int at) { return b[at] | (b[at + 1] << 8); };
    f.formatTag = u16(0);
    f.channels = u16(2);
    // Two little-endian halves: 192000 is stored as 60928 and 2, and 60928 + 2 × 65536 gives it
    // back. The upper half is cast before the shift because a large one would overflow an int.
    f.sampleRate = static_cast<std::uint32_t>(u16(4)) | (static_cast<std::uint32_t>(u16(6)) << 16);
    f.blockAlign = u16(12);
    f.bitsPerSample = u16(14);
    // Both conditions matter: a chunk stating fewer than 26 bytes would have the next chunk's
    // bytes read as its sub-format, and one cut by the file's end would yield the zeros of the
    // buffer.
    if (f.formatTag == 0xFFFE && fmt.size >= sizeof b && f.held == sizeof b) f.subFormatTag = u16(24);
    return f;
}

// What libsndfile reads: the data chunk's bytes that the walk found, straight from the source, as
// headerless samples of the walk's form, so it parses none of the file's chunks. No exception may
// cross libsndfile's C frames: a failed read is kept here, answered as the end of the bytes, and
// thrown again once libsndfile has returned.
struct TavrixWavReader::Stream {
    TavrixWavSource& source;
    std::uint64_t dataOffset;
    std::uint64_t dataBytes;
    // Counted from the first frame, not from the start of the source.
    std::uint64_t position = 0;
    std::exception_ptr failure;
    // Declared last so that it is destroyed first: sf_close runs while the fields the callbacks
    // use still exist.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file{nullptr, &sf_close};

    // The length comes from whole frames, so 1000 frames of 24-bit stereo are 1000 × 2 × 3 = 6000
    // bytes, and a partial frame after them is never offered to libsndfile.
    Stream(TavrixWavSource& s, const TavrixWavLayout& layout)
        : source(s),
          dataOffset(layout.dataOffset),
          dataBytes(layout.frames * static_cast<std::uint64_t>(layout.channels) *
                    static_cast<std::uint64_t>(layout.bitsPerSample / 8)) {}

    void rethrow() {
        // Emptied as it is thrown, so one failure is reported once and does not block later reads.
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }

    static Stream& of(void* data) { return *static_cast<Stream*>(data); }
    static sf_count_t lengthOf(void* data) { return static_cast<sf_count_t>(of(data).dataBytes); }
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        Stream& s = of(data);
        const sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(s.position)
                                : whence == SEEK_END ? static_cast<sf_count_t>(s.dataBytes)
                                                     : 0;
        // Before the start or past what a position can hold, as lseek refuses them.
        if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
        // May land past dataBytes; read() then answers 0, as at the end of a file.
        s.position = static_cast<std::uint64_t>(base + offset);
        return static_cast<sf_count_t>(s.position);
    }
    static sf_count_t read(void* out, sf_count_t count, void* data) {
        Stream& s = of(data);
        // While a failure waits to be thrown, the source is not asked again, so the first error is
        // the one kept.
        if (count <= 0 || s.failure || s.position >= s.dataBytes) return 0;
        // Cut at the end of the samples, so chunks lying after them are never decoded as audio.
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), s.dataBytes - s.position);
        try {
            s.source.read(s.dataOffset + s.position, static_cast<char*>(out), n);
        } catch (...) {
            s.failure = std::current_exception();
            return 0;
        }
        s.position += n;
        return static_cast<sf_count_t>(n);
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* data) { return static_cast<sf_count_t>(of(data).position); }
};

TavrixWavReader::TavrixWavReader(TavrixWavSource& source, const TavrixWavLayout& layout)
    : left_(layout.frames), channels_(layout.channels) {
    // The stream stays null, and read() never touches it because left_ is 0.
    if (left_ == 0) return;
    stream_ = std::make_unique<Stream>(source, layout);
    // One table serves every reader, since it holds no state; each call finds its own Stream
    // through the last argument of sf_open_virtual.
    static SF_VIRTUAL_IO calls{&Stream::lengthOf, &Stream::seek, &Stream::read, &Stream::write, &Stream::tell};
    SF_INFO info{};
    // With SF_FORMAT_RAW libsndfile takes the form from `info` instead of looking for a header. A
    // form tavrixWavSubtype answers with 0 leaves no subtype here, and the open fails.
    info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | tavrixWavSubtype(layout.formatTag, layout.bitsPerSample);
    info.channels = layout.channels;
    // libsndfile takes rates of 1..INT_MAX; the samples do not depend on it, the caller keeps its own.
    info.samplerate = static_cast<int>(std::clamp<std::uint64_t>(layout.sampleRate, 1, INT_MAX));
    stream_->file.reset(sf_open_virtual(&calls, SFM_READ, &info, stream_.get()));
    // Comes before the null check so that the source's own error is thrown rather than
    // libsndfile's account of the bytes ending early.
    stream_->rethrow();
    // With no handle to ask, sf_strerror(nullptr) tells why the last open failed.
    if (!stream_->file) tavrixWavRefused(nullptr);
    // libsndfile works out its frame count from lengthOf, so 6000 bytes of 24-bit stereo must come
    // back as 1000 frames.
    if (info.channels != layout.channels || static_cast<std::uint64_t>(info.frames) != layout.frames)
        throw std::runtime_error("WAV não lido: o formato lido não confere com o cabeçalho.");
}

// Defaulted here because unique_ptr needs the complete Stream to delete it, and the header only
// declares it.
TavrixWavReader::~TavrixWavReader() = default;

std::uint64_t TavrixWavReader::read(double* out, std::uint64_t frames) {
    // With 300 frames left, a request for 1000 returns 300 and the next one returns 0.
    frames = std::min(frames, left_);
    std::uint64_t done = 0;
    while (done < frames) {
        // `out` is indexed in values, not frames: after 10 stereo frames the next one goes to out
        // + 20.
        const sf_count_t got = sf_readf_double(stream_->file.get(), out + done * static_cast<std::uint64_t>(channels_),
                                               static_cast<sf_count_t>(frames - done));
        stream_->rethrow();
        // Frames are still owed at this point, so an end without a libsndfile error is thrown too
        // instead of being returned as a short count.
        if (got <= 0) {
            if (sf_error(stream_->file.get()) != SF_ERR_NO_ERROR) tavrixWavRefused(stream_->file.get());
            throw std::runtime_error("WAV não lido: o áudio terminou antes do que o cabeçalho diz.");
        }
        done += static_cast<std::uint64_t>(got);
    }
    left_ -= done;
    return done;
}

}  // namespace tavrix
