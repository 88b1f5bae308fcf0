/*
 * Checks that the chosen show, the track list, the search and the active setlist stay in step with
 * a preference store and a song database when they are reached through a ProviderContainer. The
 * preference store and the database are overridden with ones over temporary files, so data goes
 * from a repository call to the database and comes back through the watched providers. Replies
 * arrive through the Qt event loop, so the tests turn it with waitUntil or valueOf before they
 * look at a result that comes later. The last test covers disposal, where the container closes the
 * database it opened.
 */
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/songs/application/active_show_id_notifier.h"
#include "features/songs/application/song_library_providers.h"
#include "song_library_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using namespace song_test;

// A preference store over a test file, handed to the containers in place of the app's.
class SongProvidersPrefs {
public:
    // Loading happens here, so a store built over a file that an earlier one flushed starts with
    // that file's values.
    explicit SongProvidersPrefs(const QString& file) : store(std::make_shared<PreferenceStore>(file)) { store->load(); }
    // The flush writes what is still pending, so a second instance over the same path can read it.
    ~SongProvidersPrefs() { store->flush(); }
    void provide(ProviderContainer& container) const {
        // The closure holds its own shared_ptr copy, so the container's store does not depend on
        // this wrapper staying alive.
        container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
    }
    std::shared_ptr<PreferenceStore> store;
};

TEST(ActiveShowId, SurvivesARestartThroughItsPreference) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/prefs.json");
    {
        SongProvidersPrefs prefs(file);
        ProviderContainer container;
        prefs.provide(container);
        auto notifier = container.read(activeShowIdProvider);
        EXPECT_EQ(notifier->state(), std::nullopt);
        // An optional tells "no reply yet" apart from a reply of false.
        std::optional<bool> stored;
        notifier->select(42, [&](bool ok) { stored = ok; });
        EXPECT_EQ(notifier->state(), 42);  // at once
        ASSERT_TRUE(waitUntil([&] { return stored.has_value(); }));
        EXPECT_TRUE(*stored);
    }
    // The restart: at the end of the block above the container went first, then prefs, whose
    // destructor flushed 42 to the file. This new store has only the file to learn it from.
    SongProvidersPrefs prefs(file);
    EXPECT_EQ(prefs.store->getInt(ActiveShowIdNotifier::kKey), 42);
    ProviderContainer container;
    prefs.provide(container);
    auto notifier = container.read(activeShowIdProvider);
    int changes = 0;
    // The watch is set before the event loop turns, so it sees the restore. The one change counted
    // below is the step from no show to 42.
    auto watch = container.watch(activeShowIdProvider, [&] { ++changes; });
    ASSERT_TRUE(waitUntil([&] { return notifier->state() == 42; }));
    EXPECT_EQ(changes, 1);
}

TEST(ActiveShowId, SelectBeforeTheRestoreIsKept) {
    QTemporaryDir dir;
    SongProvidersPrefs prefs(dir.path() + QStringLiteral("/prefs.json"));
    // Puts 7 in the store before the notifier exists, so there is a stored value that could
    // overwrite the selection.
    prefs.store->setInt(ActiveShowIdNotifier::kKey, 7);
    ProviderContainer container;
    prefs.provide(container);
    auto notifier = container.read(activeShowIdProvider);
    notifier->select(9);  // before the stored 7 has been read
    bool restored = false;
    // Qt delivers events posted to one thread at equal priority in posting order. Once this flag
    // is set, whatever the notifier had already queued on this thread has run, so a late restore
    // of 7 would show in the next check.
    QMetaObject::invokeMethod(&container, [&] { restored = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return restored; }));
    EXPECT_EQ(notifier->state(), 9);
    prefs.store->flush();
    EXPECT_EQ(prefs.store->getInt(ActiveShowIdNotifier::kKey), 9);
}

// Two containers in one process, each over its own preference store: neither sees the other's.
TEST(ActiveShowId, EachContainerKeepsToItsOwnPreferenceStore) {
    QTemporaryDir dir;
    SongProvidersPrefs first(dir.path() + QStringLiteral("/first.json"));
    SongProvidersPrefs second(dir.path() + QStringLiteral("/second.json"));
    ProviderContainer one;
    first.provide(one);
    ProviderContainer two;
    second.provide(two);
    // Compares the pointers, so an equal but separate store would not pass.
    EXPECT_EQ(one.read(preferenceStoreProvider), first.store);
    EXPECT_EQ(two.read(preferenceStoreProvider), second.store);
    one.read(activeShowIdProvider)->select(4);
    two.read(activeShowIdProvider)->select(5);
    // Read with no turn of the event loop in between: select puts the value in the store before it
    // returns.
    EXPECT_EQ(first.store->getInt(ActiveShowIdNotifier::kKey), 4);
    EXPECT_EQ(second.store->getInt(ActiveShowIdNotifier::kKey), 5);
}

class SongProviders : public ::testing::Test {
protected:
    SongProviders() {
        prefs.provide(container);
        container.overrideWith(songLibraryDatabaseProvider, [this](ProviderRef& ref) {
            auto database = library.open();
            opened = database;
            // The closure shares ownership, so the database still exists when the container is
            // disposed of and close is called.
            ref.onDispose([database] { database->close(); });
            return database;
        });
    }

    QTemporaryDir prefsDir;
    SongProvidersPrefs prefs{prefsDir.path() + QStringLiteral("/prefs.json")};
    TempLibrary library;
    std::weak_ptr<SongLibraryDatabase> opened;
    // Declared last and so destroyed first: its disposal closes the database while the temporary
    // folders and the preference store still exist.
    ProviderContainer container;

    // Adds a track and turns the event loop until its row comes back; a failed insert throws out
    // of the test. The path and format are the same for each track, so the title and the hash are
    // what tell them apart.
    LibraryTrack addTrack(const char* title, const char* hash) {
        auto repository = container.read(songLibraryRepositoryProvider);
        return valueOf<LibraryTrack>([&](auto r) {
            repository->addTrack(QString::fromUtf8(title), QStringLiteral("/m"), QString::fromUtf8(hash), QStringLiteral("wav"), r);
        });
    }
    // Takes the loaded state of a provider. Its value must be present, since it is dereferenced
    // without a check.
    template <typename T>
    std::vector<std::string> titles(const T& value) {
        std::vector<std::string> out;
        for (const auto& track : *value.value) out.push_back(track.title.toStdString());
        return out;
    }
};

TEST_F(SongProviders, StreamsFollowTheDatabase) {
    // The watch keeps the provider alive for the whole test. The pointer read next is kept too,
    // and it shows later changes without being read again.
    auto tracksWatch = container.watch(libraryTracksProvider);
    auto tracks = container.read(libraryTracksProvider);
    ASSERT_TRUE(waitUntil([&] { return !tracks->loading(); }));
    EXPECT_TRUE(tracks->value->empty());
    addTrack("Primeira", "h1");
    addTrack("Segunda", "h2");
    // No wait is needed: by the time addTrack has its reply the list already holds the new row.
    // The newest track comes first.
    EXPECT_THAT(titles(*tracks), ::testing::ElementsAre("Segunda", "Primeira"));

    // The search: "" is the current list; a text is searched.
    auto query = container.read(librarySearchQueryProvider);
    {
        // Held in a block of its own, so that leaving the block drops the last watcher of the
        // results.
        auto resultsWatch = container.watch(librarySearchResultsProvider);
        EXPECT_THAT(titles(*container.read(librarySearchResultsProvider)), ::testing::ElementsAre("Segunda", "Primeira"));
        // The surrounding spaces and the small "p" show that the text is trimmed and matched
        // without regard to case: "prim" finds "Primeira".
        query->setText(QStringLiteral("  prim "));
        // The provider is read again on each turn, because a new query may put a new state in
        // place of the one read before.
        ASSERT_TRUE(waitUntil([&] { return container.read(librarySearchResultsProvider)->value.has_value(); }));
        EXPECT_THAT(titles(*container.read(librarySearchResultsProvider)), ::testing::ElementsAre("Primeira"));
    }
    // Nobody watches the results any more: they go.
    ASSERT_TRUE(waitUntil([&] { return !container.exists(librarySearchResultsProvider); }));
}

TEST_F(SongProviders, ActiveShowSetlistFollowsTheActiveShow) {
    auto watch = container.watch(activeShowSetlistProvider);
    auto none = container.read(activeShowSetlistProvider);
    // With no active show the setlist is a loaded, empty list at once, not a loading state.
    ASSERT_TRUE(none->value.has_value());
    EXPECT_TRUE(none->value->empty());

    auto shows = container.read(showRepositoryProvider);
    auto setlist = container.read(setlistRepositoryProvider);
    const Show show = valueOf<Show>([&](auto r) { shows->createShow(QStringLiteral("Sábado"), std::nullopt, r); });
    // The library has no tracks here: the setlist entry is made from the number 3 alone.
    const auto entry = valueOf<SetlistItem>([&](auto r) { setlist->addTrackToShow(show.id, 3, r); });
    container.read(activeShowIdProvider)->select(show.id);
    ASSERT_TRUE(waitUntil([&] {
        // While the new show's setlist loads there may be no value, so its presence is tested
        // before its size.
        const auto current = container.read(activeShowSetlistProvider);
        return current->value && current->value->size() == 1;
    }));
    EXPECT_EQ(container.read(activeShowSetlistProvider)->value->front(), entry);
    valueOf<SetlistItem>([&](auto r) { setlist->addTrackToShow(show.id, 4, r); });
    // The second entry is visible as soon as the insert has replied, as with the track list above.
    EXPECT_EQ(container.read(activeShowSetlistProvider)->value->size(), 2u);

    auto showList = container.read(showsProvider);
    ASSERT_TRUE(waitUntil([&] { return !showList->loading(); }));
    EXPECT_EQ(showList->value->front().name, QStringLiteral("Sábado"));
}

TEST(SongProvidersLifetime, DisposingTheContainerClosesTheDatabase) {
    TempLibrary library;
    // Both are declared outside the block because they are looked at after the container has gone;
    // the reply also writes to the optional then.
    std::shared_ptr<SongLibraryDatabase> kept;
    std::optional<SongResult<LibraryTrack>> added;
    {
        ProviderContainer container;
        container.overrideWith(songLibraryDatabaseProvider, [&](ProviderRef& ref) {
            auto database = library.open();
            ref.onDispose([database] { database->close(); });
            return database;
        });
        kept = container.read(songLibraryDatabaseProvider);
        auto repository = container.read(songLibraryRepositoryProvider);
        // Queued before the disposal: it still runs.
        repository->addTrack(QStringLiteral("t"), QStringLiteral("/t"), QStringLiteral("h"), QStringLiteral("wav"),
                             [&](auto r) { added = std::move(r); });
    }
    // Closed by the end of the block itself, before the event loop has turned. The shared pointer
    // kept here keeps the object alive but not open.
    EXPECT_TRUE(kept->isClosed());
    // The reply still needs the event loop, so it arrives after the container's end.
    ASSERT_TRUE(waitUntil([&] { return added.has_value(); }));
    EXPECT_TRUE(added->ok());
    // Reads the file through a separate connection, which shows that the insert reached the disk
    // and not just the reply.
    RawDb raw(library.file());
    EXPECT_EQ(raw.one("SELECT title FROM library_tracks;"), "t");
    SongLibraryRepository late(kept);
    // Uses await and not valueOf, because a closed database must answer with a failure, and
    // valueOf would throw on it.
    EXPECT_FALSE(await<std::vector<LibraryTrack>>([&](auto r) { late.searchTracks(QString(), r); }).ok());
}

}  // namespace
}  // namespace tavrix
