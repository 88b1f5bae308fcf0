#pragma once

#include "core/state/provider.h"
#include "features/songs/application/active_show_id_notifier.h"
#include "features/songs/domain/song_library_records.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

// What a stream or asynchronous provider holds: nothing yet, the latest value, or the error.
template <typename T>
struct SongAsyncValue {
    std::optional<T> value;
    QString error;
    SongDbWatch subscription;  // for a stream: the watched query that feeds it

    bool loading() const { return !value && error.isEmpty(); }
    void take(SongResult<T> result) {
        if (result.ok()) {
            value = std::move(result.value());
            error.clear();
        } else {
            error = result.errorMessage();
        }
    }
};

// The library search text, "" at first. UI thread.
class LibrarySearchQuery {
public:
    explicit LibrarySearchQuery(std::function<void()> onChange = {}) : onChange_(std::move(onChange)) {}
    const QString& text() const { return text_; }
    void setText(const QString& text) {
        if (text == text_) return;
        text_ = text;
        if (onChange_) onChange_();
    }

private:
    QString text_;
    std::function<void()> onChange_;
};

// The one database of the app, closed (after what is queued has run) when the provider is disposed.
extern const Provider<SongLibraryDatabase> songLibraryDatabaseProvider;
extern const Provider<SetlistRepository> setlistRepositoryProvider;
extern const Provider<ShowRepository> showRepositoryProvider;
extern const Provider<SongLibraryRepository> songLibraryRepositoryProvider;
// `watchAllShows` / `watchAllTracks`.
extern const Provider<SongAsyncValue<std::vector<Show>>> showsProvider;
extern const Provider<SongAsyncValue<std::vector<LibraryTrack>>> libraryTracksProvider;
extern const Provider<ActiveShowIdNotifier> activeShowIdProvider;
// One empty list without an active show; else `watchItemsForShow` of it, made again when it changes.
extern const Provider<SongAsyncValue<std::vector<SetlistItem>>> activeShowSetlistProvider;
extern const Provider<LibrarySearchQuery> librarySearchQueryProvider;
// The trimmed search text's `searchTracks`, or for "" the current track list (empty while it
// loads). Disposed when nobody watches it.
extern const Provider<SongAsyncValue<std::vector<LibraryTrack>>> librarySearchResultsProvider;

}  // namespace tavrix
