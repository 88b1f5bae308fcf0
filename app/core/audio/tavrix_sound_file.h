// A music file open for libsndfile, the one way the songs hand it one: through the regular-file
// gate (a FIFO or a device put in the file's place is refused, never waited on), the app's own
// header walk over the opened descriptor, and only then libsndfile, reading that same descriptor
// (with the size the walk fixed, for a file whose recorder was cut off before writing its sizes).
#pragma once

#include "core/audio/tavrix_audio_walk.h"

#include <QString>

#include <sndfile.h>

#include <cstdint>
#include <memory>

namespace tavrix {

class TavrixSoundFile {
public:
    // Throws std::runtime_error with the reason (not a regular file, the system's error, the
    // walk's refusal or libsndfile's) when the file is not opened.
    explicit TavrixSoundFile(const QString& path);
    ~TavrixSoundFile();
    TavrixSoundFile(const TavrixSoundFile&) = delete;
    TavrixSoundFile& operator=(const TavrixSoundFile&) = delete;

    SNDFILE* get() const { return file_; }
    const SF_INFO& info() const { return info_; }
    // The file's length when it was walked.
    std::uint64_t bytes() const { return bytes_; }

    struct Fixed;

private:
    void close();

    int fd_ = -1;
    std::unique_ptr<Fixed> fixed_;  // what libsndfile reads through, when the walk fixed a size
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    std::uint64_t bytes_ = 0;
};

// The walk alone, through the same gate: what a file would be answered before libsndfile saw it.
// A file that cannot be opened is unreadable, with the gate's reason. [any thread]
TavrixAudioWalk tavrixWalkAudioFile(const QString& path);

}  // namespace tavrix
