#include "tone_library_fixture.h"
#include "tone_special_files_support.h"

#include "core/files/regular_file.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"

#include <string>
#include <vector>

namespace tavrix::tone_test {
namespace {

// Where the special file is put.
enum class SpecialPlace {
    index,                      // library.json; the backup is good
    backup,                     // library.json.bak; the index is good
    backupBehindDamagedIndex,   // library.json.bak, while library.json does not read: the backup is read
};
enum class SpecialWhen { beforeOpen, whileOpen };
// How the run reaches the library: its own calls, or the pack import's port over it.
enum class SpecialRoute { library, packImport };

// What the backup holds once a save has met the special file.
enum class SpecialBackupHolds {
    goodBackupAfterOpen,    // the opening saved: the good backup is kept byte for byte
    goodBackupAfterImport,  // the import's save: the same
    indexAfterImport,       // the import's save copied the index as it stood, byte for byte
    noGoodOne,              // there was no good backup to keep
};

struct SpecialFileCase {
    SpecialPlace place;
    SpecialWhen when;
    ToneIndexSource source;  // of the opening
    int rebuilt;             // items the opening rebuilt from their sidecars
    SpecialBackupHolds backupHolds;
};

const char* specialPlaceName(SpecialPlace place) {
    switch (place) {
        case SpecialPlace::index: return "library.json";
        case SpecialPlace::backup: return "library.json.bak";
        case SpecialPlace::backupBehindDamagedIndex: return "library.json.bak behind a damaged library.json";
    }
    return "?";
}

class ToneSpecialFilesTest : public ToneLibraryFixture {
protected:
    QString indexPath() const { return root + "/library.json"; }
    QString backupPath() const { return root + "/library.json.bak"; }
    QString placePath(SpecialPlace place) const { return place == SpecialPlace::index ? indexPath() : backupPath(); }

    // An index of two models whose backup holds the first, each model with its stored copy and sidecar.
    void makeLibraryOfTwo() {
        const auto library = openLibrary();
        ASSERT_TRUE(library);
        ASSERT_EQ(import(*library, {source("um.nam", "modelo um")}).size(), 1u);
        ASSERT_EQ(import(*library, {source("dois.nam", "modelo dois")}).size(), 1u);
        closeLibrary(library);
    }

    ToneLibrary* openVia(SpecialRoute route) {
        if (route == SpecialRoute::library) {
            auto opened = openResult();
            EXPECT_TRUE(opened.ok()) << opened.errorText();
            held = opened.ok() ? opened.value() : nullptr;
            return held.get();
        }
        try {
            port = TavrixPackAppLibrary::open(root, collaborators());
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            return nullptr;
        }
        return &port->library();
    }

    // Answers whether the file came in.
    bool importVia(SpecialRoute route, const QString& path) {
        if (route == SpecialRoute::library) {
            const auto outcomes = import(*held, {path});
            if (outcomes.size() != 1u) return false;
            EXPECT_EQ(outcomes[0].status, ToneImportStatus::imported) << outcomes[0].message;
            return outcomes[0].status == ToneImportStatus::imported;
        }
        try {
            // No name of its own: a rename would save once more over the backup this test looks at.
            return port->holds(port->importFile(path, ""));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            return false;
        }
    }

    void closeVia(SpecialRoute route) {
        if (route == SpecialRoute::library) {
            closeLibrary(held);
            held.reset();
        } else {
            port->close();
            port.reset();
        }
    }

    std::shared_ptr<ToneLibrary> held;
    std::unique_ptr<TavrixPackAppLibrary> port;
};

// A FIFO, a folder or a link to /dev/zero where the library keeps its index or the index's backup,
// met by the opening or by a later save, through the library's calls and through a pack import:
// each run answers, the special file is put aside under a name of its own, the library opens from
// what reads, a good backup is never traded for the special file, and no copy runs past what it
// copies.
TEST_F(ToneSpecialFilesTest, SpecialFilesInPlaceOfTheIndexOrItsBackup) {
    using H = SpecialBackupHolds;
    const std::vector<SpecialFileCase> cases = {
        {SpecialPlace::index, SpecialWhen::beforeOpen, ToneIndexSource::backup, 1, H::goodBackupAfterOpen},
        {SpecialPlace::index, SpecialWhen::whileOpen, ToneIndexSource::main, 0, H::goodBackupAfterImport},
        {SpecialPlace::backup, SpecialWhen::beforeOpen, ToneIndexSource::main, 0, H::indexAfterImport},
        {SpecialPlace::backup, SpecialWhen::whileOpen, ToneIndexSource::main, 0, H::indexAfterImport},
        {SpecialPlace::backupBehindDamagedIndex, SpecialWhen::beforeOpen, ToneIndexSource::none, 2, H::noGoodOne},
    };
    const ToneSpecialKind kinds[] = {ToneSpecialKind::fifo, ToneSpecialKind::folder, ToneSpecialKind::zeroLink};
    int run = 0;
    for (const SpecialRoute route : {SpecialRoute::library, SpecialRoute::packImport}) {
        for (const SpecialFileCase& c : cases) {
            for (const ToneSpecialKind kind : kinds) {
                const std::string what = std::string(route == SpecialRoute::library ? "library" : "pack import") +
                                         ": " + toneSpecialName(kind) + " as " + specialPlaceName(c.place) +
                                         (c.when == SpecialWhen::beforeOpen ? " before the opening" : " while open");
                SCOPED_TRACE(what);
                root = dir.path() + "/lib" + QString::number(++run);
                makeLibraryOfTwo();
                const QByteArray goodIndex = readAll(indexPath());
                const QByteArray goodBackup = readAll(backupPath());
                ASSERT_FALSE(goodBackup.isEmpty());
                if (c.place == SpecialPlace::backupBehindDamagedIndex) writeAll(indexPath(), "{\"format\":");

                const ToneRunawayWatch watch(dir.path(), what);
                if (c.when == SpecialWhen::beforeOpen) plantToneSpecial(placePath(c.place), kind);
                ToneLibrary* library = openVia(route);
                ASSERT_NE(library, nullptr);
                EXPECT_EQ(library->openReport().indexSource, c.source);
                EXPECT_EQ(library->openReport().rebuilt, c.rebuilt);
                EXPECT_EQ(library->items().size(), 2u);
                if (c.backupHolds == H::goodBackupAfterOpen) {
                    EXPECT_EQ(readAll(backupPath()), goodBackup);
                }

                if (c.when == SpecialWhen::whileOpen) plantToneSpecial(placePath(c.place), kind);
                EXPECT_TRUE(importVia(route, source("tres.nam", "modelo tres")));
                if (c.backupHolds == H::goodBackupAfterImport) {
                    EXPECT_EQ(readAll(backupPath()), goodBackup);
                }
                if (c.backupHolds == H::indexAfterImport) {
                    EXPECT_EQ(readAll(backupPath()), goodIndex);
                }
                closeVia(route);

                const ToneIndexLoad load = ToneLibraryStore(root).loadIndex();
                EXPECT_EQ(load.source, ToneIndexSource::main);
                EXPECT_EQ(load.items.size(), 3u);
                const QString name = QFileInfo(placePath(c.place)).fileName();
                EXPECT_EQ(QDir(root).entryList({name + ".damaged-*"}, QDir::AllEntries | QDir::System).size(), 1)
                    << QDir(root).entryList(QDir::AllEntries | QDir::System).join(' ').toStdString();
                for (const QString& file : {indexPath(), backupPath()}) EXPECT_TRUE(tavrixIsRegularFile(file));
                EXPECT_FALSE(QFileInfo::exists(root + "/library.json.tmp"));
                EXPECT_FALSE(QFileInfo::exists(root + "/library.json.bak.tmp"));
                // Every file of the library is a few kilobytes: nothing was copied past its length.
                EXPECT_LT(toneBytesUnder(root), 1 << 20);
            }
        }
    }
}

// The copy of the index onto its backup takes what the index's length says when the copy begins,
// and no more: a file that reads on past its length (as /proc's do) is not followed.
TEST_F(ToneSpecialFilesTest, TheBackupCopyStopsAtTheLengthTheIndexHadWhenItBegan) {
    if (!QFileInfo("/proc/self/status").isFile()) GTEST_SKIP() << "no /proc here";
    ToneLibraryStore store(root);
    store.openAndLock();
    store.saveIndex(std::vector<ToneLibraryItem>{});
    ASSERT_TRUE(QFile::remove(store.indexFile()));
    ASSERT_TRUE(QFile::link("/proc/self/status", store.indexFile()));
    ASSERT_EQ(QFileInfo(store.indexFile()).size(), 0);  // and yet it reads
    store.saveIndex(std::vector<ToneLibraryItem>{});
    EXPECT_EQ(QFileInfo(store.backupFile()).size(), 0);
    store.close();
}

}  // namespace
}  // namespace tavrix::tone_test
