/*
 * Turns a sound file's frame count and sample rate into seconds, giving nothing for files or
 * counts that yield no usable length.
 */
#include "features/songs/infrastructure/track_duration_probe.h"

#include "core/audio/tavrix_sound_file.h"

#include <sndfile.h>

#include <stdexcept>

namespace tavrix {

std::optional<double> measureTrackDuration(const QString& path) {
    SF_INFO info{};
    try {
        info = TavrixSoundFile(path).info();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    // An unknown length comes back as the largest count.
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX || info.samplerate <= 0) return std::nullopt;
    // Keeps the multiplication by 1000 from overflowing.
    if (info.frames > SF_COUNT_MAX / 1000) return std::nullopt;
    // Integer division drops the remainder: 100000 frames at 44100 Hz give 2267 ms, hence 2.267.
    const sf_count_t milliseconds = info.frames * 1000 / info.samplerate;
    return static_cast<double>(milliseconds) / 1000.0;
}

}  // namespace tavrix
