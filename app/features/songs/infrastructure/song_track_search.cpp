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

namespace {

bool fitsLatin1(QStringView text) {
    for (const QChar unit : text) {
        if (unit.unicode() > 0xff) return false;
    }
    return true;
}

}  // namespace

void SongTrackSearchIndex::reload(SongDbConnection& connection) {
    ids_.clear();
    spans_.clear();
    narrowTexts_.clear();
    wideTexts_.clear();
    narrow_ = true;
    tracks_.clear();
    sharedTexts_.clear();
    qsizetype letters = 0;
    {
        // Room for all of it at once: growing step by step copied the texts over and over.
        SongDbStatement size(connection,
                             "SELECT count(*), total(length(\"title\")) + total(length(\"artist\")) FROM \"library_tracks\";");
        if (size.step()) {
            ids_.reserve(static_cast<std::size_t>(size.integer(0)));
            spans_.reserve(static_cast<std::size_t>(size.integer(0)));
            letters = static_cast<qsizetype>(size.real(1));
            narrowTexts_.reserve(letters);
        }
    }
    qsizetype written = 0;  // letters
    const auto append = [&](const QString& folded) {
        if (narrow_ && !fitsLatin1(folded)) {
            // One letter beyond Latin-1 and the whole library's texts take two bytes a letter.
            narrow_ = false;
            wideTexts_.reserve(std::max(letters, written + folded.size()));
            wideTexts_.append(QLatin1StringView(narrowTexts_));
            narrowTexts_ = QByteArray();
        }
        if (narrow_) {
            const qsizetype at = narrowTexts_.size();
            narrowTexts_.resize(at + folded.size());
            char* out = narrowTexts_.data() + at;
            for (const QChar unit : folded) *out++ = static_cast<char>(unit.unicode());
        } else {
            wideTexts_ += folded;
        }
        written += folded.size();
    };
    SongDbStatement statement(connection, "SELECT \"id\", \"title\", \"artist\" FROM \"library_tracks\" ORDER BY \"id\";");
    while (statement.step()) {
        ids_.push_back(statement.integer(0));
        Span span;
        span.title = static_cast<qint32>(written);
        append(searchFold(statement.text(1)));
        if (!statement.isNull(2)) {
            span.artist = static_cast<qint32>(written);
            append(searchFold(statement.text(2)));
        }
        spans_.push_back(span);
    }
    narrowTexts_.squeeze();
    wideTexts_.squeeze();
    tracks_.resize(ids_.size());
}

QString SongTrackSearchIndex::sharedText(const QString& text) {
    auto known = sharedTexts_.constFind(text);
    if (known == sharedTexts_.cend()) known = sharedTexts_.insert(text);
    return *known;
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
        for (std::size_t at = 0; at < ids_.size(); ++at) hit(at);
    } else {
        // One search through all the texts: a search per title and artist paid its start-up for
        // every track. A match counts only within one title or one artist, never across two of them.
        const auto scan = [&](auto texts, auto folded) {
            const qsizetype length = folded.size();
            const auto spansEnd = spans_.end();
            auto next = spans_.begin();
            for (qsizetype from = textFind(texts, folded, 0); from >= 0;) {
                // The track whose texts hold `from`: the last one starting at or before it (tracks
                // lie in the order of their texts). Looked for in steps that double from the last
                // one found, then halved: a match lies a few tracks on, and a search over all the
                // rest for each match made the whole search grow faster than the library.
                const auto startsAfter = [](qsizetype at, const Span& span) { return at < span.title; };
                auto low = next;
                auto high = next;
                for (std::ptrdiff_t step = 1; high != spansEnd && high->title <= from; step *= 2) {
                    low = high;
                    high = spansEnd - high > step ? high + step : spansEnd;
                }
                next = std::upper_bound(low, high, from, startsAfter);
                const Span& span = *(next - 1);
                const qsizetype end = next == spansEnd ? texts.size() : next->title;
                const qsizetype titleEnd = span.artist >= 0 ? span.artist : end;
                const qsizetype matchEnd = from + length;
                if (matchEnd <= titleEnd || (span.artist >= 0 && from >= span.artist && matchEnd <= end)) {
                    hit(static_cast<std::size_t>(next - 1 - spans_.begin()));
                    if (next == spansEnd) break;
                    from = textFind(texts, folded, next->title);
                } else {
                    from = textFind(texts, folded, from + 1);
                }
            }
        };
        if (!narrow_) {
            scan(QStringView(wideTexts_), QStringView(needle));
        } else if (fitsLatin1(needle)) {
            const QByteArray narrowNeedle = needle.toLatin1();
            scan(QLatin1StringView(narrowTexts_), QLatin1StringView(narrowNeedle));
        }  // else a letter no title or artist holds
    }
    if (!unread.empty()) {
        SongDbStatement read(connection,
                             "SELECT " + libraryTracksTable().columnList() + " FROM \"library_tracks\" WHERE \"id\" = ?;");
        for (const std::size_t at : unread) {
            read.reset();
            read.bind(1, ids_[at]);
            if (!read.step()) continue;
            auto track = std::make_unique<LibraryTrack>(LibraryTrackRow::read(read).toRecord());
            // The texts many tracks hold alike, kept once: every copy of a track found counts a
            // reference to each of its texts, and each counted text is memory to fetch.
            if (track->artist) *track->artist = sharedText(*track->artist);
            track->format = sharedText(track->format);
            tracks_[at] = std::move(track);
        }
    }
    std::vector<LibraryTrack> found;
    found.reserve(hits.size());
    // The tracks found lie apart in memory: asked for a few tracks ahead, they arrive while the
    // copies before them are made rather than one after another.
    const auto fetchTrack = [&](std::size_t i) {
        if (i >= hits.size()) return;
        if (const LibraryTrack* track = tracks_[hits[i]].get()) {
            const char* bytes = reinterpret_cast<const char*>(track);
            for (std::size_t line = 0; line < sizeof(LibraryTrack); line += 64) __builtin_prefetch(bytes + line);
        }
    };
    for (std::size_t i = 0; i < hits.size(); ++i) {
        fetchTrack(i + 16);
        if (const LibraryTrack* track = tracks_[hits[i]].get()) found.push_back(*track);
    }
    return found;
}

}  // namespace tavrix
