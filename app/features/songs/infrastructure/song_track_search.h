#pragma once

#include "features/songs/domain/song_library_records.h"

#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

class SongDbConnection;

// What the track search compares, kept between searches: every track's id with its title and
// artist folded (`searchFold`), in id order. A search is then one pass over folded texts, with no
// folding and no row read per track; only the tracks found are read. The texts are read and
// folded again only when the file may have changed since: a write through this connection, or a
// commit by another one (another repository's database, another program). [database thread]
class SongTrackSearchIndex {
public:
    // The tracks whose title or artist, folded, contains `text` folded ("" finds every track),
    // in id order. A NULL artist never matches.
    std::vector<LibraryTrack> find(SongDbConnection& connection, const QString& text);

private:
    struct Version {
        const void* connection = nullptr;
        qint64 dataVersion = 0;  // moves with every commit of another connection
        qint64 ownChanges = 0;   // moves with every row this connection writes
        bool operator==(const Version&) const = default;
    };
    static Version versionOf(SongDbConnection& connection);
    void reload(SongDbConnection& connection);

    // Where a track's folded texts lie in texts_.
    struct Entry {
        qint64 id = 0;
        qsizetype title = 0;
        qsizetype titleSize = 0;
        qsizetype artist = 0;
        qsizetype artistSize = -1;  // a NULL artist
    };

    std::optional<Version> version_;
    std::vector<Entry> entries_;
    // Every folded title and artist, one after another: a search walks one block of memory, which
    // keeps its time in step with the library's size.
    QString texts_;
};

}  // namespace tavrix
