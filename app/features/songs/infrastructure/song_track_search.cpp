#include "features/songs/infrastructure/song_track_search.h"

#include "core/text/search_fold.h"
#include "core/text/text_find.h"
#include "features/songs/infrastructure/song_library_connection.h"
#include "features/songs/infrastructure/song_library_tables.h"

#include <algorithm>

namespace tavrix {

SongTrackSearchIndex::Version SongTrackSearchIndex::versionOf(SongDbConnection& connection) {
    SongDbStatement statement(connection, "PRAGMA data_version;");
    Version version;
    version.connection = connection.handle();
    version.dataVersion = statement.step() ? statement.integer(0) : 0;
    version.ownWrites = connection.rowsWritten(libraryTracksTable().name);
    return version;
}

void SongTrackSearchIndex::reload(SongDbConnection& connection) {
    entries_.clear();
    texts_.clear();
    tracks_.clear();
    {
        // Room for all of it at once: growing step by step copied the texts over and over.
        SongDbStatement size(connection,
                             "SELECT count(*), total(length(\"title\")) + total(length(\"artist\")) FROM \"library_tracks\";");
        if (size.step()) {
            entries_.reserve(static_cast<std::size_t>(size.integer(0)));
            texts_.reserve(static_cast<qsizetype>(size.real(1)));
        }
    }
    SongDbStatement statement(connection, "SELECT \"id\", \"title\", \"artist\" FROM \"library_tracks\" ORDER BY \"id\";");
    while (statement.step()) {
        Entry entry;
        entry.id = statement.integer(0);
        const QString title = searchFold(statement.text(1));
        entry.title = static_cast<qint32>(texts_.size());
        entry.titleSize = static_cast<qint32>(title.size());
        texts_ += title;
        if (!statement.isNull(2)) {
            const QString artist = searchFold(statement.text(2));
            entry.artist = static_cast<qint32>(texts_.size());
            entry.artistSize = static_cast<qint32>(artist.size());
            texts_ += artist;
        }
        entries_.push_back(entry);
    }
    texts_.squeeze();
    tracks_.resize(entries_.size());
}

namespace {

// One read transaction for a whole search: the version, the texts and the rows found are of one
// moment of the file, and each track found is not read in a transaction of its own (a lock taken
// and given back per track).
class SongReadTransaction {
public:
    explicit SongReadTransaction(SongDbConnection& connection) : connection_(connection) { connection_.execute("BEGIN;"); }
    ~SongReadTransaction() {
        try {
            connection_.execute("COMMIT;");
        } catch (...) {
            // Nothing was written, so nothing is lost; the error of the search itself, if any, goes on.
        }
    }
    SongReadTransaction(const SongReadTransaction&) = delete;
    SongReadTransaction& operator=(const SongReadTransaction&) = delete;

private:
    SongDbConnection& connection_;
};

}  // namespace

std::vector<LibraryTrack> SongTrackSearchIndex::find(SongDbConnection& connection, const QString& text) {
    const SongReadTransaction reading(connection);
    const Version now = versionOf(connection);
    if (version_ != now) {
        version_.reset();  // a reload that fails is done again by the next search
        reload(connection);
        version_ = now;
    }
    const QString needle = searchFold(text);
    // Kept between searches: a search over a large library found thousands of tracks, and growing
    // fresh lists for them each time had the system hand out and take back their pages.
    std::vector<std::size_t>& hits = hits_;
    std::vector<std::size_t>& unread = unread_;
    hits.clear();
    unread.clear();
    const auto hit = [&](std::size_t at) {
        hits.push_back(at);
        if (!tracks_[at]) unread.push_back(at);
    };
    if (needle.isEmpty()) {
        for (std::size_t at = 0; at < entries_.size(); ++at) hit(at);
    } else {
        // One search through all the texts: a search per title and artist paid its start-up for
        // every track. A match counts only within one title or one artist, never across two of them.
        const QStringView texts(texts_);
        const qsizetype length = needle.size();
        const auto within = [length](qsizetype from, qint32 start, qint32 size) {
            return size >= 0 && from >= start && from + length <= qsizetype(start) + size;
        };
        auto next = entries_.begin();
        for (qsizetype from = textFind(texts, needle, 0); from >= 0;) {
            // The entry whose texts hold `from`: the last one starting at or before it (entries
            // lie in the order of their texts). Looked for in steps that double from the last one
            // found, then halved: a match lies a few entries on, and a search over all the rest
            // for each match made the whole search grow faster than the library.
            const auto startsAfter = [](qsizetype at, const Entry& entry) { return at < entry.title; };
            auto low = next;
            auto high = next;
            for (std::ptrdiff_t step = 1; high != entries_.end() && high->title <= from; step *= 2) {
                low = high;
                high = entries_.end() - high > step ? high + step : entries_.end();
            }
            next = std::upper_bound(low, high, from, startsAfter);
            const Entry& entry = *(next - 1);
            if (within(from, entry.title, entry.titleSize) || within(from, entry.artist, entry.artistSize)) {
                hit(static_cast<std::size_t>(next - 1 - entries_.begin()));
                if (next == entries_.end()) break;
                from = textFind(texts, needle, next->title);
            } else {
                from = textFind(texts, needle, from + 1);
            }
        }
    }
    if (!unread.empty()) {
        SongDbStatement read(connection,
                             "SELECT " + libraryTracksTable().columnList() + " FROM \"library_tracks\" WHERE \"id\" = ?;");
        for (const std::size_t at : unread) {
            read.reset();
            read.bind(1, entries_[at].id);
            if (read.step()) tracks_[at] = std::make_unique<LibraryTrack>(LibraryTrackRow::read(read).toRecord());
        }
    }
    std::vector<LibraryTrack> found;
    found.reserve(hits.size());
    for (const std::size_t at : hits) {
        if (tracks_[at]) found.push_back(*tracks_[at]);
    }
    return found;
}

}  // namespace tavrix
