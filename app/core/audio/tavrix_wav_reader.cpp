#include "core/audio/tavrix_wav_reader.h"

#include "core/files/regular_file.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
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
    size_ = static_cast<std::uint64_t>(file_.size());
}

void TavrixWavFile::read(std::uint64_t offset, char* out, std::uint64_t n) {
    if (!file_.seek(static_cast<qint64>(offset))) fail(file_.errorString());
    if (file_.read(out, static_cast<qint64>(n)) != static_cast<qint64>(n)) fail(file_.errorString());
}

void TavrixWavFile::fail(const QString& why) const {
    throw std::runtime_error((path_ + QStringLiteral(": ") + why).toStdString());
}

namespace {

constexpr std::uint64_t kTavrixWavHeadBytes = 44;

void tavrixWavPut(unsigned char*& at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

[[noreturn]] void tavrixWavRefused(SNDFILE* file) {
    throw std::runtime_error(std::string("WAV não lido: ") + sf_strerror(file));
}

}  // namespace

// What libsndfile reads: a plain RIFF/WAVE header with one format chunk stating the walk's form and
// the data chunk, then the data's bytes straight from the source. No exception may cross
// libsndfile's C frames: a failed read is kept here, answered as the end of the bytes, and thrown
// again once libsndfile has returned.
struct TavrixWavReader::Stream {
    TavrixWavSource& source;
    std::uint64_t dataOffset;
    std::uint64_t dataBytes;
    std::array<unsigned char, kTavrixWavHeadBytes> head{};
    std::uint64_t position = 0;
    std::exception_ptr failure;
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file{nullptr, &sf_close};

    Stream(TavrixWavSource& s, const TavrixWavLayout& layout)
        : source(s),
          dataOffset(layout.dataOffset),
          dataBytes(layout.frames * static_cast<std::uint64_t>(layout.channels) *
                    static_cast<std::uint64_t>(layout.bitsPerSample / 8)) {
        const auto blockAlign = static_cast<std::uint64_t>(layout.channels) * static_cast<std::uint64_t>(layout.bitsPerSample / 8);
        // libsndfile takes rates of 1..INT_MAX; the samples do not depend on it, the caller keeps its own.
        const std::uint64_t rate = std::clamp<std::uint64_t>(layout.sampleRate, 1, INT_MAX);
        unsigned char* at = head.data();
        std::memcpy(at, "RIFF", 4);
        at += 4;
        tavrixWavPut(at, std::min<std::uint64_t>(kTavrixWavHeadBytes - 8 + dataBytes, 0xFFFFFFFF), 4);
        std::memcpy(at, "WAVEfmt ", 8);
        at += 8;
        tavrixWavPut(at, 16, 4);
        tavrixWavPut(at, static_cast<std::uint64_t>(layout.formatTag), 2);
        tavrixWavPut(at, static_cast<std::uint64_t>(layout.channels), 2);
        tavrixWavPut(at, rate, 4);
        tavrixWavPut(at, rate * blockAlign, 4);
        tavrixWavPut(at, blockAlign, 2);
        tavrixWavPut(at, static_cast<std::uint64_t>(layout.bitsPerSample), 2);
        std::memcpy(at, "data", 4);
        at += 4;
        tavrixWavPut(at, dataBytes, 4);
    }

    std::uint64_t length() const { return kTavrixWavHeadBytes + dataBytes; }

    void rethrow() {
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }

    static Stream& of(void* data) { return *static_cast<Stream*>(data); }
    static sf_count_t lengthOf(void* data) { return static_cast<sf_count_t>(of(data).length()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        Stream& s = of(data);
        const sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(s.position)
                                : whence == SEEK_END ? static_cast<sf_count_t>(s.length())
                                                     : 0;
        if (offset < -base) return -1;
        s.position = static_cast<std::uint64_t>(base + offset);
        return static_cast<sf_count_t>(s.position);
    }
    static sf_count_t read(void* out, sf_count_t count, void* data) {
        Stream& s = of(data);
        if (count <= 0 || s.failure || s.position >= s.length()) return 0;
        auto* to = static_cast<char*>(out);
        std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), s.length() - s.position);
        const std::uint64_t total = n;
        if (s.position < kTavrixWavHeadBytes) {
            const std::uint64_t fromHead = std::min(n, kTavrixWavHeadBytes - s.position);
            std::memcpy(to, s.head.data() + s.position, static_cast<size_t>(fromHead));
            to += fromHead;
            s.position += fromHead;
            n -= fromHead;
        }
        if (n > 0) {
            try {
                s.source.read(s.dataOffset + (s.position - kTavrixWavHeadBytes), to, n);
            } catch (...) {
                s.failure = std::current_exception();
                return 0;
            }
            s.position += n;
        }
        return static_cast<sf_count_t>(total);
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* data) { return static_cast<sf_count_t>(of(data).position); }
};

TavrixWavReader::TavrixWavReader(TavrixWavSource& source, const TavrixWavLayout& layout)
    : left_(layout.frames), channels_(layout.channels) {
    if (left_ == 0) return;
    stream_ = std::make_unique<Stream>(source, layout);
    static SF_VIRTUAL_IO calls{&Stream::lengthOf, &Stream::seek, &Stream::read, &Stream::write, &Stream::tell};
    SF_INFO info{};
    stream_->file.reset(sf_open_virtual(&calls, SFM_READ, &info, stream_.get()));
    stream_->rethrow();
    if (!stream_->file) tavrixWavRefused(nullptr);
    if (info.channels != layout.channels || static_cast<std::uint64_t>(info.frames) != layout.frames)
        throw std::runtime_error("WAV não lido: o formato lido não confere com o cabeçalho.");
}

TavrixWavReader::~TavrixWavReader() = default;

std::uint64_t TavrixWavReader::read(double* out, std::uint64_t frames) {
    frames = std::min(frames, left_);
    std::uint64_t done = 0;
    while (done < frames) {
        const sf_count_t got = sf_readf_double(stream_->file.get(), out + done * static_cast<std::uint64_t>(channels_),
                                               static_cast<sf_count_t>(frames - done));
        stream_->rethrow();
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
