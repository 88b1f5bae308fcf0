/*
 * Follows a pack through export, planning, applying and undoing. Planning and export tests use an
 * in-memory library table with real files behind it, while apply tests open the real library and
 * preference store in a temporary folder. A plan sorts resources into present, to import and
 * missing, and repairs the presets; applying it saves files and presets and returns a record; undo
 * consumes that record. The SHA-256 of a file's bytes ties these steps together, as the library
 * key and, after "lib:", as the reference inside a preset.
 */
#include "core/prefs/preference_store.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "support/tone_extension_collaborators.h"
#include "features/tone_pack/application/tavrix_pack_export.h"
#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_zip.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// Gives lowercase hex, the same form the library uses for its ids, so tests can work out a file's
// id before it is imported.
std::string packSvcSha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

QString packSvcLib(const std::string& sha) { return QString::fromStdString("lib:" + sha); }

// Creates missing parent folders and replaces earlier content, which lets a test alter a library
// file behind the library's back. A failed open ends only this helper, not the calling test,
// though the test is still marked as failed.
void packSvcWrite(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The library as a table: files by SHA-256, with their bytes on disk.
class PackSvcFakeLibrary : public TavrixPackLibraryPort {
public:
    explicit PackSvcFakeLibrary(QString folder) : folder_(std::move(folder)) {}
    // The file is stored under its hash with no extension, so the type lives only in the table.
    // Adding the same bytes twice overwrites one entry instead of making two.
    std::string add(const QByteArray& bytes, TavrixPackResourceType type, const std::string& name) {
        const std::string sha = packSvcSha(bytes);
        const QString path = folder_ + "/" + QString::fromStdString(sha);
        packSvcWrite(path, bytes);
        files[sha] = TavrixPackLibraryFile{sha, type, name, path};
        return sha;
    }
    // Looks in the table and not on disk, so a file that a test has changed or enlarged is still
    // found. The export refusal test depends on that.
    std::optional<TavrixPackLibraryFile> find(const std::string& sha256) override {
        const auto it = files.find(sha256);
        return it == files.end() ? std::nullopt : std::optional<TavrixPackLibraryFile>(it->second);
    }
    bool holds(const std::string& sha256) override { return files.count(sha256) > 0; }
    // Planning and exporting are expected to leave the library alone, so an import attempted
    // through this fake surfaces as an exception.
    std::string importFile(const QString&, const std::string&) override { throw TavrixPackException("não"); }
    void remove(const std::string& sha256) override { files.erase(sha256); }

    std::map<std::string, TavrixPackLibraryFile> files;

private:
    QString folder_;
};

// A preset can name a cabinet twice: in its values and as its own choice. They are separate
// arguments here because the plan resolves each one. Passing {} for an optional leaves that
// reference unset.
TavrixUserPreset packSvcPreset(const QString& id, const QString& name, std::optional<QString> amp,
                               std::optional<QString> valuesCab, std::optional<QString> ownCab,
                               const QString& base = QStringLiteral("clean")) {
    TavrixUserPreset preset{id, name, TavrixPresetValues(base), std::move(ownCab)};
    preset.values.namUserId = std::move(amp);
    preset.values.cabinetIrId = std::move(valuesCab);
    return preset;
}

// A pack made by hand: the presets (Windows calibration) and the resources as given.
TavrixPackContent packSvcContent(const std::vector<TavrixUserPreset>& presets,
                                 const std::vector<std::pair<TavrixPackResource, QByteArray>>& resources) {
    TavrixPackContent content;
    content.manifest.packId = "pack1";
    content.manifest.title = "Pack";
    content.manifest.kind = "collection";
    content.manifest.platform = TavrixPackPlatform::windows;
    for (size_t n = 0; n < presets.size(); ++n) {
        const std::string file = "presets/p" + std::to_string(n + 1) + ".json";
        content.presets[file] = presets[n].toJson();
        TavrixPackPresetEntry entry;
        entry.file = file;
        entry.name = presets[n].name.toStdString();
        entry.calibration.platform = TavrixPackPlatform::windows;
        content.manifest.presets.push_back(entry);
    }
    for (const auto& [resource, bytes] : resources) {
        content.manifest.resources.push_back(resource);
        if (resource.included) content.resources[resource.sha256] = bytes;
    }
    return content;
}

TavrixPackResource packSvcResource(const std::string& sha, TavrixPackResourceType type, const std::string& name,
                                   bool included) {
    TavrixPackResource resource;
    resource.sha256 = sha;
    resource.type = type;
    resource.displayName = name;
    resource.included = included;
    return resource;
}

class TavrixPackPlanTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The level lookup answers with no value for whatever base it is asked about, so these plans
    // never have a factory level to work from. The names are those already taken on the importing
    // side.
    TavrixPackImportPlan plan(const TavrixPackContent& content, std::vector<QString> names = {}) {
        return tavrixPlanImport(content, names, [](const QString&) { return std::optional<double>(); }, library, 6);
    }
    QTemporaryDir dir;
    // Must stay below dir, because members are built in declaration order and this one needs the
    // folder's path.
    PackSvcFakeLibrary library{dir.path()};
};

// Covers each kind of reference in one plan: held by the library, carried by the pack, listed but
// absent, built-in under an old or unknown id, and malformed.
TEST_F(TavrixPackPlanTest, SortsResourcesAndRepairsWhatWillNotBeThere) {
    const std::string held = library.add("held amp", TavrixPackResourceType::nam, "Meu Amp");
    const std::string inside = packSvcSha("inside ir");
    const std::string absent = packSvcSha("absent");
    // The absent hash is listed once, as an amp, yet preset 2 uses it in the amp slot and in both
    // cabinet slots, so a single missing file has to be repaired in three places.
    const auto content = packSvcContent(
        {packSvcPreset("1", "Held", packSvcLib(held), packSvcLib(inside), std::nullopt),
         packSvcPreset("2", "Absent", packSvcLib(absent), packSvcLib(absent), packSvcLib(absent)),
         packSvcPreset("3", "Builtin", std::nullopt, tavrixCabinetIrAliases().front().first, QStringLiteral("no_such_cab")),
         packSvcPreset("4", "Bad ids", QStringLiteral("lib:xyz"), std::nullopt, std::nullopt)},
        {{packSvcResource(held, TavrixPackResourceType::nam, "Pack Amp", false), {}},
         {packSvcResource(inside, TavrixPackResourceType::ir, "Pack IR", true), "inside ir"},
         {packSvcResource(absent, TavrixPackResourceType::nam, "Sumido", false), {}}});
    const auto p = plan(content);
    // Each resource lands in exactly one group: the library has the first, the pack brings the
    // second, and neither has the third.
    ASSERT_EQ(p.present.size(), 1u);
    EXPECT_EQ(p.present[0].sha256, held);
    ASSERT_EQ(p.toImport.size(), 1u);
    EXPECT_EQ(p.toImport[0].sha256, inside);
    ASSERT_EQ(p.missing.size(), 1u);
    EXPECT_EQ(p.missing[0].sha256, absent);
    ASSERT_EQ(p.items.size(), 4u);

    EXPECT_EQ(p.items[0].values.namUserId, packSvcLib(held));
    EXPECT_EQ(p.items[0].values.cabinetIrId, packSvcLib(inside));
    EXPECT_EQ(p.items[0].cabinetIrId, packSvcLib(inside));  // own choice falls back to the values'
    EXPECT_TRUE(p.items[0].warnings.empty());

    // The two kinds of fallback differ: a missing amp is cleared, so the preset's reserve amp
    // plays, while a missing cabinet is replaced by the id of the default one.
    EXPECT_FALSE(p.items[1].values.namUserId.has_value());
    EXPECT_EQ(p.items[1].values.cabinetIrId, QStringLiteral("default_cabinet"));
    EXPECT_EQ(p.items[1].cabinetIrId, QStringLiteral("default_cabinet"));
    // There is one warning for each repaired slot, in the order amp, values' cabinet, own cabinet.
    // The cabinet text therefore appears twice, and it is not merged.
    EXPECT_EQ(p.items[1].warnings,
              (std::vector<std::string>{"Amp \"Sumido\" não veio no pacote: vai tocar o amp de reserva do preset.",
                                        "Gabinete \"Sumido\" não veio no pacote: vai tocar o gabinete padrão.",
                                        "Gabinete \"Sumido\" não veio no pacote: vai tocar o gabinete padrão."}));

    // The alias is swapped for the id it is paired with. An unknown built-in id becomes the
    // default cabinet, and neither change produces a warning, unlike a missing library file.
    EXPECT_EQ(p.items[2].values.cabinetIrId, tavrixCabinetIrAliases().front().second);
    EXPECT_EQ(p.items[2].cabinetIrId, QStringLiteral("default_cabinet"));
    EXPECT_TRUE(p.items[2].warnings.empty());

    // "lib:xyz" matches no listed resource, so there is no display name to quote and the warning
    // falls back to "NAM".
    EXPECT_FALSE(p.items[3].values.namUserId.has_value());
    EXPECT_EQ(p.items[3].warnings,
              std::vector<std::string>{"Amp \"NAM\" não veio no pacote: vai tocar o amp de reserva do preset."});
    // The pack's own maps are left as they were.
    EXPECT_EQ(p.content.presets.at("presets/p2.json")["values"]["namUserId"], "lib:" + absent);
}

// Two rules are checked. A finite value outside its range moves to the nearest limit, so 50
// becomes 36 and -30 becomes -24. A value that is not finite goes to a fixed default instead:
// -infinity in the input gain gives 0, and +infinity in the amp output gives 0.8, not a limit.
TEST_F(TavrixPackPlanTest, ClampsWhatCouldBeDangerouslyLoud) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TavrixPresetValues values(QStringLiteral("x"));
    values.presetLevelMatchingDb = 50;
    values.inputGainDb = -inf;
    values.compressorMakeupGainDb = nan;
    values.ampOutputLevel = inf;
    values.overdriveOutputLevel = nan;
    values.delayLevelDb = 13;
    values.chorusLevelDb = -30;
    values.reverbLevelDb = nan;
    _clampSafety(values);
    EXPECT_EQ(values.presetLevelMatchingDb, 36);
    EXPECT_EQ(values.inputGainDb, 0);
    EXPECT_EQ(values.compressorMakeupGainDb, 0);
    EXPECT_EQ(values.ampOutputLevel, 0.8);
    EXPECT_EQ(values.overdriveOutputLevel, 0.5);
    EXPECT_EQ(values.delayLevelDb, 12);
    EXPECT_EQ(values.chorusLevelDb, -24);
    EXPECT_EQ(values.reverbLevelDb, 0);

    // Repeats the 50 dB case through a whole plan, to show that the clamp is applied during
    // planning and not just when called directly. The limit holds even under the same-platform
    // level rule.
    auto loud = packSvcPreset("1", "Loud", std::nullopt, std::nullopt, std::nullopt);
    loud.values.presetLevelMatchingDb = 50;
    const auto p = plan(packSvcContent({loud}, {}));
    EXPECT_EQ(p.items[0].values.presetLevelMatchingDb, 36);
    EXPECT_EQ(p.items[0].level.rule, TavrixLevelRule::samePlatform);
}

TEST_F(TavrixPackPlanTest, NamesNeverCollide) {
    // Names are compared without regard to case or outer spaces. Both "lead" and "lead
    // (importado)" count as taken here, so the counter starts at 2.
    EXPECT_EQ(tavrixUniqueImportName("lead", {"Lead", " LEAD (IMPORTADO) "}), "lead (importado 2)");
    EXPECT_EQ(tavrixUniqueImportName("Clean", {"Lead"}), "Clean");
    EXPECT_EQ(tavrixUniqueImportName(" x", {"x"}), " x");  // the name itself is not trimmed
    // Takes the plain name, the first suffix and each number from 2 to 999. With that series used
    // up, the name must get another kind of suffix in parentheses instead of searching on.
    std::vector<QString> all{"A", "A (importado)"};
    for (int j = 2; j <= 999; ++j) all.push_back("A (importado " + QString::number(j) + ")");
    EXPECT_TRUE(tavrixUniqueImportName("A", all).startsWith("A ("));
    EXPECT_FALSE(tavrixUniqueImportName("A", all).contains("importado"));

    // No names are taken beforehand, so the second X can only collide with the first. Names given
    // out earlier in the same plan therefore count as used.
    const auto p = plan(packSvcContent({packSvcPreset("1", "X", {}, {}, {}), packSvcPreset("2", "X", {}, {}, {})}, {}));
    EXPECT_EQ(p.items[0].name, "X");
    EXPECT_EQ(p.items[1].name, "X (importado)");
}

// One unreadable preset refuses the whole plan instead of being skipped, and the message names it
// so the player can tell which one it was.
TEST_F(TavrixPackPlanTest, RefusesADamagedPreset) {
    auto content = packSvcContent({packSvcPreset("1", "Quebrado", {}, {}, {})}, {});
    content.presets["presets/p1.json"]["values"] = "not an object";
    try {
        plan(content);
        FAIL();
    } catch (const TavrixPackException& e) {
        EXPECT_EQ(e.message(), "O preset \"Quebrado\" está danificado.");
    }
}

// Adds nothing to the fixture; it only gives the export tests a suite name of their own.
class TavrixPackExportTest : public TavrixPackPlanTest {};

// Three files, three outcomes: the personal-use amp is listed without bytes, the CC BY cabinet
// travels with a credit, and the file the library lacks is listed under a placeholder name.
TEST_F(TavrixPackExportTest, RightsDecideWhatTravels) {
    const std::string amp = library.add("amp bytes", TavrixPackResourceType::nam, "Amp Comprado");
    const std::string ir = library.add("ir bytes", TavrixPackResourceType::ir, "IR Livre");
    const std::string gone = packSvcSha("gone");
    std::map<std::string, TavrixPackRights> rights;
    rights[amp].license = TavrixPackLicense::personalUse;
    rights[ir] = TavrixPackRights{TavrixPackLicense::ccBy, "", "Fulano", ""};
    // Only the base "clean" has a factory level. The second preset is built on "mine", so its
    // calibration must leave the level empty instead of writing a made-up number.
    const auto lookup = [](const QString& id) { return id == "clean" ? std::optional<double>(1.5) : std::nullopt; };
    const auto result = tavrixExportPack(
        "Eu", lookup, library, "0123456789abcdef0123456789abcdef",
        {packSvcPreset("1", "Um", packSvcLib(amp), packSvcLib(ir), std::nullopt),
         packSvcPreset("2", "Dois", packSvcLib(gone), std::nullopt, packSvcLib(ir), QStringLiteral("mine"))},
        rights, "Título");
    // The exported bytes are read back with the importer's own decoder, so this also shows that a
    // written pack can be read.
    const auto content = tavrixPackDecode(result.bytes);
    const auto& m = content.manifest;
    EXPECT_EQ(m.kind, "collection");
    EXPECT_EQ(m.version, "2.4.0");
    // Resources follow first use across the presets: amp and cabinet from the first, then the lost
    // file from the second. The cabinet's second use adds no entry, which is why the indexes below
    // are 0, 1 and 2.
    ASSERT_EQ(m.resources.size(), 3u);  // the shared impulse response once
    EXPECT_FALSE(m.resources[0].included);
    EXPECT_TRUE(m.resources[1].included);
    EXPECT_EQ(content.resources.at(ir), QByteArray("ir bytes"));
    EXPECT_EQ(m.resources[2].displayName, "ARQUIVO NÃO ENCONTRADO");
    EXPECT_EQ(m.resources[2].type, TavrixPackResourceType::nam);
    ASSERT_EQ(result.referenceOnly.size(), 2u);
    EXPECT_EQ(result.referenceOnly[0].sha256, amp);
    EXPECT_EQ(result.referenceOnly[1].sha256, gone);
    // The second preset has no cabinet in its values, so the cabinet in this list comes from its
    // own choice. Both places have to be searched when references are collected.
    EXPECT_EQ(m.presets[1].resources, (std::vector<std::string>{gone, ir}));
    // The credits are read from the raw zip entries. If LICENSE.txt were absent, this would stay
    // empty and the comparison would fail. The amp does not appear in the text, since its bytes
    // did not travel.
    QByteArray license;
    for (const auto& entry : tavrixZipDecode(result.bytes)) {
        if (entry.name == "LICENSE.txt") license = entry.bytes;
    }
    EXPECT_EQ(license, QByteArray("Créditos dos arquivos deste pacote:\nIR Livre: Fulano\n"));
    EXPECT_EQ(m.presets[0].calibration.baseFactoryLevelDb, 1.5);
    EXPECT_FALSE(m.presets[1].calibration.baseFactoryLevelDb.has_value());
}

TEST_F(TavrixPackExportTest, RefusesWhatTheReaderWouldRefuse) {
    const std::string ir = library.add("ir bytes", TavrixPackResourceType::ir, "IR Mexido");
    std::map<std::string, TavrixPackRights> own;
    own[ir].license = TavrixPackLicense::own;
    // Left as a lambda so the same export can run again after each change to the file on disk.
    const auto exportOne = [&] {
        return tavrixExportPack("", {}, library, "id", {packSvcPreset("1", "Um", {}, packSvcLib(ir), {})}, own, "T");
    };
    const auto expectRefusal = [&](const std::string& message) {
        try {
            exportOne();
            ADD_FAILURE() << "exported";
        } catch (const TavrixPackException& e) {
            EXPECT_EQ(e.message(), message);
        }
    };
    try {
        tavrixExportPack("", {}, library, "id", {}, own, "T");
        ADD_FAILURE();
    } catch (const TavrixPackException& e) {
        EXPECT_EQ(e.message(), "Escolha pelo menos um preset.");
    }
    // The new bytes no longer match the hash the file is listed under, so exporting them would put
    // a wrong id in the pack.
    packSvcWrite(library.files[ir].path, "changed");
    expectRefusal("O arquivo \"IR Mexido\" da Biblioteca foi alterado. Confira a Biblioteca.");
    QFile big(library.files[ir].path);
    // This is one byte over 64 MiB, or 67108865 bytes. The content still fails to match its hash,
    // yet the size message is expected, so the size has to be judged before the hash.
    ASSERT_TRUE(big.resize(64 * 1024 * 1024 + 1));
    expectRefusal("O arquivo \"IR Mexido\" é grande demais para um pacote TAVRIX.");
}

// The real tone library in a temporary folder and a temporary preference store.
class TavrixPackApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        usePreferences("a");
        library = openLibrary("a");
    }
    // Runs even when SetUp stopped early, hence the null checks. The library is closed, the vault
    // allowed to finish and the preferences flushed while the temporary folder still exists.
    void TearDown() override {
        if (library) library->close();
        EXPECT_TRUE(vault->waitForIdle());
        if (prefs) prefs->flush();
    }
    // Points the preset port at another profile's preference file. The vault stays the same for
    // all profiles, so the presets a test sees follow the preference store.
    void usePreferences(const QString& profile) {
        prefs = std::make_shared<PreferenceStore>(root.filePath(profile + "/prefs.json"));
        prefs->load();
        presets = TavrixPackAppPresets(prefs, vault);
    }
    // Files whose bytes start with "REFUSE" are incompatible with the engine.
    std::unique_ptr<TavrixPackAppLibrary> openLibrary(const QString& profile) {
        ToneLibraryCollaborators tools = toneExtensionCollaborators();
        tools.analyze = [](const QString& path) {
            ToneAnalysis analysis = toneExtensionAnalyze(path);
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.read(6) == "REFUSE") {
                // The blocking severity is what makes the import refuse the file. The text here is
                // not what the player reads: the warnings expected below carry the wording for an
                // engine mismatch.
                analysis.findings.push_back({"engine", ToneFindingSeverity::blocking, "não roda", std::nullopt});
            }
            return analysis;
        };
        return TavrixPackAppLibrary::open(root.filePath(profile + "/lib"), tools);
    }
    // The source lies outside the library folder. The empty name lets the library take one from
    // the file, so "own.wav" is shown as "own". The returned id is the hash that presets refer to.
    std::string addToLibrary(const QByteArray& bytes, const QString& name) {
        const QString path = root.filePath("source/" + name);
        packSvcWrite(path, bytes);
        return library->importFile(path, "");
    }
    // Sorted so that two snapshots can be compared whatever order the library lists its items in.
    std::vector<std::string> libraryIds() {
        std::vector<std::string> ids;
        for (const auto& item : library->library().items()) ids.push_back(item.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<TavrixUserPreset> savedPresets() { return presets.loadAll(); }

    // Declared first because the vault's path comes from it, and so destroyed last, after
    // everything that keeps files inside it.
    QTemporaryDir root;
    std::shared_ptr<TavrixPresetVault> vault = std::make_shared<TavrixPresetVault>(root.filePath("vault"));
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<TavrixPackAppLibrary> library;
    TavrixPackAppPresets presets{nullptr, vault};  // over `prefs`
};

TEST_F(TavrixPackApplyTest, ARefusedFileBecomesWarningsAndFallbacks) {
    const QByteArray good = "good model", bad = "REFUSE model", ir = "REFUSE ir";
    auto content = packSvcContent(
        {packSvcPreset("1", "Bom", packSvcLib(packSvcSha(good)), {}, {}),
         packSvcPreset("2", "Ruim", packSvcLib(packSvcSha(bad)), packSvcLib(packSvcSha(ir)), packSvcLib(packSvcSha(ir)))},
        {{packSvcResource(packSvcSha(good), TavrixPackResourceType::nam, "Bom Amp", true), good},
         {packSvcResource(packSvcSha(bad), TavrixPackResourceType::nam, "Amp Ruim", true), bad},
         {packSvcResource(packSvcSha(ir), TavrixPackResourceType::ir, "IR Ruim", true), ir}});
    // Not const, because applying adds warnings to the plan's items when a file is refused. All
    // three files count as importable here, since the engine test happens only during the apply.
    auto plan = tavrixPlanImport(content, {}, {}, *library, 6);
    ASSERT_EQ(plan.toImport.size(), 3u);
    const QString work = root.filePath("a/lib/pacotes/preparo_1");
    const auto record = tavrixApplyImport(*library, plan, presets, work);

    EXPECT_EQ(record.newResources, std::vector<std::string>{packSvcSha(good)});
    // The working folder must hold no files after the apply, for refused files as well as accepted
    // ones.
    EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(library->library().byId(packSvcSha(good))->displayName, "Bom Amp");
    // Both cabinet slots of this preset name the refused file, yet only one cabinet warning is
    // given. Planning differs: there a missing file is reported once for each slot.
    EXPECT_EQ(plan.items[1].warnings,
              (std::vector<std::string>{
                  "O amp do pacote não passou no teste deste aparelho (Incompatível com o motor atual.): vai tocar o amp de reserva.",
                  "O gabinete do pacote não pôde ser usado (Incompatível com o motor atual.): vai tocar o gabinete padrão."}));
    const auto saved = savedPresets();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].values.namUserId, packSvcLib(packSvcSha(good)));
    EXPECT_FALSE(saved[1].values.namUserId.has_value());
    EXPECT_EQ(saved[1].values.cabinetIrId, "default_cabinet");
    EXPECT_EQ(saved[1].cabinetIrId, "default_cabinet");
    EXPECT_EQ(record.presetIds, (std::vector<std::string>{saved[0].id.toStdString(), saved[1].id.toStdString()}));
}

TEST_F(TavrixPackApplyTest, UndoKeepsFilesInUseAndThePlayersOwn) {
    const QByteArray mine = "my own amp", shared = "shared ir", other = "other ir";
    const std::string mineSha = addToLibrary(mine, "mine.nam");
    const auto before = libraryIds();
    auto content = packSvcContent(
        {packSvcPreset("1", "A", packSvcLib(mineSha), packSvcLib(packSvcSha(shared)), {}),
         packSvcPreset("2", "B", {}, packSvcLib(packSvcSha(other)), {})},
        {{packSvcResource(mineSha, TavrixPackResourceType::nam, "Amp", true), mine},
         {packSvcResource(packSvcSha(shared), TavrixPackResourceType::ir, "Shared", true), shared},
         {packSvcResource(packSvcSha(other), TavrixPackResourceType::ir, "Other", true), other}});
    auto plan = tavrixPlanImport(content, {}, {}, *library, 6);
    auto record = tavrixApplyImport(*library, plan, presets, root.filePath("work"));
    // The amp is in the pack too, but the player already had it, so it is left out of the record.
    // This list is what allows undo to delete files, and a file listed wrongly could cost the
    // player their own copy.
    EXPECT_EQ(record.newResources, (std::vector<std::string>{packSvcSha(shared), packSvcSha(other)}));
    // The player saves a copy of A under a new name, and removes "other" from the library.
    const auto a = savedPresets()[0];
    // The copy has a fresh id that the record does not know, and it still points to the shared
    // cabinet, so undo must treat that file as in use.
    presets.save("Minha cópia", a.values, a.cabinetIrId, presets.newId());
    library->remove(packSvcSha(other));
    record.newResources.push_back(packSvcSha(shared));  // an older record may name a file twice

    tavrixUndoImport(*library, presets, record);
    // Undo takes away both imported presets and keeps the copy. The shared cabinet stays because
    // the copy needs it, and the other one being gone already must not stop the undo.
    const auto left = savedPresets();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "Minha cópia");
    EXPECT_TRUE(library->find(mineSha).has_value());
    EXPECT_TRUE(library->find(packSvcSha(shared)).has_value());
    EXPECT_FALSE(library->holds(packSvcSha(other)));

    // With the copy gone too, a second undo finishes and the library is as before.
    presets.remove(left[0].id);
    // The same record can be run again: preset ids that no longer exist are passed over, and the
    // shared cabinet, now unused, is finally deleted.
    tavrixUndoImport(*library, presets, record);
    EXPECT_EQ(libraryIds(), before);
}

TEST_F(TavrixPackApplyTest, AFileWhoseStoredCopyWasLostIsRestoredButNeverCountedAsNew) {
    const QByteArray mine = "the player's own cabinet";
    const std::string sha = addToLibrary(mine, "own.wav");
    // Only the stored file is deleted and the library's entry remains, so the plan must not treat
    // the cabinet as present; it has to take the bytes from the pack.
    ASSERT_TRUE(QFile::remove(library->find(sha)->path));
    auto content = packSvcContent({packSvcPreset("1", "A", {}, packSvcLib(sha), {})},
                                  {{packSvcResource(sha, TavrixPackResourceType::ir, "Outro Nome", true), mine}});
    auto plan = tavrixPlanImport(content, {}, {}, *library, 6);
    ASSERT_EQ(plan.toImport.size(), 1u);
    const auto record = tavrixApplyImport(*library, plan, presets, root.filePath("work"));
    // The entry was there before the import, so restoring its file does not make it new. It also
    // keeps the player's name "own" instead of the pack's, and undo leaves it in place.
    EXPECT_TRUE(record.newResources.empty());
    ASSERT_TRUE(library->find(sha).has_value());
    EXPECT_EQ(library->find(sha)->displayName, "own");
    tavrixUndoImport(*library, presets, record);
    EXPECT_TRUE(library->find(sha).has_value());
}

// Fails the n-th save, as a preference store that cannot be written would.
class PackSvcFailingPresets : public TavrixPackPresetPort {
public:
    // Holds a reference to the real port, which must outlive it. Loading, new ids and removal pass
    // straight through, so the cleanup after a failure can still delete what was saved.
    PackSvcFailingPresets(TavrixPackPresetPort& real, int failAt) : real_(real), failAt_(failAt) {}
    std::vector<TavrixUserPreset> loadAll() override { return real_.loadAll(); }
    QString newId(ToneDateTime notBefore) override { return real_.newId(notBefore); }
    QString save(const QString& name, const TavrixPresetValues& values, const std::optional<QString>& cab,
                 const QString& id) override {
        // Counting comes before the check, so a failAt of 2 lets the first save reach the real
        // store and throws on the second before anything is written.
        if (++saves_ == failAt_) throw std::runtime_error("disco cheio");
        return real_.save(name, values, cab, id);
    }
    void remove(const QString& id) override { real_.remove(id); }

private:
    TavrixPackPresetPort& real_;
    int failAt_;
    int saves_ = 0;
};

TEST_F(TavrixPackApplyTest, APresetStoreFailureMidwayLeavesNothingBehind) {
    const QByteArray mine = "kept amp", fresh = "fresh ir";
    const std::string mineSha = addToLibrary(mine, "kept.nam");
    presets.save("Meu", TavrixPresetValues(QStringLiteral("clean")), std::nullopt, presets.newId());
    const auto presetsBefore = savedPresets();
    const auto libraryBefore = libraryIds();
    auto content = packSvcContent(
        {packSvcPreset("1", "A", packSvcLib(mineSha), packSvcLib(packSvcSha(fresh)), {}),
         packSvcPreset("2", "B", {}, packSvcLib(packSvcSha(fresh)), {})},
        {{packSvcResource(mineSha, TavrixPackResourceType::nam, "Amp", true), mine},
         {packSvcResource(packSvcSha(fresh), TavrixPackResourceType::ir, "Novo", true), fresh}});
    auto plan = tavrixPlanImport(content, {"Meu"}, {}, *library, 6);
    // Failing on the second of two presets leaves the first one saved and the new cabinet
    // imported, so there is real work to roll back.
    PackSvcFailingPresets failing(presets, 2);
    // The store's own exception type must reach the caller after the cleanup, not be swallowed or
    // replaced.
    EXPECT_THROW(tavrixApplyImport(*library, plan, failing, root.filePath("work")), std::runtime_error);
    // The amp the player already had and the preset "Meu" must survive, while preset A and the
    // fresh cabinet must both be gone.
    EXPECT_EQ(savedPresets(), presetsBefore);
    EXPECT_EQ(libraryIds(), libraryBefore);
}

TEST_F(TavrixPackApplyTest, ExportImportAndUndoAcrossTwoProfiles) {
    const QByteArray irBytes = "a cabinet of my own";
    const std::string irSha = addToLibrary(irBytes, "my_cab.wav");
    // The cabinet is set in the values and as the own choice, so both references have to survive
    // the trip to the other profile.
    presets.save("Meu Som", [&] {
        TavrixPresetValues values(QStringLiteral("clean"));
        values.cabinetIrId = packSvcLib(irSha);
        return values;
    }(), packSvcLib(irSha), presets.newId());
    std::map<std::string, TavrixPackRights> rights;
    rights[irSha].license = TavrixPackLicense::own;
    const auto exported = tavrixExportPack("Eu", {}, *library, "feedfacefeedfacefeedfacefeedface", savedPresets(),
                                           rights, "Meu Som");
    EXPECT_TRUE(exported.referenceOnly.empty());
    // Profile a's library is closed before the fixture moves on to b, which has its own folders.
    // From here the exported bytes are what carries the cabinet across.
    library->close();

    usePreferences("b");
    library = openLibrary("b");
    const auto presetsBefore = savedPresets();
    const auto libraryBefore = libraryIds();
    auto plan = tavrixPlanImport(tavrixPackDecode(exported.bytes), {}, {}, *library, 6);
    const auto record = tavrixApplyImport(*library, plan, presets, root.filePath("b/work"));
    ASSERT_EQ(savedPresets().size(), 1u);
    EXPECT_EQ(savedPresets()[0].cabinetIrId, packSvcLib(irSha));
    // The id is the same in both profiles because it depends only on the bytes, so the preset's
    // reference works in b unchanged. The display name "my_cab" arrives with the pack.
    EXPECT_EQ(libraryIds(), std::vector<std::string>{irSha});
    EXPECT_EQ(library->library().byId(irSha)->displayName, "my_cab");

    tavrixUndoImport(*library, presets, record);
    EXPECT_EQ(savedPresets(), presetsBefore);
    EXPECT_EQ(libraryIds(), libraryBefore);
}

}  // namespace
}  // namespace tavrix
