#pragma once

#include "features/songs/domain/song_library_records.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class SongDbConnection;

// What the track search compares, kept between searches: every track's id with its title and
// artist folded (`searchFold`), in id order, and the tracks found so far. A search is then one
// pass over folded texts, with no folding and no row read per track; only tracks never found
// before are read, so the next keystroke, which narrows the last search, reads none. All of it is
// read again only when the file may have changed since: a write through this connection, or a
// commit by another one (another repository's database, another program). [database thread]
class SongTrackSearchIndex {
public:
    // The tracks whose title or artist, folded, contains `text` folded ("" finds every track),
    // in id order. A NULL artist never matches.
    std::vector<LibraryTrack> find(SongDbConnection& connection, const QString& text);

private:
    struct Version {
        const void* connection = nullptr;
        qint64 dataVersion = 0;       // moves with every commit of another connection
        std::uint64_t ownWrites = 0;  // moves with every track row this connection writes
        bool operator==(const Version&) const = default;
    };
    static Version versionOf(SongDbConnection& connection);
    void reload(SongDbConnection& connection);
    QString sharedText(const QString& text);

    // Where a track's folded texts start in the texts; each ends where the next one starts. Kept
    // apart from the ids, and small: a search looks up the track of each match here, and over a
    // large library these lookups cost more than the walk through the texts when they missed the
    // processor's caches.
    struct Span {
        qint32 title = 0;
        qint32 artist = -1;  // a NULL artist
    };

    std::optional<Version> version_;
    std::vector<qint64> ids_;  // by entry, in id order
    std::vector<Span> spans_;  // by entry
    std::vector<std::unique_ptr<LibraryTrack>> tracks_;  // by entry; none until the track is found
    QSet<QString> sharedTexts_;                           // artists and formats of the tracks read
    // Every folded title and artist, one after another: a search walks one block of memory, which
    // keeps its time in step with the library's size. A byte a letter while every letter fits
    // Latin-1, as most folded titles do: half the memory to walk, where a large library's search
    // spends its time.
    QByteArray narrowTexts_;
    QString wideTexts_;
    bool narrow_ = true;
    std::vector<std::size_t> hits_;    // by entry, of the search under way
    std::vector<std::size_t> unread_;  // of those, the tracks not read yet
};

}  // namespace tavrix
