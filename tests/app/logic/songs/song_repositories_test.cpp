/*
 * Runs the setlist, show and track repositories against a real database file in a temporary
 * library. Repository calls answer through a reply callback; valueOf and await turn that into a
 * direct return, await being used where a failure is expected. Repositories in a fixture test
 * share one database object, so a write through one reaches the watchers of another. Tests go
 * around the repositories in three ways: database->run sets columns directly, setBeforeStatement
 * throws at a chosen SQL statement to force a rollback, and RawDb opens the same file on a
 * separate connection.
 */
#include "features/songs/infrastructure/song_library_repositories.h"
#include "song_library_test_support.h"

#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using namespace song_test;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Only the ids differ between entries, since the parser is checked on how it maps places in this
// list to ids.
std::vector<SetlistItem> entriesWithIds(std::vector<qint64> ids) {
    std::vector<SetlistItem> out;
    for (qint64 id : ids) out.push_back(SetlistItem{id, 1, 1, 0, {}, {}, {}, {}});
    return out;
}

TEST(SetlistRepository, ParseReorderSequence) {
    const auto three = entriesWithIds({11, 22, 33});
    struct Case {
        const char* text;
        std::optional<std::vector<qint64>> expected;
    };
    // The text holds 1-based places in the current list, and the result holds the ids found there:
    // "3,1,2" over 11, 22, 33 gives 33, 11, 22. Blanks around a number, empty pieces, a plus sign
    // and hexadecimal are accepted. Every place must appear exactly once, so a repeat, a missing
    // place, 0 or 4 rejects the whole text instead of giving a partial order.
    const std::vector<Case> cases = {
        {"3,1,2", std::vector<qint64>{33, 11, 22}},
        {" 3 , 1 ,2 ", std::vector<qint64>{33, 11, 22}},
        {"1,,2,3", std::vector<qint64>{11, 22, 33}},
        {"0x2,1,3", std::vector<qint64>{22, 11, 33}},
        {"+1,2,3", std::vector<qint64>{11, 22, 33}},
        {"1,2,2", std::nullopt},
        {"1,2", std::nullopt},
        {"1,2,4", std::nullopt},
        {"0,1,2", std::nullopt},
        {"-1,1,2", std::nullopt},
        {"1,dois,3", std::nullopt},
        {"1,2,3x", std::nullopt},
        {"1,2,0x", std::nullopt},
        {"1,2,+-3", std::nullopt},
        {"1,2,3,4", std::nullopt},
        {"", std::nullopt},
        {"1 2,3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SetlistRepository::parseReorderSequence(QString::fromUtf8(c.text), three), c.expected);
    }
    // With no entries, even place 1 is out of range.
    EXPECT_EQ(SetlistRepository::parseReorderSequence(QStringLiteral("1"), {}), std::nullopt);
}

class SongRepositories : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the database opens a file inside
    // the library, and the setlist needs the database. Reordering them would use a member before
    // it exists.
    TempLibrary library;
    std::shared_ptr<SongLibraryDatabase> database = library.open();
    SetlistRepository setlist{database};

    // Keeps the order in which itemsForShow delivers the entries, so the expectations check the
    // sorting as well as the values.
    std::vector<qint64> positionsOf(qint64 showId) {
        std::vector<qint64> out;
        for (const auto& item : valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(showId, r); }))
            out.push_back(item.position);
        return out;
    }
    SetlistItem add(qint64 showId, qint64 trackId) {
        return valueOf<SetlistItem>([&](auto r) { setlist.addTrackToShow(showId, trackId, r); });
    }
    // Writes the column directly, which lets a test create gaps between positions. Only position
    // is assigned in the companion, so the entry keeps its show and track.
    void setPosition(qint64 itemId, qint64 position) {
        valueOf<SongNone>([&](auto r) {
            database->run<SongNone>([=](SongDbConnection& c) {
                SetlistItemsCompanion change;
                change.position = position;
                songDbUpdateById(c, setlistItemsTable(), change.assignments(), itemId);
                return SongNone{};
            }, r);
        });
    }
};

TEST_F(SongRepositories, AddTrackAppendsAfterTheLargestPositionAndRemovalLeavesAGap) {
    EXPECT_EQ(add(1, 5).position, 0);  // an empty show
    const auto b = add(1, 5);
    const auto c = add(1, 6);
    setPosition(c.id, 5);
    // The new position is the largest one plus one, not the number of entries: with 0, 1 and 5 in
    // the show it becomes 6, where a count would give 3.
    const auto d = add(1, 7);
    EXPECT_EQ(d.position, 6);
    EXPECT_EQ(d.showId, 1);
    EXPECT_EQ(d.trackId, 7);
    EXPECT_EQ(d.presetId, std::nullopt);
    valueOf<SongNone>([&](auto r) { setlist.removeItem(b.id, r); });
    EXPECT_THAT(positionsOf(1), ElementsAre(0, 5, 6));
    // Addresses the entry by its id, not by its position. It has the largest position, so it is
    // the last one read back.
    valueOf<SongNone>([&](auto r) { setlist.replaceTrackAt(d.id, 9, r); });
    EXPECT_EQ(valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(1, r); }).back().trackId, 9);
}

TEST_F(SongRepositories, ReorderTouchesOnlyEntriesOfTheShow) {
    const auto a = add(1, 1);
    const auto b = add(1, 2);
    const auto c = add(1, 3);
    const auto other = add(2, 4);
    // The position written is the index in this list. Ids from another show and unknown ids use up
    // an index without a write and without failing the call: other takes index 1 and 999 takes
    // index 3.
    valueOf<SongNone>([&](auto r) { setlist.reorder(1, {c.id, other.id, a.id, 999}, r); });
    const auto items = valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(1, r); });
    // c → 0, a → 2; b is not in the list and keeps 1; the other show's entry keeps its 0.
    std::vector<std::pair<qint64, qint64>> got;
    for (const auto& item : items) got.emplace_back(item.id, item.position);
    EXPECT_THAT(got, ElementsAre(std::pair{c.id, qint64(0)}, std::pair{b.id, qint64(1)}, std::pair{a.id, qint64(2)}));
    EXPECT_THAT(positionsOf(2), ElementsAre(0));
}

TEST_F(SongRepositories, ReorderFailureRollsEverythingBack) {
    const auto a = add(1, 1);
    const auto b = add(1, 2);
    // Throws just before the commit, when the position updates have already run, so the old order
    // can survive only through a rollback. The rfind call with start 0 is a prefix test.
    database->setBeforeStatement([](const std::string& sql) {
        if (sql.rfind("COMMIT", 0) == 0) throw std::runtime_error("disk gone");
    });
    EXPECT_FALSE(await<SongNone>([&](auto r) { setlist.reorder(1, {b.id, a.id}, r); }).ok());
    // The hook is removed before the rows are read back, so that it cannot interfere with those
    // statements.
    database->setBeforeStatement({});
    EXPECT_THAT(positionsOf(1), ElementsAre(0, 1));
    EXPECT_EQ(valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(1, r); }).front().id, a.id);
}

TEST_F(SongRepositories, SongBoardLinkIsSetAndCleared) {
    const auto item = add(1, 1);
    valueOf<SongNone>([&](auto r) { setlist.setSongBoardId(item.id, QStringLiteral("1734200000000000"), r); });
    EXPECT_EQ(valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(1, r); }).front().presetId,
              QStringLiteral("1734200000000000"));
    // An empty optional clears the stored link; it does not mean "leave unchanged".
    valueOf<SongNone>([&](auto r) { setlist.setSongBoardId(item.id, std::nullopt, r); });
    EXPECT_EQ(valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(1, r); }).front().presetId, std::nullopt);
}

TEST_F(SongRepositories, DuplicateShowCopiesEntriesInOneTransaction) {
    ShowRepository shows(database);
    const Show source = valueOf<Show>([&](auto r) {
        shows.createShow(QStringLiteral("Sexta"), QDateTime(QDate(2030, 1, 2), QTime(21, 0)), r);
    });
    add(source.id, 1);
    const auto second = add(source.id, 2);
    // Leaves a gap, positions 0 and 4, so a copy that renumbered its entries would differ from the
    // source.
    setPosition(second.id, 4);
    valueOf<SongNone>([&](auto r) { setlist.setSongBoardId(second.id, QStringLiteral("b1"), r); });
    // Fills the optional columns too, so that one forgotten by the copy shows up in the comparison
    // below.
    valueOf<SongNone>([&](auto r) {
        database->run<SongNone>([id = second.id](SongDbConnection& c) {
            SetlistItemsCompanion details;
            details.bpm = std::optional<double>(128.0);
            details.musicalKey = std::optional<QString>(QStringLiteral("E"));
            details.tuning = std::optional<QString>(QStringLiteral("Eb"));
            songDbUpdateById(c, setlistItemsTable(), details.assignments(), id);
            return SongNone{};
        }, r);
    });

    std::vector<std::vector<Show>> lists;
    // The first list arrives without any change being made, and the test waits for it so that
    // later deliveries can be counted from one.
    auto watch = shows.watchAllShows([&](auto r) { lists.push_back(r.value()); });
    ASSERT_TRUE(waitUntil([&] { return lists.size() == 1; }));

    const Show copy = valueOf<Show>([&](auto r) { shows.duplicateShow(source.id, r); });
    EXPECT_EQ(copy.name, QStringLiteral("Sexta"));
    EXPECT_EQ(copy.scheduledAt, std::nullopt);
    EXPECT_NE(copy.id, source.id);
    // The copy writes one show and two entries, yet the watcher hears of it once: the initial list
    // plus one.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.back().front().id, copy.id);  // newest first, even within the same second
    // Zeroes the two fields that must differ between a copy and its source, so that all the others
    // can be compared as they are.
    auto strip = [](std::vector<SetlistItem> items) {
        for (auto& item : items) item.id = item.showId = 0;
        return items;
    };
    EXPECT_EQ(strip(valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(copy.id, r); })),
              strip(valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(source.id, r); })));

    // A missing show inserts nothing; a failure midway rolls the whole copy back; neither is news.
    EXPECT_FALSE(await<Show>([&](auto r) { shows.duplicateShow(4242, r); }).ok());
    int entryInserts = 0;
    // The source has two entries, so the first insert passes and the second throws. By then the
    // copy is partly written, which is the state the rollback has to undo.
    database->setBeforeStatement([&entryInserts](const std::string& sql) {
        if (sql.rfind("INSERT INTO \"setlist_items\"", 0) == 0 && ++entryInserts == 2) throw std::runtime_error("full");
    });
    EXPECT_FALSE(await<Show>([&](auto r) { shows.duplicateShow(source.id, r); }).ok());
    database->setBeforeStatement({});
    // Comes before the counts so that a delivery still on its way would be noticed.
    settle(*database);
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.back().size(), 2u);
    database->close();
    RawDb raw(library.file());
    // The source and its one successful copy, with two entries each; the two failed attempts left
    // no rows.
    EXPECT_EQ(raw.one("SELECT count(*) FROM shows;"), "2");
    EXPECT_EQ(raw.one("SELECT count(*) FROM setlist_items;"), "4");
}

TEST_F(SongRepositories, NextShowFromTodaysMidnight) {
    const QDate today(2026, 12, 15);
    QDateTime now(today, QTime(18, 30));
    // The clock is captured by reference, so assigning to now moves the time that the repository
    // sees.
    ShowRepository shows(database, [&now] { return now; });
    std::vector<std::optional<Show>> delivered;
    auto watch = shows.watchNextShow([&](auto r) { delivered.push_back(r.value()); });
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(delivered.back(), std::nullopt);

    auto create = [&](const char* name, std::optional<QDateTime> at) {
        return valueOf<Show>([&](auto r) { shows.createShow(QString::fromUtf8(name), at, r); });
    };
    create("sem data", std::nullopt);
    // Less than a day before now, 18 hours and 31 minutes, but still before today's midnight, so
    // it does not count as next.
    create("ontem", QDateTime(today.addDays(-1), QTime(23, 59)));
    // Read without waiting, here and below, so the test relies on the watcher being called no
    // later than the reply to createShow.
    EXPECT_EQ(delivered.back(), std::nullopt);
    const Show later = create("depois", QDateTime(today.addDays(3), QTime(20, 0)));
    EXPECT_EQ(delivered.back()->id, later.id);
    // Already past at 18:30, yet it is delivered: the limit is the start of the day, and midnight
    // itself is included.
    const Show midnight = create("hoje cedo", QDateTime(today, QTime(0, 0)));
    EXPECT_EQ(delivered.back()->id, midnight.id);
    const Show twin = create("hoje cedo de novo", QDateTime(today, QTime(0, 0)));
    EXPECT_EQ(delivered.back()->id, midnight.id);  // the lower id among equal dates
    EXPECT_LT(midnight.id, twin.id);

    // The midnight stays fixed for the stream's life, even after the clock passes a day.
    now = QDateTime(today.addDays(2), QTime(9, 0));
    // An undated show cannot be next; it is created to make the open stream look again after the
    // clock has moved.
    create("outro", std::nullopt);
    EXPECT_EQ(delivered.back()->id, midnight.id);
    std::vector<std::optional<Show>> fresh;
    auto second = shows.watchNextShow([&](auto r) { fresh.push_back(r.value()); });
    ASSERT_TRUE(waitUntil([&] { return fresh.size() == 1; }));
    // A new stream takes its limit from the moved clock, midnight of the 17th. That leaves out
    // both shows of the 15th, and the one on the 18th comes next.
    EXPECT_EQ(fresh.back()->id, later.id);
}

TEST_F(SongRepositories, SearchTracksLooksInTitleAndArtist) {
    SongLibraryRepository tracks(database);
    auto addTrack = [&](const char* title, const char* hash) {
        return valueOf<LibraryTrack>([&](auto r) {
            tracks.addTrack(QString::fromUtf8(title), QStringLiteral("/m"), QString::fromUtf8(hash), QStringLiteral("wav"), r);
        });
    };
    addTrack("Rock 100%", "h1");
    addTrack("Blues_Lento", "h2");
    addTrack("BLUES RAPIDO", "h3");
    const auto withArtist = addTrack("Sem Nome", "h4");
    valueOf<SongNone>([&](auto r) {
        database->run<SongNone>([id = withArtist.id](SongDbConnection& c) {
            LibraryTracksCompanion change;
            change.artist = std::optional<QString>(QStringLiteral("Banda Azul"));
            songDbUpdateById(c, libraryTracksTable(), change.assignments(), id);
            return SongNone{};
        }, r);
    });
    auto titles = [&](const char* text) {
        std::vector<std::string> out;
        for (const auto& t : valueOf<std::vector<LibraryTrack>>([&](auto r) { tracks.searchTracks(QString::fromUtf8(text), r); }))
            out.push_back(t.title.toStdString());
        return out;
    };
    EXPECT_THAT(titles("blues"), UnorderedElementsAre("Blues_Lento", "BLUES RAPIDO"));
    EXPECT_THAT(titles("s_l"), UnorderedElementsAre("Blues_Lento"));
    // As a wildcard this would match all four titles.
    EXPECT_THAT(titles("%"), UnorderedElementsAre("Rock 100%"));
    EXPECT_THAT(titles("azul"), UnorderedElementsAre("Sem Nome"));
    EXPECT_THAT(titles("null"), ::testing::IsEmpty());  // a NULL artist never matches
    // The quote is part of the searched text. If it ended the SQL string, the condition would hold
    // for every row.
    EXPECT_THAT(titles("' OR 1=1 --"), ::testing::IsEmpty());

    // Newest first; the duration is set later.
    valueOf<SongNone>([&](auto r) { tracks.updateDuration(withArtist.id, 12.345, r); });
    std::optional<std::vector<LibraryTrack>> all;
    auto watch = tracks.watchAllTracks([&](auto r) { all = r.value(); });
    ASSERT_TRUE(waitUntil([&] { return all.has_value(); }));
    ASSERT_EQ(all->size(), 4u);
    // The track added last comes first, and the one added first comes last.
    EXPECT_EQ(all->front().id, withArtist.id);
    EXPECT_EQ(all->front().durationSeconds, 12.345);
    EXPECT_EQ(all->front().artist, QStringLiteral("Banda Azul"));
    EXPECT_EQ(all->back().title, QStringLiteral("Rock 100%"));

    // One track per content.
    EXPECT_FALSE(await<LibraryTrack>([&](auto r) {
                     tracks.addTrack(QStringLiteral("x"), QStringLiteral("/x"), QStringLiteral("h1"), QStringLiteral("wav"), r);
                 }).ok());
}

// "Tracks whose title or artist contains the text" for every letter: case and accents aside,
// "%" and "_" as themselves, and the answer follows the file as writes change it, whichever
// connection made them.
TEST_F(SongRepositories, SearchTracksFindsTheFoldedTextAsTheFileHoldsIt) {
    SongLibraryRepository tracks(database);
    const struct {
        const char* title;
        const char* artist;  // null: NULL
    } shelf[] = {
        {"Música Nova", nullptr},
        {"ÁGUA VIVA", "Elis"},
        {"Canção do Mar", "Dulce Pontes"},
        {"100% Rock", "Banda Ácida"},
        {"a_b", "João e Maria"},
    };
    int hash = 0;
    // The counter gives each track a hash of its own, since a repeated one would be refused.
    for (const auto& track : shelf) {
        const auto added = valueOf<LibraryTrack>([&](auto r) {
            tracks.addTrack(QString::fromUtf8(track.title), QStringLiteral("/m"), QString::number(++hash), QStringLiteral("wav"), r);
        });
        // Skipping the update leaves the artist column NULL, so the search also runs over a row
        // without an artist.
        if (!track.artist) continue;
        valueOf<SongNone>([&](auto r) {
            database->run<SongNone>([id = added.id, artist = QString::fromUtf8(track.artist)](SongDbConnection& c) {
                LibraryTracksCompanion change;
                change.artist = std::optional<QString>(artist);
                songDbUpdateById(c, libraryTracksTable(), change.assignments(), id);
                return SongNone{};
            }, r);
        });
    }
    auto titles = [&](const char* text) {
        std::vector<std::string> out;
        for (const auto& t : valueOf<std::vector<LibraryTrack>>([&](auto r) { tracks.searchTracks(QString::fromUtf8(text), r); }))
            out.push_back(t.title.toStdString());
        return out;
    };
    // Folding applies to the query as well as to the stored text, so "MÚSICA" and "musica" find
    // the same track. "acida" and "JOÃO" match through the artist alone. "%_" finds nothing
    // because no title or artist holds those two characters side by side, and an empty query
    // matches every track.
    const struct {
        const char* query;
        std::vector<std::string> found;  // in id order
    } cases[] = {
        {"musica", {"Música Nova"}},
        {"MÚSICA", {"Música Nova"}},
        {"água", {"ÁGUA VIVA"}},
        {"cancao", {"Canção do Mar"}},
        {"CANÇÃO", {"Canção do Mar"}},
        {"%", {"100% Rock"}},
        {"_", {"a_b"}},
        {"100%", {"100% Rock"}},
        {"acida", {"100% Rock"}},
        {"JOÃO", {"a_b"}},
        {"nova", {"Música Nova"}},
        {"a", {"Música Nova", "ÁGUA VIVA", "Canção do Mar", "100% Rock", "a_b"}},
        {"", {"Música Nova", "ÁGUA VIVA", "Canção do Mar", "100% Rock", "a_b"}},
        {"%_", {}},
        {"xyz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(titles(c.query), c.found) << c.query;

    // A track added here, and a title changed by another program on the same file.
    valueOf<LibraryTrack>([&](auto r) {
        tracks.addTrack(QStringLiteral("Águas de Março"), QStringLiteral("/m"), QStringLiteral("h-new"), QStringLiteral("wav"), r);
    });
    EXPECT_THAT(titles("aguas"), ElementsAre("Águas de Março"));
    // This write goes through another connection, so the repository is not told of it. Both the
    // old words and the new ones are searched, because an index or cache that missed the change
    // would still find "cancao".
    RawDb(library.file()).exec("UPDATE library_tracks SET title = 'Mar Aberto' WHERE title = 'Canção do Mar';");
    EXPECT_THAT(titles("cancao"), ::testing::IsEmpty());
    EXPECT_THAT(titles("ABERTO"), ElementsAre("Mar Aberto"));

    // A track found before comes back as the file holds it now, not as it was first found.
    const auto found = [&] {
        const auto all = valueOf<std::vector<LibraryTrack>>([&](auto r) { tracks.searchTracks(QStringLiteral("aberto"), r); });
        // Anything but exactly one match gives a default track, whose values then fail the checks
        // that follow.
        return all.size() == 1 ? all.front() : LibraryTrack{};
    };
    valueOf<SongNone>([&](auto r) { tracks.updateDuration(found().id, 201.5, r); });
    EXPECT_EQ(found().durationSeconds, 201.5);
    // The duration changes but the searched text does not, so noticing title changes alone would
    // not be enough to return 7 here.
    RawDb(library.file()).exec("UPDATE library_tracks SET duration_seconds = 7 WHERE title = 'Mar Aberto';");
    EXPECT_EQ(found().durationSeconds, 7.0);
}

TEST(SongRepositoriesOwnDatabase, ARepositoryMadeWithoutADatabaseOpensTheSameFile) {
    // The default connection resolves the application-support folder (test mode), which the
    // process keeps: a hash of its own makes the test repeatable.
    const QString hash = QUuid::createUuid().toString(QUuid::WithoutBraces);
    SongLibraryRepository own;
    const auto added = valueOf<LibraryTrack>([&](auto r) {
        own.addTrack(QStringLiteral("t"), QStringLiteral("/t"), hash, QStringLiteral("wav"), r);
    });
    // Built separately from the first repository, it finds the row only if both resolve to the
    // same file.
    SongLibraryRepository other;
    const auto found = valueOf<std::optional<LibraryTrack>>([&](auto r) { other.findByHash(hash, r); });
    ASSERT_TRUE(found.has_value());
    // Compares the whole track, so the fields have to survive the round trip through the file, not
    // just the hash.
    EXPECT_EQ(*found, added);
}

}  // namespace
}  // namespace tavrix
