/*
 * Checks what opening a tone library finds, repairs and writes, and what holds while it is open.
 * Most tests lay out stored copies, converted copies, sidecars or an index on disk first, then
 * open the library and compare its report, its items and the saved index with what was laid out.
 * The fixture's tools stand for the analyzer and the converter, and their settings decide whether
 * those answer or fail. Later tests cover the lock, within one process and between two, the order
 * of queued actions, and analysis for a new profile. An open library is closed before the next one
 * opens on the same folder, except where the lock itself is tested.
 */
#include "tone_library_fixture.h"

#include "features/tone_library/infrastructure/tone_library_store.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>

namespace tavrix::tone_test {
namespace {

using Json = ToneLibraryStore::Json;

class ToneLibraryOpenTest : public ToneLibraryFixture {
protected:
    // Writes a stored impulse response (and, when asked, a complete converted copy) and answers
    // its item as the index would hold it.
    ToneLibraryItem storedIr(const QByteArray& bytes, bool converted = true, int frames = 10) {
        // This store only gives paths. Nothing here adds the item to an index, which is left to
        // saveIndex.
        ToneLibraryStore store(root);
        const std::string id = sha(bytes);
        writeAll(store.storedFile(QString::fromStdString(id + ".wav")), bytes);
        ToneLibraryItem item;
        item.id = id;
        item.kind = ToneFileKind::impulseResponse;
        item.analysis.kind = ToneFileKind::impulseResponse;
        item.analysis.sha256 = id;
        // The item carries the profile the tools have now, so it becomes outdated only when a test
        // changes that profile later.
        item.analysis.engineProfileId = tools->profileId;
        item.displayName = "IR " + id.substr(0, 4);
        item.storedFileName = id + ".wav";
        item.sizeBytes = bytes.size();
        item.analyzerVersion = "tone-analyzer-1";
        if (converted) {
            // With the default 10 frames the copy is 44 + 4 * 10 = 84 bytes long, and the hash is
            // of those same bytes, so record and file agree in length and content.
            ToneIrConversion c;
            c.fileName = id + ".wav";
            c.sha256 = sha(QByteArray(44 + 4 * frames, 'c'));
            c.frames = frames;
            c.converterVersion = "ir-converter-1";
            writeAll(store.convertedFile(QString::fromStdString(c.fileName)), QByteArray(44 + 4 * frames, 'c'));
            item.conversion = c;
        }
        return item;
    }

    // Writes the index without opening the library. The list is stored as given, repeated ids
    // included, which the test of repeated records needs.
    void saveIndex(const std::vector<ToneLibraryItem>& items) {
        ToneLibraryStore store(root);
        QDir().mkpath(root);
        store.saveIndex(items);
    }

    QString indexFile() const { return root + "/library.json"; }
};

// An interrupted import left a stored copy and its sidecar: what the opening makes of them.
TEST_F(ToneLibraryOpenTest, SidecarsRebuildOnlyIntactCopies) {
    struct Case {
        const char* what;
        std::function<void(Json&)> sidecar;  // changes to the sidecar as the import writes it
        bool copyMatches;
        int rebuilt;
        std::string displayName;  // "" : the id's first 12 characters
        bool importedAtIsNow;
    };
    // Only two things stop a rebuild here: a copy whose bytes do not match the id, and a stored
    // file name that is not usable. A bad date or a blank name is replaced instead, by the time of
    // opening and by the start of the id.
    const std::vector<Case> cases = {
        {"intact", [](Json&) {}, true, 1, "Mesa Boogie 4x12", false},
        {"copy replaced by another file", [](Json&) {}, false, 0, "", false},
        {"no importedAt", [](Json& s) { s.erase("importedAt"); }, true, 1, "Mesa Boogie 4x12", true},
        {"importedAt no date", [](Json& s) { s["importedAt"] = "ontem à noite"; }, true, 1, "Mesa Boogie 4x12", true},
        {"blank name", [](Json& s) { s["originalFileName"] = "   .wav"; }, true, 1, "", false},
        {"names a file outside", [](Json& s) { s["storedFileName"] = "../../outside.wav"; }, true, 0, "", false},
        {"storedFileName not text", [](Json& s) { s["storedFileName"] = 7; }, true, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without an index, so the sidecar is all the opening has to go by.
        QDir(root).removeRecursively();
        ToneLibraryStore store(root);
        // The case's name is part of the bytes, which gives each case an id of its own.
        const QByteArray bytes = QByteArray("RIFF-cabinet-") + c.what;
        const std::string id = sha(bytes);
        const QString stored = store.storedFile(QString::fromStdString(id + ".wav"));
        // The id stays the hash of the first bytes, so these other bytes under the same name no
        // longer match it.
        writeAll(stored, c.copyMatches ? bytes : QByteArray("another file"));
        // This outside file holds exactly the bytes the id was made from. If the path were
        // followed, the hash would match, so the refusal has to come from the name.
        writeAll(dir.path() + "/outside.wav", bytes);
        Json sidecar = Json::object();
        sidecar["id"] = id;
        sidecar["storedFileName"] = id + ".wav";
        sidecar["originalFileName"] = "Mesa Boogie 4x12.wav";
        sidecar["sourcePath"] = "/home/ana/irs/Mesa Boogie 4x12.wav";
        sidecar["importedAt"] = "2025-03-14T15:30:12.345Z";
        // The change comes after all the fields are set, so a case can erase or overwrite any of
        // them.
        c.sidecar(sidecar);
        writeAll(store.sidecarFile(id), QByteArray::fromStdString(sidecar.dump()));

        // The times before and after enclose the opening, and a date filled in by it has to lie
        // between them.
        const ToneDateTime before = ToneDateTime::now();
        auto library = openLibrary();
        ASSERT_TRUE(library);
        const ToneDateTime after = ToneDateTime::now();
        EXPECT_EQ(library->openReport().rebuilt, c.rebuilt);
        // An opening that rebuilds nothing writes no index either.
        EXPECT_EQ(QFileInfo::exists(indexFile()), c.rebuilt > 0);
        const auto item = library->byId(id);
        ASSERT_EQ(item.has_value(), c.rebuilt > 0);
        if (item) {
            EXPECT_EQ(item->displayName, c.displayName.empty() ? id.substr(0, 12) : c.displayName);
            EXPECT_EQ(item->sourcePath, "/home/ana/irs/Mesa Boogie 4x12.wav");
            EXPECT_EQ(item->kind, ToneFileKind::impulseResponse);
            EXPECT_EQ(item->analyzerVersion, "tone-analyzer-1");
            EXPECT_EQ(item->sizeBytes, bytes.size());
            // The sidecar says nothing of a conversion, so the opening made one for the rebuilt
            // item.
            EXPECT_TRUE(item->conversion.has_value());
            if (c.importedAtIsNow) {
                EXPECT_GE(item->importedAt.microsSinceEpoch, before.microsSinceEpoch);
                EXPECT_LE(item->importedAt.microsSinceEpoch, after.microsSinceEpoch);
            } else {
                EXPECT_EQ(item->importedAt.toIso(), "2025-03-14T15:30:12.345Z");
            }
            // The rebuilt item has to be in the index on disk, and not only in the open library.
            const auto saved = Json::parse(readAll(indexFile()).toStdString());
            ASSERT_EQ(saved["items"].size(), 1u);
            EXPECT_EQ(saved["items"][0]["id"], id);
        }
        EXPECT_TRUE(QFileInfo::exists(stored));  // an ignored sidecar's files stay
        closeLibrary(library);
    }
}

// What the opening finds in an indexed library, and whether it writes the index.
TEST_F(ToneLibraryOpenTest, CopiesAreCheckedAndConversionsRepaired) {
    struct Case {
        const char* what;
        std::function<void(ToneLibraryItem&)> before;  // after the index is written
        FakeTools::Convert convert;
        ToneItemFileStatus status;
        int missing;
        bool saved;
        bool converted;  // the converter was asked
    };
    // Used for its paths alone, so it stays usable while the folder is removed and made again for
    // each case.
    ToneLibraryStore paths(root);
    // A missing or changed stored copy is reported but not written to the index. A bad converted
    // copy is made again and saved. If the converter fails on the file system the old record stays
    // and nothing is saved, while a converter that gives no bytes clears the record, and that is
    // saved.
    const std::vector<Case> cases = {
        {"nothing to do", [](ToneLibraryItem&) {}, FakeTools::Convert::bytes, ToneItemFileStatus::ok, 0, false, false},
        {"deleted copy",
         [&](ToneLibraryItem& i) { QFile::remove(paths.storedFile(QString::fromStdString(i.storedFileName))); },
         FakeTools::Convert::bytes, ToneItemFileStatus::missing, 1, false, false},
        {"copy one byte longer",
         [&](ToneLibraryItem& i) {
             // The file closes at the end of this lambda, so the added byte is on disk before the
             // library opens. "impulse" grows from 7 to 8 bytes, which no longer fits the recorded
             // size.
             QFile f(paths.storedFile(QString::fromStdString(i.storedFileName)));
             // A failure here leaves only the lambda, and the case itself goes on.
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("x");
         },
         FakeTools::Convert::bytes, ToneItemFileStatus::changed, 0, false, false},
        {"short converted copy",
         [&](ToneLibraryItem& i) { writeAll(paths.convertedFile(QString::fromStdString(i.id + ".wav")), "short"); },
         FakeTools::Convert::bytes, ToneItemFileStatus::ok, 0, true, true},
        {"converted copy missing",
         [&](ToneLibraryItem& i) { QFile::remove(paths.convertedFile(QString::fromStdString(i.id + ".wav"))); },
         FakeTools::Convert::bytes, ToneItemFileStatus::ok, 0, true, true},
        {"converter that fails on the file system",
         [&](ToneLibraryItem& i) { QFile::remove(paths.convertedFile(QString::fromStdString(i.id + ".wav"))); },
         FakeTools::Convert::fileSystemError, ToneItemFileStatus::ok, 0, false, true},
        {"converter without bytes",
         [&](ToneLibraryItem& i) { QFile::remove(paths.convertedFile(QString::fromStdString(i.id + ".wav"))); },
         FakeTools::Convert::none, ToneItemFileStatus::ok, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(root).removeRecursively();
        tools->convert = c.convert;
        // The tools outlive a single case, so the count is set back before each one.
        tools->conversions = 0;
        ToneLibraryItem item = storedIr("impulse");
        saveIndex({item});
        c.before(item);
        // Read after the case's change, so a difference later can only come from the opening.
        const QByteArray indexBefore = readAll(indexFile());

        auto library = openLibrary();
        ASSERT_TRUE(library);
        EXPECT_EQ(library->openReport().indexSource, ToneIndexSource::main);
        EXPECT_EQ(library->openReport().missingCopies, c.missing);
        const auto now = library->byId(item.id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->fileStatus, c.status);
        EXPECT_EQ(tools->conversions > 0, c.converted);
        EXPECT_EQ(readAll(indexFile()) != indexBefore, c.saved);
        if (c.convert == FakeTools::Convert::fileSystemError) {
            // The converted file is gone, yet the record is kept exactly as it was.
            EXPECT_EQ(now->conversion, item.conversion);
        }
        if (c.convert == FakeTools::Convert::none) {
            EXPECT_FALSE(now->conversion.has_value());
        }
        if (c.saved && c.convert == FakeTools::Convert::bytes) {
            ASSERT_TRUE(now->conversion);
            // The full 84 bytes are back, where the case had left 5 bytes or no file.
            EXPECT_EQ(QFileInfo(paths.convertedFile(QString::fromStdString(item.id + ".wav"))).size(), 44 + 4 * 10);
            EXPECT_TRUE(filesIn(paths.staging()).isEmpty());
        }
        closeLibrary(library);
    }
}

// The converted copy is whole and matches its hash. The other version in the record is reason
// enough to convert again, once, and to save the new version.
TEST_F(ToneLibraryOpenTest, AnotherConverterVersionIsConvertedAgain) {
    ToneLibraryItem item = storedIr("impulse");
    item.conversion->converterVersion = "ir-converter-0";
    saveIndex({item});
    auto library = openLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(tools->conversions, 1);
    EXPECT_EQ(library->byId(item.id)->conversion->converterVersion, "ir-converter-1");
    const auto saved = Json::parse(readAll(indexFile()).toStdString());
    EXPECT_EQ(saved["items"][0]["conversion"]["converterVersion"], "ir-converter-1");
    closeLibrary(library);
}

TEST_F(ToneLibraryOpenTest, ABackupIndexAloneIsSavedAsTheIndex) {
    const ToneLibraryItem item = storedIr("impulse");
    saveIndex({item});
    // With the index renamed, the backup is the only one that can be read.
    ASSERT_TRUE(QFile::rename(indexFile(), root + "/library.json.bak"));
    // Two kinds of leftovers: a part file in staging, which the report counts, and a temporary
    // index, which is removed without being counted there, so the count is 1.
    writeAll(root + "/preparo/x.123.part", "left over");
    writeAll(root + "/library.json.tmp", "{");
    auto library = openLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->openReport().indexSource, ToneIndexSource::backup);
    EXPECT_EQ(library->openReport().stagingCleaned, 1);
    EXPECT_FALSE(QFileInfo::exists(root + "/library.json.tmp"));
    ASSERT_TRUE(QFileInfo::exists(indexFile()));
    EXPECT_EQ(Json::parse(readAll(indexFile()).toStdString())["items"][0]["id"], item.id);
    closeLibrary(library);
}

// Opening takes the content of the last record of an id, unlike the merge of older folders, which
// keeps the first.
TEST_F(ToneLibraryOpenTest, ALaterRecordWithTheSameIdKeepsTheEarlierPlace) {
    ToneLibraryItem a = storedIr("a"), b = storedIr("b");
    ToneLibraryItem again = a;
    again.displayName = "Segundo";
    saveIndex({a, b, again});
    auto library = openLibrary();
    ASSERT_TRUE(library);
    ToneLibraryQuery byNewest;  // every item, in map order when nothing differs
    const auto all = library->search(byNewest);
    // Three records with two ids give two items.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(library->byId(a.id)->displayName, "Segundo");
    closeLibrary(library);
    const auto saved = Json::parse(readAll(indexFile()).toStdString());
    EXPECT_EQ(saved["items"].size(), 3u);  // nothing to repair: the index was not rewritten
}

// An opening that fails must let go of the lock, or the next one would answer that the library is
// busy. The second failure and the final success on the same folder show that it does.
TEST_F(ToneLibraryOpenTest, FailuresReleaseTheLock) {
    // A rebuild whose analysis throws.
    ToneLibraryStore store(root);
    const QByteArray bytes = "model";
    const std::string id = sha(bytes);
    writeAll(store.storedFile(QString::fromStdString(id + ".nam")), bytes);
    Json sidecar = Json::object();
    sidecar["id"] = id;
    sidecar["storedFileName"] = id + ".nam";
    writeAll(store.sidecarFile(id), QByteArray::fromStdString(sidecar.dump()));
    // The analysis is made to throw for this one file name, which the rebuild from the sidecar
    // will reach.
    tools->throwFor.insert(id + ".nam");
    auto failed = openResult();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorText(), "analysis failed: " + id + ".nam");
    EXPECT_FALSE(QFileInfo::exists(indexFile()));

    // A converter that fails otherwise than on the file system.
    tools->throwFor.clear();
    tools->convert = FakeTools::Convert::otherError;
    // The item is saved without a conversion, so the opening has to call the converter, which now
    // fails.
    saveIndex({storedIr("impulse", false)});
    auto failedAgain = openResult();
    ASSERT_FALSE(failedAgain.ok());
    EXPECT_EQ(failedAgain.errorText(), "converter broke");

    tools->convert = FakeTools::Convert::bytes;
    auto library = openLibrary();
    ASSERT_TRUE(library);
    // The model still has to be rebuilt, so the failed openings saved nothing of it in the index.
    EXPECT_EQ(library->openReport().rebuilt, 1);
    closeLibrary(library);
}

// The other half of the test between processes. In a normal run the variable is not set and it
// skips; as a child it tries to open the folder and prints the outcome on a line starting with
// "CHILD:".
TEST(ToneLibraryServiceLockChild, TryOpen) {
    const char* root = std::getenv("TAVRIX_TONE_LIBRARY_CHILD_ROOT");
    if (root == nullptr) GTEST_SKIP() << "only run as a child process";
    auto result = await<std::shared_ptr<ToneLibrary>>([&](auto done) {
        ToneLibrary::open(QString::fromUtf8(root),
                          ToneLibraryCollaborators{[](const QString&) { return ToneAnalysis{}; },
                                                   [](const QByteArray&) { return IrConversionResult{}; }},
                          std::move(done));
    });
    if (result.ok()) {
        std::printf("CHILD:open\n");
        // The child closes the library it opened, so the parent can open the folder again
        // afterwards.
        await<ToneNothing>([&](auto done) { result.value()->close(std::move(done)); });
    } else {
        std::printf("CHILD:%s\n", result.errorText().c_str());
    }
    std::fflush(stdout);
}

TEST_F(ToneLibraryOpenTest, OneOpenLibraryPerFolderAcrossProcesses) {
    // Starts this same test program with a filter for the one child test and answers its "CHILD:"
    // line.
    auto runChild = [&]() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVRIX_TONE_LIBRARY_CHILD_ROOT", root);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ToneLibraryServiceLockChild.TryOpen"});
        EXPECT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const qsizetype at = out.indexOf("CHILD:");
        // The test framework prints around that line, so it is cut out up to its line end. Without
        // such a line the whole output is answered, and the failed comparison then shows it.
        return at < 0 ? out : out.mid(at, out.indexOf('\n', at) - at);
    };
    const QString busy = QString("CHILD:") + ToneLibraryBusyException::kText;

    auto library = openLibrary();
    ASSERT_TRUE(library);
    // The lock also holds within the process: a second opening is refused while the first library
    // is open.
    auto second = openResult();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.errorText(), ToneLibraryBusyException::kText);
    // Asking for the value throws the exception with its own type, so callers can tell a busy
    // library from other failures.
    EXPECT_THROW(second.value(), ToneLibraryBusyException);
    EXPECT_EQ(runChild(), busy);

    // A program started while the library is open does not inherit its lock.
    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    // The program must be running before the library closes. Only then would an inherited lock
    // still be held for up to 60 seconds and make the child below find the folder busy.
    ASSERT_TRUE(sleeper.waitForStarted(60000));
    closeLibrary(library);
    EXPECT_EQ(runChild(), "CHILD:open");
    auto again = openLibrary();
    ASSERT_TRUE(again);
    closeLibrary(again);
    // Ends the sleeper early, and the wait after it lets the process finish before its QProcess
    // object is destroyed.
    sleeper.kill();
    sleeper.waitForFinished(60000);
}

// Three actions are asked for without waiting in between. The middle one fails, and the last must
// still run and answer after it.
TEST_F(ToneLibraryOpenTest, QueuedActionsRunInCallOrderAndFailAlone) {
    ToneLibraryItem a = storedIr("a"), b = storedIr("b");
    saveIndex({a, b});
    auto library = openLibrary();
    ASSERT_TRUE(library);
    std::vector<std::string> answered;
    QEventLoop loop;
    library->setFavorite(a.id, true, [&](ToneResult<ToneLibraryItem> r) {
        answered.push_back(r.ok() ? "1 ok" : "1 " + r.errorText());
    });
    // A string of 64 times "f" that is the id of neither item, so the rename finds nothing to
    // change.
    library->rename(std::string(64, 'f'), "Novo", [&](ToneResult<ToneLibraryItem> r) {
        answered.push_back(r.ok() ? "2 ok" : "2 " + r.errorText());
    });
    library->setFavorite(b.id, true, [&](ToneResult<ToneLibraryItem> r) {
        answered.push_back(r.ok() ? "3 ok" : "3 " + r.errorText());
        // Only the last action ends the loop, so the other two must have answered by then for the
        // list to be complete.
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(answered, (std::vector<std::string>{"1 ok", "2 Item não encontrado.", "3 ok"}));
    EXPECT_TRUE(library->byId(a.id)->favorite);
    EXPECT_TRUE(library->byId(b.id)->favorite);
    closeLibrary(library);
}

TEST_F(ToneLibraryOpenTest, ReanalyzeOutdatedRedoesOnlyOtherProfiles) {
    saveIndex({storedIr("a"), storedIr("b")});
    auto library = openLibrary();
    ASSERT_TRUE(library);
    // Atomic, so the count holds whichever thread the observer is called on.
    std::atomic<int> saves{0};
    library->setSaveStepObserver([&](ToneIndexSaveStep step) {
        // One step is counted for each save, so the number is that of saves and not of steps.
        if (step == ToneIndexSaveStep::temporaryWritten) ++saves;
    });
    const QByteArray before = readAll(indexFile());
    // Both items already carry this profile, so none is analyzed and the index is not written at
    // all.
    auto same = await<int>([&](auto done) { library->reanalyzeOutdated("perfil-1", std::move(done)); });
    EXPECT_EQ(same.value(), 0);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(readAll(indexFile()), before);

    // The tools change first, so that the new analyses carry the profile being asked for.
    tools->profileId = "perfil-2";
    auto other = await<int>([&](auto done) { library->reanalyzeOutdated("perfil-2", std::move(done)); });
    EXPECT_EQ(other.value(), 2);
    // Two items are analyzed again but the index is saved once for both.
    EXPECT_EQ(saves, 1);
    for (const auto& item : library->items()) EXPECT_EQ(item.analysis.engineProfileId, "perfil-2");
    closeLibrary(library);
}

}  // namespace
}  // namespace tavrix::tone_test
