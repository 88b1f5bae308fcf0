/*
 * Turns calls about setlists, shows and tracks into tasks for the shared database object, which
 * runs them on its own thread and hands the outcome to the caller's reply. Reads go through a few
 * helpers that select rows in a table's column order and convert them to domain records; inserts
 * read their new row back by id, so the reply carries what was stored. Work that writes several
 * rows and must not stop halfway runs inside a transaction. The tasks capture values or shared
 * pointers and never the repository itself, so a queued task does not depend on the repository
 * still being there. Watches name the one table whose writes make them deliver again.
 */
#include "features/songs/infrastructure/song_library_repositories.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <set>
#include <type_traits>

namespace tavrix {

namespace {

// Repositories that should share one connection, and hear of each other's writes through watches,
// must be given the same database; a null pointer here makes a separate one.
std::shared_ptr<SongLibraryDatabase> orOwn(std::shared_ptr<SongLibraryDatabase> database) {
    return database ? std::move(database) : std::make_shared<SongLibraryDatabase>();
}

// Runs one SELECT over the table's own column list and reads each result row with `Row::read`.
// `tail` is joined into the SQL as plain text, so values belong in `params` behind a `?`. No match
// gives an empty list.
template <typename Row>
std::vector<Row> selectRows(SongDbConnection& connection, const SongDbTableInfo& table, const std::string& tail,
                            const std::vector<SongDbSqlValue>& params = {}) {
    SongDbStatement statement(connection, "SELECT " + table.columnList() + " FROM \"" + table.name + "\" " + tail + ";");
    // SQLite numbers its parameters from 1, so params[0] goes to the first `?`.
    for (std::size_t i = 0; i < params.size(); ++i) songDbBind(statement, static_cast<int>(i + 1), params[i]);
    std::vector<Row> rows;
    while (statement.step()) rows.push_back(Row::read(statement));
    return rows;
}

// Every row of the table as records, read straight into room made for all of them: a whole
// library is neither held twice on its way nor copied as its list grows.
template <typename Row, typename Record = decltype(std::declval<Row>().toRecord())>
std::vector<Record> selectAllRecords(SongDbConnection& connection, const SongDbTableInfo& table, const std::string& order) {
    std::vector<Record> records;
    {
        // The count only sizes the reservation; the rows pushed below decide the length of the
        // result. Its own block ends the statement before the real query starts.
        SongDbStatement count(connection, "SELECT count(*) FROM \"" + table.name + "\";");
        if (count.step()) records.reserve(static_cast<std::size_t>(count.integer(0)));
    }
    SongDbStatement statement(connection, "SELECT " + table.columnList() + " FROM \"" + table.name + "\" " + order + ";");
    // Track rows take a SongDbLocalTimes for reading; one is made for the whole pass and shared by
    // the rows instead of being made again for each.
    if constexpr (std::is_same_v<Row, LibraryTrackRow>) {
        const SongDbLocalTimes times;
        while (statement.step()) records.push_back(Row::read(statement, times).toRecord());
    } else {
        while (statement.step()) records.push_back(Row::read(statement).toRecord());
    }
    return records;
}

// The row with that id, which must exist exactly once.
template <typename Row>
Row singleRow(SongDbConnection& connection, const SongDbTableInfo& table, qint64 id) {
    // Zero rows throw just as several would, so callers may use the result without a check. An
    // exception thrown here inside a task becomes that task's failed reply, and `duplicateShow`
    // relies on it to stop for a missing show.
    auto rows = selectRows<Row>(connection, table, "WHERE \"id\" = ?", {id});
    if (rows.size() != 1)
        throw SongDbException(table.name + ": esperada exatamente uma linha com id " + std::to_string(id) + ", achadas " +
                              std::to_string(rows.size()));
    return rows.front();
}

// Converts rows to domain records in the same order, so an ORDER BY in the query carries through
// to the caller.
template <typename Row, typename Record = decltype(std::declval<Row>().toRecord())>
std::vector<Record> records(const std::vector<Row>& rows) {
    std::vector<Record> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.toRecord());
    return out;
}

// Every track, newest `added_at` first and the higher id first within one second. The rows are
// read in the table's own order and put in that order here: SQLite sorted whole rows, paths and
// hashes with them, through a temporary tree, which cost about as much again as reading them.
// A file whose `added_at` holds anything but integers (written by another program) is left to
// SQLite's own order, which ranks every kind of value.
std::vector<LibraryTrack> newestTracksFirst(SongDbConnection& connection) {
    const SongDbTableInfo& table = libraryTracksTable();
    std::vector<LibraryTrack> read;
    // The sort moves these three numbers instead of whole records; `at` remembers where the record
    // was read.
    struct Place {
        qint64 addedAt;
        qint64 id;
        std::size_t at;  // in `read`
    };
    std::vector<Place> order;
    {
        SongDbStatement count(connection, "SELECT count(*) FROM \"" + table.name + "\";");
        if (count.step()) {
            read.reserve(static_cast<std::size_t>(count.integer(0)));
            order.reserve(read.capacity());
        }
    }
    // Cleared by the first `added_at` that is not an integer, which also ends the reading loop.
    bool integers = true;
    {
        // Counted from 0, so this is the eighth column. It must be changed together with the
        // table's column list, or the sort would use another column.
        constexpr int kAddedAt = 7;  // in `columnList()`
        const SongDbLocalTimes times;
        SongDbStatement statement(connection, "SELECT " + table.columnList() + " FROM \"" + table.name + "\";");
        // The flag is tested before the next step, so a row with another kind of value is still
        // appended, but nothing after it is read. What was gathered by then is dropped by the
        // return below.
        while (integers && statement.step()) {
            integers = statement.isInteger(kAddedAt);
            read.push_back(LibraryTrackRow::read(statement, times).toRecord());
            order.push_back({statement.integer(kAddedAt), read.back().id, read.size() - 1});
        }
    }
    // Starts over with a second full read, because the integer keys in `order` cannot rank text,
    // reals or NULL against each other.
    if (!integers) return selectAllRecords<LibraryTrackRow>(connection, table, "ORDER BY \"added_at\" DESC, \"id\" DESC");
    // Descending on both keys. Rows with (addedAt, id) of (100, 1), (200, 2) and (200, 3) come out
    // as ids 3, 2, 1. The ids differ, so no two places compare equal and the unstable sort still
    // gives one fixed result.
    std::sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
        return a.addedAt != b.addedAt ? a.addedAt > b.addedAt : a.id > b.id;
    });
    std::vector<LibraryTrack> tracks;
    tracks.reserve(read.size());
    // Each record is moved out once, which is sound because each place holds its own index into
    // `read`.
    for (const Place& place : order) tracks.push_back(std::move(read[place.at]));
    return tracks;
}

// The one query for a show's entries, used for listing, watching, appending and duplicating. A
// show without entries and an id that no show has both give an empty list, not an error.
std::vector<SetlistItemRow> itemRowsOf(SongDbConnection& connection, qint64 showId) {
    return selectRows<SetlistItemRow>(connection, setlistItemsTable(), "WHERE \"show_id\" = ? ORDER BY \"position\" ASC",
                                      {showId});
}

// Decimal digits with an optional sign, or a hexadecimal numeral with the prefix 0x.
std::optional<qint64> readInteger(const QString& part) {
    const std::string text = part.toStdString();
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int base = 10;
    // `at` may equal the length here, which `compare` allows: it then compares an empty piece and
    // finds no prefix.
    if (text.compare(at, 2, "0x") == 0) {
        base = 16;
        at += 2;
    }
    if (at >= text.size()) return std::nullopt;
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    // The sign was taken above, but `from_chars` accepts a minus of its own; without this check
    // "--5" would be read as 5.
    if (*first == '+' || *first == '-') return std::nullopt;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(first, last, value, base);
    // `end` short of `last` means something was left over, as in "12a". An overflow is reported
    // through `error`. The value is never negative at this point, so negating it below cannot
    // overflow.
    if (error != std::errc() || end != last) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

// ---- SetlistRepository

SetlistRepository::SetlistRepository(std::shared_ptr<SongLibraryDatabase> database) : database_(orOwn(std::move(database))) {}

// An unknown show answers with success and an empty list.
void SetlistRepository::itemsForShow(qint64 showId, SongReply<std::vector<SetlistItem>> reply) {
    database_->run<std::vector<SetlistItem>>(
        [showId](SongDbConnection& c) { return records(itemRowsOf(c, showId)); }, std::move(reply));
}

// The returned watch must be kept: destroying it stops the deliveries. The watch is on the table,
// not on one show, so a change to another show's entries also delivers this list again, while a
// write to the tracks or shows alone does not.
SongDbWatch SetlistRepository::watchItemsForShow(qint64 showId, SongReply<std::vector<SetlistItem>> onList) {
    return database_->watch<std::vector<SetlistItem>>(
        {setlistItemsTable().name}, [showId](SongDbConnection& c) { return records(itemRowsOf(c, showId)); },
        std::move(onList));
}

void SetlistRepository::addTrackToShow(qint64 showId, qint64 trackId, SongReply<SetlistItem> reply) {
    database_->run<SetlistItem>(
        [showId, trackId](SongDbConnection& c) {
            const auto items = itemRowsOf(c, showId);
            qint64 position = 0;
            // Takes the largest position rather than the number of entries, since removals leave
            // gaps: positions 0 and 2 give 3, where the count would give 2 and collide.
            for (const auto& item : items) position = std::max(position, item.position + 1);
            SetlistItemsCompanion entry;
            entry.showId = showId;
            entry.trackId = trackId;
            entry.position = position;
            const qint64 id = songDbInsert(c, setlistItemsTable(), entry.assignments());
            // Reads the entry back by its new id, so the reply shows the stored row rather than
            // the values sent.
            return singleRow<SetlistItemRow>(c, setlistItemsTable(), id).toRecord();
        },
        std::move(reply));
}

// An id that matches no entry deletes nothing and still answers with success.
void SetlistRepository::removeItem(qint64 itemId, SongDone done) {
    database_->run<SongNone>(
        [itemId](SongDbConnection& c) {
            SongDbStatement statement(c, "DELETE FROM \"setlist_items\" WHERE \"id\" = ?;");
            statement.bind(1, itemId);
            statement.step();
            return SongNone{};
        },
        std::move(done));
}

// Only the track is set on the companion; the entry keeps its id, its show and its place in the
// order.
void SetlistRepository::replaceTrackAt(qint64 itemId, qint64 trackId, SongDone done) {
    database_->run<SongNone>(
        [itemId, trackId](SongDbConnection& c) {
            SetlistItemsCompanion change;
            change.trackId = trackId;
            songDbUpdateById(c, setlistItemsTable(), change.assignments(), itemId);
            return SongNone{};
        },
        std::move(done));
}

// The board id is stored in the entry's `presetId` field, which `duplicateShow` copies along.
void SetlistRepository::setSongBoardId(qint64 itemId, std::optional<QString> boardId, SongDone done) {
    database_->run<SongNone>(
        [itemId, boardId = std::move(boardId)](SongDbConnection& c) {
            SetlistItemsCompanion change;
            change.presetId = boardId;
            songDbUpdateById(c, setlistItemsTable(), change.assignments(), itemId);
            return SongNone{};
        },
        std::move(done));
}

// The index in `itemIds` becomes the position: {7, 5, 6} puts entry 7 at 0, entry 5 at 1 and entry
// 6 at 2. Entries of the show that are not listed keep their old position, so callers pass the
// complete list, as `parseReorderSequence` returns it.
void SetlistRepository::reorder(qint64 showId, std::vector<qint64> itemIds, SongDone done) {
    database_->run<SongNone>(
        [showId, itemIds = std::move(itemIds)](SongDbConnection& c) {
            songDbTransaction(c, [&] {
                // Prepared once and reused for each entry. The show condition makes an id from
                // another show match no row instead of moving that show's entry.
                SongDbStatement statement(c, "UPDATE \"setlist_items\" SET \"position\" = ? WHERE \"id\" = ? AND \"show_id\" = ?;");
                for (std::size_t i = 0; i < itemIds.size(); ++i) {
                    // SQLite refuses new bindings on a statement that has been stepped until it is
                    // reset; on the first round this has no effect.
                    statement.reset();
                    statement.bind(1, static_cast<qint64>(i));
                    statement.bind(2, itemIds[i]);
                    statement.bind(3, showId);
                    statement.step();
                }
            });
            return SongNone{};
        },
        std::move(done));
}

// With entries whose ids are 10, 11 and 12, "3, 1, 2" gives 12, 10, 11. The result can be passed
// to `reorder` as it is.
std::optional<std::vector<qint64>> SetlistRepository::parseReorderSequence(const QString& text,
                                                                           const std::vector<SetlistItem>& entries) {
    // Without this, an empty text would match an empty list and count as a valid order.
    if (entries.empty()) return std::nullopt;
    QStringList parts;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        // Blank pieces are dropped before counting, so "3,,1, 2," still reads as three numbers.
        if (!trimmed.isEmpty()) parts.push_back(trimmed);
    }
    if (static_cast<std::size_t>(parts.size()) != entries.size()) return std::nullopt;
    std::vector<qint64> numbers;
    for (const QString& part : parts) {
        const auto number = readInteger(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    // A set keeps one of each value, so a smaller set means a repeat. The parsed numbers are
    // compared, not the text: "1" and "0x1" are the same entry.
    if (std::set<qint64>(numbers.begin(), numbers.end()).size() != numbers.size()) return std::nullopt;
    std::vector<qint64> ids;
    for (const qint64 n : numbers) {
        // The range is checked before `n - 1` is used as an index. As many numbers as entries,
        // none repeated and all from 1 to the count, can only be a complete reordering.
        if (n < 1 || n > static_cast<qint64>(entries.size())) return std::nullopt;
        ids.push_back(entries[static_cast<std::size_t>(n - 1)].id);
    }
    return ids;
}

// ---- ShowRepository

ShowRepository::ShowRepository(std::shared_ptr<SongLibraryDatabase> database, SongClock clock)
    : database_(orOwn(std::move(database))), clock_(std::move(clock)) {}

// An empty clock falls back to the system's local time.
QDateTime ShowRepository::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

void ShowRepository::createShow(const QString& name, std::optional<QDateTime> scheduledAt, SongReply<Show> reply,
                                std::optional<QDateTime> createdAt) {
    ShowsCompanion show;
    show.name = name;
    // The time is taken when the call is made, not when the queued task gets its turn.
    show.createdAt = createdAt ? *createdAt : now();
    show.scheduledAt = scheduledAt;
    database_->run<Show>(
        [show](SongDbConnection& c) {
            const qint64 id = songDbInsert(c, showsTable(), show.assignments());
            return singleRow<ShowRow>(c, showsTable(), id).toRecord();
        },
        std::move(reply));
}

// The change is filled in before the task is queued, and the task holds its own copy.
void ShowRepository::updateScheduledAt(qint64 showId, std::optional<QDateTime> scheduledAt, SongDone done) {
    ShowsCompanion change;
    change.scheduledAt = scheduledAt;
    database_->run<SongNone>(
        [showId, change](SongDbConnection& c) {
            songDbUpdateById(c, showsTable(), change.assignments(), showId);
            return SongNone{};
        },
        std::move(done));
}

// Each delivery carries the whole list, read afresh. Changes to a show's entries do not trigger
// it, as only the shows table is named.
SongDbWatch ShowRepository::watchAllShows(SongReply<std::vector<Show>> onList) {
    return database_->watch<std::vector<Show>>(
        {showsTable().name},
        [](SongDbConnection& c) {
            return records(selectRows<ShowRow>(c, showsTable(), "ORDER BY \"created_at\" DESC, \"id\" DESC"));
        },
        std::move(onList));
}

// Has no query of its own: it wraps the callback of `watchAllShows` and picks the next show from
// each list, on the UI thread. The selection is therefore made again after every write to the
// shows table.
SongDbWatch ShowRepository::watchNextShow(SongReply<std::optional<Show>> onShow) {
    // The limit is the start of the day, not the current time, so a show from earlier today still
    // counts. It stays the same for the life of the watch; a new day needs a new watch.
    const QDateTime midnight(now().date(), QTime(0, 0));
    return watchAllShows([midnight, onShow = std::move(onShow)](SongResult<std::vector<Show>> shows) {
        if (!onShow) return;
        if (!shows.ok()) {
            // The result has another value type, so the same error is wrapped again instead of
            // passing `shows` on.
            onShow(SongResult<std::optional<Show>>::failure(shows.error()));
            return;
        }
        std::optional<Show> next;
        for (const Show& show : shows.value()) {
            if (!show.scheduledAt || *show.scheduledAt < midnight) continue;
            // The list arrives by creation time, so the tie on equal dates has to be settled here
            // by id: of shows 4 and 2, both tonight at 21:00, show 2 is chosen whichever comes
            // first.
            if (!next || *show.scheduledAt < *next->scheduledAt ||
                (*show.scheduledAt == *next->scheduledAt && show.id < next->id))
                next = show;
        }
        onShow(SongResult<std::optional<Show>>::success(next));
    });
}

// The show goes in first because its new id is needed by each entry. A track listed twice becomes
// two entries with their own positions, and an empty list creates a show without entries.
void ShowRepository::createShowWithTracks(const QString& name, std::optional<QDateTime> scheduledAt,
                                          const QDateTime& createdAt, std::vector<qint64> trackIds,
                                          SongReply<Show> reply) {
    ShowsCompanion show;
    show.name = name;
    show.createdAt = createdAt;
    show.scheduledAt = scheduledAt;
    database_->run<Show>(
        [show, trackIds = std::move(trackIds)](SongDbConnection& c) {
            // Declared outside the transaction so that the read after it can use the new id.
            qint64 showId = 0;
            songDbTransaction(c, [&] {
                showId = songDbInsert(c, showsTable(), show.assignments());
                for (std::size_t i = 0; i < trackIds.size(); ++i) {
                    SetlistItemsCompanion entry;
                    entry.showId = showId;
                    entry.trackId = trackIds[i];
                    entry.position = static_cast<qint64>(i);
                    songDbInsert(c, setlistItemsTable(), entry.assignments());
                }
            });
            return singleRow<ShowRow>(c, showsTable(), showId).toRecord();
        },
        std::move(reply));
}

void ShowRepository::duplicateShow(qint64 showId, SongReply<Show> reply) {
    // Read on the calling thread, so the clock is not used from the database thread.
    const QDateTime createdAt = now();
    database_->run<Show>(
        [showId, createdAt](SongDbConnection& c) {
            qint64 copyId = 0;
            songDbTransaction(c, [&] {
                // Source and entries are read inside the same transaction that writes the copy, so
                // both belong to one state of the file.
                const ShowRow source = singleRow<ShowRow>(c, showsTable(), showId);
                const auto items = itemRowsOf(c, showId);
                ShowsCompanion copy;
                copy.name = source.name;
                copy.createdAt = createdAt;
                // The copy starts undated, so `watchNextShow` passes over it until it is given a
                // date.
                copy.scheduledAt = std::optional<QDateTime>();
                copyId = songDbInsert(c, showsTable(), copy.assignments());
                for (const auto& item : items) {
                    // The fields are copied one by one; a column added to the entries later must
                    // be added here too, or copies will lack it. Positions are taken as they are,
                    // gaps included: 0 and 2 stay 0 and 2.
                    SetlistItemsCompanion entry;
                    entry.showId = copyId;
                    entry.trackId = item.trackId;
                    entry.position = item.position;
                    entry.presetId = item.presetId;
                    entry.bpm = item.bpm;
                    entry.musicalKey = item.musicalKey;
                    entry.tuning = item.tuning;
                    songDbInsert(c, setlistItemsTable(), entry.assignments());
                }
            });
            return singleRow<ShowRow>(c, showsTable(), copyId).toRecord();
        },
        std::move(reply));
}

// ---- SongLibraryRepository

SongLibraryRepository::SongLibraryRepository(std::shared_ptr<SongLibraryDatabase> database, SongClock clock)
    : database_(orOwn(std::move(database))), clock_(std::move(clock)), search_(std::make_shared<SongTrackSearchIndex>()) {}

// The same fallback as in ShowRepository: the given clock, or the system's local time.
QDateTime SongLibraryRepository::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

// The file itself is not touched here; path, hash and format are stored as the caller gives them.
void SongLibraryRepository::addTrack(const QString& title, const QString& localFilePath, const QString& fileHash,
                                     const QString& format, SongReply<LibraryTrack> reply) {
    LibraryTracksCompanion track;
    track.title = title;
    track.artist = std::optional<QString>();
    track.localFilePath = localFilePath;
    track.fileHash = fileHash;
    track.durationSeconds = std::optional<double>();
    track.format = format;
    track.addedAt = now();
    database_->run<LibraryTrack>(
        [track](SongDbConnection& c) {
            // When the insert throws, for instance on a stored hash, the read below is skipped and
            // the exception becomes the reply's error.
            const qint64 id = songDbInsert(c, libraryTracksTable(), track.assignments());
            return singleRow<LibraryTrackRow>(c, libraryTracksTable(), id).toRecord();
        },
        std::move(reply));
}

// An unknown hash is a success holding no track, so callers must tell it apart from a failed
// query. Stored hashes are unique, so the first row is the only one.
void SongLibraryRepository::findByHash(const QString& fileHash, SongReply<std::optional<LibraryTrack>> reply) {
    database_->run<std::optional<LibraryTrack>>(
        [fileHash](SongDbConnection& c) -> std::optional<LibraryTrack> {
            const auto rows = selectRows<LibraryTrackRow>(c, libraryTracksTable(), "WHERE \"file_hash\" = ?", {fileHash});
            if (rows.empty()) return std::nullopt;
            return rows.front().toRecord();
        },
        std::move(reply));
}

// This writes to the tracks table, so a running `watchAllTracks` delivers its list again after
// each call.
void SongLibraryRepository::updateDuration(qint64 trackId, double seconds, SongDone done) {
    LibraryTracksCompanion change;
    change.durationSeconds = std::optional<double>(seconds);
    database_->run<SongNone>(
        [trackId, change](SongDbConnection& c) {
            songDbUpdateById(c, libraryTracksTable(), change.assignments(), trackId);
            return SongNone{};
        },
        std::move(done));
}

// The task holds its own reference to the index, which therefore outlives a repository destroyed
// while a search is queued. Tasks run one after another on the database thread, so the index needs
// no lock.
void SongLibraryRepository::searchTracks(const QString& text, SongReply<std::vector<LibraryTrack>> reply) {
    // SQLite's LIKE folds ASCII letters only and reads "%" and "_" as wildcards; the folded texts
    // are kept between searches, so a keystroke reads only the tracks it finds.
    database_->run<std::vector<LibraryTrack>>(
        [search = search_, text](SongDbConnection& c) { return search->find(c, text); }, std::move(reply));
}

// Each delivery reads and sorts the whole table again, whichever track was written.
SongDbWatch SongLibraryRepository::watchAllTracks(SongReply<std::vector<LibraryTrack>> onList) {
    return database_->watch<std::vector<LibraryTrack>>(
        {libraryTracksTable().name},
        [](SongDbConnection& c) { return newestTracksFirst(c); },
        std::move(onList));
}

}  // namespace tavrix
