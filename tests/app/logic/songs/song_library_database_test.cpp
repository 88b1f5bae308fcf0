/*
 * Exercises the song library's SQLite layer against real files: a test lays out or opens a file in
 * a temporary library, sends work through the repositories or `run`, and waits for the callbacks.
 * Opening a library reports nothing by itself; success or failure of the opening and its migration
 * shows in the answers to the queries. Where a test inspects the file afterwards, it first closes
 * the database or lets it go out of scope, then reads over a separate raw connection or as plain
 * bytes. The later tests cover field presence in writes, row value types, threading, and the
 * delivery of watched lists.
 */
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/song_library_tables.h"
#include "song_library_test_support.h"

#include <QFile>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_set>

#include <unistd.h>

namespace tavrix {
namespace {

using namespace song_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The version-1 schema: the three tables as the first release made them, without scheduled_at.
void layVersion1(const QString& file, bool withScheduledAt = false) {
    // Building the file over a raw connection keeps the library's own opening, and with it the
    // migration, for the test to trigger.
    RawDb raw(file);
    // This table and `setlist_items` are made from the current declarations; `shows` is spelled
    // out by hand because its shape differs between the versions. A later change to either
    // declaration therefore changes this version-1 file too.
    raw.exec(libraryTracksTable().createSql());
    // Column order matters: the migrated table is compared with `declared(showsTable())` position
    // by position, and a column added by ALTER TABLE lands at the end, where `scheduled_at` also
    // stands here.
    raw.exec(std::string("CREATE TABLE \"shows\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                         "\"name\" TEXT NOT NULL, \"created_at\" INTEGER NOT NULL") +
             (withScheduledAt ? ", \"scheduled_at\" INTEGER NULL" : "") + ");");
    raw.exec(setlistItemsTable().createSql());
    // AUTOINCREMENT gives these rows ids 1 and 2, and 'Festa' is 100 seconds younger than 'Bar'.
    // Tests below rely on both the next free id and the order by age.
    raw.exec("INSERT INTO shows (name, created_at) VALUES ('Bar', 1700000000), ('Festa', 1700000100);");
    raw.exec("INSERT INTO library_tracks (title, local_file_path, file_hash, format, added_at) "
             "VALUES ('Song', '/x/song.wav', 'abc', 'wav', 1700000000);");
    // SQLite starts a file at user_version 0, so version 1 has to be written explicitly.
    raw.exec("PRAGMA user_version = 1;");
}

QByteArray bytesOf(const QString& file) {
    QFile f(file);
    // EXPECT is used because gtest's ASSERT macros need a function returning void. If the open
    // fails, the test is marked failed and the bytes come back empty.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

std::vector<std::string> declared(const SongDbTableInfo& table) {
    // PRAGMA table_info: cid|name|type|notnull|dflt_value|pk
    std::vector<std::string> out;
    // Numbering the columns in declaration order makes the comparison check their order as well as
    // their content.
    int cid = 0;
    // The `id` column at the front gives "0|id|INTEGER|1|NULL|1", and a nullable `scheduled_at` in
    // fourth place gives "3|scheduled_at|INTEGER|0|NULL|0". The NULL in the middle means no
    // default, and the column named `id` is taken as the primary key.
    for (const auto& c : table.columns)
        out.push_back(std::to_string(cid++) + "|" + c.name + "|" + c.sqlType + "|" + (c.nullable ? "0" : "1") + "|NULL|" +
                      (c.name == "id" ? "1" : "0"));
    return out;
}

TEST(SongLibraryDatabase, NewFileGetsTheDeclaredTablesAtVersion2) {
    TempLibrary library;
    auto database = library.open();
    ShowRepository shows(database);
    // Waiting for one answer ensures that the opening and the creation of the tables are finished
    // before the file is inspected.
    EXPECT_TRUE(valueOf<Show>([&](auto r) { shows.createShow(QStringLiteral("Primeiro"), std::nullopt, r); }).id > 0);
    database->close();

    RawDb raw(library.file());
    EXPECT_EQ(raw.one("PRAGMA user_version;"), "2");
    // Ordering by rowid shows the order of creation. The name filter leaves out SQLite's internal
    // tables, such as the `sqlite_sequence` table that AUTOINCREMENT brings with it.
    EXPECT_THAT(raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid;"),
                ElementsAre("library_tracks", "shows", "setlist_items"));
    for (const SongDbTableInfo* table : songLibraryTables()) {
        SCOPED_TRACE(table->name);
        EXPECT_EQ(raw.rows("PRAGMA table_info(" + table->name + ");"), declared(*table));
    }
    // No index but the UNIQUE one on file_hash, no defaults, references declared and not enforced.
    EXPECT_THAT(raw.rows("SELECT name FROM sqlite_master WHERE type = 'index';"),
                ElementsAre("sqlite_autoindex_library_tracks_1"));
    EXPECT_THAT(raw.one("SELECT sql FROM sqlite_master WHERE name = 'setlist_items';"),
                HasSubstr("\"show_id\" INTEGER NOT NULL REFERENCES shows (id)"));
    EXPECT_THAT(raw.one("SELECT sql FROM sqlite_master WHERE name = 'library_tracks';"),
                HasSubstr("\"file_hash\" TEXT NOT NULL UNIQUE"));
}

TEST(SongLibraryDatabase, MigrationOfLaidFiles) {
    struct Case {
        const char* what;
        bool withScheduledAt;
    };
    // Both files say version 1, but the second already has the new column. Adding it again would
    // fail as a duplicate, so the migration has to look at the table as well as the version; both
    // files must end up identical in shape.
    for (const Case& c : {Case{"version 1 without scheduled_at", false}, Case{"version 1 that has it already", true}}) {
        SCOPED_TRACE(c.what);
        TempLibrary library;
        layVersion1(library.file(), c.withScheduledAt);
        auto database = library.open();
        ShowRepository shows(database);
        // An empty optional means no delivery yet, which an empty list could not be told apart
        // from.
        std::optional<SongResult<std::vector<Show>>> first;
        // The callback writes into `first`, so the handle is declared after it and is destroyed
        // before it.
        auto watch = shows.watchAllShows([&](SongResult<std::vector<Show>> r) { first = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
        ASSERT_TRUE(first->ok()) << first->errorMessage().toStdString();
        // This has to stop the test on failure, since element 0 is read below.
        ASSERT_EQ(first->value().size(), 2u);
        // Rows that existed before the migration hold NULL in `scheduled_at`, which reads back as
        // no value.
        for (const Show& show : first->value()) EXPECT_FALSE(show.scheduledAt.has_value());
        // 'Festa' was created at 1700000100 and 'Bar' at 1700000000, so the list runs from newest
        // to oldest.
        EXPECT_EQ(first->value()[0].name, QStringLiteral("Festa"));
        SongLibraryRepository tracks(database);
        const auto track = valueOf<std::optional<LibraryTrack>>([&](auto r) { tracks.findByHash(QStringLiteral("abc"), r); });
        ASSERT_TRUE(track.has_value());
        EXPECT_EQ(track->title, QStringLiteral("Song"));
        watch.reset();
        database->close();

        RawDb raw(library.file());
        EXPECT_EQ(raw.one("PRAGMA user_version;"), "2");
        EXPECT_EQ(raw.rows("PRAGMA table_info(shows);"), declared(showsTable()));
    }
}

TEST(SongLibraryDatabase, MigrationStepAndVersionWriteCommitTogether) {
    // A stop between the new column and the version write must not leave the column at version 1:
    // every later opening would then fail on the duplicate column.
    TempLibrary library;
    layVersion1(library.file());
    {
        auto database = library.open();
        // The hook is set before the first query so that it is in place when the migration runs.
        // Throwing just before the version statement stops the work after the column was added but
        // before the file is marked as version 2. `rfind` with position 0 matches the text only at
        // the start of the statement.
        database->setBeforeStatement([](const std::string& sql) {
            if (sql.rfind("PRAGMA user_version = 2", 0) == 0) throw std::runtime_error("stopped before the version write");
        });
        ShowRepository shows(database);
        EXPECT_THAT(await<Show>([&](auto r) { shows.createShow(QStringLiteral("s"), std::nullopt, r); }).errorMessage().toStdString(),
                    HasSubstr("stopped"));
    }
    {
        RawDb raw(library.file());
        EXPECT_EQ(raw.one("PRAGMA user_version;"), "1");
        // Three columns are `id`, `name` and `created_at`: the added column was rolled back
        // together with the unwritten version.
        EXPECT_EQ(raw.rows("PRAGMA table_info(shows);").size(), 3u);
    }
    // A new database object without the hook repeats the migration from version 1, which works
    // because the stopped attempt left nothing behind.
    auto database = library.open();
    ShowRepository shows(database);
    const Show show = valueOf<Show>([&](auto r) { shows.createShow(QStringLiteral("depois"), std::nullopt, r); });
    // The laid rows hold ids 1 and 2. Getting 3 shows that they survived and that the stopped
    // attempt used up no id.
    EXPECT_EQ(show.id, 3);
}

TEST(SongLibraryDatabase, NewerFileIsRefusedAndLeftUntouched) {
    TempLibrary library;
    {
        RawDb raw(library.file());
        // The tables match the current declarations, so the version number is the one thing that
        // can cause the refusal. If the app's own schema reaches version 3, the number written
        // below must rise with it.
        for (const SongDbTableInfo* table : songLibraryTables()) raw.exec(table->createSql());
        raw.exec("INSERT INTO shows (name, created_at) VALUES ('Futuro', 1700000000);");
        raw.exec("PRAGMA user_version = 3;");
    }
    // The bytes are taken once the raw connection is gone and compared after the database is
    // closed, so neither reading catches a file in use.
    const QByteArray before = bytesOf(library.file());
    auto database = library.open();
    ShowRepository shows(database);
    SongLibraryRepository tracks(database);
    // Both issued before the opening: each gets the opening's error.
    std::optional<SongResult<Show>> created;
    std::optional<SongResult<std::optional<LibraryTrack>>> found;
    shows.createShow(QStringLiteral("x"), std::nullopt, [&](auto r) { created = std::move(r); });
    tracks.findByHash(QStringLiteral("h"), [&](auto r) { found = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return created && found; }));
    // The whole message is compared, including both version numbers, so a new schema version or a
    // new wording needs a change here.
    const QString expected = QStringLiteral(
        "tavrix_music.sqlite tem a versão de esquema 3, mais nova que a 2 deste app; nada foi alterado.");
    EXPECT_EQ(created->errorMessage(), expected);
    EXPECT_EQ(found->errorMessage(), expected);
    // A later query fails the same way; nothing retries.
    EXPECT_EQ(await<std::vector<LibraryTrack>>([&](auto r) { tracks.searchTracks(QStringLiteral("a"), r); }).errorMessage(),
              expected);
    database->close();
    EXPECT_EQ(bytesOf(library.file()), before);
}

TEST(SongLibraryDatabase, FailedOpeningFailsEveryQueryAndKeepsTheVersion) {
    // Another program holds the file's write lock, so the migration cannot write: the opening
    // fails, every waiting query gets its error, and the file stays at version 1.
    TempLibrary library;
    layVersion1(library.file());
    RawDb holder(library.file());
    holder.exec("BEGIN EXCLUSIVE;");
    // SQLite retries a locked file for up to the busy timeout before it reports the lock; 50 ms
    // keeps the wait short.
    auto database = library.open(/*busyTimeoutMs=*/50);
    ShowRepository shows(database);
    std::vector<QString> errors;
    // Several queries are issued without waiting in between, to show that one failed opening
    // answers each of them with the same text.
    for (int i = 0; i < 3; ++i)
        shows.createShow(QStringLiteral("s"), std::nullopt, [&](SongResult<Show> r) { errors.push_back(r.errorMessage()); });
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 3; }));
    EXPECT_THAT(errors[0].toStdString(), HasSubstr("locked"));
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(errors[2], errors[0]);
    holder.exec("ROLLBACK;");
    // Still failing after the lock is gone: no retry.
    EXPECT_EQ(await<Show>([&](auto r) { shows.createShow(QStringLiteral("s"), std::nullopt, r); }).errorMessage(), errors[0]);
    database->close();
    RawDb raw(library.file());
    EXPECT_EQ(raw.one("PRAGMA user_version;"), "1");
    EXPECT_EQ(raw.rows("PRAGMA table_info(shows);").size(), 3u);
}

TEST(SongLibraryDatabase, ReadOnlyFileFailsTheMigrationAndKeepsTheVersion) {
    // The permission bits bind everyone but the super-user; the lock case above covers that one.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the super-user";
    TempLibrary library;
    layVersion1(library.file());
    // SQLite can still open a write-protected file for reading, so the failure comes when the
    // migration first tries to write, hence the "readonly" text expected below.
    ASSERT_TRUE(QFile::setPermissions(library.file(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    auto database = library.open();
    ShowRepository shows(database);
    std::vector<QString> errors;
    for (int i = 0; i < 2; ++i)
        shows.createShow(QStringLiteral("s"), std::nullopt, [&](SongResult<Show> r) { errors.push_back(r.errorMessage()); });
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 2; }));
    EXPECT_THAT(errors[0].toStdString(), HasSubstr("readonly"));
    EXPECT_EQ(errors[1], errors[0]);
    database->close();
    RawDb raw(library.file());
    EXPECT_EQ(raw.one("PRAGMA user_version;"), "1");
}

TEST(SongLibraryDatabase, UnresolvedFolderOrUnopenableFileFailsQueries) {
    TempLibrary library;
    SongLibraryConnectionSpec noFolder;
    noFolder.resolveFolder = [] { return QString(); };
    // A folder where the file should be.
    ASSERT_TRUE(QDir().mkpath(library.file()));
    // The two causes take the same path: a query must answer with an error and some message. The
    // wording is left open, unlike in the tests above.
    for (auto spec : {noFolder, library.spec()}) {
        auto database = std::make_shared<SongLibraryDatabase>(spec);
        SongLibraryRepository tracks(database);
        const auto result = await<std::vector<LibraryTrack>>([&](auto r) { tracks.searchTracks(QStringLiteral("a"), r); });
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.errorMessage().isEmpty());
    }
}

TEST(SongLibraryDatabase, FileThatIsNotADatabaseIsReportedAndKept) {
    TempLibrary library;
    QByteArray garbage(8192, '\x5a');
    // SQLite recognises its files by a fixed text in the first 16 bytes. Starting with other text
    // makes it reject the file, whereas an empty file would pass as a new database.
    garbage.prepend("minhas musicas");
    {
        QFile file(library.file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    auto database = library.open();
    SongLibraryRepository tracks(database);
    const auto result = await<std::vector<LibraryTrack>>([&](auto r) { tracks.searchTracks(QStringLiteral("a"), r); });
    EXPECT_FALSE(result.ok());
    EXPECT_THAT(result.errorMessage().toStdString(), HasSubstr("not a database"));
    database->close();
    // The file's content must survive: a file that cannot be read as a library is not replaced by
    // a fresh one.
    EXPECT_EQ(bytesOf(library.file()), garbage);
}

TEST(SongLibraryDatabase, DateTimesKeepWholeSecondsInLocalTime) {
    TempLibrary library;
    auto database = library.open();
    const QDateTime at(QDate(2026, 12, 15), QTime(20, 15, 7, 900));
    // The second argument supplies the current time, so `createdAt` is predictable. The same
    // instant is passed as the scheduled time, which tests both columns with one value.
    ShowRepository shows(database, [at] { return at; });
    const Show show = valueOf<Show>([&](auto r) { shows.createShow(QStringLiteral("Noite"), at, r); });
    EXPECT_EQ(show.createdAt.time(), QTime(20, 15, 7));
    EXPECT_EQ(show.createdAt.date(), at.date());
    EXPECT_EQ(show.createdAt.timeSpec(), Qt::LocalTime);
    ASSERT_TRUE(show.scheduledAt.has_value());
    // The stored value has lost its fraction: 20:15:07.900 less 900 ms is 20:15:07.000.
    EXPECT_EQ(*show.scheduledAt, at.addMSecs(-900));
    database->close();
    RawDb raw(library.file());
    // Checking `typeof` as well as the value pins the storage form: whole seconds since 1970 as an
    // integer, not milliseconds or text.
    EXPECT_EQ(raw.one("SELECT created_at, typeof(created_at) FROM shows;"),
              std::to_string(at.toSecsSinceEpoch()) + "|integer");
}

// A read of many tracks makes their local times in the system's zone fetched once: the same
// instants, dates, times and offsets as one read at a time.
TEST(SongLibraryDatabase, ManyRowLocalTimesMatchOneAtATime) {
    const SongDbLocalTimes times;
    // The list includes the epoch itself, a time before 1970, two instants one second apart, and
    // 2147483648, one more than a signed 32-bit integer holds. Expected values come from
    // `songDbDateTime`, so the test fits whatever zone the machine is set to.
    for (const qint64 seconds : {qint64(0), qint64(-86399), qint64(951782400), qint64(1700000000), qint64(1711846799),
                                 qint64(1711846800), qint64(1729994400), qint64(2147483648), qint64(4102444800)}) {
        SCOPED_TRACE(seconds);
        const QDateTime one = songDbDateTime(seconds);
        const QDateTime many = times.at(seconds);
        // QDateTime's equality compares instants, so a wrong offset could pass here; the date,
        // time and offset are therefore compared separately.
        EXPECT_EQ(many, one);
        EXPECT_EQ(many.date(), one.date());
        EXPECT_EQ(many.time(), one.time());
        EXPECT_EQ(many.offsetFromUtc(), one.offsetFromUtc());
        EXPECT_EQ(many.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), one.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    }
}

TEST(SongLibraryLayer, InsertsWriteOnlyPresentFieldsAndRefuseMissingRequiredOnes) {
    TempLibrary library;
    auto database = library.open();
    // Missing `title`: refused before SQLite, naming the column, and nothing is written.
    LibraryTracksCompanion noTitle;
    noTitle.localFilePath = QStringLiteral("/p");
    noTitle.fileHash = QStringLiteral("h");
    noTitle.format = QStringLiteral("wav");
    noTitle.addedAt = QDateTime::currentDateTime();
    const auto refused = await<qint64>([&](auto r) {
        // The companion is captured by value because the work runs later on another thread, as the
        // thread test below confirms.
        database->run<qint64>([noTitle](SongDbConnection& c) { return songDbInsert(c, libraryTracksTable(), noTitle.assignments()); }, r);
    });
    EXPECT_THAT(refused.errorMessage().toStdString(), HasSubstr("title"));
    for (const char* column : {"show_id", "track_id", "position"}) {
        SetlistItemsCompanion entry;
        // Each pass fills the three required fields and then makes one absent, so the error can
        // name that column alone.
        entry.showId = 1;
        entry.trackId = 1;
        entry.position = 0;
        // Wrapping the name in std::string compares the text; `==` on two char pointers would
        // compare addresses.
        if (std::string(column) == "show_id") entry.showId = SongDbValue<qint64>::absent();
        if (std::string(column) == "track_id") entry.trackId = SongDbValue<qint64>::absent();
        if (std::string(column) == "position") entry.position = SongDbValue<qint64>::absent();
        const auto result = await<qint64>([&](auto r) {
            database->run<qint64>([entry](SongDbConnection& c) { return songDbInsert(c, setlistItemsTable(), entry.assignments()); }, r);
        });
        EXPECT_THAT(result.errorMessage().toStdString(), HasSubstr(column));
    }

    // Present-null writes NULL; absent leaves the column alone.
    SetlistRepository setlist(database);
    // The show and track ids are accepted because references are not enforced. Adding the same
    // track twice makes two separate entries, with positions counted up from 0 within the show.
    const auto first = valueOf<SetlistItem>([&](auto r) { setlist.addTrackToShow(7, 99, r); });  // no such show or track
    const auto second = valueOf<SetlistItem>([&](auto r) { setlist.addTrackToShow(7, 99, r); });
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.position, 0);
    EXPECT_EQ(second.position, 1);
    SetlistItemsCompanion details;
    // A companion field has three states: absent, present with a value, and present with null.
    // Assigning a filled optional gives the second.
    details.bpm = std::optional<double>(120.5);
    details.tuning = std::optional<QString>(QStringLiteral("Drop D"));
    valueOf<int>([&](auto r) {
        database->run<int>([details, id = first.id](SongDbConnection& c) {
            return songDbUpdateById(c, setlistItemsTable(), details.assignments(), id);
        }, r);
    });
    SetlistItemsCompanion clearBpm;
    // An empty optional makes `bpm` present with null, while `tuning` stays absent. The update
    // must therefore clear 120.5 and leave "Drop D" as it is.
    clearBpm.bpm = std::optional<double>();
    valueOf<int>([&](auto r) {
        database->run<int>([clearBpm, id = first.id](SongDbConnection& c) {
            return songDbUpdateById(c, setlistItemsTable(), clearBpm.assignments(), id);
        }, r);
    });
    const auto items = valueOf<std::vector<SetlistItem>>([&](auto r) { setlist.itemsForShow(7, r); });
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].bpm, std::nullopt);
    EXPECT_EQ(items[0].tuning, QStringLiteral("Drop D"));
    EXPECT_EQ(items[0].trackId, 99);
    database->close();
    RawDb raw(library.file());
    // Zero rows confirm that the refused insert wrote nothing and that adding a setlist entry
    // creates no track.
    EXPECT_EQ(raw.one("SELECT count(*) FROM library_tracks;"), "0");
    // `typeof` tells a real NULL from a stored 0 or an empty text.
    EXPECT_EQ(raw.one("SELECT typeof(bpm) FROM setlist_items WHERE id = " + std::to_string(first.id) + ";"), "null");
}

TEST(SongLibraryLayer, RowFormsEqualityAndDescriptions) {
    const QDateTime added = QDateTime::fromSecsSinceEpoch(1700000000);
    LibraryTrackRow row{5, QStringLiteral("Tema"), std::nullopt, QStringLiteral("/m/t.wav"), QStringLiteral("ab"), 61.5,
                        QStringLiteral("wav"), added};
    EXPECT_EQ(row.toString(), QStringLiteral("LibraryTrackRow(id: 5, title: Tema, artist: null, localFilePath: /m/t.wav, "
                                             "fileHash: ab, durationSeconds: 61.5, format: wav, addedAt: ") +
                                  added.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(")"));
    // The dumped text also fixes the key order. Dates leave as milliseconds, so 1700000000 seconds
    // becomes 1700000000000, unlike the whole seconds kept in the database.
    EXPECT_EQ(row.toJson().dump(),
              R"({"id":5,"title":"Tema","artist":null,"localFilePath":"/m/t.wav","fileHash":"ab","durationSeconds":61.5,"format":"wav","addedAt":1700000000000})");
    ShowRow show{1, QStringLiteral("S"), added, added.addSecs(60)};
    // 60 seconds after 1700000000 is 1700000060, which is 1700000060000 in milliseconds.
    EXPECT_EQ(show.toJson()["scheduledAt"], 1700000060000LL);
    EXPECT_TRUE(show.toString().startsWith(QStringLiteral("ShowRow(id: 1, name: S, createdAt: ")));
    SetlistItemRow item{1, 2, 3, 4, std::nullopt, 90.0, QStringLiteral("Am"), std::nullopt};
    // A whole number in a floating-point field keeps its decimal, so 90 prints as "90.0", and
    // empty fields print as "null".
    EXPECT_EQ(item.toString(), QStringLiteral("SetlistItemRow(id: 1, showId: 2, trackId: 3, position: 4, presetId: null, "
                                              "bpm: 90.0, musicalKey: Am, tuning: null)"));

    // Equality and hashing over every field.
    LibraryTrackRow other = row;
    EXPECT_EQ(other, row);
    EXPECT_EQ(std::hash<LibraryTrackRow>()(other), std::hash<LibraryTrackRow>()(row));
    other.durationSeconds.reset();
    EXPECT_NE(other, row);
    // Hashes of unequal rows may collide in general; this pins that clearing `durationSeconds`
    // changes the hash for this row.
    EXPECT_NE(std::hash<LibraryTrackRow>()(other), std::hash<LibraryTrackRow>()(row));
    EXPECT_EQ(row.toRecord(), (LibraryTrack{5, QStringLiteral("Tema"), std::nullopt, QStringLiteral("/m/t.wav"),
                                            QStringLiteral("ab"), 61.5, QStringLiteral("wav"), added}));

    // Descriptions: equal and hashed by table name.
    SongDbTableInfo renamed = showsTable();
    // Without columns the description differs from `showsTable()` in everything but its name and
    // key, yet it must still compare equal.
    renamed.columns.clear();
    EXPECT_EQ(renamed, showsTable());
    EXPECT_NE(showsTable(), setlistItemsTable());
    std::unordered_set<SongDbTableInfo> set{libraryTracksTable(), showsTable(), renamed};
    // Three descriptions go in, but `renamed` counts as a duplicate of `showsTable()`, so two
    // remain.
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(libraryTracksTable().primaryKey, "id");
}

TEST(SongLibraryLayer, StatementsNeverRunOnTheUiThread) {
    TempLibrary library;
    // The test body runs on the application's thread, which counts as the UI thread, so building a
    // connection here must throw.
    EXPECT_THROW(SongDbConnection(library.file(), 100), std::logic_error);
    auto database = library.open();
    const bool offUi = valueOf<bool>([&](auto r) {
        database->run<bool>([](SongDbConnection&) { return QThread::currentThread() != QCoreApplication::instance()->thread(); }, r);
    });
    EXPECT_TRUE(offUi);
}

TEST(SongLibraryWatch, DeliversAtOnceThenAfterWritesToItsTables) {
    TempLibrary library;
    auto database = library.open();
    SongLibraryRepository tracks(database);
    ShowRepository shows(database);
    std::vector<std::vector<LibraryTrack>> lists;
    auto watch = tracks.watchAllTracks([&](SongResult<std::vector<LibraryTrack>> r) {
        // Deliveries arrive on the application's thread, which lets the callback fill `lists`
        // without a lock. A failing ASSERT in here leaves only the callback, not the test.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ASSERT_TRUE(r.ok());
        lists.push_back(r.value());
    });
    ASSERT_TRUE(waitUntil([&] { return lists.size() == 1; }));
    EXPECT_TRUE(lists[0].empty());

    valueOf<LibraryTrack>([&](auto r) { tracks.addTrack(QStringLiteral("A"), QStringLiteral("/a"), QStringLiteral("h1"), QStringLiteral("wav"), r); });
    // The write's answer comes after the watchers' new lists.
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[1].size(), 1u);

    // A write to another table, and a failed write, deliver nothing.
    valueOf<Show>([&](auto r) { shows.createShow(QStringLiteral("S"), std::nullopt, r); });
    // The hash "h1" is already taken by track A, so the UNIQUE constraint on `file_hash` refuses
    // this insert.
    EXPECT_FALSE(await<LibraryTrack>([&](auto r) {
                     tracks.addTrack(QStringLiteral("B"), QStringLiteral("/b"), QStringLiteral("h1"), QStringLiteral("wav"), r);
                 }).ok());
    // That nothing was delivered can be judged only after outstanding work has had its chance to
    // arrive, so settling comes before the count.
    settle(*database);
    EXPECT_EQ(lists.size(), 2u);

    // After the handle is gone nothing more arrives.
    watch.reset();
    // The hash is new, so this write succeeds and would have delivered a third list had the watch
    // still been active.
    valueOf<LibraryTrack>([&](auto r) { tracks.addTrack(QStringLiteral("C"), QStringLiteral("/c"), QStringLiteral("h3"), QStringLiteral("wav"), r); });
    settle(*database);
    EXPECT_EQ(lists.size(), 2u);
}

}  // namespace
}  // namespace tavrix
