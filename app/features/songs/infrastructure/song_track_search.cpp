#include "features/songs/infrastructure/song_track_search.h"

#include "core/text/search_fold.h"
#include "features/songs/infrastructure/song_library_connection.h"
#include "features/songs/infrastructure/song_library_tables.h"

#include <sqlite3.h>

namespace tavrix {

SongTrackSearchIndex::Version SongTrackSearchIndex::versionOf(SongDbConnection& connection) {
    SongDbStatement statement(connection, "PRAGMA data_version;");
    Version version;
    version.connection = connection.handle();
    version.dataVersion = statement.step() ? statement.integer(0) : 0;
    version.ownChanges = sqlite3_total_changes(connection.handle());
    return version;
}

void SongTrackSearchIndex::reload(SongDbConnection& connection) {
    ids_.clear();
    titles_.clear();
    artists_.clear();
    SongDbStatement statement(connection, "SELECT \"id\", \"title\", \"artist\" FROM \"library_tracks\" ORDER BY \"id\";");
    while (statement.step()) {
        ids_.push_back(statement.integer(0));
        titles_.push_back(searchFold(statement.text(1)));
        artists_.push_back(statement.isNull(2) ? QString() : searchFold(statement.text(2)));
    }
}

std::vector<LibraryTrack> SongTrackSearchIndex::find(SongDbConnection& connection, const QString& text) {
    const Version now = versionOf(connection);
    if (version_ != now) {
        version_.reset();  // a failed reload leaves nothing half read behind
        reload(connection);
        version_ = now;
    }
    const QString needle = searchFold(text);
    std::vector<LibraryTrack> found;
    SongDbStatement read(connection,
                         "SELECT " + libraryTracksTable().columnList() + " FROM \"library_tracks\" WHERE \"id\" = ?;");
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (!titles_[i].contains(needle) && (artists_[i].isNull() || !artists_[i].contains(needle))) continue;
        read.reset();
        read.bind(1, ids_[i]);
        if (read.step()) found.push_back(LibraryTrackRow::read(read).toRecord());
    }
    return found;
}

}  // namespace tavrix
