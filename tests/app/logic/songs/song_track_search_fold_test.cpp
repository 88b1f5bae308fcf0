// The track search finds a title however its accents are written: the import keeps file names as
// they come, and some systems write them with combining marks.
#include "features/songs/infrastructure/song_library_repositories.h"
#include "song_library_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using namespace song_test;

TEST(SongTrackSearchFold, FindsTitlesWrittenWithCombiningMarksAndInOtherScripts) {
    TempLibrary library;
    auto database = library.open();
    SongLibraryRepository tracks(database);
    const char* const titles[] = {
        "Mu\u0301sica Nova",      // u + combining acute
        "Música de Sempre",       // precomposed
        "A\u0301gua de Beber",    // A + combining acute
        "Canc\u0327a\u0303o do Mar",
        "Dvořák Symphony 9",
        "İstanbul Nights",
        "ＣＩＴＹ Ｌｉｇｈｔｓ",  // fullwidth
    };
    int hash = 0;
    for (const char* title : titles) {
        valueOf<LibraryTrack>([&](auto reply) {
            tracks.addTrack(QString::fromUtf8(title), QStringLiteral("/m"), QString::number(++hash), QStringLiteral("wav"), reply);
        });
    }
    auto found = [&](const char* text) {
        std::vector<std::string> out;
        for (const auto& t : valueOf<std::vector<LibraryTrack>>([&](auto r) { tracks.searchTracks(QString::fromUtf8(text), r); }))
            out.push_back(t.title.toStdString());
        return out;
    };
    const struct {
        const char* query;
        std::vector<const char*> titles;  // in id order
    } cases[] = {
        {"musica", {titles[0], titles[1]}},
        {"música", {titles[0], titles[1]}},
        {"MU\u0301SICA", {titles[0], titles[1]}},
        {"agua", {titles[2]}},
        {"água", {titles[2]}},
        {"cancao", {titles[3]}},
        {"canção", {titles[3]}},
        {"dvorak", {titles[4]}},
        {"Dvořák", {titles[4]}},
        {"istanbul", {titles[5]}},
        {"city lights", {titles[6]}},
        {"xyz", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected(c.titles.begin(), c.titles.end());
        EXPECT_EQ(found(c.query), expected) << c.query;
    }
    database->close();
}

}  // namespace
}  // namespace tavrix
