#include "core/audio/tavrix_wav_reader.h"

#include "core/files/regular_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavrix {

void TavrixWavMemory::read(std::uint64_t offset, char* out, std::uint64_t n) {
    std::memcpy(out, bytes_.constData() + offset, static_cast<size_t>(n));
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

// libsndfile reads through these calls. No exception may cross its C frames: a failed read is kept
// here, answered as the end of the bytes, and thrown again once libsndfile has returned.
struct TavrixWavReader::Io {
    TavrixWavSource& source;
    std::uint64_t position = 0;
    std::exception_ptr failure;
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file{nullptr, &sf_close};

    explicit Io(TavrixWavSource& s) : source(s) {}

    void rethrow() {
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }

    static Io& of(void* data) { return *static_cast<Io*>(data); }
    static sf_count_t length(void* data) { return static_cast<sf_count_t>(of(data).source.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        Io& io = of(data);
        const auto size = static_cast<sf_count_t>(io.source.size());
        const sf_count_t base = whence == SEEK_CUR ? static_cast<sf_count_t>(io.position) : whence == SEEK_END ? size : 0;
        if (offset < -base) return -1;
        io.position = static_cast<std::uint64_t>(base + offset);
        return static_cast<sf_count_t>(io.position);
    }
    static sf_count_t read(void* out, sf_count_t count, void* data) {
        Io& io = of(data);
        const std::uint64_t size = io.source.size();
        if (count <= 0 || io.failure || io.position >= size) return 0;
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size - io.position);
        try {
            io.source.read(io.position, static_cast<char*>(out), n);
        } catch (...) {
            io.failure = std::current_exception();
            return 0;
        }
        io.position += n;
        return static_cast<sf_count_t>(n);
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* data) { return static_cast<sf_count_t>(of(data).position); }
};

TavrixWavReader::TavrixWavReader(TavrixWavSource& source) : io_(std::make_unique<Io>(source)) {
    static SF_VIRTUAL_IO calls{&Io::length, &Io::seek, &Io::read, &Io::write, &Io::tell};
    SF_INFO info{};
    io_->file.reset(sf_open_virtual(&calls, SFM_READ, &info, io_.get()));
    io_->rethrow();
    if (!io_->file) throw std::runtime_error(std::string("WAV não lido: ") + sf_strerror(nullptr));
    shape_ = {info.channels, info.samplerate, static_cast<std::int64_t>(info.frames), info.format};
}

TavrixWavReader::~TavrixWavReader() = default;

std::int64_t TavrixWavReader::read(double* out, std::int64_t frames) {
    std::int64_t done = 0;
    while (done < frames) {
        const sf_count_t got = sf_readf_double(io_->file.get(), out + done * shape_.channels, frames - done);
        io_->rethrow();
        if (got <= 0) {
            if (sf_error(io_->file.get()) != SF_ERR_NO_ERROR)
                throw std::runtime_error(std::string("WAV não lido: ") + sf_strerror(io_->file.get()));
            break;
        }
        done += got;
    }
    return done;
}

}  // namespace tavrix
