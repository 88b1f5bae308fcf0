/*
 * Tests what the profile keeps between runs: the musician's name, the photo copy and the favourite
 * presets, then the notifiers and count providers built on top. The stores share one
 * PreferenceStore whose file lies in a temporary folder, so a test can write a raw value under a
 * key and see how a store reads it, or the reverse. Notifiers begin with defaults and take up the
 * stored values once the event loop runs, which is why the tests spin it between the two checks.
 */
#include "core/logging/tavrix_console_log.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/profile/application/tavrix_profile_notifiers.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "features/profile/infrastructure/tavrix_favorite_preset_store.h"
#include "features/profile/infrastructure/tavrix_musician_profile_store.h"
#include "logic/songs/song_library_test_support.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProfileStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The sink captures the fixture, so TearDown has to replace it before `logs` is destroyed.
        setTavrixConsoleSink([this](const QString& line) { logs.push_back(line); });
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("prefs.json")));
        prefs->load();
    }
    void TearDown() override {
        setTavrixConsoleSink({});
        prefs->flush();
    }
    TavrixMusicianProfileStore profileStore() {
        // The folder and the clock are passed as functions, not values: a test that moves clockMs
        // changes the names given by a store it already holds. The functions capture the fixture,
        // so the store must not outlive it.
        return TavrixMusicianProfileStore(prefs, [this] { return root.filePath(QStringLiteral("support")); },
                                          [this] { return clockMs; });
    }
    QString writeSource(const QString& name, const QByteArray& bytes = "photo") {
        const QString path = root.filePath(name);
        // The file closes when this local goes out of scope, so the bytes are written out by the
        // time the caller uses the returned path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QStringList photoFolderEntries() {
        // Hidden files are listed too, so a leftover temporary file with a dot name would also
        // fail the tests that expect a single entry.
        return QDir(root.filePath(QStringLiteral("support/tavrix_profile_photo")))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Declared first and so destroyed last: the folder outlives the store whose file lies in it.
    QTemporaryDir root;
    std::shared_ptr<PreferenceStore> prefs;
    std::vector<QString> logs;
    // The photo name is built from this number, which lets the tests expect exact file names.
    qint64 clockMs = 1700000000123;
};

TEST_F(ProfileStoresTest, NameIsTrimmedAndABlankNameRemovesTheKey) {
    auto store = profileStore();
    // No key is stored yet, so this is the default name; reading it does not need a saved value.
    EXPECT_EQ(store.loadName(), QStringLiteral("Guitarrista"));
    store.saveName(QStringLiteral("  Ana Luz  "));
    EXPECT_EQ(prefs->getString(TavrixMusicianProfileStore::kNameKey), QStringLiteral("Ana Luz"));
    // Three spaces trim to nothing, and an empty name is kept as a missing key rather than an
    // empty text, so the default comes back.
    store.saveName(QStringLiteral("   "));
    EXPECT_FALSE(prefs->containsKey(TavrixMusicianProfileStore::kNameKey));
    EXPECT_EQ(store.loadName(), QStringLiteral("Guitarrista"));
}

TEST_F(ProfileStoresTest, PhotoIsCopiedUnderALowerCaseNameAndReplacesThePreviousOne) {
    auto store = profileStore();
    const QString first = store.savePhoto(writeSource(QStringLiteral("Palco.JPG"), "first"));
    // The name is avatar_, the clock's milliseconds and the source's extension in lower case; the
    // source's own base name is dropped.
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("avatar_1700000000123.jpg"));
    EXPECT_EQ(store.loadPhotoPath(), first);
    clockMs += 1000;
    // A source without an extension gives a name without a dot. The clock has moved by 1000, so
    // 1700000000123 became 1700000001123.
    const QString second = store.savePhoto(writeSource(QStringLiteral("logo"), "second"));
    EXPECT_EQ(QFileInfo(second).fileName(), QStringLiteral("avatar_1700000001123"));
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(prefs->getString(TavrixMusicianProfileStore::kPhotoKey), second);
    // One entry means that the old photo is gone and that the copy left nothing else behind.
    EXPECT_THAT(photoFolderEntries(), ElementsAre("avatar_1700000001123"));
    QFile copy(second);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("second"));
}

TEST_F(ProfileStoresTest, AFailedCopyKeepsThePreviousPhotoAndLeavesNoTemporaryFile) {
    auto store = profileStore();
    const QString first = store.savePhoto(writeSource(QStringLiteral("a.png")));
    QString error;
    // Failure shows as an empty path, with the reason in `error`. The old photo must still be
    // there afterwards, so it can be deleted only once the new copy has succeeded.
    EXPECT_TRUE(store.savePhoto(root.filePath(QStringLiteral("missing.png")), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(store.loadPhotoPath(), first);
    EXPECT_THAT(photoFolderEntries(), ElementsAre(QFileInfo(first).fileName()));
}

TEST_F(ProfileStoresTest, APhotoDeletedOutsideTheAppReadsAsNone) {
    auto store = profileStore();
    const QString first = store.savePhoto(writeSource(QStringLiteral("a.png")));
    ASSERT_TRUE(QFile::remove(first));
    // Loading checks that the file exists but leaves the stored path alone; only removePhoto
    // clears the key, and it must cope with a file that is already gone.
    EXPECT_FALSE(store.loadPhotoPath());
    EXPECT_EQ(prefs->getString(TavrixMusicianProfileStore::kPhotoKey), first);
    store.removePhoto();
    EXPECT_FALSE(prefs->containsKey(TavrixMusicianProfileStore::kPhotoKey));
}

TEST_F(ProfileStoresTest, FavouritesKeepInsertionOrderAndSurviveAnUnreadableValue) {
    TavrixFavoritePresetStore store(prefs);
    // toggle answers the new state: true once the id is a favourite, false once it is not.
    EXPECT_TRUE(store.toggle(QStringLiteral("rock")));
    EXPECT_EQ(prefs->getString(TavrixFavoritePresetStore::kKey), QStringLiteral(R"(["rock"])"));
    EXPECT_FALSE(store.toggle(QStringLiteral("rock")));
    // Taking out the last favourite stores an empty list; the key stays.
    EXPECT_EQ(prefs->getString(TavrixFavoritePresetStore::kKey), QStringLiteral("[]"));
    for (const char* id : {"a", "b", "c"}) store.toggle(QString::fromLatin1(id));
    // Off and on again puts b at the end, so a, b, c becomes a, c, b.
    store.toggle(QStringLiteral("b"));
    store.toggle(QStringLiteral("b"));
    EXPECT_THAT(store.loadAll(), ElementsAre("a", "c", "b"));
    // Repeated ids in the stored text collapse to their first place.
    prefs->setString(TavrixFavoritePresetStore::kKey, QStringLiteral(R"(["a","a","c"])"));
    EXPECT_THAT(store.loadAll(), ElementsAre("a", "c"));

    // Broken JSON, an object in place of a list, and a list holding a number. One wrong element
    // discards the whole list: "a" does not survive next to 3.
    for (const char* bad : {"{", R"({"a":1})", R"(["a",3])"}) {
        prefs->setString(TavrixFavoritePresetStore::kKey, QString::fromLatin1(bad));
        EXPECT_THAT(store.loadAll(), IsEmpty()) << bad;
    }
    EXPECT_FALSE(logs.empty());
    // The value stored now is still the last bad one. Toggling starts from the empty list it reads
    // as and overwrites it with valid text.
    EXPECT_TRUE(store.toggle(QStringLiteral("x")));
    EXPECT_EQ(prefs->getString(TavrixFavoritePresetStore::kKey), QStringLiteral(R"(["x"])"));
}

TEST(ProfilePresetSort, KeysReadAsSigned64BitDecimalsElseZero) {
    // Spaces around the number and a single sign are accepted; inner spaces, trailing letters and
    // two signs give 0. A number too large for 64 bits also gives 0 instead of wrapping or
    // stopping at the maximum, while the maximum itself, 9223372036854775807, still reads.
    const std::vector<std::pair<const char*, qint64>> cases = {
        {"1700000000000000", 1700000000000000}, {" 42 ", 42}, {"+12", 12}, {"-7", -7}, {"", 0}, {"rock", 0},
        {"12a", 0},  {"1 2", 0}, {"+-3", 0}, {"99999999999999999999", 0}, {"9223372036854775807", 9223372036854775807LL},
    };
    for (const auto& [id, key] : cases) EXPECT_EQ(tavrixPresetSortKey(QString::fromLatin1(id)), key) << id;

    auto preset = [](const char* id) { return TavrixUserPreset{QString::fromLatin1(id), QStringLiteral("n"), TavrixPresetValues(QStringLiteral("v")), std::nullopt}; };
    std::vector<QString> ids;
    // "rock" has key 0, so in descending order it falls between 5 and -1.
    for (const auto& p : tavrixSortPresetsNewestFirst({preset("5"), preset("rock"), preset("900"), preset("-1")}))
        ids.push_back(p.id);
    EXPECT_THAT(ids, ElementsAre("900", "5", "rock", "-1"));
}

TEST_F(ProfileStoresTest, NotifiersStartAtTheirDefaultsThenLoadAndFollowChanges) {
    prefs->setString(TavrixMusicianProfileStore::kNameKey, QStringLiteral("Ana"));
    prefs->setString(TavrixFavoritePresetStore::kKey, QStringLiteral(R"(["rock"])"));
    auto profile = std::make_shared<TavrixMusicianProfileStore>(profileStore());
    int changes = 0;
    TavrixMusicianNameNotifier name(profile, [&changes] { ++changes; });
    TavrixFavoritesNotifier favourites(std::make_shared<TavrixFavoritePresetStore>(prefs));
    TavrixMusicianPhotoNotifier photo(profile);
    // The stored values are already there, but construction does not read them into the state: the
    // defaults show until the event loop has run.
    EXPECT_EQ(name.state(), QStringLiteral("Guitarrista"));
    EXPECT_THAT(favourites.state(), IsEmpty());
    testing::spinEventLoop();
    EXPECT_EQ(name.state(), QStringLiteral("Ana"));
    // The load reported exactly one change.
    EXPECT_EQ(changes, 1);
    // A blank name puts the default into the state at once, without another spin of the loop.
    name.setName(QStringLiteral("  "));
    EXPECT_EQ(name.state(), QStringLiteral("Guitarrista"));
    EXPECT_THAT(favourites.state(), ElementsAre("rock"));
    EXPECT_TRUE(favourites.toggle(QStringLiteral("jazz")));
    EXPECT_THAT(favourites.state(), ElementsAre("rock", "jazz"));
    // A failed copy answers false and leaves the photo state empty.
    EXPECT_FALSE(photo.setPhoto(root.filePath(QStringLiteral("none.png"))));
    EXPECT_FALSE(photo.state());
    EXPECT_TRUE(photo.setPhoto(writeSource(QStringLiteral("b.PNG"))));
    EXPECT_TRUE(photo.state()->endsWith(QStringLiteral(".png")));
    photo.removePhoto();
    EXPECT_FALSE(photo.state());
}

// The count providers of the shows are the container's own: another container has its own, and
// those of shows nothing holds any more are let go rather than kept for the run.
TEST_F(ProfileStoresTest, ShowSongCountProvidersBelongToTheirContainerAndGoOnceUnheld) {
    // Declared before the container, so the temporary library is destroyed after it.
    song_test::TempLibrary library;
    ProviderContainer container;
    container.overrideWith(preferenceStoreProvider, [this](ProviderRef&) { return prefs; });
    container.overrideWith(songLibraryDatabaseProvider, [&library](ProviderRef& ref) {
        auto database = library.open();
        // The callback holds its own shared pointer, so the database is still alive when it is
        // closed.
        ref.onDispose([database] { database->close(); });
        return database;
    });
    ProviderContainer other;
    const auto shows = container.read(showRepositoryProvider);
    const auto setlist = container.read(setlistRepositoryProvider);
    const Show show =
        song_test::valueOf<Show>([&](auto r) { shows->createShow(QStringLiteral("Sábado"), std::nullopt, r); });
    song_test::valueOf<SetlistItem>([&](auto r) { setlist->addTrackToShow(show.id, 3, r); });

    // Identity is the address: the same container and show id must give the same provider object,
    // and another container a different one. `other` needs no overrides because nothing is read
    // from it.
    const auto& counted = tavrixShowSongCountProvider(container, show.id);
    EXPECT_EQ(&tavrixShowSongCountProvider(container, show.id), &counted);
    EXPECT_NE(&tavrixShowSongCountProvider(other, show.id), &counted);
    // This watch holds the first provider for the rest of the test, which is what saves it from
    // being let go.
    auto countedWatch = container.watch(counted);
    // Other shows, each counted once and left.
    for (const qint64 id : {show.id + 1, show.id + 2, show.id + 3}) {
        const auto& provider = tavrixShowSongCountProvider(container, id);
        auto watch = container.watch(provider);
        // Waits until the count has loaded before the watch ends with the loop body, so what is
        // left behind is a finished provider that nothing holds.
        ASSERT_TRUE(song_test::waitUntil([&] { return !container.read(provider)->loading(); }));
    }
    const auto counts = container.read(tavrixShowSongCountsProvider);
    // Release need not be immediate, hence the wait. Four providers were made and one is watched,
    // so the size must come down to 1.
    EXPECT_TRUE(song_test::waitUntil([&] { return counts->size() == 1; })) << counts->size();
    EXPECT_EQ(&tavrixShowSongCountProvider(container, show.id), &counted);
    EXPECT_EQ(container.read(counted)->value, 1);
}

}  // namespace
}  // namespace tavrix
