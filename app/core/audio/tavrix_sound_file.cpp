/*
 * Opens a sound file for libsndfile only after the header walk has accepted its bytes, so a
 * refused file ends in an exception before any libsndfile call. One descriptor serves both steps:
 * it is opened on the path, walked, then read by libsndfile. Where the walk reports a size fix,
 * libsndfile reads through callbacks that lay the right size over the bytes in memory, and the
 * file on disk stays unchanged. Otherwise it reads the descriptor directly. A separate function
 * runs the walk alone and returns its verdict instead of throwing.
 */
#include "core/audio/tavrix_sound_file.h"

#include "core/files/regular_file.h"

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavrix {
namespace {

// A descriptor on the regular file at `path`, or -1 with `why` set.
int soundFileOpen(const QString& path, std::string& why) {
    const TavrixRegularFileOpen opened = tavrixOpenRegularFile(path);
    if (opened.fd < 0) why = opened.notRegular ? kTavrixNotARegularFile : std::strerror(opened.error);
    return opened.fd;
}

// Exactly `n` bytes at `offset` of the descriptor, or fewer at its end; -1 on an error.
sf_count_t soundFileReadAt(int fd, std::uint64_t offset, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
#if defined(_WIN32)
    const __int64 was = _lseeki64(fd, 0, SEEK_CUR);
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    while (done < n) {
        // One call may return less than asked, so the loop goes on until n bytes are in or the
        // file ends.
        const int got = _read(fd, out + done, static_cast<unsigned>(std::min<std::size_t>(n - done, 1 << 20)));
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    _lseeki64(fd, was, SEEK_SET);
#else
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        // The end of the file is no error: the caller gets the shorter count.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
#endif
    return static_cast<sf_count_t>(done);
}

void soundFileClose(int fd) {
#if defined(_WIN32)
    if (fd >= 0) ::_close(fd);
#else
    if (fd >= 0) ::close(fd);
#endif
}

}  // namespace

// The descriptor as libsndfile reads it, the one size field the walk fixed standing as it should.
struct TavrixSoundFile::Fixed {
    int fd;
    sf_count_t length;
    sf_count_t position = 0;
    std::uint64_t fixAt;
    unsigned char fix[8] = {};
    int fixWidth;

    Fixed(int descriptor, std::uint64_t bytes, const TavrixAudioWalk::SizeFix& sizeFix)
        : fd(descriptor), length(static_cast<sf_count_t>(bytes)), fixAt(sizeFix.at), fixWidth(sizeFix.width) {
        for (int i = 0; i < fixWidth; ++i) {
            const int shift = 8 * (sizeFix.bigEndian ? fixWidth - 1 - i : i);
            // The bytes are laid out in file order: 1000 (0x3E8) in 4 bytes gives E8 03 00 00
            // little-endian, and 00 00 03 E8 big-endian, where the first byte takes shift 24.
            fix[i] = static_cast<unsigned char>((sizeFix.value >> shift) & 0xFF);
        }
    }

    static Fixed& of(void* data) { return *static_cast<Fixed*>(data); }
    static sf_count_t fileLength(void* data) { return of(data).length; }
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        Fixed& f = of(data);
        const sf_count_t from = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.length : 0;
        // Before the start or past what a position can hold, as lseek refuses them.
        if (offset < -from || offset > std::numeric_limits<sf_count_t>::max() - from) return -1;
        // A position past the length is allowed; read then returns 0.
        f.position = from + offset;
        return f.position;
    }
    static sf_count_t read(void* out, sf_count_t count, void* data) {
        Fixed& f = of(data);
        if (count <= 0 || f.position >= f.length) return 0;
        const auto at = static_cast<std::uint64_t>(f.position);
        const auto n = static_cast<std::size_t>(std::min(count, f.length - f.position));
        auto* bytes = static_cast<unsigned char*>(out);
        const sf_count_t got = soundFileReadAt(f.fd, at, bytes, n);
        // libsndfile sees a failed read as 0 bytes, just like the end of the file.
        if (got < 0) return 0;
        for (int i = 0; i < f.fixWidth; ++i) {
            const std::uint64_t byte = f.fixAt + static_cast<std::uint64_t>(i);
            // A read may cover the field whole, in part or not at all, so each byte is tested
            // alone. With a 4-byte field at 40, a read of 12 bytes at 36 replaces bytes[4] to
            // bytes[7]; one starting at 42 takes just fix[2] and fix[3], at bytes[0] and bytes[1].
            if (byte >= at && byte < at + static_cast<std::uint64_t>(got)) bytes[byte - at] = f.fix[i];
        }
        f.position += got;
        return got;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* data) { return of(data).position; }
};

TavrixSoundFile::TavrixSoundFile(const QString& path) {
    std::string why;
    fd_ = soundFileOpen(path, why);
    if (fd_ < 0) throw std::runtime_error(why);
    const TavrixAudioWalk walk = tavrixWalkAudioDescriptor(fd_);
    if (!walk.accepted()) {
        // The destructor does not run when a constructor throws, so the descriptor must be closed
        // here.
        close();
        throw std::runtime_error(walk.refusal());
    }
    bytes_ = walk.length;
    if (walk.sizeFix) {
        fixed_ = std::make_unique<Fixed>(fd_, walk.length, *walk.sizeFix);
        SF_VIRTUAL_IO io{&Fixed::fileLength, &Fixed::seek, &Fixed::read, &Fixed::write, &Fixed::tell};
        file_ = sf_open_virtual(&io, SFM_READ, &info_, fixed_.get());
    } else {
        // The descriptor stays ours: libsndfile reads it from its current offset, the file's start.
        file_ = sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
    }
    if (file_ == nullptr) {
        // There is no handle to ask, so the null argument fetches the error of the failed open.
        why = sf_strerror(nullptr);
        close();
        throw std::runtime_error(why);
    }
}

TavrixSoundFile::~TavrixSoundFile() { close(); }

void TavrixSoundFile::close() {
    // The order matters: libsndfile's handle goes first, as it may still hold the pointer to
    // fixed_ and the descriptor. Clearing each member makes a second call do nothing.
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    fixed_.reset();
    soundFileClose(fd_);
    fd_ = -1;
}

TavrixAudioWalk tavrixWalkAudioFile(const QString& path) {
    std::string why;
    const int fd = soundFileOpen(path, why);
    if (fd < 0) {
        TavrixAudioWalk walk;
        walk.verdict = TavrixAudioWalk::Verdict::unreadable;
        walk.problem = why;
        return walk;
    }
    TavrixAudioWalk walk = tavrixWalkAudioDescriptor(fd);
    // The result holds its own values, so it outlives the descriptor.
    soundFileClose(fd);
    return walk;
}

}  // namespace tavrix
