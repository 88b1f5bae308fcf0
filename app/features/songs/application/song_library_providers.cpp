/*
 * Wires the song library's state together: one database, three repositories on it, and the values
 * that screens read from them. Lists of shows, tracks and setlist items are fed by watched queries
 * through streamOf, while a text search is a single request whose answer is filled in later. Both
 * kinds return their value object at once and signal a change when data arrives.
 */
#include "features/songs/application/song_library_providers.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"

#include <memory>

namespace tavrix {

namespace {

// A stream provider's value fed by a watched query; the subscription dies with the value.
template <typename T, typename Watch>
std::shared_ptr<SongAsyncValue<T>> streamOf(ProviderRef& ref, Watch&& watch) {
    auto value = std::make_shared<SongAsyncValue<T>>();
    auto notify = ref.changeNotifier();
    // The callback holds a plain pointer because the value owns the subscription, which in turn
    // holds the callback. A shared pointer here would close that circle and the value would never
    // be released.
    SongAsyncValue<T>* target = value.get();
    value->subscription = watch([target, notify](SongResult<T> result) {
        target->take(std::move(result));
        notify();
    });
    return value;
}

}  // namespace

const Provider<SongLibraryDatabase> songLibraryDatabaseProvider(
    "songLibraryDatabaseProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        auto database = std::make_shared<SongLibraryDatabase>(SongLibraryDatabase::openConnection());
        // The repositories share ownership of the database, so dropping this provider's reference
        // might not end the connection; it is closed explicitly. The captured pointer keeps the
        // object alive until then.
        ref.onDispose([database] { database->close(); });
        return database;
    });

const Provider<SetlistRepository> setlistRepositoryProvider(
    "setlistRepositoryProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<SetlistRepository>(ref.watch(songLibraryDatabaseProvider)); });

const Provider<ShowRepository> showRepositoryProvider(
    "showRepositoryProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<ShowRepository>(ref.watch(songLibraryDatabaseProvider)); });

const Provider<SongLibraryRepository> songLibraryRepositoryProvider(
    "songLibraryRepositoryProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<SongLibraryRepository>(ref.watch(songLibraryDatabaseProvider)); });

const Provider<SongAsyncValue<std::vector<Show>>> showsProvider(
    "showsProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        auto repository = ref.watch(showRepositoryProvider);
        // Capturing by reference is enough, since streamOf calls this lambda before it returns and
        // keeps no copy of it.
        return streamOf<std::vector<Show>>(ref, [&](auto onList) { return repository->watchAllShows(std::move(onList)); });
    });

const Provider<SongAsyncValue<std::vector<LibraryTrack>>> libraryTracksProvider(
    "libraryTracksProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        auto repository = ref.watch(songLibraryRepositoryProvider);
        return streamOf<std::vector<LibraryTrack>>(ref,
                                                   [&](auto onList) { return repository->watchAllTracks(std::move(onList)); });
    });

const Provider<ActiveShowIdNotifier> activeShowIdProvider(
    "activeShowIdProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        return std::make_shared<ActiveShowIdNotifier>(ref.watch(preferenceStoreProvider), ref.changeNotifier());
    });

const Provider<SongAsyncValue<std::vector<SetlistItem>>> activeShowSetlistProvider(
    "activeShowSetlistProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        // The setlist depends on the active id through watch, so the query below is bound to the
        // show that was active when this value was built.
        const auto active = ref.watch(activeShowIdProvider)->state();
        auto repository = ref.watch(setlistRepositoryProvider);
        if (!active) {
            auto empty = std::make_shared<SongAsyncValue<std::vector<SetlistItem>>>();
            // With no active show there is nothing to query. An empty list is set directly, so
            // readers see a finished empty setlist and not one still waiting for its first result.
            empty->value = std::vector<SetlistItem>();
            return empty;
        }
        return streamOf<std::vector<SetlistItem>>(
            ref, [&](auto onList) { return repository->watchItemsForShow(*active, std::move(onList)); });
    });

const Provider<LibrarySearchQuery> librarySearchQueryProvider(
    "librarySearchQueryProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<LibrarySearchQuery>(ref.changeNotifier()); });

const Provider<SongAsyncValue<std::vector<LibraryTrack>>> librarySearchResultsProvider(
    "librarySearchResultsProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        // Surrounding spaces do not count: a query of three spaces becomes empty and shows the
        // whole library, and " abc " searches for "abc".
        const QString text = ref.watch(librarySearchQueryProvider)->text().trimmed();
        auto repository = ref.watch(songLibraryRepositoryProvider);
        auto results = std::make_shared<SongAsyncValue<std::vector<LibraryTrack>>>();
        if (text.isEmpty()) {
            const auto tracks = ref.watch(libraryTracksProvider);
            // Takes the track list as it stands. Until that list has its first value, the result
            // is an empty list.
            results->value = tracks->value.value_or(std::vector<LibraryTrack>());
            return results;
        }
        // A search has no subscription to cancel, so its answer can arrive after this value has
        // been replaced or disposed. The weak pointer lets such an answer be dropped without a
        // change signal, and the pending search does not keep an old result alive.
        std::weak_ptr<SongAsyncValue<std::vector<LibraryTrack>>> weak = results;
        auto notify = ref.changeNotifier();
        repository->searchTracks(text, [weak, notify](SongResult<std::vector<LibraryTrack>> found) {
            const auto target = weak.lock();
            if (!target) return;
            target->take(std::move(found));
            notify();
        });
        return results;
    });

}  // namespace tavrix
