// The tone library's catalogue for the rig over fixture libraries written by the library's own
// store: what it lists, its two caches, and a library cabinet and amp model reaching the engine.
#include "core/logging/tavrix_console_log.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// absent leaves the item without a technical record, while open gives it a record whose
// includesCabinet is not set. The listing has to treat both as "no cabinet".
enum class NamInfo { absent, includesCabinet, noCabinet, open };

// One item of a fixture library and the files that exist for it.
struct FixtureItem {
    // The defaults describe an impulse response the catalogue lists: checked for structure,
    // converted, both copies on disk. So {"cab"} alone is a usable cabinet, while a model has to
    // be given the engine level before it is listed.
    FixtureItem(std::string name, ToneFileKind kind = ToneFileKind::impulseResponse,
                ToneVerificationLevel verification = ToneVerificationLevel::structure,
                std::optional<ToneFindingSeverity> finding = std::nullopt, bool conversion = true, bool storedCopy = true,
                bool convertedCopy = true, NamInfo namInfo = NamInfo::absent)
        : name(std::move(name)), kind(kind), verification(verification), finding(finding), conversion(conversion),
          storedCopy(storedCopy), convertedCopy(convertedCopy), namInfo(namInfo) {}

    // Also the source of the item's id, so names within one fixture library must differ.
    std::string name;
    ToneFileKind kind;
    ToneVerificationLevel verification;
    // Severity of the single finding the item carries; none leaves its findings empty.
    std::optional<ToneFindingSeverity> finding;
    bool conversion;     // an impulse response's conversion record
    bool storedCopy;     // originais/<id>.<ext>
    bool convertedCopy;  // convertidos/<id>.wav, when converted
    NamInfo namInfo;
};

// Hashes the name instead of the file's bytes, because the fixture's stored copies share the same
// content and would otherwise share one id. The result is 64 lower-case hex digits, the form that
// isLibraryId accepts.
std::string idFor(const std::string& name) {
    return QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Sha256).toHex().toStdString();
}

// The rig's form of an id. The index and the file names use the bare hash, so the prefix must not
// reach makeItem or storedPath.
QString libraryId(const std::string& name) { return QStringLiteral("lib:") + QString::fromStdString(idFor(name)); }

// Read from the program's Qt resources. If the resource is not linked in, the result is empty and
// the converted copies are written as empty files.
QByteArray factoryResponse() {
    QFile f(QStringLiteral(":/assets/cabinet_irs/tavrix_gb_57_a.wav"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void and leaves just this helper: the caller carries on
// after a failed open, with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Builds the index record alone and touches no file. Whether the copies it names exist is decided
// in writeLibrary, which lets a test describe an item whose file is gone.
ToneLibraryItem makeItem(const FixtureItem& fixture) {
    ToneLibraryItem item;
    item.id = idFor(fixture.name);
    item.kind = fixture.kind;
    item.displayName = fixture.name;
    item.originalFileName = fixture.name + (fixture.kind == ToneFileKind::nam ? ".nam" : ".wav");
    item.storedFileName = item.id + (fixture.kind == ToneFileKind::nam ? ".nam" : ".wav");
    item.sizeBytes = 1000;
    item.analysis.kind = fixture.kind;
    item.analysis.fileName = item.originalFileName;
    item.analysis.verification = fixture.verification;
    if (fixture.finding) item.analysis.findings.push_back({"achado_de_teste", *fixture.finding, "texto", std::nullopt});
    // For includesCabinet and noCabinet one of the two assignments below sets the flag; for open
    // neither matches, and the record is left with the flag unset.
    if (fixture.namInfo != NamInfo::absent) {
        item.analysis.nam = NamTechnicalInfo{};
        if (fixture.namInfo == NamInfo::includesCabinet) item.analysis.nam->includesCabinet = true;
        if (fixture.namInfo == NamInfo::noCabinet) item.analysis.nam->includesCabinet = false;
    }
    // A model ignores the fixture's conversion flag, so model rows that leave it at its default of
    // true still get no conversion record.
    if (fixture.kind == ToneFileKind::impulseResponse && fixture.conversion) {
        ToneIrConversion conversion;
        conversion.fileName = item.id + ".wav";
        conversion.sha256 = std::string(64, '0');
        item.conversion = conversion;
    }
    return item;
}

// A library folder in a temporary folder and a catalogue over it, whose root the tests may take
// away (`rooted`); the preset application looks models up in that catalogue while it lives.
class FixtureLibrary {
public:
    FixtureLibrary() {
        root = dir.path() + QStringLiteral("/tavrix_library");
        // The resolver reads root and rooted through this when it is called, so a test can change
        // either after construction and the same source follows. The captured pointer also means
        // the fixture must stay where it was built.
        source = std::make_shared<ToneLibraryIrSource>(
            ToneLibraryIrSource::RootResolver([this]() -> std::optional<QString> {
                if (!rooted) return std::nullopt;
                return root;
            }));
    }
    ~FixtureLibrary() {
        // Work still running may call the resolver or read the folder, so it has to end before the
        // members it uses are destroyed.
        source->waitForIdle();
    }

    // Writes the index through the store (a second call leaves the first index in the backup)
    // and the copies each item has.
    void writeLibrary(const std::vector<FixtureItem>& specs) {
        ASSERT_TRUE(QDir().mkpath(root));
        ToneLibraryStore store(root);
        std::vector<ToneLibraryItem> items;
        for (const FixtureItem& fixture : specs) {
            const ToneLibraryItem item = makeItem(fixture);
            // The text "stored" is no model. Listing asks just that the stored copy exists, so the
            // content does not matter here.
            if (fixture.storedCopy) writeFile(store.storedFile(QString::fromStdString(item.storedFileName)), "stored");
            // The converted copy does get a real WAV, because the engine test at the end loads it.
            if (item.conversion && fixture.convertedCopy)
                writeFile(store.convertedFile(QString::fromStdString(item.conversion->fileName)), factoryResponse());
            items.push_back(item);
        }
        store.saveIndex(items);
    }

    // Turns the callback into a return value. waitForIdle returns after the answer has been
    // delivered, so the captured local is still alive when it is written. The optional tells "no
    // answer came" from an empty list, and an error answer fails the test.
    std::vector<LibraryIrEntry> irs() {
        std::optional<std::vector<LibraryIrEntry>> out;
        source->usableIrs([&](std::vector<LibraryIrEntry> e) { out = std::move(e); },
                          [](const QString& e) { ADD_FAILURE() << e.toStdString(); });
        source->waitForIdle();
        EXPECT_TRUE(out.has_value());
        return out.value_or(std::vector<LibraryIrEntry>{});
    }
    std::vector<LibraryNamEntry> nams() {
        std::optional<std::vector<LibraryNamEntry>> out;
        source->usableNams([&](std::vector<LibraryNamEntry> e) { out = std::move(e); },
                           [](const QString& e) { ADD_FAILURE() << e.toStdString(); });
        source->waitForIdle();
        EXPECT_TRUE(out.has_value());
        return out.value_or(std::vector<LibraryNamEntry>{});
    }
    std::optional<QString> nameFor(const QString& id) {
        // The outer optional says whether the callback ran, the inner one whether a name was
        // found. Both give std::nullopt to the caller, so the check below is what exposes a
        // missing answer.
        std::optional<std::optional<QString>> out;
        source->nameFor(id, [&](std::optional<QString> n) { out = std::move(n); });
        source->waitForIdle();
        EXPECT_TRUE(out.has_value());
        return out.value_or(std::nullopt);
    }
    static std::vector<std::string> namesOf(const auto& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.displayName.toStdString());
        return out;
    }
    // Made absolute because the listing returns absolute paths and the tests compare them as text.
    QString storedPath(const std::string& name, const char* ext) const {
        return QFileInfo(root + QStringLiteral("/originais/") + QString::fromStdString(idFor(name)) +
                         QString::fromLatin1(ext))
            .absoluteFilePath();
    }

    // Declared first and therefore destroyed last: the folder is still there while the source is
    // released.
    QTemporaryDir dir;
    QString root;
    // False makes the resolver answer "no library folder", which the catalogue treats differently
    // from a root whose folder was deleted.
    bool rooted = true;
    std::shared_ptr<ToneLibraryIrSource> source;
};

class ToneLibraryCatalogueTest : public ::testing::Test, public FixtureLibrary {};

// The prefix and the digits are both matched by case, and the length must be exactly 64. The
// upper-case row keeps the length right, 63 digits plus "A", so its case alone can reject it.
TEST(ToneLibraryIrSourceIds, LibraryIdForm) {
    const QString hex = QString::fromStdString(idFor("x"));
    const struct {
        const char* what;
        std::optional<QString> id;
        bool library;
    } cases[] = {
        {"64 lower-case digits", QStringLiteral("lib:") + hex, true},
        {"one upper-case digit", QStringLiteral("lib:") + hex.left(63) + QStringLiteral("A"), false},
        {"63 digits", QStringLiteral("lib:") + hex.left(63), false},
        {"65 digits", QStringLiteral("lib:") + hex + QStringLiteral("0"), false},
        {"upper-case prefix", QStringLiteral("LIB:") + hex, false},
        {"no prefix", hex, false},
        {"empty", QString(), false},
        {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ToneLibraryIrSource::isLibraryId(c.id), c.library) << c.what;
}

TEST_F(ToneLibraryCatalogueTest, ListsOnlyWhatTheEngineCanUseNow) {
    using S = ToneFindingSeverity;
    using V = ToneVerificationLevel;
    const auto nam = ToneFileKind::nam;
    const auto ir = ToneFileKind::impulseResponse;
    // An impulse response needs a conversion record, the converted file on disk and no blocking
    // finding; its verification level does not matter, as the V::none row shows. A model needs the
    // engine level, its stored copy and neither a blocking nor an unverifiable finding. A
    // limitation rules out neither kind.
    const struct {
        FixtureItem item;
        bool listedAsIr;
        bool listedAsNam;
    } rows[] = {
        {{"ir converted", ir, V::structure}, true, false},
        {{"ir with limits", ir, V::structure, S::limitation}, true, false},
        {{"ir not verified", ir, V::none}, true, false},
        {{"ir without conversion", ir, V::structure, {}, false}, false, false},
        {{"ir converted copy deleted", ir, V::structure, {}, true, true, false}, false, false},
        {{"ir incompatible", ir, V::structure, S::blocking}, false, false},
        {{"nam probed", nam, V::engine, {}, false, true, false, NamInfo::includesCabinet}, false, true},
        {{"nam probed with limits", nam, V::engine, S::limitation, false, true, false, NamInfo::noCabinet}, false, true},
        {{"nam without information", nam, V::engine}, false, true},
        {{"nam cabinet open", nam, V::engine, {}, false, true, false, NamInfo::open}, false, true},
        {{"nam structure only", nam, V::structure}, false, false},
        {{"nam not verified", nam, V::engine, S::unverifiable}, false, false},
        {{"nam incompatible", nam, V::engine, S::blocking}, false, false},
        {{"nam stored copy gone", nam, V::engine, {}, false, false}, false, false},
    };
    std::vector<FixtureItem> specs;
    for (const auto& r : rows) specs.push_back(r.item);
    // All rows go into one library, so an unusable item must be skipped without disturbing the
    // listing of its neighbours.
    writeLibrary(specs);

    const auto irList = irs();
    const auto namList = nams();
    // Searches by id and checks the name on a match, so an entry listed under another item's name
    // fails as well.
    auto listed = [](const auto& list, const std::string& name) {
        for (const auto& e : list) {
            if (e.id == libraryId(name)) {
                EXPECT_EQ(e.displayName.toStdString(), name);
                return true;
            }
        }
        return false;
    };
    for (const auto& r : rows) {
        EXPECT_EQ(listed(irList, r.item.name), r.listedAsIr) << r.item.name;
        EXPECT_EQ(listed(namList, r.item.name), r.listedAsNam) << r.item.name;
    }
    for (const auto& e : namList) {
        // Just the row with NamInfo::includesCabinet may report a cabinet. The rows with
        // noCabinet, with open and without a record all have to give false.
        EXPECT_EQ(e.includesCabinet, e.id == libraryId("nam probed")) << e.displayName.toStdString();
        EXPECT_EQ(e.path, storedPath(e.displayName.toStdString(), ".nam"));
        EXPECT_TRUE(QFileInfo(e.path).isAbsolute());
    }
}

// Looking items up by id says of each what the listings say, and nothing of the items not asked
// for; ids that are no library's are passed over, and a library without an index still answers.
TEST_F(ToneLibraryCatalogueTest, LookUpSaysWhatTheListingsSayOfTheItemsAskedForOnly) {
    using S = ToneFindingSeverity;
    using V = ToneVerificationLevel;
    const auto nam = ToneFileKind::nam;
    const auto ir = ToneFileKind::impulseResponse;
    // Three of these rows are usable: the converted response, the probed model and the model whose
    // cabinet question is open. For the others a lookup has to leave the caches empty.
    const FixtureItem rows[] = {
        {"ir converted", ir, V::structure},
        {"ir converted copy deleted", ir, V::structure, {}, true, true, false},
        {"ir incompatible", ir, V::structure, S::blocking},
        {"nam probed", nam, V::engine, {}, false, true, false, NamInfo::includesCabinet},
        {"nam structure only", nam, V::structure},
        {"nam stored copy gone", nam, V::engine, {}, false, false},
        {"nam with cabinet open", nam, V::engine, {}, false, true, false, NamInfo::open},
    };
    writeLibrary({std::begin(rows), std::end(rows)});
    // The full listings serve as the expected values, so this test checks that the two routes
    // agree and leaves the rules themselves to the listing test above.
    std::map<QString, LibraryNamEntry> listedNams;
    for (const auto& e : nams()) listedNams.emplace(e.id, e);
    std::map<QString, QString> listedNames;
    for (const auto& e : irs()) listedNames.emplace(e.id, e.displayName);
    // Model names join the same map, since cachedName answers for both kinds.
    for (const auto& [id, e] : listedNams) listedNames.emplace(id, e.displayName);

    for (const FixtureItem& row : rows) {
        SCOPED_TRACE(row.name);
        const QString id = libraryId(row.name);
        // A new source for each row starts with empty caches, so whatever it holds afterwards came
        // from this one lookUp.
        ToneLibraryIrSource fresh(root);
        int answers = 0;
        // The request mixes a factory id, a malformed library id and the wanted id twice. The
        // callback must still run once for the whole request, not once per id.
        fresh.lookUp({QStringLiteral("default_cabinet"), id, QStringLiteral("lib:abc"), id}, [&answers] { ++answers; });
        fresh.waitForIdle();
        EXPECT_EQ(answers, 1);
        const auto nam = listedNams.find(id);
        EXPECT_EQ(fresh.cachedNam(id), nam == listedNams.end() ? std::nullopt : std::optional(nam->second));
        const auto name = listedNames.find(id);
        EXPECT_EQ(fresh.cachedName(id), name == listedNames.end() ? std::nullopt : std::optional(name->second));
        // lookUp reads an index that contains the other rows too, so this shows that it keeps just
        // what was asked for.
        for (const FixtureItem& other : rows) {
            if (other.name == row.name) continue;
            EXPECT_FALSE(fresh.cachedName(libraryId(other.name))) << other.name;
        }
    }

    // The library was written once, so no earlier index lies in a backup and nothing is left to
    // read. The lookup must still answer, or a caller waiting for it would hang.
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/library.json")));
    ToneLibraryIrSource withoutIndex(root);
    int answers = 0;
    withoutIndex.lookUp({libraryId("nam probed")}, [&answers] { ++answers; });
    withoutIndex.waitForIdle();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(withoutIndex.cachedNam(libraryId("nam probed")));
}

// A plain comparison by character code puts capitals first and would give Alpha, Delta, bravo,
// charlie and Yankee, x-ray, zulu. Comparing lower-cased names gives the orders below, while the
// original spelling is what gets returned.
TEST_F(ToneLibraryCatalogueTest, SortsByLowerCasedNames) {
    const auto nam = ToneFileKind::nam;
    const auto engine = ToneVerificationLevel::engine;
    writeLibrary({{"charlie"}, {"bravo"}, {"Alpha"}, {"Delta"},
                  {"zulu", nam, engine}, {"Yankee", nam, engine}, {"x-ray", nam, engine}});
    EXPECT_THAT(namesOf(irs()), ElementsAre("Alpha", "bravo", "charlie", "Delta"));
    EXPECT_THAT(namesOf(nams()), ElementsAre("x-ray", "Yankee", "zulu"));
}

TEST_F(ToneLibraryCatalogueTest, ListsFromTheBackupWhenTheMainIndexIsGone) {
    writeLibrary({{"first"}});
    writeLibrary({{"first"}, {"second"}});  // the first index goes to the backup
    EXPECT_THAT(namesOf(irs()), ElementsAre("first", "second"));
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/library.json")));
    // The files of "second" are still on disk, but the backup predates it. The listing follows the
    // index and does not scan the folders.
    EXPECT_THAT(namesOf(irs()), ElementsAre("first"));
}

TEST_F(ToneLibraryCatalogueTest, CachedNamAnswersOnlyForListedModels) {
    const auto nam = ToneFileKind::nam;
    writeLibrary({{"amp", nam, ToneVerificationLevel::engine, {}, false, true, false, NamInfo::includesCabinet},
                  {"cab"}});
    EXPECT_FALSE(source->cachedNam(libraryId("amp")));  // no listing yet
    nams();
    const auto amp = source->cachedNam(libraryId("amp"));
    ASSERT_TRUE(amp);
    // The last value is the cabinet flag, true here because the item was written with
    // NamInfo::includesCabinet.
    EXPECT_EQ(*amp, (LibraryNamEntry{libraryId("amp"), QStringLiteral("amp"), storedPath("amp", ".nam"), true}));
    EXPECT_EQ(TavrixLibraryNamLookup(source).cachedNam(libraryId("amp")), amp);  // the preset application's view
    // An impulse response is never found in the model cache, even though its id has the same form.
    EXPECT_FALSE(source->cachedNam(libraryId("cab")));
    EXPECT_FALSE(source->cachedNam(std::nullopt));
    // Ids are matched exactly; a change of case is a miss, not another spelling of the same item.
    EXPECT_FALSE(source->cachedNam(libraryId("amp").toUpper()));
}

TEST_F(ToneLibraryCatalogueTest, ADeletedFolderEmptiesTheModelCacheAndKeepsTheNames) {
    writeLibrary({{"amp", ToneFileKind::nam, ToneVerificationLevel::engine}, {"cab"}});
    irs();
    nams();
    ASSERT_TRUE(source->cachedNam(libraryId("amp")));
    // The resolver still returns the root, so the listings below really look for the library and
    // find nothing. That result replaces the model cache, and a deleted model is no longer
    // offered, while names already seen stay known.
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_THAT(nams(), IsEmpty());
    EXPECT_THAT(irs(), IsEmpty());
    EXPECT_FALSE(source->cachedNam(libraryId("amp")));
    EXPECT_EQ(source->cachedName(libraryId("amp")), QStringLiteral("amp"));
    EXPECT_EQ(source->cachedName(libraryId("cab")), QStringLiteral("cab"));
}

TEST_F(ToneLibraryCatalogueTest, WithoutARootListingsAreEmptyAndTheCachesStay) {
    writeLibrary({{"amp", ToneFileKind::nam, ToneVerificationLevel::engine}});
    nams();
    // With no root there is nothing to read, so an empty listing says nothing about the models and
    // leaves their cache alone. pathFor, in contrast, builds its path from the root and has to
    // give up.
    rooted = false;
    EXPECT_THAT(nams(), IsEmpty());
    EXPECT_TRUE(source->cachedNam(libraryId("amp")));
    EXPECT_FALSE(source->pathFor(libraryId("amp")));
    bool warmed = false;
    source->warmUp([&] { warmed = true; });
    // Checked without waitForIdle, so the callback has to run inside warmUp itself.
    EXPECT_TRUE(warmed);  // nothing to read: at once
}

// nameFor looks in the cache first. A miss starts one listing of impulse responses and then
// answers from the cache, found or not. So the model's name stays unknown until nams() has put it
// there, and after that the same question succeeds.
TEST_F(ToneLibraryCatalogueTest, NameForReloadsImpulseResponsesOnceOnAMiss) {
    writeLibrary({{"cab"}, {"amp", ToneFileKind::nam, ToneVerificationLevel::engine}});
    EXPECT_FALSE(source->cachedName(libraryId("cab")));
    EXPECT_EQ(nameFor(libraryId("cab")), QStringLiteral("cab"));  // one listing filled the cache
    EXPECT_EQ(source->cachedName(libraryId("cab")), QStringLiteral("cab"));
    EXPECT_EQ(nameFor(libraryId("amp")), std::nullopt);  // models are not listed on a miss
    nams();
    EXPECT_EQ(nameFor(libraryId("amp")), QStringLiteral("amp"));
    // Answered from the cache, without a listing, while the library is gone.
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_EQ(nameFor(libraryId("cab")), QStringLiteral("cab"));
}

// Neither call here is preceded by a listing: pathFor works from the id and the root and then
// looks for the file. "gone" has a conversion record in the index, which is not enough without the
// copy.
TEST_F(ToneLibraryCatalogueTest, PathForOnlyWhenTheConvertedCopyExists) {
    writeLibrary({{"cab"}, {"gone", ToneFileKind::impulseResponse, ToneVerificationLevel::structure, {}, true, true, false}});
    EXPECT_EQ(source->pathFor(libraryId("cab")),
              root + QStringLiteral("/convertidos/") + QString::fromStdString(idFor("cab")) + QStringLiteral(".wav"));
    EXPECT_FALSE(source->pathFor(libraryId("gone")));
    // The bare hash lacks the "lib:" prefix and is refused, although the file it would lead to
    // exists.
    EXPECT_FALSE(source->pathFor(QString::fromStdString(idFor("cab"))));
}

TEST_F(ToneLibraryCatalogueTest, WarmUpFillsBothCaches) {
    writeLibrary({{"cab"}, {"amp", ToneFileKind::nam, ToneVerificationLevel::engine}});
    bool warmed = false;
    // One call covers both kinds, so a cabinet's name and a model's entry can be read from the
    // caches without asking for either listing.
    source->warmUp([&] { warmed = true; });
    EXPECT_FALSE(warmed);  // read on the catalogue's worker
    source->waitForIdle();
    EXPECT_TRUE(warmed);
    EXPECT_EQ(source->cachedName(libraryId("cab")), QStringLiteral("cab"));
    EXPECT_EQ(source->cachedName(libraryId("amp")), QStringLiteral("amp"));
    EXPECT_TRUE(source->cachedNam(libraryId("amp")));
}

TEST_F(ToneLibraryCatalogueTest, WarmUpOfADamagedLibraryStillFinishes) {
    ASSERT_TRUE(QDir().mkpath(root));
    // The two files fail in different ways: this one is not JSON at all, while the backup below
    // parses but is an array and not an index. Neither may keep the callback from running.
    writeFile(root + QStringLiteral("/library.json"), "{ not json");
    writeFile(root + QStringLiteral("/library.json.bak"), "[]");
    bool warmed = false;
    source->warmUp([&] { warmed = true; });
    source->waitForIdle();
    EXPECT_TRUE(warmed);
    EXPECT_THAT(irs(), IsEmpty());
}

TEST_F(ToneLibraryCatalogueTest, AnIndexAndBackupThatBothFailToReadAreLoggedOnceAndReported) {
    std::vector<std::string> logs;
    // The sink is shared by the whole process and holds a reference to the local logs, so it is
    // cleared again before this function ends.
    setTavrixConsoleSink([&logs](const QString& line) { logs.push_back(line.toStdString()); });
    // "good" is no file content: it tells the loop to produce a proper backup through the store.
    // The second row shows that valid JSON of another format counts as unreadable too.
    const struct {
        const char* what;
        const char* index;   // null: no such file
        const char* backup;  // null: no such file
        bool unreadable;
    } cases[] = {
        {"both damaged", "{ not json", "[]", true},
        {"only the index, damaged", "{\"format\": \"other\"}", nullptr, true},
        {"the backup reads", "{ not json", "good", false},
        {"no library yet", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs.clear();
        root = dir.path() + QStringLiteral("/") + QString::fromLatin1(c.what);
        // A new source for each case starts without an earlier failure, so the count of log lines
        // belongs to this case alone. It takes the root as a fixed path, in place of the fixture's
        // resolver.
        source = std::make_shared<ToneLibraryIrSource>(root);
        ASSERT_TRUE(QDir().mkpath(root));
        // The second write moves the first index into the backup. This must happen before the
        // damaged index is written further down, or the store would replace the damaged file with
        // a good one.
        if (c.backup && std::string(c.backup) == "good") {
            writeLibrary({{"first"}});
            writeLibrary({{"first"}, {"second"}});  // the first index goes to the backup
        } else if (c.backup) {
            writeFile(root + QStringLiteral("/library.json.bak"), c.backup);
        }
        if (c.index) writeFile(root + QStringLiteral("/library.json"), c.index);

        // The warm-up and the two listings each meet the same damaged files, yet the log must hold
        // a single line. An empty callback is accepted here.
        source->warmUp({});
        source->waitForIdle();
        irs();
        nams();
        EXPECT_EQ(source->unreadable(), c.unreadable);
        if (c.unreadable) {
            // Stops before logs[0] is read when no line was logged.
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0], "TAVRIX BIBLIOTECA: não foi possível ler " + root.toStdString() +
                                   "/library.json nem seu .bak; a biblioteca fica fora dos seletores");
        } else {
            EXPECT_THAT(logs, IsEmpty());
        }
    }
    // A library that reads again is no longer reported.
    writeLibrary({{"cab"}});
    EXPECT_THAT(namesOf(irs()), ElementsAre("cab"));
    EXPECT_FALSE(source->unreadable());
    setTavrixConsoleSink({});
}

TEST_F(ToneLibraryCatalogueTest, CabinetDisplayNames) {
    writeLibrary({{"Minha Caixa"}});
    const QString id = libraryId("Minha Caixa");
    // No preference store or support folder is passed; giving a display name needs just the
    // factory names and the library source.
    const TavrixCabinetIrManager cabinets({{}, {}, source});
    EXPECT_EQ(cabinets.displayNameFor(id), QStringLiteral("MINHA BIBLIOTECA"));  // not cached
    EXPECT_EQ(cabinets.displayNameFor(QStringLiteral("viredur_05_don_spinacio")),
              QStringLiteral("TAVRIX GB 57 LO"));
    std::vector<QString> answers;
    auto collect = [&](QString name) { answers.push_back(std::move(name)); };
    // Four routes to a name: an item in the library, a library id with no item behind it, which
    // gets the general library label, an id that yields the default name, and no id at all, which
    // gives the default as well.
    cabinets.displayNameForAsync(id, collect);
    cabinets.displayNameForAsync(libraryId("not in the library"), collect);
    cabinets.displayNameForAsync(QStringLiteral("tavrix_64_ac30_2x12_blue"), collect);
    cabinets.displayNameForAsync(std::nullopt, collect);
    source->waitForIdle();
    // Compared without order, so the test does not depend on whether names known at once arrive
    // ahead of those that wait for the library to be read.
    EXPECT_THAT(answers, ::testing::UnorderedElementsAre(QStringLiteral("Minha Caixa"), QStringLiteral("MINHA BIBLIOTECA"),
                                                         QStringLiteral("TAVRIX DEFAULT"), QStringLiteral("TAVRIX DEFAULT")));
    EXPECT_EQ(cabinets.displayNameFor(id), QStringLiteral("Minha Caixa"));  // cached since
}

// Two containers of one process, each over its own library: neither sees the other's listings,
// names, models or unreadable index.
TEST(ToneLibraryIrSourceContainers, EachContainerListsAndCachesItsOwnLibrary) {
    ProviderContainer plain[2];
    // Without an override each container builds its own source, so two containers must not receive
    // the same object.
    EXPECT_NE(plain[0].read(toneLibraryIrSourceProvider), plain[1].read(toneLibraryIrSourceProvider));

    FixtureLibrary fixtures[2];
    fixtures[0].writeLibrary({{"Caixa A"}, {"Amp A", ToneFileKind::nam, ToneVerificationLevel::engine}});
    ASSERT_TRUE(QDir().mkpath(fixtures[1].root));
    writeFile(fixtures[1].root + QStringLiteral("/library.json"), "{ not json");
    ProviderContainer containers[2];
    for (int i = 0; i < 2; ++i) {
        // root is copied into the closure, which therefore does not depend on the loop or on the
        // fixture when the container calls it.
        containers[i].overrideWith(toneLibraryIrSourceProvider,
                                   [root = fixtures[i].root](ProviderRef&) { return std::make_shared<ToneLibraryIrSource>(root); });
    }
    const auto first = containers[0].read(toneLibraryIrSourceProvider);
    const auto second = containers[1].read(toneLibraryIrSourceProvider);
    std::vector<LibraryIrEntry> listed[2];
    // Both sources are given their work before either is waited for, so the two can overlap and
    // state shared between them would have a chance to show.
    first->warmUp({});
    first->usableIrs([&](std::vector<LibraryIrEntry> e) { listed[0] = std::move(e); });
    second->warmUp({});
    second->usableIrs([&](std::vector<LibraryIrEntry> e) { listed[1] = std::move(e); });
    first->waitForIdle();
    second->waitForIdle();

    EXPECT_THAT(FixtureLibrary::namesOf(listed[0]), ElementsAre("Caixa A"));
    EXPECT_THAT(listed[1], IsEmpty());
    EXPECT_EQ(first->cachedName(libraryId("Caixa A")), QStringLiteral("Caixa A"));
    EXPECT_TRUE(first->cachedNam(libraryId("Amp A")));
    EXPECT_FALSE(first->unreadable());
    EXPECT_FALSE(second->cachedName(libraryId("Caixa A")));
    EXPECT_FALSE(second->cachedNam(libraryId("Amp A")));
    EXPECT_FALSE(second->pathFor(libraryId("Caixa A")));
    EXPECT_TRUE(second->unreadable());
}

// A card naming a listed library model, applied to the recording engine.
class ToneLibraryCatalogueRecordingTest : public testing::RecordingBridgeTest, public FixtureLibrary {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        // The preset values keep state shared across the process. Clearing it before and after
        // each test stops one card's values from reaching the next test.
        TavrixPresetValues::resetSharedState();
    }
    void TearDown() override {
        TavrixPresetValues::resetSharedState();
        RecordingBridgeTest::TearDown();
    }
};

TEST_F(ToneLibraryCatalogueRecordingTest, ACardWithAListedLibraryModelSelectsItsStoredCopy) {
    writeLibrary({{"full rig", ToneFileKind::nam, ToneVerificationLevel::engine, {}, false, true, false,
                             NamInfo::includesCabinet},
                            {"head only", ToneFileKind::nam, ToneVerificationLevel::engine}});
    TavrixPresetFields fields;
    fields.namUserId = libraryId("full rig");
    const TavrixPresetValues card(QStringLiteral("c"), fields);
    // Applying a card reads the model cache and starts no listing, so a model that has not been
    // listed yet leads to no call on the engine.
    card.applyTo(*bridge, TavrixLibraryNamLookup(source));
    EXPECT_THAT(callsStartingWith("select_nam_file"), IsEmpty());  // not listed yet

    nams();
    // Drops the calls recorded by the first application, so the match below sees just the second
    // one.
    recorder.reset();
    card.applyTo(*bridge, TavrixLibraryNamLookup(source));
    // The trailing 1 is the entry's cabinet flag. "head only" was written without a technical
    // record, so the same call for it ends in 0.
    EXPECT_THAT(callsStartingWith("select_nam_file"),
                ElementsAre("select_nam_file " + storedPath("full rig", ".nam").toStdString() + " 1"));

    // No new listing is needed: the nams() call above cached both models.
    fields.namUserId = libraryId("head only");
    recorder.reset();
    TavrixPresetValues(QStringLiteral("h"), fields).applyTo(*bridge, TavrixLibraryNamLookup(source));
    EXPECT_THAT(callsStartingWith("select_nam_file"),
                ElementsAre("select_nam_file " + storedPath("head only", ".nam").toStdString() + " 0"));
}

// A card whose cabinet is a library impulse response, on the real engine library.
TEST_F(ToneLibraryCatalogueTest, RealEngineLoadsALibraryCabinetByItsId) {
    // The converted copy is the factory response, so the engine has a real WAV to load. Nothing is
    // listed first; the cabinet is reached by its id alone.
    writeLibrary({{"Caixa Real"}});
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    std::shared_ptr<TavrixEngineBridge> bridge = TavrixEngineBridge::create(library);
    bridge->prepare();
    // Preferences live in the fixture's temporary folder, so the selection starts from the default
    // and the test leaves the user's own settings alone.
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    // Its own loads: nothing loaded yet.
    const TavrixCabinetIrManager manager({store, [d = dir.path()] { return d + QStringLiteral("/support"); }, source});

    const QString id = libraryId("Caixa Real");
    TavrixPresetFields fields;
    fields.cabinetIrId = id;
    // Empty until the engine has answered, which keeps a missing answer apart from a refusal.
    std::optional<bool> accepted;
    manager.selectIr(bridge, TavrixPresetValues(QStringLiteral("c"), fields).cabinetIrId, false,
                     [&](bool ok) { accepted = ok; });
    // The load finishes in the background; accepted and loadedIrId are settled once the manager is
    // idle.
    manager.waitForIdle();
    EXPECT_EQ(accepted, true);  // the engine took convertidos/<id>.wav
    EXPECT_EQ(manager.loadedIrId(), id);
    EXPECT_EQ(manager.selectedId(), QStringLiteral("default_cabinet"));  // a card's cabinet is not stored

    // Goes the way a preset does, through the helper that takes the cabinet from the card, and
    // must end with the same response loaded.
    tavrixApplyPresetCabinetIr(manager, bridge, TavrixPresetValues(QStringLiteral("c"), fields));
    manager.waitForIdle();
    EXPECT_EQ(manager.loadedIrId(), id);

    // Loading the cabinet did not list the library, so its name is still unknown and the general
    // label is given until irs() fills the cache.
    EXPECT_EQ(manager.displayNameFor(id), QStringLiteral("MINHA BIBLIOTECA"));
    irs();
    EXPECT_EQ(manager.displayNameFor(id), QStringLiteral("Caixa Real"));
    bridge->dispose();
    // Writes out what the store still holds before the temporary folder with its file is removed.
    store->flush();
}

}  // namespace
}  // namespace tavrix
