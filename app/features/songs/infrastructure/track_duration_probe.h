#pragma once

#include <QString>

#include <optional>

namespace tavrix {

// The length of a music file in seconds with millisecond resolution (its whole milliseconds
// divided by 1000), decoded with libsndfile (WAV, AIFF, FLAC, Ogg, MP3). None when the file
// cannot be decoded or has no frames. [any thread]
std::optional<double> measureTrackDuration(const QString& path);

}  // namespace tavrix
