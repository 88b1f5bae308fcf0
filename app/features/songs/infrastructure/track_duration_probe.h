#pragma once

#include <QString>

#include <optional>

namespace tavrix {

// The length of a music file in seconds with millisecond resolution (its whole milliseconds
// divided by 1000), as libsndfile reads its header (WAV, AIFF, FLAC, Ogg, MP3) once the app's own
// walk has taken it. None when the file is not a regular file, is damaged, cannot be decoded or has
// no frames. [any thread]
std::optional<double> measureTrackDuration(const QString& path);

}  // namespace tavrix
