/*
 * Checks the merge that brings tone library items and a preference from an older application
 * folder into the current one. A test builds the older folder on disk, starts the merge through
 * run, which waits for its answer, and then looks at the files, preferences and console lines it
 * left. The marker versoes_antigas.json carries what was already brought from one run to the next,
 * and the ids in the current index keep an item from coming twice. Both folders live under the
 * fixture's temporary directory.
 */
#include "tone_library_fixture.h"

#include "core/logging/tavrix_console_log.h"
#include "core/prefs/preference_store.h"
#include "features/tone_library/application/tone_library_legacy_merge.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <QDirIterator>

#include <map>

namespace tavrix::tone_test {
namespace {

using Json = ToneLibraryStore::Json;

// Every file under a folder with its bytes and modification time.
std::map<QString, std::pair<QByteArray, qint64>> snapshot(const QString& folder) {
    // Keyed by path, so two snapshots compare equal whatever order the iterator visits the files
    // in.
    std::map<QString, std::pair<QByteArray, qint64>> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The time is kept beside the bytes so that a file rewritten with the same content still
        // counts as touched.
        out[path] = {readAll(path), QFileInfo(path).lastModified().toMSecsSinceEpoch()};
    }
    return out;
}

class ToneLibraryLegacyMergeTest : public ToneLibraryFixture {
protected:
    // Only the current application folder is created here. The older folder and the library root
    // stay absent, because some tests check what happens without them.
    void SetUp() override {
        ToneLibraryFixture::SetUp();
        appSupport = dir.path() + "/data/TAVRIX/TAVRIX Fretdeck";
        older = dir.path() + "/data/TAVRIX/TAVRIX Fretdeck Fase 2";
        root = appSupport + "/tavrix_library";
        QDir().mkpath(appSupport);
        preferences = std::make_shared<PreferenceStore>(appSupport + "/tavrix_preferences.json");
        preferences->load();
        setTavrixConsoleSink([this](const QString& line) { logs.push_back(line.toStdString()); });
    }
    void TearDown() override {
        // The sink captures this fixture, so it is taken out before the fixture goes away.
        setTavrixConsoleSink({});
        preferences->flush();
    }

    // An item of the older library with its stored copy, sidecar and (for an IR) engine copy.
    ToneLibraryItem olderItem(const QByteArray& bytes, bool ir = true) {
        // Writes the files only: the item is not in the older index until saveOlderIndex is called
        // with it.
        ToneLibraryStore store(older + "/tavrix_library");
        ToneLibraryItem item;
        item.id = sha(bytes);
        item.kind = ir ? ToneFileKind::impulseResponse : ToneFileKind::nam;
        item.analysis.kind = item.kind;
        item.displayName = "Antigo " + item.id.substr(0, 4);
        item.storedFileName = item.id + (ir ? ".wav" : ".nam");
        item.sizeBytes = bytes.size();
        item.analyzerVersion = "tone-analyzer-1";
        item.tags = {"Velho"};
        writeAll(store.storedFile(QString::fromStdString(item.storedFileName)), bytes);
        writeAll(store.sidecarFile(item.id), QByteArray::fromStdString("{\"id\":\"" + item.id + "\"}"));
        if (ir) {
            ToneIrConversion c;
            c.fileName = item.id + ".wav";
            // The recorded hash is of the very bytes written as the engine copy: for "cab" both
            // are made from "engine cab".
            c.sha256 = sha("engine " + bytes);
            c.frames = 1;
            c.converterVersion = "ir-converter-1";
            writeAll(store.convertedFile(QString::fromStdString(c.fileName)), "engine " + bytes);
            item.conversion = c;
        }
        return item;
    }

    void saveOlderIndex(const std::vector<ToneLibraryItem>& items) {
        ToneLibraryStore store(older + "/tavrix_library");
        store.saveIndex(items);
    }

    // Answers the number of items brought, or -1 with a failed expectation when no answer came
    // within 120 seconds.
    int run() {
        std::optional<int> merged;
        QEventLoop loop;
        ToneLibraryLegacyMerge::run(appSupport, root, preferences, [&](int n) {
            merged = n;
            loop.quit();
        });
        // The answer may arrive inside the call itself. A quit sent before exec has no effect, so
        // entering the loop then would wait out the whole timer.
        if (!merged) {
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        EXPECT_TRUE(merged.has_value());
        return merged.value_or(-1);
    }

    Json currentIndex() { return Json::parse(readAll(root + "/library.json").toStdString()); }
    QString marker() const { return root + "/versoes_antigas.json"; }

    QString appSupport, older;
    std::shared_ptr<PreferenceStore> preferences;
    // Console lines in the order they came. They add up over several runs of one test, so the last
    // run's line is at the back.
    std::vector<std::string> logs;
};

TEST_F(ToneLibraryLegacyMergeTest, NoOlderFolderWritesNothing) {
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(logs.empty());
}

TEST_F(ToneLibraryLegacyMergeTest, AnEmptyOlderLibraryLeavesOnlyTheMarker) {
    // The folder exists but holds no library, which is enough for the marker to name it and for
    // the console line to be written.
    QDir().mkpath(older);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readAll(marker()), "{\"trazidas\":[\"TAVRIX Fretdeck Fase 2\"]}");
    EXPECT_FALSE(QFileInfo::exists(root + "/library.json"));
    EXPECT_EQ(logs, std::vector<std::string>{"TAVRIX VERSOES ANTIGAS: 0 item(ns) da Biblioteca trazido(s) de " +
                                             older.toStdString()});
}

// Six records go in and two items come out: twin repeats the id of cab, lost has no stored copy,
// present is already in the current index, and the crafted record is refused. That leaves cab and
// amp.
TEST_F(ToneLibraryLegacyMergeTest, ItemsComeOnceWithTheirFilesAndTheOlderFolderStaysAsItWas) {
    const ToneLibraryItem cab = olderItem("cab");
    ToneLibraryItem twin = cab;
    twin.displayName = "Segundo registro";
    const ToneLibraryItem amp = olderItem("amp", false);
    const ToneLibraryItem lost = olderItem("perdido");
    // Only the stored copy goes. The sidecar and the engine copy of this item stay, and they must
    // not be enough to bring it.
    QFile::remove(older + "/tavrix_library/originais/" + QString::fromStdString(lost.storedFileName));
    const ToneLibraryItem present = olderItem("ja aqui", false);
    // A crafted record naming a file outside the library is unreadable and brings nothing.
    saveOlderIndex({cab, twin, amp, lost, present});
    {
        // The bad record is added to the saved JSON as a copy of the first one with two fields
        // changed, so nothing but its id and file name can be the reason for refusing it.
        Json index = Json::parse(readAll(older + "/tavrix_library/library.json").toStdString());
        Json crafted = index["items"][0];
        crafted["id"] = "../x";
        crafted["storedFileName"] = "../x.wav";
        index["items"].push_back(crafted);
        writeAll(older + "/tavrix_library/library.json", QByteArray::fromStdString(index.dump(1)));
        // Seen from originais, "../x.wav" is this file. It exists, so the record is not turned
        // away merely for lacking its copy.
        writeAll(older + "/tavrix_library/x.wav", "fora");
    }
    // The preference is a string that itself holds JSON text, and it must arrive as that string.
    // The key "outra" must stay behind.
    writeAll(older + "/tavrix_preferences.json", R"({"tavrix_expression_rig_v1":"{\"pedais\":2}","outra":1})");
    // The current library already has one of the ids, though its copy is missing.
    {
        ToneLibraryItem mine = present;
        mine.displayName = "Meu";
        ToneLibraryStore store(root);
        QDir().mkpath(root);
        store.saveIndex({mine});
    }
    // Taken once the older folder is complete, so any later difference comes from the merge.
    const auto before = snapshot(older);

    EXPECT_EQ(run(), 2);
    const Json index = currentIndex();
    // The item already there keeps its first place, and the two brought ones follow in the order
    // of the older index.
    ASSERT_EQ(index["items"].size(), 3u);
    EXPECT_EQ(index["items"][0]["displayName"], "Meu");
    EXPECT_EQ(index["items"][1]["id"], cab.id);
    EXPECT_EQ(index["items"][1]["displayName"], cab.displayName);  // the first record of the id
    EXPECT_EQ(index["items"][1]["tags"], Json::array({"Velho"}));
    EXPECT_EQ(index["items"][2]["id"], amp.id);
    const QString cabId = QString::fromStdString(cab.id);
    EXPECT_EQ(readAll(root + "/originais/" + cabId + ".wav"), "cab");
    EXPECT_TRUE(QFileInfo::exists(root + "/originais/" + cabId + ".json"));
    EXPECT_EQ(readAll(root + "/convertidos/" + cabId + ".wav"), "engine cab");
    // The merge does not fill in the missing copy of an item the current library already lists.
    EXPECT_FALSE(QFileInfo::exists(root + "/originais/" + QString::fromStdString(present.storedFileName)));
    EXPECT_FALSE(QFileInfo::exists(root + "/x.wav"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/data/TAVRIX/x.wav"));
    EXPECT_TRUE(filesIn(root + "/preparo").isEmpty());
    EXPECT_EQ(readAll(marker()), "{\"trazidas\":[\"TAVRIX Fretdeck Fase 2\"]}");
    EXPECT_EQ(preferences->getString("tavrix_expression_rig_v1"), QString("{\"pedais\":2}"));
    EXPECT_FALSE(preferences->containsKey("outra"));
    EXPECT_EQ(logs.back(), "TAVRIX VERSOES ANTIGAS: 2 item(ns) da Biblioteca trazido(s) de " + older.toStdString());
    EXPECT_EQ(snapshot(older), before);

    // A second start changes nothing.
    const auto after = snapshot(root);
    EXPECT_EQ(run(), 0);
    auto again = snapshot(root);
    // The lock file is left out of the comparison, since a run may touch it without changing the
    // library.
    again.erase(root + "/library.lock");
    auto expected = after;
    expected.erase(root + "/library.lock");
    EXPECT_EQ(again, expected);

    // The merged library opens as it is.
    auto library = openLibrary();
    ASSERT_TRUE(library);
    // The one missing copy is that of "Meu". Nothing is rebuilt, as each sidecar brought belongs
    // to an indexed item.
    EXPECT_EQ(library->openReport().missingCopies, 1);
    EXPECT_EQ(library->openReport().rebuilt, 0);
    closeLibrary(library);
}

TEST_F(ToneLibraryLegacyMergeTest, PreferencesKeepTheirTypeAndNeverOverwrite) {
    // The older preference file's bytes, what to set in the current preferences before the merge,
    // and what to expect after it.
    struct Case {
        QByteArray older;
        std::function<void()> current;
        std::function<void()> check;
    };
    const QString key = "tavrix_expression_rig_v1";
    // Far deeper than any preference file: the whole file is refused while it is read.
    const QByteArray nestedDeep = R"({"tavrix_expression_rig_v1":7,"x":)" + QByteArray(300000, '[') +
                                  QByteArray(300000, ']') + "}";
    const std::vector<Case> cases = {
        {R"({"tavrix_expression_rig_v1":7})", [] {}, [&] { EXPECT_EQ(preferences->getInt(key), 7); }},
        {R"({"tavrix_expression_rig_v1":true})", [] {}, [&] { EXPECT_EQ(preferences->getBool(key), true); }},
        {R"({"tavrix_expression_rig_v1":0.5})", [] {}, [&] { EXPECT_EQ(preferences->getDouble(key), 0.5); }},
        {R"({"tavrix_expression_rig_v1":["a"]})", [] {}, [&] { EXPECT_FALSE(preferences->containsKey(key)); }},
        {R"(não é json)", [] {}, [&] { EXPECT_FALSE(preferences->containsKey(key)); }},
        {nestedDeep, [] {}, [&] { EXPECT_FALSE(preferences->containsKey(key)); }},
        {R"({"tavrix_expression_rig_v1":"velho"})", [&] { preferences->setString(key, "atual"); },
         [&] { EXPECT_EQ(preferences->getString(key), QString("atual")); }},
    };
    for (const Case& c : cases) {
        // Cut to 60 bytes because the nested case is over 600,000 bytes long.
        SCOPED_TRACE(c.older.left(60).toStdString());
        // This also removes the marker of the previous case, which would otherwise count the older
        // folder as already brought.
        QDir(root).removeRecursively();
        preferences->remove(key);
        c.current();
        QDir().mkpath(older);
        writeAll(older + "/tavrix_preferences.json", c.older);
        // The older folder has no items here, and a preference brought does not add to the count.
        EXPECT_EQ(run(), 0);
        c.check();
    }
}

// A merge that finds the library locked answers 0, logs the failure and writes no marker. Without
// the marker the next run tries again and brings the item.
TEST_F(ToneLibraryLegacyMergeTest, ABusyLibraryIsMergedAtTheNextStart) {
    const ToneLibraryItem cab = olderItem("cab");
    saveOlderIndex({cab});
    ToneLibraryStore holder(root);
    holder.openAndLock();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(logs, std::vector<std::string>{std::string("TAVRIX VERSOES ANTIGAS: falhou: ") +
                                             ToneLibraryBusyException::kText});
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_FALSE(QFileInfo::exists(root + "/library.json"));
    holder.close();
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(QFileInfo::exists(marker()));
}

// A marker cut off in the middle counts as no marker, so the merge goes through the older index
// again. The id of cab is already in the current index, so it answers 0, and the marker is written
// whole again.
TEST_F(ToneLibraryLegacyMergeTest, ADamagedMarkerMergesAgainWithoutDuplicates) {
    const ToneLibraryItem cab = olderItem("cab");
    saveOlderIndex({cab});
    EXPECT_EQ(run(), 1);
    writeAll(marker(), "{\"trazidas\":[\"TAVRIX Fre");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(currentIndex()["items"].size(), 1u);
    EXPECT_EQ(ToneLibraryLegacyMerge::_readMarker(marker()), std::set<std::string>{"TAVRIX Fretdeck Fase 2"});
}

}  // namespace
}  // namespace tavrix::tone_test
