/*
 * Exercises ToneLibraryStore on a real temporary folder: saving the index and falling back to its
 * backup, the library lock, staging cleanup, sidecar records, hashing, copying and replacing. Most
 * tests call openAndLock first, because that call makes the subfolders the later writes land in.
 * Results are read back straight from disk as well as through the store, so a wrong path and wrong
 * content both show. The lock is checked inside one process, and again by starting this same test
 * program as a child that reports on its standard output.
 */
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrix {
namespace {

using Json = ToneLibraryStore::Json;

// Pads with zeros to 64 lowercase hex digits, the form the store accepts as an id; idOf(10) is 63
// zeros and an "a". The 65th byte of the buffer holds the terminator.
std::string idOf(int n) {
    char buffer[65];
    std::snprintf(buffer, sizeof buffer, "%064x", n);
    return buffer;
}

// Derives the fields that vary from n and the kind, so a freshly built item(n) can be compared
// with one that went to disk and back. item(3) claims 103 bytes, but no such file is written.
ToneLibraryItem item(int n, ToneFileKind kind = ToneFileKind::nam) {
    ToneLibraryItem out;
    out.id = idOf(n);
    out.kind = kind;
    out.displayName = "Item " + std::to_string(n);
    out.storedFileName = out.id + (kind == ToneFileKind::nam ? ".nam" : ".wav");
    out.sizeBytes = 100 + n;
    out.analysis.kind = kind;
    out.analysis.verification = ToneVerificationLevel::structure;
    out.analyzerVersion = "tone-analyzer-1";
    return out;
}

// A file that cannot be opened reads the same as an empty one, so only a comparison with non-empty
// content also proves that the file exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The parent folder must already exist, since QFile does not create it. A failed ASSERT here is
// recorded but returns from this helper only; the calling test runs on. The file is closed on
// return, so it can be read at once.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Keeps order and duplicates, so comparing the result also checks the order of the items.
std::vector<std::string> idsOf(const std::vector<ToneLibraryItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

class ToneLibraryStoreTest : public ::testing::Test {
protected:
    // The root is named but not created, so each test starts without a library and the store has
    // to make the folder itself.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/lib");
    }
    // Deletes the whole tree when the fixture is destroyed. Files that must lie outside the
    // library go directly in here, beside root.
    QTemporaryDir dir;
    QString root;
};

TEST_F(ToneLibraryStoreTest, PathsOfTheFolder) {
    // The store is not opened: the paths follow from the root alone.
    ToneLibraryStore store(root);
    EXPECT_EQ(store.indexFile(), root + "/library.json");
    EXPECT_EQ(store.backupFile(), root + "/library.json.bak");
    EXPECT_EQ(store.tmpIndex(), root + "/library.json.tmp");
    EXPECT_EQ(store.lockFile(), root + "/library.lock");
    EXPECT_EQ(store.originals(), root + "/originais");
    EXPECT_EQ(store.staging(), root + "/preparo");
    EXPECT_EQ(store.removed(), root + "/removidos");
    EXPECT_EQ(store.converted(), root + "/convertidos");
    EXPECT_EQ(store.storedFile("a.nam"), root + "/originais/a.nam");
    EXPECT_EQ(store.sidecarFile(idOf(1)), root + "/originais/" + QString::fromStdString(idOf(1)) + ".json");
    EXPECT_EQ(store.convertedFile("b.wav"), root + "/convertidos/b.wav");

    // Asking for the default location must not create it. The last check therefore needs an
    // account that has no library there.
    const QString defaultRoot = ToneLibraryLocation::defaultRoot();
    EXPECT_TRUE(defaultRoot.endsWith("/tavrix_library"));
    EXPECT_FALSE(QFileInfo::exists(defaultRoot));
}

TEST_F(ToneLibraryStoreTest, SavesKeepOneBackupGenerationAndLoadReadsThemBack) {
    ToneLibraryStore store(root);
    store.openAndLock();
    // Opening makes folders but no index, and a library without one loads as "none" instead of
    // throwing.
    EXPECT_EQ(store.loadIndex().source, ToneIndexSource::none);

    store.saveIndex({item(1), item(2)});
    // The first save has no earlier index to keep, so no backup may appear.
    EXPECT_FALSE(QFileInfo::exists(store.backupFile()));
    EXPECT_FALSE(QFileInfo::exists(store.tmpIndex()));
    const QByteArray first = readAll(store.indexFile());
    // Pins the key order and the one-space indent. Only the beginning is compared because the
    // value of savedAt changes with each save.
    EXPECT_TRUE(first.startsWith("{\n \"format\": \"tavrix-tone-library\",\n \"version\": 1,\n \"savedAt\": \""));

    store.saveIndex({item(3)});
    // The backup is the previous index byte for byte, its old savedAt included, not a newly
    // written copy.
    EXPECT_EQ(readAll(store.backupFile()), first);
    const ToneIndexLoad load = store.loadIndex();
    EXPECT_EQ(load.source, ToneIndexSource::main);
    EXPECT_EQ(idsOf(load.items), std::vector<std::string>{idOf(3)});
    EXPECT_EQ(load.unreadable, 0);
    // Compares the whole record, so a field lost in writing or reading shows up here and not just
    // a wrong id.
    EXPECT_EQ(load.items[0], item(3));
}

TEST_F(ToneLibraryStoreTest, WhichIndexFileIsReadTable) {
    ToneLibraryStore store(root);
    store.openAndLock();
    store.saveIndex({item(1)});
    store.saveIndex({item(2), item(3)});  // main: 2, 3; backup: 1
    const QByteArray good = readAll(store.indexFile());

    struct Case {
        const char* name;
        QByteArray main;  // empty: no main file
        ToneIndexSource source;
        std::vector<std::string> ids;
        // Records skipped inside an index that was otherwise accepted.
        int unreadable;
    };
    // Damage to the file as a whole (broken text, wrong format, items not an array) sends the load
    // to the backup. Damage to single records does not: of 1, {"id":""} and item 4, the first two
    // are skipped and counted and item 4 is kept. A higher or absent version is still read as
    // main. The 100000 open brackets must end in the backup too, not in an exhausted stack.
    const std::vector<Case> cases = {
        {"valid main", good, ToneIndexSource::main, {idOf(2), idOf(3)}, 0},
        {"no main", {}, ToneIndexSource::backup, {idOf(1)}, 0},
        {"damaged main", good.left(good.size() / 2), ToneIndexSource::backup, {idOf(1)}, 0},
        {"not UTF-8", "{\"format\":\"tavrix-tone-library\",\"items\":[\"\xff\"]}", ToneIndexSource::backup, {idOf(1)}, 0},
        {"main not an object", "[1,2]", ToneIndexSource::backup, {idOf(1)}, 0},
        {"another format", R"({"format":"other","version":1,"items":[]})", ToneIndexSource::backup, {idOf(1)}, 0},
        {"items not an array", R"({"format":"tavrix-tone-library","items":{}})", ToneIndexSource::backup, {idOf(1)}, 0},
        // An index that reads is the index, however few items it has: an emptied library stays empty.
        {"valid empty main", R"({"format":"tavrix-tone-library","version":1,"items":[]})", ToneIndexSource::main, {}, 0},
        {"version 2", R"({"format":"tavrix-tone-library","version":2,"items":[]})", ToneIndexSource::main, {}, 0},
        {"unreadable records counted",
         QByteArray(R"({"format":"tavrix-tone-library","items":[1,{"id":""},)") +
             QByteArray::fromStdString(item(4).toJson().dump()) + "]}",
         ToneIndexSource::main, {idOf(4)}, 2},
        {"nesting far too deep", QByteArray(100000, '['), ToneIndexSource::backup, {idOf(1)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so that the case with no bytes really has no main file. The backup is
        // shared by all the cases, so loading must leave it as it is.
        QFile::remove(store.indexFile());
        if (!c.main.isEmpty()) writeAll(store.indexFile(), c.main);
        const ToneIndexLoad load = store.loadIndex();
        EXPECT_EQ(load.source, c.source);
        EXPECT_EQ(idsOf(load.items), c.ids);
        EXPECT_EQ(load.unreadable, c.unreadable);
    }

    QFile::remove(store.indexFile());
    writeAll(store.backupFile(), "garbage");
    // With neither file usable the load reports "none" and no items; it does not throw.
    const ToneIndexLoad none = store.loadIndex();
    EXPECT_EQ(none.source, ToneIndexSource::none);
    EXPECT_TRUE(none.items.empty());
}

TEST_F(ToneLibraryStoreTest, LeftoverTemporaryIndexIsIgnored) {
    ToneLibraryStore store(root);
    store.openAndLock();
    store.saveIndex({item(1)});
    // The leftover is a complete, valid index holding item 9, so it must be ignored for its name
    // and not because it fails to parse.
    writeAll(store.tmpIndex(), QByteArray::fromStdString(ToneLibraryStore::indexJson({item(9)}, {}).dump()));
    EXPECT_EQ(idsOf(store.loadIndex().items), std::vector<std::string>{idOf(1)});
    // The next save writes its own temporary file over the leftover.
    store.saveIndex({item(2)});
    EXPECT_FALSE(QFileInfo::exists(store.tmpIndex()));
    EXPECT_EQ(idsOf(store.loadIndex().items), std::vector<std::string>{idOf(2)});
}

TEST_F(ToneLibraryStoreTest, SaveStoppedPartWayLeavesTheOldIndexReadable) {
    for (const ToneIndexSaveStep stopAt : {ToneIndexSaveStep::temporaryWritten, ToneIndexSaveStep::backupCopied}) {
        SCOPED_TRACE(static_cast<int>(stopAt));
        // Gives the second stop the same start as the first: main holds item 2, backup holds item
        // 1.
        QDir(root).removeRecursively();
        ToneLibraryStore store(root);
        store.openAndLock();
        store.saveIndex({item(1)});
        store.saveIndex({item(2)});
        // The hook runs inside saveIndex, so throwing from it cuts the save off right after the
        // chosen step.
        store.onSaveStep = [stopAt](ToneIndexSaveStep step) {
            if (step == stopAt) throw std::runtime_error("stopped");
        };
        EXPECT_THROW(store.saveIndex({item(3)}), std::runtime_error);
        // The interrupted save does not tidy up; its temporary file stays for a later save or
        // cleanStaging to deal with.
        EXPECT_TRUE(QFileInfo::exists(store.tmpIndex()));

        // A reader that does not lock, as the catalogue does.
        ToneLibraryStore reader(root);
        const ToneIndexLoad load = reader.loadIndex();
        // Both steps come before the main file is replaced, so the index still holds item 2
        // whichever step was the last.
        EXPECT_EQ(load.source, ToneIndexSource::main);
        EXPECT_EQ(idsOf(load.items), std::vector<std::string>{idOf(2)});
        // The backup tells the two steps apart. Stopped before the copy it still holds item 1;
        // stopped after it, it already equals main, item 2. Removing the main file makes the
        // reader show it.
        const std::vector<std::string> backupIds =
            stopAt == ToneIndexSaveStep::backupCopied ? std::vector<std::string>{idOf(2)} : std::vector<std::string>{idOf(1)};
        QFile::remove(store.indexFile());
        EXPECT_EQ(idsOf(reader.loadIndex().items), backupIds);

        // Without clearing the hook the next save would be cut off as well. That save must succeed
        // despite the leftover temporary file.
        store.onSaveStep = nullptr;
        store.saveIndex({item(4)});
        EXPECT_EQ(idsOf(reader.loadIndex().items), std::vector<std::string>{idOf(4)});
    }
}

TEST_F(ToneLibraryStoreTest, AReaderDuringSavesSeesOneWholeGenerationEachTime) {
    ToneLibraryStore store(root);
    store.openAndLock();
    std::vector<ToneLibraryItem> small{item(1)};
    std::vector<ToneLibraryItem> large;
    // Ids start at 10 to keep clear of item 1. Three hundred records make the file long enough for
    // a half-written one to be noticed.
    for (int i = 0; i < 300; ++i) large.push_back(item(i + 10));
    // Saved before the thread starts, so the reader has no legitimate reason to find an empty
    // library.
    store.saveIndex(small);

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        ToneLibraryStore readOnly(root);
        while (!done.load()) {
            const ToneIndexLoad load = readOnly.loadIndex();
            // A whole generation has 1 or 300 items and comes from main. Falling back to the
            // backup counts as bad too: it would mean the main file was missing or broken for a
            // moment.
            const bool whole = load.source == ToneIndexSource::main && load.unreadable == 0 &&
                               (load.items.size() == small.size() || load.items.size() == large.size());
            if (!whole) ++bad;
            ++reads;
        }
    });
    // Makes at least 40 saves and goes on until 20 reads are done, so a reader that starts late
    // cannot let the test pass without having looked. Even rounds write the large list, odd rounds
    // the small one.
    for (int i = 0; i < 40 || reads.load() < 20; ++i) store.saveIndex(i % 2 == 0 ? large : small);
    // Must come before join, as the reader's loop ends on this flag alone.
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(ToneLibraryStoreTest, LockRefusesASecondOpenerInThisProcessUntilClosed) {
    ToneLibraryStore first(root);
    first.openAndLock();
    EXPECT_TRUE(first.isOpen());
    for (const char* folder : {"originais", "preparo", "removidos", "convertidos"}) {
        EXPECT_TRUE(QFileInfo(root + "/" + folder).isDir()) << folder;
    }

    // The refused opener still makes the folders.
    ASSERT_TRUE(QDir(root + "/removidos").removeRecursively());
    ToneLibraryStore second(root);
    try {
        second.openAndLock();
        FAIL() << "second open succeeded";
    } catch (const ToneLibraryBusyException& e) {
        EXPECT_STREQ(e.what(), "A biblioteca de timbres já está aberta em outra janela da TAVRIX.");
    }
    EXPECT_FALSE(second.isOpen());
    EXPECT_TRUE(QFileInfo(root + "/removidos").isDir());

    first.close();
    first.close();  // twice is harmless
    // Closing gives up the lock but leaves the file, so the presence of library.lock says nothing
    // about whether the library is open.
    EXPECT_TRUE(QFileInfo::exists(first.lockFile()));
    EXPECT_NO_THROW(second.openAndLock());
    // The roles are now swapped: the store that held the lock first is refused like any other
    // while the second has it.
    EXPECT_THROW(first.openAndLock(), ToneLibraryBusyException);
    second.close();
}

TEST_F(ToneLibraryStoreTest, LockFileThatIsALinkIsNotFollowed) {
    QDir().mkpath(root);
    const QString outside = dir.path() + "/precious.txt";
    writeAll(outside, "keep me");
    // The link has to be in place before the store opens, as opening is what would otherwise
    // create the lock file.
    ASSERT_TRUE(QFile::link(outside, root + "/library.lock"));
    ToneLibraryStore store(root);
    // This is a file system error and not "busy": nobody holds the lock, the file itself is
    // unacceptable.
    EXPECT_THROW(store.openAndLock(), ToneFileSystemException);
    EXPECT_EQ(readAll(outside), "keep me");
}

// Run by the test below in a child process: tries to open the library named by the environment
// and prints what happened.
TEST(ToneLibraryLockChild, TryOpen) {
    const char* root = std::getenv("TAVRIX_TONE_LOCK_CHILD_ROOT");
    // In an ordinary run the variable is unset and this test skips itself; only the parent test
    // sets it.
    if (root == nullptr) GTEST_SKIP() << "only run as a child process";
    ToneLibraryStore store(QString::fromUtf8(root));
    try {
        store.openAndLock();
        std::printf("CHILD:open\n");
        store.close();
    } catch (const ToneLibraryBusyException& e) {
        std::printf("CHILD:busy:%s\n", e.what());
    }
    // Output to a pipe is buffered, and the parent reads it only after this process has ended.
    std::fflush(stdout);
}

TEST_F(ToneLibraryStoreTest, LockRefusesAnotherProcessUntilClosed) {
    // Starts this same executable, limited to the child test, with the root passed in the
    // environment. The child's output also carries the test framework's own lines, so the report
    // is found by its marker.
    auto runChild = [&]() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVRIX_TONE_LOCK_CHILD_ROOT", root);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ToneLibraryLockChild.TryOpen"});
        EXPECT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const qsizetype at = out.indexOf("CHILD:");
        // Cuts from the marker up to the end of its line, giving "CHILD:open" for instance.
        // Without a marker the full output is returned, so the failed comparison shows what the
        // child printed.
        return at < 0 ? out : out.mid(at, out.indexOf('\n', at) - at);
    };
    ToneLibraryStore holder(root);
    holder.openAndLock();
    // Removed while the lock is held, to see that a refused process still makes the missing folder
    // again.
    ASSERT_TRUE(QDir(root + "/convertidos").removeRecursively());
    EXPECT_EQ(runChild(), "CHILD:busy:A biblioteca de timbres já está aberta em outra janela da TAVRIX.");
    EXPECT_TRUE(QFileInfo(root + "/convertidos").isDir());
    holder.close();
    EXPECT_EQ(runChild(), "CHILD:open");
}

TEST_F(ToneLibraryStoreTest, CleanStagingDeletesPlainFilesAndTheTemporaryIndex) {
    ToneLibraryStore store(root);
    store.openAndLock();
    writeAll(store.staging() + "/a.123.part", "x");
    writeAll(store.staging() + "/b.json.part", "y");
    writeAll(store.staging() + "/.hidden", "z");
    QDir().mkpath(store.staging() + "/sub");
    writeAll(store.staging() + "/sub/inner.part", "w");
    writeAll(store.tmpIndex(), "{}");
    writeAll(store.originals() + "/keep.nam", "k");

    // Counts the two .part files and the hidden one. The temporary index lies outside staging and
    // is deleted without being counted; the subfolder and its content are left alone.
    EXPECT_EQ(store.cleanStaging(), 3);
    EXPECT_FALSE(QFileInfo::exists(store.tmpIndex()));
    EXPECT_TRUE(QFileInfo::exists(store.staging() + "/sub/inner.part"));
    EXPECT_TRUE(QFileInfo::exists(store.originals() + "/keep.nam"));
    // Hidden has to be asked for, or a surviving .hidden would go unnoticed.
    EXPECT_EQ(QDir(store.staging()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_EQ(store.cleanStaging(), 0);
}

TEST_F(ToneLibraryStoreTest, SidecarsAreFoundByTheirNamesAlone) {
    ToneLibraryStore store(root);
    store.openAndLock();
    const std::string id = idOf(7);
    // The content is an empty object without an id, so the id can only come from the file name.
    writeAll(store.originals() + "/" + QString::fromStdString(id) + ".json", "{}");
    writeAll(store.originals() + "/" + QString::fromStdString(id) + ".nam", "model");
    writeAll(store.originals() + "/" + QString::fromStdString(id.substr(1)) + ".json", "{}");  // 63 digits
    writeAll(store.originals() + "/" + QString::fromStdString(id) + "0.json", "{}");          // 65 digits
    // Built from 0xabc because uppercase changes only letters; the upper form of idOf(7) would
    // still be a valid id.
    QString upper = QString::fromStdString(idOf(0xabc)).toUpper();
    writeAll(store.originals() + "/" + upper + ".json", "{}");  // not an id
    writeAll(store.originals() + "/" + QString(64, '.') + ".json", "{}");
    // The name is a perfect sidecar name, so only the check that it is a file can exclude it.
    QDir().mkpath(store.originals() + "/" + QString::fromStdString(idOf(8)) + ".json");  // a folder
    EXPECT_EQ(store.sidecarIds(), std::vector<std::string>{id});
}

TEST_F(ToneLibraryStoreTest, ReadSidecarAnswersOnlyObjects) {
    ToneLibraryStore store(root);
    store.openAndLock();
    auto put = [&](int n, const QByteArray& text) { writeAll(store.sidecarFile(idOf(n)), text); };
    put(1, R"({"id":"a","storedFileName":"b"})");
    put(2, "{not json");
    put(3, "[1,2]");
    put(4, "");
    EXPECT_EQ(store.readSidecar(idOf(1)), Json::parse(R"({"id":"a","storedFileName":"b"})"));
    EXPECT_FALSE(store.readSidecar(idOf(2)));
    EXPECT_FALSE(store.readSidecar(idOf(3)));
    EXPECT_FALSE(store.readSidecar(idOf(4)));
    EXPECT_FALSE(store.readSidecar(idOf(5)));  // missing
    // Joined to the folder as it stands this would point at library.json in the root. Text that is
    // not an id yields no record, where writeSidecar throws for it.
    EXPECT_FALSE(store.readSidecar("../library"));
}

TEST_F(ToneLibraryStoreTest, WriteSidecarGoesThroughStagingWithKeysInOrder) {
    ToneLibraryStore store(root);
    store.openAndLock();
    const std::string id = idOf(3);
    // The keys are added in an order that is not alphabetical, and the text expected below has
    // them in exactly this order, without spaces and with "ção" as plain UTF-8 instead of escapes.
    Json record = Json::object();
    record["id"] = id;
    record["storedFileName"] = id + ".wav";
    record["originalFileName"] = "Cab ção.wav";
    record["sourcePath"] = "/tmp/Cab ção.wav";
    record["importedAt"] = "2025-03-14T15:30:12.345678Z";

    // A link planted under the staging name is replaced, never written through.
    const QString outside = dir.path() + "/outside.txt";
    writeAll(outside, "keep me");
    // The name has to match the one writeSidecar uses in staging, the id plus ".json.part", or the
    // link would not be in its way.
    const QString part = store.staging() + "/" + QString::fromStdString(id) + ".json.part";
    ASSERT_TRUE(QFile::link(outside, part));

    store.writeSidecar(id, record);
    EXPECT_EQ(readAll(store.sidecarFile(id)).toStdString(),
              "{\"id\":\"" + id + "\",\"storedFileName\":\"" + id +
                  ".wav\",\"originalFileName\":\"Cab ção.wav\",\"sourcePath\":\"/tmp/Cab ção.wav\","
                  "\"importedAt\":\"2025-03-14T15:30:12.345678Z\"}");
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_EQ(readAll(outside), "keep me");
    EXPECT_EQ(store.readSidecar(id), record);

    // Without the staging folder it cannot be written at all.
    QDir(store.staging()).removeRecursively();
    EXPECT_THROW(store.writeSidecar(idOf(4), record), ToneFileSystemException);
    EXPECT_FALSE(QFileInfo::exists(store.sidecarFile(idOf(4))));
    // An id that is not one never becomes a path.
    EXPECT_THROW(store.writeSidecar("../../escape", record), std::invalid_argument);
}

TEST_F(ToneLibraryStoreTest, HashingAndCopying) {
    ToneLibraryStore store(root);
    store.openAndLock();
    const QString abc = dir.path() + "/abc.bin";
    writeAll(abc, "abc");
    // The known SHA-256 digests of "abc" and, below, of no bytes at all tie the result to the
    // standard and to lowercase hex.
    EXPECT_EQ(ToneLibraryStore::hashFile(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const QString empty = dir.path() + "/empty.bin";
    writeAll(empty, "");
    EXPECT_EQ(ToneLibraryStore::hashFile(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Several chunks long, with a tail.
    QByteArray big(200003, '\0');
    // Gives neighbouring bytes different values: 7, 38, 69 and so on, wrapping after 255, so byte
    // 9 is 30. A run of zeros would hide bytes that moved.
    for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + 7) & 0xff);
    const QString source = dir.path() + "/big.bin";
    writeAll(source, big);
    const QString target = store.staging() + "/big.part";
    writeAll(target, QByteArray(500000, 'x'));  // an older, longer file is emptied first
    const std::string digest = ToneLibraryStore::copyAndHash(source, target);
    // The expected digest is computed by Qt from memory, independently of the store's reading in
    // pieces.
    EXPECT_EQ(digest, QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(digest, ToneLibraryStore::hashFile(source));
    EXPECT_EQ(readAll(target), big);

    // A link planted under the target's name is replaced, never written through.
    const QString outside = dir.path() + "/outside.bin";
    writeAll(outside, "keep me");
    const QString linked = store.staging() + "/linked.part";
    ASSERT_TRUE(QFile::link(outside, linked));
    EXPECT_EQ(ToneLibraryStore::copyAndHash(abc, linked), ToneLibraryStore::hashFile(abc));
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(readAll(outside), "keep me");

    EXPECT_THROW(ToneLibraryStore::copyAndHash(source, dir.path() + "/no/such/folder/x.part"), ToneFileSystemException);
    EXPECT_THROW(ToneLibraryStore::copyAndHash(dir.path() + "/missing.bin", target), ToneFileSystemException);
    EXPECT_THROW(ToneLibraryStore::hashFile(dir.path() + "/missing.bin"), ToneFileSystemException);
    // Calls once more to get at the exception object. If nothing were thrown this block would pass
    // silently; the check just above covers that.
    try {
        ToneLibraryStore::hashFile(dir.path() + "/missing.bin");
    } catch (const ToneFileSystemException& e) {
        EXPECT_FALSE(e.reason().empty());
    }
}

TEST_F(ToneLibraryStoreTest, ReplaceMovesOntoTheTargetAndReportsWhatCannotBeDone) {
    ToneLibraryStore store(root);
    store.openAndLock();
    const QString from = store.staging() + "/x.part";
    const QString to = store.originals() + "/x.nam";
    writeAll(from, "new");
    // The target exists on purpose: a plain QFile::rename refuses in that case, whereas replace
    // must take its place.
    writeAll(to, "old");
    ToneLibraryStore::replace(from, to);
    EXPECT_FALSE(QFileInfo::exists(from));
    EXPECT_EQ(readAll(to), "new");

    // Without a source the target is left alone rather than deleted for nothing.
    EXPECT_THROW(ToneLibraryStore::replace(store.staging() + "/missing.part", to), ToneFileSystemException);
    // The failed call must not have removed the target before finding that the source is missing.
    EXPECT_EQ(readAll(to), "new");
}

}  // namespace
}  // namespace tavrix
