#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/application/tavrix_pack_log.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"
#include "features/tone_pack/infrastructure/tavrix_pack_await.h"
#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"
#include "logic/tone_pack/pack_recovery_home.h"
#include "support/tone_extension_collaborators.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavrix {
namespace {

class TavrixPackRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
    }
    void TearDown() override {
        tavrixPackSetLogSink({});
    }
    void catchLog() {
        tavrixPackSetLogSink([this](const std::string& line) { log.push_back(line); });
    }
    bool logged(const std::string& part) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    QTemporaryDir temp;
    std::vector<std::string> log;
};

TEST_F(TavrixPackRecoveryTest, AnImportStoppedAtAnyStepIsRecordedOrGoneAfterARestart) {
    // The steps of one whole import, in order.
    std::vector<std::string> steps;
    {
        PackRecHome home(temp.filePath(QStringLiteral("steps")));
        const std::string mine = packRecSeed(home);
        auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
        tavrixRunPackImport(home.archive, *home.library, plan, home.presets, "pack bytes",
                            packRecRun(home.archive, [&](const std::string& step) { steps.push_back(step); }));
        EXPECT_TRUE(home.packFolderLeftovers().isEmpty());
    }
    ASSERT_GE(steps.size(), 9u);

    for (std::size_t stop = 0; stop < steps.size(); ++stop) {
        SCOPED_TRACE("stopped after " + steps[stop]);
        const QString live = temp.filePath(QStringLiteral("live%1").arg(stop));
        const QString killed = temp.filePath(QStringLiteral("killed%1").arg(stop));
        std::vector<std::string> presetsBefore, libraryBefore;
        {
            PackRecHome home(live);
            const std::string mine = packRecSeed(home);
            presetsBefore = home.presetNames();
            libraryBefore = home.libraryIds();
            auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
            std::size_t at = 0;
            tavrixRunPackImport(home.archive, *home.library, plan, home.presets, "pack bytes", packRecRun(home.archive, [&](const std::string&) {
                                    if (at++ != stop) return;
                                    // What a kill here leaves: the disk as it is now.
                                    home.settle();
                                    ASSERT_TRUE(packRecCopyTree(live, killed));
                                }));
        }
        // The restart: the app opens what the kill left and settles it.
        PackRecHome home(killed);
        tavrixRecoverPackImports(home.archive, *home.library, home.presets);
        EXPECT_TRUE(home.packFolderLeftovers().isEmpty()) << home.packFolderLeftovers().join(' ').toStdString();
        const auto records = home.archive.records();
        ASSERT_LE(records.size(), 1u);
        if (records.empty()) {
            EXPECT_EQ(home.presetNames(), presetsBefore);
            EXPECT_EQ(home.libraryIds(), libraryBefore);
            continue;
        }
        // Recorded: every preset of the import is listed, and the undo takes the import back out.
        std::set<std::string> listed(records[0].presetIds.begin(), records[0].presetIds.end());
        for (const auto& preset : home.presets.loadAll()) {
            if (preset.name != QStringLiteral("Meu")) {
                EXPECT_TRUE(listed.count(preset.id.toStdString())) << preset.name.toStdString();
            }
        }
        EXPECT_EQ(home.presets.loadAll().size(), 4u);
        tavrixUndoImport(*home.library, home.presets, records[0]);
        EXPECT_EQ(home.presetNames(), presetsBefore);
        EXPECT_EQ(home.libraryIds(), libraryBefore);
    }
}

TEST_F(TavrixPackRecoveryTest, LeftoversOfOlderVersionsAreClearedAndAnIntentWithoutChangesIsDropped) {
    PackRecHome home(temp.filePath(QStringLiteral("old")));
    const std::string mine = packRecSeed(home);
    const auto presetsBefore = home.presetNames();
    const auto libraryBefore = home.libraryIds();
    ASSERT_TRUE(packRecWrite(home.archive.dir() + QStringLiteral("/preparo_1765000000000000/") +
                                 QString::fromStdString(mine) + QStringLiteral(".nam"),
                             "half"));
    ASSERT_TRUE(packRecWrite(home.archive.dir() + QStringLiteral("/pack_1765000000000.tavrix.tmp"), "half"));
    ASSERT_TRUE(packRecWrite(home.archive.dir() + QStringLiteral("/importacoes.json.tmp"), "[{"));
    // An intent naming the player's own file, written long after it came in: nothing of theirs goes.
    TavrixPackImportIntent intent{"recpack", ToneDateTime::now(), {mine}, {{"Meu", "x"}}};
    home.archive.writeIntent(intent);
    ASSERT_EQ(home.archive.readIntent(), intent);
    tavrixRecoverPackImports(home.archive, *home.library, home.presets);
    EXPECT_TRUE(home.packFolderLeftovers().isEmpty()) << home.packFolderLeftovers().join(' ').toStdString();
    EXPECT_EQ(home.presetNames(), presetsBefore);
    EXPECT_EQ(home.libraryIds(), libraryBefore);
}

// An import, then its undo, with the record as the ".bak" copy still shows it.
struct PackRecUndone {
    TavrixPackImportRecord record;
    std::string packAmp, packIr;
};

PackRecUndone packRecImportAndUndo(PackRecHome& home, const std::string& mine) {
    auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
    PackRecUndone out{tavrixRunPackImport(home.archive, *home.library, plan, home.presets, "pack bytes", packRecRun(home.archive, {})), {}, {}};
    out.packAmp = packRecSha("pack amp");
    out.packIr = packRecSha("pack ir");
    tavrixUndoImport(*home.library, home.presets, out.record);
    home.archive.forget(out.record);
    return out;
}

TEST_F(TavrixPackRecoveryTest, AnUndoFromAStaleCopyLeavesWhatThePlayerHasNow) {
    PackRecHome home(temp.filePath(QStringLiteral("stale")));
    const std::string mine = packRecSeed(home);
    const auto undone = packRecImportAndUndo(home, mine);
    EXPECT_EQ(home.presetNames(), std::vector<std::string>{"Meu"});
    EXPECT_FALSE(home.library->holds(undone.packAmp));

    // "importacoes.json" is damaged: "Sons importados" lists the ".bak" copy, which still holds the
    // import that was undone.
    ASSERT_TRUE(packRecWrite(home.archive.recordsPath(), "[{\"packId\""));
    ASSERT_EQ(home.archive.records(), std::vector<TavrixPackImportRecord>{undone.record});

    // Since the undo the player added the pack's amp to the library on their own.
    home.addToLibrary("pack amp", QStringLiteral("amp.nam"));
    const auto libraryNow = home.libraryIds();
    tavrixUndoImport(*home.library, home.presets, home.archive.records()[0]);
    EXPECT_EQ(home.libraryIds(), libraryNow);
    EXPECT_EQ(home.presetNames(), std::vector<std::string>{"Meu"});
}

TEST_F(TavrixPackRecoveryTest, AnUndoRemovesOnlyWhatIsExactlyWhatTheImportBrought) {
    PackRecHome home(temp.filePath(QStringLiteral("exact")));
    const std::string mine = packRecSeed(home);
    auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
    const auto record = tavrixRunPackImport(home.archive, *home.library, plan, home.presets, "pack bytes", packRecRun(home.archive, {}));
    ASSERT_EQ(record.presetIds.size(), 3u);
    ASSERT_EQ(record.presetContents.size(), 3u);
    ASSERT_EQ(home.archive.records(), std::vector<TavrixPackImportRecord>{record});

    // The player changes "Sujo" in place (same id), which keeps the pack's IR in use, and the stored
    // copy of the pack's amp is changed behind the library's back.
    for (const auto& preset : home.presets.loadAll()) {
        if (preset.name != QStringLiteral("Sujo")) continue;
        TavrixPresetValues values = preset.values.copy();
        values.inputGainDb += 3;
        TavrixUserPresetStore(home.prefs, home.vault).save(preset.name, values, preset.cabinetIrId, preset.id);
    }
    home.settle();
    const auto ampFile = home.library->find(packRecSha("pack amp"));
    ASSERT_TRUE(ampFile.has_value());
    ASSERT_TRUE(packRecWrite(ampFile->path, "changed amp"));

    tavrixUndoImport(*home.library, home.presets, record);
    EXPECT_EQ(home.presetNames(), (std::vector<std::string>{"Meu", "Sujo"}));
    EXPECT_TRUE(home.library->holds(packRecSha("pack amp")));
    EXPECT_TRUE(home.library->holds(packRecSha("pack ir")));
    EXPECT_TRUE(home.library->holds(mine));

    // A record of an older version, without contents: its presets go by id, as they always did.
    TavrixPackImportRecord older = record;
    older.presetContents.clear();
    tavrixUndoImport(*home.library, home.presets, older);
    EXPECT_EQ(home.presetNames(), std::vector<std::string>{"Meu"});
    EXPECT_FALSE(home.library->holds(packRecSha("pack ir")));
    EXPECT_TRUE(home.library->holds(packRecSha("pack amp")));
}

TEST_F(TavrixPackRecoveryTest, RecordsKeepThePresetContents) {
    TavrixPackImportRecord record{"p", "t", ToneDateTime::fromMicros(1765000000000000), {"1"}, {}, {{"1", "abc"}}};
    EXPECT_EQ(TavrixPackImportRecord::fromJson(record.toJson()), record);
    EXPECT_THROW(TavrixPackImportRecord::fromJson(
                     TavrixPackJson::parse(R"({"importedAt":"2026-01-02T03:04:05","presetContents":[]})")),
                 TavrixPackTypeError);
    const TavrixPackImportIntent intent{"p", ToneDateTime::fromMicros(5), {"a", "b"}, {{"Um", "c1"}}};
    EXPECT_EQ(TavrixPackImportIntent::fromJson(intent.toJson()), intent);
    EXPECT_FALSE(TavrixPackImportIntent::fromJson(TavrixPackJson::parse(R"({"packId":"p"})")).has_value());

    // The marks come after the keys older versions read; an older intent reads without them.
    const TavrixPackImportIntent marked{"p", ToneDateTime::fromMicros(5), {"a"}, {{"Um", "c1"}},
                                        std::string("/x/pacotes/preparo_5"), {{"a", ToneDateTime::fromMicros(7)}}, {"42"}, {"42"}};
    EXPECT_EQ(TavrixPackImportIntent::fromJson(marked.toJson()), marked);
    EXPECT_EQ(TavrixPackImportIntent::fromJson(TavrixPackJson::parse(marked.toJson().dump())), marked);
    EXPECT_EQ(marked.toJson().begin().key(), "packId");
    const auto older = TavrixPackImportIntent::fromJson(TavrixPackJson::parse(
        R"({"packId":"p","startedAt":5,"resources":["a"],"presets":[{"name":"Um","content":"c1"}]})"));
    ASSERT_TRUE(older.has_value());
    EXPECT_FALSE(older->workDir.has_value());
    EXPECT_TRUE(older->added.empty());
    EXPECT_TRUE(older->savedPresets.empty());
    EXPECT_TRUE(older->presetIds.empty());
    for (const char* wrong : {R"("workDir":1)", R"("added":[{"sha256":"a"}])", R"("savedPresets":[1])", R"("presetIds":{})"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(TavrixPackImportIntent::fromJson(
                         TavrixPackJson::parse(std::string(R"({"packId":"p","startedAt":5,"resources":[],"presets":[],)") +
                                               wrong + "}"))
                         .has_value());
    }
}

// An import stopped at `step` in `live`: the disk as the kill left it, copied to `killed`.
void packRecKillAt(const QString& live, const QString& killed, const std::string& step,
                   std::function<qint64()> presetIdClock = {}) {
    PackRecHome home(live);
    if (presetIdClock) home.vault->setPresetIdClock(presetIdClock);
    const std::string mine = packRecSeed(home);
    auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
    bool copied = false;
    tavrixRunPackImport(home.archive, *home.library, plan, home.presets, "pack bytes", packRecRun(home.archive, [&](const std::string& reached) {
                            if (reached != step) return;
                            home.settle();
                            copied = packRecCopyTree(live, killed);
                        }));
    ASSERT_TRUE(copied);
}

TEST_F(TavrixPackRecoveryTest, ThePlayersOwnCopyOfAPackFileOutlivesTheRecoveryOfAnImportCutShort) {
    catchLog();
    const QString killed = temp.filePath(QStringLiteral("busy"));
    packRecKillAt(temp.filePath(QStringLiteral("busy-live")), killed, "intencao: arquivos");
    PackRecHome home(killed);
    ASSERT_TRUE(home.archive.hasIntent());

    // The start finds the library held (here by `home`) and leaves the intent for later.
    tavrixRecoverPackImportsAtStart(home.prefs, home.vault, home.archive, [&] {
        return TavrixPackAppLibrary::open(killed + QStringLiteral("/lib"), toneExtensionCollaborators());
    });
    ASSERT_TRUE(home.archive.hasIntent());

    // The player adds the pack's model on their own, then imports the pack again.
    const std::string amp = home.addToLibrary("pack amp", QStringLiteral("Meu Plexi.nam"));
    ASSERT_EQ(amp, packRecSha("pack amp"));
    const std::string mine = packRecSha("my own amp");
    tavrixRecoverPackImports(home.archive, *home.library, home.presets);
    EXPECT_FALSE(home.archive.hasIntent());
    ASSERT_TRUE(home.library->find(amp).has_value());
    EXPECT_EQ(home.library->find(amp)->displayName, "Meu Plexi");
    EXPECT_TRUE(home.removedFiles().isEmpty()) << home.removedFiles().join(' ').toStdString();
    EXPECT_TRUE(logged("\"Meu Plexi\" fica na biblioteca"));

    auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
    const auto record = tavrixRunPackImport(home.archive, *home.library, plan, home.presets, "pack bytes", packRecRun(home.archive, {}));
    EXPECT_EQ(record.newResources, std::vector<std::string>{packRecSha("pack ir")});
    tavrixUndoImport(*home.library, home.presets, record);
    const auto kept = home.library->find(amp);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->displayName, "Meu Plexi");
}

TEST_F(TavrixPackRecoveryTest, APackFileThePlayerRenamedSinceTheImportWasCutShortStays) {
    catchLog();
    const QString killed = temp.filePath(QStringLiteral("renamed"));
    const std::string amp = packRecSha("pack amp"), ir = packRecSha("pack ir");
    packRecKillAt(temp.filePath(QStringLiteral("renamed-live")), killed, "arquivo " + ir);
    PackRecHome home(killed);
    ASSERT_TRUE(home.library->find(amp).has_value());
    // Before any recovery ran, the player gave the pack's amp a name of their own.
    tavrixPackAwait<ToneLibraryItem>(
        [&](ToneReply<ToneLibraryItem> done) { home.library->library().rename(amp, "Meu Plexi", done); });
    tavrixRecoverPackImports(home.archive, *home.library, home.presets);
    EXPECT_EQ(home.libraryIds(), (std::vector<std::string>{packRecSha("my own amp"), amp}));
    const auto kept = home.library->find(amp);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->displayName, "Meu Plexi");
    EXPECT_TRUE(logged("\"Meu Plexi\" fica na biblioteca"));
}

TEST_F(TavrixPackRecoveryTest, ACraftedIntentTakesNothingOfThePlayers) {
    catchLog();
    PackRecHome home(temp.filePath(QStringLiteral("crafted")));
    const std::string mine = packRecSeed(home);
    // The player's file named by its digest in a folder of their own, as an import's would be.
    const std::string lookalike = home.addToLibrary("look alike", QString::fromStdString(packRecSha("look alike") + ".nam"));
    const QString source = home.root + QStringLiteral("/source");
    const auto presetsBefore = home.presetNames();
    const auto libraryBefore = home.libraryIds();
    const auto mineFile = home.library->find(mine), lookalikeFile = home.library->find(lookalike);
    ASSERT_TRUE(mineFile.has_value());
    ASSERT_TRUE(lookalikeFile.has_value());
    const auto mark = [&](const std::optional<TavrixPackLibraryFile>& file) {
        return TavrixPackAddedFile{file->sha256, file->updatedAt};
    };
    // The player's preset exactly as an import would have meant it.
    const auto playersPresets = home.presets.loadAll();
    ASSERT_EQ(playersPresets.size(), 1u);
    const std::vector<TavrixPackIntendedPreset> meu = {{"Meu", tavrixPresetContentSha(playersPresets[0])}};
    const std::vector<std::string> meuId = {playersPresets[0].id.toStdString()};
    struct Case {
        const char* what;
        TavrixPackImportIntent intent;
    };
    const std::vector<Case> cases = {
        {"an older version's intent", {"x", ToneDateTime{}, {mine, lookalike}, meu}},
        // The player's preset under its own id, name and content, in both lists an import writes,
        // of an import that began after it was saved.
        {"the player's preset named as the import's", {"x", ToneDateTime::now(), {}, meu, std::nullopt, {}, meuId, meuId}},
        {"marks of the items, the player's folder",
         {"x", ToneDateTime{}, {mine, lookalike}, meu, source.toStdString(), {mark(mineFile), mark(lookalikeFile)}}},
        {"marks of the items, a work folder they never came from",
         {"x", ToneDateTime{}, {mine, lookalike}, meu,
          (home.archive.dir() + QStringLiteral("/preparo_1")).toStdString(), {mark(mineFile), mark(lookalikeFile)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        home.archive.writeIntent(c.intent);
        tavrixRecoverPackImports(home.archive, *home.library, home.presets);
        EXPECT_FALSE(home.archive.hasIntent());
        EXPECT_EQ(home.libraryIds(), libraryBefore);
        EXPECT_EQ(home.presetNames(), presetsBefore);
        EXPECT_TRUE(home.removedFiles().isEmpty()) << home.removedFiles().join(' ').toStdString();
    }
    EXPECT_TRUE(logged("fica na biblioteca"));
    EXPECT_TRUE(logged("\"Meu\" (" + meuId[0] + ") é de antes dela e fica"));
}

TEST_F(TavrixPackRecoveryTest, PresetsSavedAfterTheClockWentBackAreTakenBackAllTheSame) {
    // The intent is written at the real time; the presets are saved an hour earlier by the clock.
    const qint64 back = QDateTime::currentMSecsSinceEpoch() * 1000 - qint64(3600) * 1000 * 1000;
    const auto clock = [back, n = std::make_shared<qint64>(0)] { return back + 1000 * (*n)++; };
    const QString killed = temp.filePath(QStringLiteral("clock"));
    packRecKillAt(temp.filePath(QStringLiteral("clock-live")), killed, "preset 3", clock);
    PackRecHome home(killed);
    home.vault->setPresetIdClock(clock);
    // An earlier import of the same pack, recorded while the clock ran an hour ahead.
    const auto ahead = ToneDateTime::fromMicros(ToneDateTime::now().microsSinceEpoch + qint64(3600) * 1000 * 1000);
    const TavrixPackImportRecord earlier{"recpack", "Pacote", ahead, {}, {}};
    home.archive.remember(earlier, "earlier pack bytes");
    ASSERT_EQ(home.presetNames(), (std::vector<std::string>{"Limpo", "Meu", "Meu Amp", "Sujo"}));
    catchLog();
    tavrixRecoverPackImports(home.archive, *home.library, home.presets);
    EXPECT_EQ(home.presetNames(), std::vector<std::string>{"Meu"});
    // Each preset taken back is named in the log.
    for (const char* name : {"\"Limpo\"", "\"Sujo\"", "\"Meu Amp\""}) EXPECT_TRUE(logged(std::string(name) + " (")) << name;
    EXPECT_TRUE(logged("que ela salvou foi retirado"));
    EXPECT_EQ(home.libraryIds(), std::vector<std::string>{packRecSha("my own amp")});
}

// The home's presets, with the preference file kept as the disk held it for sure: a kill loses
// every write the preference store still had queued, and only `settle` promises that one is done.
// (The vault's copy is written before a save or delete returns, so it is as the code left it.)
class PackRecQueuedPresets : public TavrixPackPresetPort {
public:
    explicit PackRecQueuedPresets(PackRecHome& home) : home_(home) { keep(); }
    std::vector<TavrixUserPreset> loadAll() override { return home_.presets.loadAll(); }
    QString newId(ToneDateTime notBefore) override { return home_.presets.newId(notBefore); }
    QString save(const QString& name, const TavrixPresetValues& values, const std::optional<QString>& cab,
                 const QString& id) override {
        return home_.presets.save(name, values, cab, id);
    }
    void remove(const QString& id) override { home_.presets.remove(id); }
    void settle() override {
        home_.presets.settle();
        keep();
    }
    // A kill now: the home's folder copied to `killed`, with the preference file as last kept.
    bool killTo(const QString& killed) {
        home_.settle();  // nothing in flight while the folder is copied
        if (!packRecCopyTree(home_.root, killed)) return false;
        return packRecWrite(killed + QStringLiteral("/prefs.json"), kept_);
    }

private:
    void keep() {
        QFile file(home_.root + QStringLiteral("/prefs.json"));
        kept_ = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("{}");
    }
    PackRecHome& home_;
    QByteArray kept_;
};

// Every new library file and preset is covered by the intent on disk, or by a record.
void packRecExpectCovered(PackRecHome& home, const std::vector<std::string>& libraryBefore) {
    const auto intent = home.archive.readIntent();
    const auto records = home.archive.records();
    std::set<std::string> files, presetIds;
    std::set<std::pair<std::string, std::string>> presets;
    if (intent) {
        files.insert(intent->resources.begin(), intent->resources.end());
        for (const auto& p : intent->presets) presets.insert({p.name, p.contentSha256});
    }
    for (const auto& record : records) {
        files.insert(record.newResources.begin(), record.newResources.end());
        presetIds.insert(record.presetIds.begin(), record.presetIds.end());
    }
    for (const auto& id : home.libraryIds()) {
        if (std::find(libraryBefore.begin(), libraryBefore.end(), id) == libraryBefore.end()) {
            EXPECT_TRUE(files.count(id)) << id;
        }
    }
    for (const auto& preset : home.presets.loadAll()) {
        if (preset.name == QStringLiteral("Meu") || presetIds.count(preset.id.toStdString())) continue;
        EXPECT_TRUE(presets.count({preset.name.toStdString(), tavrixPresetContentSha(preset)})) << preset.name.toStdString();
    }
}

TEST_F(TavrixPackRecoveryTest, AKillWithWritesStillQueuedLeavesWhatTheNextStartSettles) {
    const std::vector<std::string> presetsBefore = {"Meu"};
    const std::vector<std::string> libraryBefore = {packRecSha("my own amp")};
    // An import killed after its first file, after its first and last preset and once recorded.
    const std::vector<std::string> stops = {"arquivo " + packRecSha("pack amp"), "preset 1", "preset 3", "registro"};
    for (const auto& stop : stops) {
        SCOPED_TRACE("stopped after " + stop);
        const QString live = temp.filePath(QStringLiteral("q-live-%1").arg(QString::fromStdString(stop).left(9)));
        const QString killed = live + QStringLiteral("-killed");
        const QString again = live + QStringLiteral("-again");
        bool stopped = false;
        {
            PackRecHome home(live);
            const std::string mine = packRecSeed(home);
            home.settle();
            PackRecQueuedPresets presets(home);
            auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
            tavrixRunPackImport(home.archive, *home.library, plan, presets, "pack bytes", packRecRun(home.archive, [&](const std::string& step) {
                                    if (step != stop) return;
                                    packRecExpectCovered(home, libraryBefore);
                                    stopped = presets.killTo(killed);
                                }));
        }
        ASSERT_TRUE(stopped);
        {
            // The next start settles the import, and is killed as soon as that returns: what the
            // preference store still had queued is lost, everything kept for sure stays.
            PackRecHome home(killed);
            home.restoreVault();
            home.settle();
            PackRecQueuedPresets presets(home);
            tavrixRecoverPackImports(home.archive, *home.library, presets);
            ASSERT_TRUE(presets.killTo(again));
        }
        PackRecHome home(again);
        home.restoreVault();
        tavrixRecoverPackImports(home.archive, *home.library, home.presets);
        const auto records = home.archive.records();
        if (stop != "registro") {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(home.presetNames(), presetsBefore);
            EXPECT_EQ(home.libraryIds(), libraryBefore);
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(home.presets.loadAll().size(), 4u);
        EXPECT_EQ(home.libraryIds().size(), 3u);
    }
}

TEST_F(TavrixPackRecoveryTest, AnUndoKilledWithWritesStillQueuedIsDoneOrCanBeDoneAgain) {
    const QString live = temp.filePath(QStringLiteral("undo-live"));
    const QString killed = temp.filePath(QStringLiteral("undo-killed"));
    {
        PackRecHome home(live);
        const std::string mine = packRecSeed(home);
        auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
        const auto record = tavrixRunPackImport(home.archive, *home.library, plan, home.presets, "pack bytes", packRecRun(home.archive, {}));
        home.settle();
        PackRecQueuedPresets presets(home);
        tavrixUndoPackImport(home.archive, *home.library, presets, record);
        ASSERT_TRUE(presets.killTo(killed));
    }
    PackRecHome home(killed);
    home.restoreVault();
    const auto records = home.archive.records();
    if (!records.empty()) tavrixUndoPackImport(home.archive, *home.library, home.presets, records[0]);
    EXPECT_TRUE(home.archive.records().empty());
    EXPECT_EQ(home.presetNames(), std::vector<std::string>{"Meu"});
    EXPECT_EQ(home.libraryIds(), std::vector<std::string>{packRecSha("my own amp")});
}

}  // namespace
}  // namespace tavrix
