#pragma once

#include "features/songs/domain/song_library_records.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_track_search.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

// The current local time; tests set a fixed one.
using SongClock = std::function<QDateTime()>;

// The only code that queries the song library. Called on the UI thread; statements run on the
// database thread and answers come back on the UI thread. Errors are not caught: they reach the
// caller in its reply. Made without a database, a repository opens its own on the same file.

class SetlistRepository {
public:
    explicit SetlistRepository(std::shared_ptr<SongLibraryDatabase> database = {});

    // The show's entries, position ascending.
    void itemsForShow(qint64 showId, SongReply<std::vector<SetlistItem>> reply);
    SongDbWatch watchItemsForShow(qint64 showId, SongReply<std::vector<SetlistItem>> onList);
    // Appends at the largest position + 1 (0 for an empty show), without a transaction: callers
    // add to one show one entry at a time.
    void addTrackToShow(qint64 showId, qint64 trackId, SongReply<SetlistItem> reply);
    // The other positions keep their gap.
    void removeItem(qint64 itemId, SongDone done);
    void replaceTrackAt(qint64 itemId, qint64 trackId, SongDone done);
    // None writes NULL.
    void setSongBoardId(qint64 itemId, std::optional<QString> boardId, SongDone done);
    // In one transaction: position i for ids[i], only where that entry belongs to the show.
    void reorder(qint64 showId, std::vector<qint64> itemIds, SongDone done);

    // A typed order such as "3, 1, 2" (numbers count the entries from 1 as shown) turned into
    // entry ids; none when the text does not name every entry exactly once.
    static std::optional<std::vector<qint64>> parseReorderSequence(const QString& text,
                                                                   const std::vector<SetlistItem>& entries);

    const std::shared_ptr<SongLibraryDatabase>& database() const { return database_; }

private:
    std::shared_ptr<SongLibraryDatabase> database_;
};

class ShowRepository {
public:
    explicit ShowRepository(std::shared_ptr<SongLibraryDatabase> database = {}, SongClock clock = {});

    // Created now, or at `createdAt` when given (a restored show keeps its time).
    void createShow(const QString& name, std::optional<QDateTime> scheduledAt, SongReply<Show> reply,
                    std::optional<QDateTime> createdAt = std::nullopt);
    void updateScheduledAt(qint64 showId, std::optional<QDateTime> scheduledAt, SongDone done);
    // Newest `createdAt` first (the higher id first within one second).
    SongDbWatch watchAllShows(SongReply<std::vector<Show>> onList);
    // The dated show from today's local midnight on (fixed when this is called) with the earliest
    // date, the lowest id among equals; none when there is none.
    SongDbWatch watchNextShow(SongReply<std::optional<Show>> onShow);
    // The show and its entries copied in one transaction; the copy has no date. A missing show
    // fails before anything is written.
    void duplicateShow(qint64 showId, SongReply<Show> reply);
    // A show created at `createdAt` with these tracks at positions 0, 1, ..., in one transaction:
    // a stop halfway leaves no show, never one that lacks part of its songs.
    void createShowWithTracks(const QString& name, std::optional<QDateTime> scheduledAt, const QDateTime& createdAt,
                              std::vector<qint64> trackIds, SongReply<Show> reply);

    const std::shared_ptr<SongLibraryDatabase>& database() const { return database_; }

private:
    QDateTime now() const;

    std::shared_ptr<SongLibraryDatabase> database_;
    SongClock clock_;
};

class SongLibraryRepository {
public:
    explicit SongLibraryRepository(std::shared_ptr<SongLibraryDatabase> database = {}, SongClock clock = {});

    // A track added now, without artist and duration. A hash already stored fails with SQLite's
    // uniqueness error.
    void addTrack(const QString& title, const QString& localFilePath, const QString& fileHash, const QString& format,
                  SongReply<LibraryTrack> reply);
    void findByHash(const QString& fileHash, SongReply<std::optional<LibraryTrack>> reply);
    void updateDuration(qint64 trackId, double seconds, SongDone done);
    // The tracks whose title or artist contains the text, both folded (`searchFold`: case and
    // accents aside), every character taken as itself ("%" and "_" too); a NULL artist
    // never matches and "" finds every track. In id order.
    void searchTracks(const QString& text, SongReply<std::vector<LibraryTrack>> reply);
    // Newest `addedAt` first (the higher id first within one second).
    SongDbWatch watchAllTracks(SongReply<std::vector<LibraryTrack>> onList);

    const std::shared_ptr<SongLibraryDatabase>& database() const { return database_; }

private:
    QDateTime now() const;

    std::shared_ptr<SongLibraryDatabase> database_;
    SongClock clock_;
    std::shared_ptr<SongTrackSearchIndex> search_;  // used on the database thread only
};

}  // namespace tavrix
