#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavrix {

// The song library's records as the rest of the app sees them: snapshots of one row each, in the
// database's column order. Date-times are local and carry whole seconds.

// An imported song.
struct LibraryTrack {
    qint64 id = 0;
    QString title;
    std::optional<QString> artist;
    QString localFilePath;  // the copy in the music library folder
    QString fileHash;       // SHA-256 of the content, 64 lower-case hexadecimal digits
    std::optional<double> durationSeconds;
    QString format;  // lower-case extension without the point, or ""
    QDateTime addedAt;

    bool operator==(const LibraryTrack&) const = default;
};

// A named setlist with an optional date.
struct Show {
    qint64 id = 0;
    QString name;
    QDateTime createdAt;
    std::optional<QDateTime> scheduledAt;

    bool operator==(const Show&) const = default;
};

// One entry of a show. `presetId` holds the id of the linked song board, never a preset id.
struct SetlistItem {
    qint64 id = 0;
    qint64 showId = 0;
    qint64 trackId = 0;
    qint64 position = 0;
    std::optional<QString> presetId;
    std::optional<double> bpm;
    std::optional<QString> musicalKey;
    std::optional<QString> tuning;

    bool operator==(const SetlistItem&) const = default;
};

}  // namespace tavrix
