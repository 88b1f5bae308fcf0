// The search walks every folded title and artist as one text, and the whole list is put in order
// outside SQLite: a match never joins two texts, and the order is the one SQLite would give.
#include "features/songs/infrastructure/song_library_repositories.h"
#include "song_library_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;

std::vector<qint64> trackScanIdsOf(const std::vector<LibraryTrack>& tracks) {
    std::vector<qint64> ids;
    for (const auto& track : tracks) ids.push_back(track.id);
    return ids;
}

// A library with its tables laid, whose rows a test writes as another program would.
class ScannedLibrary {
public:
    ScannedLibrary() {
        valueOf<std::vector<LibraryTrack>>([&](auto r) { tracks_.searchTracks(QString(), r); });
    }
    ~ScannedLibrary() { database_->close(); }
    // Rows of library_tracks: "(id, title, artist, local_file_path, file_hash, format, added_at), ...".
    void insert(const std::string& rows) {
        write("INSERT INTO library_tracks (id, title, artist, local_file_path, file_hash, format, added_at) VALUES " +
              rows + ";");
    }
    void write(const std::string& sql) { RawDb(library_.file()).exec(sql); }
    std::vector<qint64> found(const char* query) {
        return trackScanIdsOf(
            valueOf<std::vector<LibraryTrack>>([&](auto r) { tracks_.searchTracks(QString::fromUtf8(query), r); }));
    }

private:
    TempLibrary library_;
    std::shared_ptr<SongLibraryDatabase> database_ = library_.open();
    SongLibraryRepository tracks_{database_};
};

// Once with texts that all fit Latin-1, kept a byte a letter, and once with a track beyond it,
// which has the whole library's texts kept in two bytes a letter.
TEST(SongTrackScan, AMatchLiesWithinOneTitleOrOneArtist) {
    for (const bool beyondLatin1 : {false, true}) {
        SCOPED_TRACE(beyondLatin1 ? "texts beyond Latin-1" : "Latin-1 texts");
        ScannedLibrary library;
        library.insert(
            "(1, 'xab', 'ab', '/m', 'h1', 'wav', 1),"
            " (2, 'abab', NULL, '/m', 'h2', 'wav', 1),"
            " (3, 'Mar', 'Azul', '/m', 'h3', 'wav', 1),"
            " (4, '', NULL, '/m', 'h4', 'wav', 1),"
            " (5, '', 'Banda', '/m', 'h5', 'wav', 1),"
            " (6, 'Noite', NULL, '/m', 'h6', 'wav', 1),"
            " (7, 'Dia', 'Sol e Lua', '/m', 'h7', 'wav', 1),"
            " (8, 'Lua lua lua', 'LUA', '/m', 'h8', 'wav', 1)");
        if (beyondLatin1) {
            // Between the others in the texts' order, so that those before it change their keeping
            // half way through.
            library.write("UPDATE library_tracks SET artist = 'Ølstue Кино' WHERE id = 4;");
        }
        const struct {
            const char* query;
            std::vector<qint64> ids;
        } cases[] = {
            {"abab", {2}},        // first met across a title and its artist, then across two tracks
            {"bab", {2}},
            {"marazul", {}},      // a title and its artist
            {"mar", {3}},
            {"azul", {3}},
            {"ulband", {}},       // an artist and the next artist, past a track with no text at all
            {"banda", {5}},
            {"anoite", {}},       // an artist and the next title
            {"noitedia", {}},     // a title with no artist and the next title
            {"lualua", {}},       // a title and its artist, and an artist and the next title
            {"lua", {7, 8}},      // once, however often it is met
            {"LUA", {7, 8}},
            {"x", {1}},
            {"a", {1, 2, 3, 5, 7, 8}},
            {"", {1, 2, 3, 4, 5, 6, 7, 8}},
            {"lua lua lua lua", {}},
            {"кино", beyondLatin1 ? std::vector<qint64>{4} : std::vector<qint64>{}},  // a letter beyond Latin-1
            {"ØLSTUE", beyondLatin1 ? std::vector<qint64>{4} : std::vector<qint64>{}},
        };
        for (const auto& c : cases) EXPECT_EQ(library.found(c.query), c.ids) << c.query;
    }
}

// Letters of Latin-1's upper half are kept as they are and found; the library's texts change their
// keeping as another program writes a title beyond Latin-1 and takes it back.
TEST(SongTrackScan, FindsLatin1LettersAndOtherScriptsAsTheFileChanges) {
    ScannedLibrary library;
    library.insert(
        "(1, 'Øresund Blues', 'Ærø', '/m', 'h1', 'wav', 1),"
        " (2, 'Fußball', NULL, '/m', 'h2', 'wav', 1),"
        " (3, 'Noite', 'Banda', '/m', 'h3', 'wav', 1)");
    const auto expectFound = [&](const std::vector<std::pair<const char*, std::vector<qint64>>>& cases) {
        for (const auto& [query, expected] : cases) EXPECT_EQ(library.found(query), expected) << query;
    };
    expectFound({{"øresund", {1}}, {"ærø", {1}}, {"ß", {2}}, {"fußball", {2}}, {"кино", {}}, {"東京", {}},
                 {"", {1, 2, 3}}});
    library.write("UPDATE library_tracks SET title = 'Кино 東京' WHERE id = 2;");
    expectFound({{"øresund", {1}}, {"ærø", {1}}, {"кино", {2}}, {"東京", {2}}, {"ß", {}}, {"banda", {3}},
                 {"", {1, 2, 3}}});
    library.write("UPDATE library_tracks SET title = 'Kino' WHERE id = 2;");
    expectFound({{"øresund", {1}}, {"kino", {2}}, {"кино", {}}, {"banda", {3}}});
}

TEST(SongTrackScan, TheWholeListIsNewestFirstAsSqliteOrdersIt) {
    TempLibrary library;
    auto database = library.open();
    SongLibraryRepository tracks(database);
    const auto listed = [&] {
        std::optional<std::vector<LibraryTrack>> all;
        auto watch = tracks.watchAllTracks([&](auto r) { all = r.ok() ? r.value() : std::vector<LibraryTrack>{}; });
        EXPECT_TRUE(waitUntil([&] { return all.has_value(); }));
        return all ? trackScanIdsOf(*all) : std::vector<qint64>{};
    };
    EXPECT_TRUE(listed().empty());
    RawDb raw(library.file());
    const auto sqliteOrder = [&] {
        std::vector<qint64> ids;
        for (const auto& row : raw.rows("SELECT id FROM library_tracks ORDER BY added_at DESC, id DESC;"))
            ids.push_back(std::stoll(row));
        return ids;
    };
    // Rows laid out of order, seconds shared by several tracks.
    raw.exec("INSERT INTO library_tracks (id, title, artist, local_file_path, file_hash, format, added_at) VALUES"
             " (1, 'a', NULL, '/m', 'h1', 'wav', 100), (3, 'c', NULL, '/m', 'h3', 'wav', 200),"
             " (2, 'b', NULL, '/m', 'h2', 'wav', 300), (6, 'f', NULL, '/m', 'h6', 'wav', 250),"
             " (5, 'e', NULL, '/m', 'h5', 'wav', 100), (4, 'd', NULL, '/m', 'h4', 'wav', 300);");
    EXPECT_EQ(listed(), (std::vector<qint64>{4, 2, 6, 3, 5, 1}));
    // Values another program may have written: a real between two integers, a text.
    raw.exec("UPDATE library_tracks SET added_at = 250.5 WHERE id = 3;");
    EXPECT_EQ(listed(), sqliteOrder());
    raw.exec("UPDATE library_tracks SET added_at = 'x' WHERE id = 1;");
    EXPECT_EQ(listed(), sqliteOrder());
    EXPECT_EQ(listed().front(), 1);
    raw.exec("UPDATE library_tracks SET added_at = 50 WHERE id = 1; UPDATE library_tracks SET added_at = 250.25 WHERE id = 5;");
    EXPECT_EQ(listed(), (std::vector<qint64>{4, 2, 3, 5, 6, 1}));
    database->close();
}

}  // namespace
}  // namespace tavrix
