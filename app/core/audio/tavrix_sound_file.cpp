#include "core/audio/tavrix_sound_file.h"

#include "core/files/regular_file.h"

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

void soundFileClose(int fd) {
#if defined(_WIN32)
    if (fd >= 0) ::_close(fd);
#else
    if (fd >= 0) ::close(fd);
#endif
}

}  // namespace

TavrixSoundFile::TavrixSoundFile(const QString& path) {
    std::string why;
    fd_ = soundFileOpen(path, why);
    if (fd_ < 0) throw std::runtime_error(why);
    const TavrixAudioWalk walk = tavrixWalkAudioDescriptor(fd_);
    if (!walk.accepted()) {
        close();
        throw std::runtime_error(walk.refusal());
    }
    bytes_ = walk.length;
    // The descriptor stays ours: libsndfile reads it from its current offset, the file's start.
    file_ = sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
    if (file_ == nullptr) {
        why = sf_strerror(nullptr);
        close();
        throw std::runtime_error(why);
    }
}

TavrixSoundFile::~TavrixSoundFile() { close(); }

void TavrixSoundFile::close() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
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
    soundFileClose(fd);
    return walk;
}

}  // namespace tavrix
