// The factory cabinet catalogue and the cabinet manager against the recording engine: what it
// loads and stores, how it rebuilds the unpacked folder, and that loads reach the engine in the
// order they were asked for.
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

// Sixteen digits four times, so 64 lower-case hex characters. The id tests cut it to 63, lengthen
// it to 65 and upper-case it, and each of those must stop it from counting as a library id.
const QString kHex = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same
// here. The comparisons of unpacked files with their resources therefore lean on the catalogue
// test, which requires each resource to have content.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first, so tests can plant files in folders that do not exist yet. It
// must return void because of the ASSERT inside, and a failed ASSERT leaves only this helper: the
// calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Hidden and system entries are listed too, because QDir counts broken links as system entries and
// would otherwise leave them out. A set makes comparisons independent of listing order. A folder
// that does not exist gives an empty set.
std::set<QString> entriesOf(const QString& dir) {
    std::set<QString> out;
    for (const auto& e : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        out.insert(e);
    }
    return out;
}

// Keeps the preferences, the app support folder and the tone library under one temporary folder,
// and gives the managers built by manager() the same store, library source and loads. Managers
// only queue work on the loads, so a test has to call waitForIdle before it looks at an answer, a
// file or a recorded engine call; select and extract do that themselves.
class CabinetIrManagerTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        base = dir.path() + QStringLiteral("/support");
        libraryRoot = dir.path() + QStringLiteral("/library");
        irSource = std::make_shared<ToneLibraryIrSource>(libraryRoot);
        loads = std::make_shared<TavrixCabinetIrLoads>();
        // The empty deleter leaves the bridge with the base fixture, which goes on using it. This
        // pointer only satisfies calls that take a shared_ptr and keeps nothing alive, so queued
        // work must be finished before the base fixture is torn down.
        shared = std::shared_ptr<TavrixEngineBridge>(bridge.get(), [](TavrixEngineBridge*) {});
    }
    // The order matters: queued work can still call the engine and store a choice, so it is
    // drained first, then the preferences are written while the temporary folder still exists, and
    // only then does the base fixture go.
    void TearDown() override {
        loads->waitForIdle();
        store->flush();
        RecordingBridgeTest::TearDown();
    }
    // Without an argument the manager uses the fixture's base folder, captured by value. It
    // receives the loads pointer as it is at this moment, so a test that replaces loads must build
    // its manager afterwards.
    TavrixCabinetIrManager manager(std::function<QString()> appSupport = {}) {
        if (!appSupport) appSupport = [b = base] { return b; };
        return TavrixCabinetIrManager({store, std::move(appSupport), irSource, loads});
    }
    // Turns the asynchronous call into a plain result. The callback writes to a local by
    // reference, which holds only because waitForIdle finishes the work before the return. An
    // empty result means that no answer came, which differs from an answer of false.
    std::optional<bool> select(const TavrixCabinetIrManager& m, std::optional<QString> id, bool persist) {
        std::optional<bool> answer;
        m.selectIr(shared, std::move(id), persist, [&](bool ok) { answer = ok; });
        loads->waitForIdle();
        return answer;
    }
    // No error means success, so the variable starts with a text of its own: if the callback never
    // ran, an empty start value would pass for a successful unpacking.
    std::optional<QString> extract(const TavrixCabinetIrManager& m) {
        std::optional<QString> error = QStringLiteral("not answered");
        m.extractAll([&](std::optional<QString> e) { error = e; });
        loads->waitForIdle();
        return error;
    }
    QString target() const { return base + QStringLiteral("/cabinet_irs"); }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<ToneLibraryIrSource> irSource;
    QString base;
    QString libraryRoot;
    std::shared_ptr<TavrixEngineBridge> shared;
    std::shared_ptr<TavrixCabinetIrLoads> loads;  // the fixture's app's
};

TEST(CabinetIrCatalogTest, EntriesAliasesAndLookup) {
    const auto& catalog = tavrixCabinetIrCatalog();
    ASSERT_EQ(catalog.size(), 15u);
    EXPECT_EQ(catalog.front().id, QStringLiteral("default_cabinet"));
    EXPECT_EQ(catalog.back().name, QStringLiteral("TAVRIX MESA TGT"));
    for (const auto& e : catalog) {
        // The limit is inclusive: TAVRIX MESA TGT, the last entry's name, is exactly 15 characters
        // long.
        EXPECT_LE(e.name.size(), 15) << e.id.toStdString();
        EXPECT_EQ(e.assetPath(), QStringLiteral("assets/cabinet_irs/") + e.id + QStringLiteral(".wav"));
        // The :/ prefix reads from the Qt resources built into the program, so this fails for a
        // catalogue entry whose sound was not compiled in.
        EXPECT_FALSE(readAll(QStringLiteral(":/") + e.assetPath()).isEmpty()) << "resource of " << e.id.toStdString();
    }
    EXPECT_EQ(tavrixCabinetIrAliases().size(), 13u);
    // An alias has to lead straight to a catalogue id. If its target were misspelt, the lookup
    // would fall back to default_cabinet and no longer equal the target.
    for (const auto& [from, to] : tavrixCabinetIrAliases()) EXPECT_EQ(tavrixCabinetIrFind(from).id, to);

    struct Case {
        std::optional<QString> id;
        const char* expected;
    };
    // The lookup always yields an entry. Matching is case-sensitive, so TAVRIX_V30_DYN is unknown
    // although tavrix_v30_dyn exists, and unknown, empty and absent ids all end at
    // default_cabinet.
    const Case cases[] = {
        {QStringLiteral("tavrix_64_ac30_2x12_blue"), "default_cabinet"},
        {QStringLiteral("viredur_05_don_spinacio"), "tavrix_gb_57_low"},
        {QStringLiteral("tavrix_v30_dyn"), "tavrix_v30_dyn"},
        {QStringLiteral("TAVRIX_V30_DYN"), "default_cabinet"},
        {QString(), "default_cabinet"},
        {std::nullopt, "default_cabinet"},
        {QStringLiteral("no_such_cabinet"), "default_cabinet"},
    };
    for (const auto& c : cases) EXPECT_EQ(tavrixCabinetIrFind(c.id).id.toStdString(), c.expected);
    EXPECT_EQ(tavrixCabinetIrFind(QStringLiteral("tavrix_64_ac30_2x12_blue")).name, QStringLiteral("TAVRIX DEFAULT"));
}

// A library id is the prefix lib: followed by exactly 64 lower-case hex digits. One digit fewer,
// one more, upper case or a missing prefix makes it an ordinary id, which selection then treats as
// an unknown cabinet.
TEST(ToneLibraryIrSourceTest, LibraryIds) {
    EXPECT_TRUE(ToneLibraryIrSource::isLibraryId(QStringLiteral("lib:") + kHex));
    EXPECT_FALSE(ToneLibraryIrSource::isLibraryId(QStringLiteral("lib:") + kHex.toUpper()));
    EXPECT_FALSE(ToneLibraryIrSource::isLibraryId(QStringLiteral("lib:") + kHex.left(63)));
    EXPECT_FALSE(ToneLibraryIrSource::isLibraryId(QStringLiteral("lib:") + kHex + QStringLiteral("0")));
    EXPECT_FALSE(ToneLibraryIrSource::isLibraryId(kHex));
    EXPECT_FALSE(ToneLibraryIrSource::isLibraryId(std::nullopt));
}

// Separates four results of a selection that can differ: the answer, the file given to the engine,
// the stored choice and the loaded id. With the library file gone, for example, the default
// cabinet is loaded and becomes the loaded id, yet the answer is false and the stored choice
// stays, so the library choice is not overwritten by its stand-by.
TEST_F(CabinetIrManagerTest, SelectIrLoadsStoresAndAnswers) {
    const QString libraryId = QStringLiteral("lib:") + kHex;
    const QString libraryFile = libraryRoot + QStringLiteral("/convertidos/") + kHex + QStringLiteral(".wav");
    struct Case {
        const char* name;
        std::optional<QString> id;
        bool persist;
        bool libraryFilePresent;
        bool engineAccepts;
        bool answer;
        QString loadedFile;                // what the engine was given, "" when nothing
        std::optional<QString> stored;     // the stored choice afterwards (starts as "tavrix_v30_mix")
        std::optional<QString> loadedIrId;  // starts unset
    };
    const QString factory = target() + QStringLiteral("/");
    const QString before = QStringLiteral("tavrix_v30_mix");
    // In the first case viredur_01_nacho_guacamole resolves to tavrix_gb_57_a: that file is
    // loaded, and that id, not the requested one, is stored and reported as loaded. When the
    // engine refuses, neither the stored choice nor the loaded id changes.
    const Case cases[] = {
        {"alias stored as what it plays", QStringLiteral("viredur_01_nacho_guacamole"), true, false, true, true,
         factory + QStringLiteral("tavrix_gb_57_a.wav"), QStringLiteral("tavrix_gb_57_a"), QStringLiteral("tavrix_gb_57_a")},
        {"not persisted", QStringLiteral("tavrix_gb_606"), false, false, true, true,
         factory + QStringLiteral("tavrix_gb_606.wav"), before, QStringLiteral("tavrix_gb_606")},
        {"empty id", QString(), true, false, true, true, factory + QStringLiteral("default_cabinet.wav"),
         QStringLiteral("default_cabinet"), QStringLiteral("default_cabinet")},
        {"unknown id", QStringLiteral("nope"), true, false, true, true, factory + QStringLiteral("default_cabinet.wav"),
         QStringLiteral("default_cabinet"), QStringLiteral("default_cabinet")},
        {"upper-case hex is no library id", QStringLiteral("lib:") + kHex.toUpper(), true, false, true, true,
         factory + QStringLiteral("default_cabinet.wav"), QStringLiteral("default_cabinet"), QStringLiteral("default_cabinet")},
        {"engine refuses", QStringLiteral("tavrix_mesa_bal"), true, false, false, false,
         factory + QStringLiteral("tavrix_mesa_bal.wav"), before, std::nullopt},
        {"library file loads", libraryId, true, true, true, true, libraryFile, libraryId, libraryId},
        {"library file gone: default plays, choice kept", libraryId, true, false, true, false,
         factory + QStringLiteral("default_cabinet.wav"), before, QStringLiteral("default_cabinet")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's calls, since the check below expects exactly one load per
        // case.
        recorder.reset();
        recorder.setCabinetResult(c.engineAccepts);
        loads = std::make_shared<TavrixCabinetIrLoads>();  // nothing loaded yet
        store->setString(TavrixCabinetIrManager::kSelectedKey, before);
        // The case before may have written this file, and the last case depends on its absence.
        QFile::remove(libraryFile);
        if (c.libraryFilePresent) writeFile(libraryFile, "RIFF");
        // Built inside the loop because the loads were just replaced; a manager made earlier would
        // still report to the previous case's loads.
        const auto m = manager();
        EXPECT_EQ(select(m, c.id, c.persist), c.answer);
        if (c.loadedFile.isEmpty()) {
            EXPECT_TRUE(callsStartingWith("load_cabinet").empty());
        } else {
            // Exactly one call is allowed, so a missing library file must be noticed before the
            // engine is asked, not by a failed load followed by a second one.
            EXPECT_THAT(callsStartingWith("load_cabinet"), ElementsAre("load_cabinet_ir_utf8 " + c.loadedFile.toStdString()));
        }
        EXPECT_EQ(store->getString(TavrixCabinetIrManager::kSelectedKey), c.stored);
        EXPECT_EQ(loads->loadedId(), c.loadedIrId);
    }
}

TEST_F(CabinetIrManagerTest, StoredChoiceNamesAndReadiness) {
    const auto m = manager();
    EXPECT_EQ(m.selectedId(), QStringLiteral("default_cabinet"));
    // An absent id plays the default cabinet and counts as success, unlike a library id whose file
    // is gone.
    EXPECT_EQ(select(m, std::nullopt, false), true);  // loadPersistedSelection's path with nothing stored
    std::optional<bool> loaded;
    m.loadPersistedSelection(shared, [&](bool ok) { loaded = ok; });
    loads->waitForIdle();
    EXPECT_EQ(loaded, true);
    // Two identical entries are expected: one from the selection above and one from
    // loadPersistedSelection. Asking again for the cabinet already loaded still reaches the
    // engine.
    EXPECT_THAT(callsStartingWith("load_cabinet"),
                ElementsAre("load_cabinet_ir_utf8 " + (target() + QStringLiteral("/default_cabinet.wav")).toStdString(),
                            "load_cabinet_ir_utf8 " + (target() + QStringLiteral("/default_cabinet.wav")).toStdString()));
    EXPECT_FALSE(store->containsKey(TavrixCabinetIrManager::kSelectedKey));  // start-up never stores

    EXPECT_EQ(manager().displayNameFor(QStringLiteral("viredur_06_kill_dill")), QStringLiteral("TAVRIX GB 606 L"));
    EXPECT_EQ(manager().displayNameFor(std::nullopt), QStringLiteral("TAVRIX DEFAULT"));
    // The label for a library id is fixed and needs no file: the library file is only written
    // further down.
    EXPECT_EQ(manager().displayNameFor(QStringLiteral("lib:") + kHex), QStringLiteral("MINHA BIBLIOTECA"));

    // Reads the stored choice afresh on each call, so the steps below change the preference or the
    // files and ask again through the same manager.
    auto ready = [&] {
        std::optional<bool> answer;
        m.isSelectedIrFileReady([&](bool ok) { answer = ok; });
        loads->waitForIdle();
        return answer;
    };
    store->setString(TavrixCabinetIrManager::kSelectedKey, QStringLiteral("tavrix_gb_57_b"));
    EXPECT_EQ(ready(), false);  // nothing unpacked yet, and asking unpacks nothing
    EXPECT_FALSE(QFile::exists(target() + QStringLiteral("/tavrix_gb_57_b.wav")));
    EXPECT_EQ(extract(m), std::nullopt);
    EXPECT_EQ(ready(), true);
    // Readiness of a library choice depends on the library's own file. The unpacking just done
    // makes no difference, and the answer turns true only once the file is written.
    store->setString(TavrixCabinetIrManager::kSelectedKey, QStringLiteral("lib:") + kHex);
    EXPECT_EQ(ready(), false);
    writeFile(libraryRoot + QStringLiteral("/convertidos/") + kHex + QStringLiteral(".wav"), "RIFF");
    EXPECT_EQ(ready(), true);

    std::optional<QString> path;
    // The requested id is an alias of tavrix_gb_57_b, so the path names that cabinet's file and
    // not one called after the alias.
    m.pathForId(QStringLiteral("tavrix_marshall_71_fullstack"), [&](std::optional<QString> p) { path = p; });
    loads->waitForIdle();
    EXPECT_EQ(path, target() + QStringLiteral("/tavrix_gb_57_b.wav"));
}

// Fills the unpacked folder with what could be found there: foreign files, a shortened factory
// file, a leftover temporary file, a folder where a file belongs, and links leading outside.
// Unpacking has to clear them all without touching anything beyond the folder.
TEST_F(CabinetIrManagerTest, ExtractAllLeavesExactlyTheFactoryFilesAndNeverFollowsLinks) {
    const QString outside = dir.path() + QStringLiteral("/outside");
    writeFile(outside + QStringLiteral("/keep.txt"), "keep me");
    writeFile(outside + QStringLiteral("/sub/keep2.txt"), "keep me too");
    writeFile(target() + QStringLiteral("/junk.bin"), "junk");
    writeFile(target() + QStringLiteral("/tavrix_gb_57_a.wav"), "short");  // a stale, shortened factory file
    writeFile(target() + QStringLiteral("/tavrix_v30_dyn.wav.tmp"), "leftover");
    writeFile(target() + QStringLiteral("/folder/inner.wav"), "inner");
    // A file cannot be written over a folder, so this one must be removed before
    // default_cabinet.wav can be put in place.
    QDir().mkpath(target() + QStringLiteral("/default_cabinet.wav"));  // a folder under a factory name
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/keep.txt")).constData(),
                        QFile::encodeName(target() + QStringLiteral("/link.txt")).constData()), 0);
    // A recursive delete that followed this link would remove keep2.txt from the outside folder.
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/sub")).constData(),
                        QFile::encodeName(target() + QStringLiteral("/linkdir")).constData()), 0);
    // This link carries a factory name, so opening it for writing would overwrite keep.txt with a
    // cabinet's sound instead of creating a new file.
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/keep.txt")).constData(),
                        QFile::encodeName(target() + QStringLiteral("/tavrix_mesa_bal.wav")).constData()), 0);

    const auto m = manager();
    EXPECT_EQ(extract(m), std::nullopt);

    std::set<QString> expected;
    for (const auto& e : tavrixCabinetIrCatalog()) expected.insert(e.fileName());
    // Equality of the two sets covers both directions: no factory file is missing, and no junk,
    // link or .tmp file is left.
    EXPECT_EQ(entriesOf(target()), expected);
    for (const auto& e : tavrixCabinetIrCatalog()) {
        const QFileInfo info(target() + QStringLiteral("/") + e.fileName());
        // isFile follows links and would also be true for a link to a file, hence the separate
        // link check.
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << e.id.toStdString();
        EXPECT_EQ(readAll(info.filePath()), readAll(QStringLiteral(":/") + e.assetPath())) << e.id.toStdString();
    }
    EXPECT_EQ(readAll(outside + QStringLiteral("/keep.txt")), QByteArray("keep me"));
    EXPECT_EQ(readAll(outside + QStringLiteral("/sub/keep2.txt")), QByteArray("keep me too"));

    // A link planted under a file's temporary name is replaced, never written through.
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/keep.txt")).constData(),
                        QFile::encodeName(target() + QStringLiteral("/tavrix_gb_606.wav.tmp")).constData()), 0);
    EXPECT_EQ(select(m, QStringLiteral("tavrix_gb_606"), false), true);
    EXPECT_EQ(readAll(outside + QStringLiteral("/keep.txt")), QByteArray("keep me"));
    // The planted .tmp name must be gone as well, so a single selection leaves the folder as tidy
    // as a full unpacking.
    EXPECT_EQ(entriesOf(target()), expected);
}

// Both the unpacking and a selection must fail with such a base, and the selection must neither
// store its choice, although persist is true, nor reach the engine.
TEST_F(CabinetIrManagerTest, ExtractAllRefusesAnUnusableBaseAndDeletesNothing) {
    // A relative base would depend on the working folder; an empty one would mean "/cabinet_irs".
    const QString work = dir.path() + QStringLiteral("/work");
    // This is where the relative base would land once the working folder is changed below. If it
    // were accepted, unpacking would delete mine.txt as a foreign file.
    writeFile(work + QStringLiteral("/relative/cabinet_irs/mine.txt"), "mine");
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process and is put back after the loop. Keep to
    // EXPECT in between: a failing ASSERT would return early and leave the later tests in this
    // folder.
    ASSERT_TRUE(QDir::setCurrent(work));
    for (const QString& bad : {QString(), QStringLiteral("relative")}) {
        SCOPED_TRACE(bad.toStdString());
        const auto m = manager([bad] { return bad; });
        const auto error = extract(m);
        EXPECT_TRUE(error.has_value());
        EXPECT_EQ(select(m, QStringLiteral("tavrix_gb_606"), true), false);
        EXPECT_FALSE(store->containsKey(TavrixCabinetIrManager::kSelectedKey));
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(entriesOf(work + QStringLiteral("/relative/cabinet_irs")), std::set<QString>{QStringLiteral("mine.txt")});
    EXPECT_TRUE(callsStartingWith("load_cabinet").empty());
}

TEST_F(CabinetIrManagerTest, AFolderLinkIsReplacedNotFollowed) {
    const QString outside = dir.path() + QStringLiteral("/outside");
    writeFile(outside + QStringLiteral("/keep.txt"), "keep me");
    // The link is created inside the base folder, so that folder has to exist first; the unpacked
    // folder itself must not.
    QDir().mkpath(base);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(target()).constData()), 0);
    EXPECT_EQ(extract(manager()), std::nullopt);
    EXPECT_FALSE(QFileInfo(target()).isSymLink());
    // Fifteen entries, one for each in the catalogue, now lie in a real folder, while the link's
    // old destination still holds only its own file.
    EXPECT_EQ(entriesOf(target()).size(), 15u);
    EXPECT_EQ(entriesOf(outside), std::set<QString>{QStringLiteral("keep.txt")});
}

TEST_F(CabinetIrManagerTest, QuickCardChangesLoadInRequestOrder) {
    // Three presets applied before the first unpacking has finished: the last one asked for plays.
    const auto m = manager();
    // No callback is given: the unpacking is merely queued ahead of the three selections, which
    // must wait their turn behind it.
    m.extractAll({});
    TavrixPresetValues a(QStringLiteral("a")), b(QStringLiteral("b")), c(QStringLiteral("c"));
    a.cabinetIrId = QStringLiteral("tavrix_mesa_deep");
    b.cabinetIrId = QStringLiteral("lib:") + kHex;  // library file missing: the slowest path
    c.cabinetIrId = QStringLiteral("tavrix_v30_57_c");
    for (const auto* p : {&a, &b, &c}) tavrixApplyPresetCabinetIr(m, shared, *p);
    loads->waitForIdle();
    const auto calls = callsStartingWith("load_cabinet");
    // Each preset costs one engine load, in the order a, b, c. The middle one finds no library
    // file and loads the default cabinet instead, so it still counts, and the last call and the
    // loaded id both belong to c.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), "load_cabinet_ir_utf8 " + (target() + QStringLiteral("/tavrix_v30_57_c.wav")).toStdString());
    EXPECT_EQ(loads->loadedId(), QStringLiteral("tavrix_v30_57_c"));
}

TEST_F(CabinetIrManagerTest, EachAppKeepsItsOwnLoadedCabinet) {
    // Two apps in one process (two containers): a load in one is not what the other plays.
    ProviderContainer first, second;
    // The two managers share the store, the base folder and the library source and differ only in
    // their loads, so a difference in loadedIrId can come from nowhere else.
    const auto inFirst = TavrixCabinetIrManager({store, [b = base] { return b; }, irSource,
                                                 first.read(tavrixCabinetIrLoadsProvider)});
    const auto inSecond = TavrixCabinetIrManager({store, [b = base] { return b; }, irSource,
                                                  second.read(tavrixCabinetIrLoadsProvider)});
    std::optional<bool> answer;
    inFirst.selectIr(shared, QStringLiteral("tavrix_gb_606"), false, [&](bool ok) { answer = ok; });
    // Waits on the first container's loads. The fixture's select helper would not do here, because
    // it waits on the fixture's own loads, which this manager does not use.
    TavrixCabinetIrManager::waitForIdle(first);
    EXPECT_EQ(answer, true);
    EXPECT_EQ(inFirst.loadedIrId(), QStringLiteral("tavrix_gb_606"));
    EXPECT_EQ(inSecond.loadedIrId(), std::nullopt);
    EXPECT_EQ(second.read(tavrixCabinetIrLoadsProvider)->loadedId(), std::nullopt);
}

TEST_F(CabinetIrManagerTest, AnswerForAClosedPageIsDropped) {
    const auto m = manager();
    bool called = false;
    auto* page = new QObject;
    // The last argument ties the answer to the page's lifetime. The page is deleted before the
    // wait, while the request is still open, and then the engine load is dropped together with the
    // callback.
    m.selectIr(shared, QStringLiteral("tavrix_gb_606"), true, [&](bool) { called = true; }, page);
    delete page;
    loads->waitForIdle();
    EXPECT_FALSE(called);
    EXPECT_TRUE(callsStartingWith("load_cabinet").empty());
}

}  // namespace
}  // namespace tavrix
