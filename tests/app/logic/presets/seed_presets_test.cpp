/*
 * Runs the seed preset chain against a real preference store and preset vault in a temporary
 * directory and checks what ends up in the player's list. The chain deletes retired names once,
 * guarded by a boolean preference, deletes an obsolete test name at each run, then adds the seeds
 * whose exact name is absent, list by list. The tests save their starting presets through the
 * store, pump the event loop until the chain reports its end, then read back names, ids, values
 * and log lines. The vault works asynchronously, so the helpers wait for it to be idle before they
 * hand control back.
 */
#include "core/prefs/preference_store.h"
#include "core/logging/tavrix_console_log.h"
#include "features/presets/application/tavrix_seed_presets.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace tavrix {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Set to true by the chain once the retired names are dealt with, and left unset when the list
// can't be read. While it is true, a preset with a retired name is left alone; without it, the
// next run would delete the player's own presets of those names.
const QString kRetirementKey = QStringLiteral("tavrix_licensed_amps_seed_migration_v1");

// An ordinary function, not the u8 literal prefix, since a parenthesis follows the name. It
// decodes as UTF-8, which the em dashes need for the exact comparison with stored names.
QString u8(const char* text) { return QString::fromUtf8(text); }

// The 24 seeds in the order a fresh installation gets them; dashes are U+2014.
const QStringList kSeedNames = {
    u8("TAVRIX K1"), u8("TAVRIX K2"), u8("TAVRIX K3"), u8("TAVRIX K4"), u8("TAVRIX K5"), u8("TAVRIX K6"),
    u8("TAVRIX K7"),
    u8("TAVRIX PRO — AMERICAN CLEAN"), u8("TAVRIX PRO — AMERICAN CRUNCH"), u8("TAVRIX PRO — CLEAN CHIME"),
    u8("TAVRIX PRO — BOUTIQUE LEAD"),
    u8("CLEAN PRO"), u8("CRUNCH PRO"), u8("BRITISH PRO"), u8("CHIME PRO"), u8("HIGH GAIN"), u8("LEAD PRO"),
    u8("TEST — TS PRO"), u8("TEST — SANTO"), u8("SANTO — VORTELA STYLE"), u8("TEST — VEXLO"), u8("TEST — ICE"),
    u8("TEST — AC LEAD"), u8("TEST — MODERN LEAD"),
};

// Retired names that no seed list carries any more: gone for good after the first run.
const QStringList kDroppedNames = {
    u8("TAVRIX K1 (QX Shiva A)"), u8("TAVRIX K2 (QX Shiva B)"), u8("TAVRIX K3 (QX Shiva C)"),
    u8("TAVRIX K4 (QX Shiva D)"), u8("TAVRIX K5 (QX Shiva E)"), u8("TAVRIX K6 (QX Shiva F)"),
    u8("TAVRIX K7 (QX Shiva G)"), u8("TAVRIX PRO — VOX AC30"), u8("AC30 PRO"),
};
// Retired names that are still seeds: deleted, then added again with the seed values.
const QStringList kReseededNames = {
    u8("TAVRIX PRO — AMERICAN CLEAN"), u8("TAVRIX PRO — AMERICAN CRUNCH"), u8("TAVRIX PRO — BOUTIQUE LEAD"),
    u8("CLEAN PRO"), u8("CRUNCH PRO"), u8("BRITISH PRO"), u8("HIGH GAIN"), u8("LEAD PRO"),
};

// `root` is declared first, so it is destroyed last and the directory outlives the vault and the
// preference store that write into it. The list itself lives in `prefs`, with the vault's file as
// its mirror.
class SeedPresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        presetVault = std::make_shared<TavrixPresetVault>(root.filePath(QStringLiteral("vault")));
        presetVault->setLogSink([](const QString&) {});
        // The sink is held outside the fixture and captures `this`, so TearDown has to take it off
        // before the fixture goes.
        setTavrixConsoleSink([this](const QString& line) { lines.push_back(line); });
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("prefs.json")));
        prefs->load();
    }
    void TearDown() override {
        // Pending vault work finishes first, while the sink still has a live fixture to write to;
        // only then are the preferences flushed and the sink removed.
        EXPECT_TRUE(presetVault->waitForIdle());
        prefs->flush();
        setTavrixConsoleSink({});
    }

    // Runs the chain to its end; the lines it logged are left in `lines`.
    void runChain() {
        // Clearing here makes `lines` hold the output of one run, so an empty list after a second
        // run means that this run added nothing.
        lines.clear();
        bool done = false;
        // The chain answers through a callback that can come after this call returns, so the loop
        // below pumps events in slices of up to 20 ms until `done` is set.
        tavrixRunSeedPresetChain(prefs, presetVault, [&done] { done = true; });
        QDeadlineTimer deadline(120000);  // a guard against a hang, not a timing check
        while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(done);
        // Waits for the vault's own work too, so a test can open the mirror file right after.
        ASSERT_TRUE(presetVault->waitForIdle());
    }

    // Builds a new store on each call; what one writes is seen by the next through the shared
    // `prefs` and `presetVault`.
    TavrixUserPresetStore store() const { return TavrixUserPresetStore(prefs, presetVault); }
    std::vector<TavrixUserPreset> all() const { return store().loadAll(); }
    QStringList names() const {
        QStringList out;
        for (const auto& p : all()) out << p.name;
        return out;
    }
    // Returns the first entry with exactly this name, or null. The pointer goes into `cache`,
    // which the next call replaces, so a result must be used or copied before `find` is called
    // again.
    const TavrixUserPreset* find(const QString& name) const {
        cache = all();
        for (const auto& p : cache) {
            if (p.name == name) return &p;
        }
        return nullptr;
    }
    // Stores `name` with values unlike any seed's, as a player's own preset would be.
    QString saveOwn(const QString& name) {
        TavrixPresetFields f;
        // -11 is the marker the tests read back: a preset with this threshold is the player's,
        // while the seed HIGH GAIN, for one, has -32. The guitar model serves the same way, as the
        // seeds have none.
        f.noiseGateThresholdDb = -11;
        f.guitarModel = 2;
        std::optional<TavrixUserPreset> saved;
        // No id is passed, so the store makes a new entry with a new id instead of replacing one.
        store().save(name, TavrixPresetValues(QStringLiteral("mine"), f), QStringLiteral("tavrix_gb_57_a"), std::nullopt,
                     [&saved](std::optional<TavrixUserPreset> p, QString) { saved = std::move(p); });
        EXPECT_TRUE(presetVault->waitForIdle());
        EXPECT_TRUE(saved);
        // An unanswered or refused save fails the expectation above and yields an empty id,
        // without reading the empty optional.
        return saved ? saved->id : QString();
    }

    QTemporaryDir root;
    std::shared_ptr<TavrixPresetVault> presetVault;
    std::shared_ptr<PreferenceStore> prefs;
    QStringList lines;
    mutable std::vector<TavrixUserPreset> cache;
};

TEST_F(SeedPresetsTest, FreshStoreGetsTheTwentyFourSeedsInTableOrder) {
    runChain();
    EXPECT_EQ(names(), kSeedNames);
    // The key is set even though a fresh store had nothing to retire, so a preset the player later
    // gives a retired name will stay.
    EXPECT_EQ(prefs->getBool(kRetirementKey), true);

    // One line per seed, with its list's prefix, after each save.
    QStringList expected;
    // The limits are running totals of the four lists: 7, then 7 + 4 = 11, then 11 + 6 = 17, and
    // the last 7 reach 24. Index 7 is thus TAVRIX PRO — AMERICAN CLEAN and index 17 is TEST — TS
    // PRO.
    for (int i = 0; i < kSeedNames.size(); ++i) {
        const char* prefix = i < 7    ? "TAVRIX K-RIG: preset "
                             : i < 11 ? "TAVRIX PRO AMP/CAB: preset "
                             : i < 17 ? "TAVRIX FASE A: preset "
                                      : "TAVRIX DRIVE ENGINE: preset ";
        expected << QString::fromUtf8(prefix) + "\"" + kSeedNames[i] + "\" criado em MY PRESETS";
    }
    EXPECT_EQ(lines, expected);

    // The entries carry no cabinet of their own, the records their seed name as id; ids are unique.
    QSet<QString> ids;
    for (const auto& p : all()) {
        // This is the entry's own cabinet field, separate from `values.cabinetIrId`, which some
        // seeds do fill.
        EXPECT_FALSE(p.cabinetIrId) << p.name.toStdString();
        EXPECT_EQ(p.values.id(), p.name);
        EXPECT_FALSE(p.values.guitarModel);
        EXPECT_FALSE(p.values.morphJson || p.values.rack80Json || p.values.wahJson || p.values.expressionJson ||
                     p.values.phaserJson);
        // The order is not plainly ascending: 8 comes before 7.
        EXPECT_EQ(p.values.chainOrder, (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 7, 9}));
        ids.insert(p.id);
    }
    // A set drops duplicates, so 24 members mean 24 different ids.
    EXPECT_EQ(ids.size(), 24);

    // The mirror file holds the same list once the chain is over.
    QFile file(presetVault->file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The parse throws on malformed text, so a truncated mirror file fails the test here.
    const auto vault = nlohmann::ordered_json::parse(file.readAll().toStdString());
    EXPECT_EQ(vault["tavrix_user_presets_v1"].size(), 24u);
}

// Samples nine seeds from all four lists: the columns a list sets itself come from the table, and
// the fields no list touches are checked against fixed values at the end of the loop.
TEST_F(SeedPresetsTest, EachListFillsItsOwnColumnsOfTheTemplate) {
    runChain();
    // Rows are filled by position, so the order of the members is the order of the numbers. For
    // K1, -2.5 is the level, -55, 1.5 and 120 the gate, -26, 2.0, 7, 120 and 0.5 the compressor;
    // then 2.2 is the drive amount and the 5 after four zeros is the amp gain. A member added in
    // the middle shifts each row.
    struct Row {
        QString name;
        TavrixNamModelId amp;
        std::optional<QString> cabinet;
        double level, gateThr, gateAtt, gateRel, compThr, ratio, compAtt, compRel, makeup;
        TavrixDriveModelId drive;
        double driveAmount, driveOut, tone, presence, midFocus, tight, more, ampGain, bass, mid, treble;
        // One flag stands for delay, chorus and reverb, which are expected on or off together; of
        // the rows here, only the two from the drive engine list turn them on.
        bool timeEffects;
    } rows[] = {
        {u8("TAVRIX K1"), TavrixNamModelId::jubilee, std::nullopt, -2.5, -55, 1.5, 120, -26, 2.0, 7, 120, 0.5,
         TavrixDriveModelId::legacy, 2.2, 0.85, 0.5, 0, 0, 0, 0, 5, 0, 0, 0, false},
        {u8("TAVRIX K7"), TavrixNamModelId::jubilee, std::nullopt, -2.5, -40, 1.5, 90, -20, 3.5, 7, 90, 2.0,
         TavrixDriveModelId::legacy, 6.2, 1.05, 0.5, 0, 0, 0, 0, 5, 0, 0, 0, false},
        {u8("TAVRIX PRO — CLEAN CHIME"), TavrixNamModelId::deluxe57Clean, u8("tavrix_gb_57_a"), 11.4, -45, 1, 80, -20,
         2.8, 6, 100, 0.8, TavrixDriveModelId::legacy, 1.5, 0.75, 0.5, 0, 0, 0, 0, 5, -0.3, 0.3, 2.2, false},
        {u8("TAVRIX PRO — BOUTIQUE LEAD"), TavrixNamModelId::markIIC, u8("tavrix_mesa_deep"), 9.1, -35, 1, 90, -19,
         3.5, 6, 150, 1.5, TavrixDriveModelId::legacy, 4.5, 0.9, 0.5, 0, 0, 0, 0, 5, 0.0, 2.0, 1.0, false},
        {u8("HIGH GAIN"), TavrixNamModelId::amp5150III, u8("tavrix_mesa_tight"), 10.9, -32, 0.5, 70, -17, 3.0, 5, 100,
         1.0, TavrixDriveModelId::legacy, 4.5, 0.85, 0.5, 0, 0, 0, 0, 5, 0.5, 0.3, 1.3, false},
        {u8("BRITISH PRO"), TavrixNamModelId::plexi, std::nullopt, -1.2, -28, 1.0, 90, -18, 2.8, 6, 100, 1.0,
         TavrixDriveModelId::legacy, 3.5, 0.8, 0.5, 0, 0, 0, 0, 5, 0.5, 1.5, 1.0, false},
        {u8("LEAD PRO"), TavrixNamModelId::jubilee, std::nullopt, -3.3, -30, 1.0, 110, -19, 3.0, 8, 160, 1.0,
         TavrixDriveModelId::legacy, 4.0, 0.85, 0.5, 0, 0, 0, 0, 5, 0.0, 1.8, 0.8, false},
        {u8("SANTO — VORTELA STYLE"), TavrixNamModelId::lstm, std::nullopt, 0, -40, 1, 80, -18, 4, 5, 100, 0,
         TavrixDriveModelId::santo, 10.0, 0.85, 0.5, 0.6, 0.45, 1.0, 0.0, 3, 0, 0, 0, true},
        {u8("TEST — MODERN LEAD"), TavrixNamModelId::lstm, std::nullopt, 0, -40, 1, 80, -18, 4, 5, 100, 0,
         TavrixDriveModelId::modernLead, 8.0, 0.85, 0.5, 0.3, 0.0, 0.5, 0.3, 3, 0, 0, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        const auto* p = find(r.name);
        // A missing seed ends the whole test here, since the checks below read through the
        // pointer.
        ASSERT_NE(p, nullptr);
        const TavrixPresetValues& v = p->values;
        EXPECT_EQ(v.namModel, r.amp);
        EXPECT_EQ(v.levelRefModel, r.amp);
        EXPECT_FALSE(v.namUserId);
        // An empty optional equals only another empty one, so the rows with nullopt require that
        // the seed names no cabinet at all.
        EXPECT_EQ(v.cabinetIrId, r.cabinet);
        EXPECT_DOUBLE_EQ(v.presetLevelMatchingDb, r.level);
        EXPECT_TRUE(v.inputGainOn && v.noiseGateOn && v.compressorOn && v.overdriveOn && v.amplifierOn &&
                    v.cabinetOn && v.eqOn);
        EXPECT_FALSE(v.cabinetOnFullRig);
        EXPECT_EQ(v.delayOn, r.timeEffects);
        EXPECT_EQ(v.chorusOn, r.timeEffects);
        EXPECT_EQ(v.reverbOn, r.timeEffects);
        EXPECT_DOUBLE_EQ(v.noiseGateThresholdDb, r.gateThr);
        EXPECT_DOUBLE_EQ(v.noiseGateAttackMs, r.gateAtt);
        EXPECT_DOUBLE_EQ(v.noiseGateReleaseMs, r.gateRel);
        EXPECT_DOUBLE_EQ(v.compressorThresholdDb, r.compThr);
        EXPECT_DOUBLE_EQ(v.compressorRatio, r.ratio);
        EXPECT_DOUBLE_EQ(v.compressorAttackMs, r.compAtt);
        EXPECT_DOUBLE_EQ(v.compressorReleaseMs, r.compRel);
        EXPECT_DOUBLE_EQ(v.compressorMakeupGainDb, r.makeup);
        EXPECT_EQ(v.driveModel, r.drive);
        EXPECT_DOUBLE_EQ(v.overdriveDrive, r.driveAmount);
        EXPECT_DOUBLE_EQ(v.overdriveOutputLevel, r.driveOut);
        EXPECT_DOUBLE_EQ(v.overdriveTone, r.tone);
        EXPECT_DOUBLE_EQ(v.overdrivePresence, r.presence);
        EXPECT_DOUBLE_EQ(v.overdriveMidFocus, r.midFocus);
        EXPECT_DOUBLE_EQ(v.overdriveTight, r.tight);
        EXPECT_DOUBLE_EQ(v.overdriveMore, r.more);
        EXPECT_DOUBLE_EQ(v.ampGain, r.ampGain);
        EXPECT_DOUBLE_EQ(v.ampBassDb, r.bass);
        EXPECT_DOUBLE_EQ(v.ampMidDb, r.mid);
        EXPECT_DOUBLE_EQ(v.ampTrebleDb, r.treble);
        // Shared by every list.
        EXPECT_DOUBLE_EQ(v.inputGainDb, 0);
        EXPECT_DOUBLE_EQ(v.ampPreampGainDb, 0);
        EXPECT_DOUBLE_EQ(v.ampOutputLevel, 0.8);
        EXPECT_DOUBLE_EQ(v.ampSagAmount, 0.35);
        EXPECT_DOUBLE_EQ(v.overdriveBassDb + v.overdriveMidDb + v.overdriveTrebleDb, 0);
        EXPECT_DOUBLE_EQ(v.eqLowDb + v.eqMidDb + v.eqHighDb, 0);
        EXPECT_DOUBLE_EQ(v.delayTimeMs, 350);
        EXPECT_DOUBLE_EQ(v.delayFeedbackHighCutHz, 12000);
        EXPECT_DOUBLE_EQ(v.chorusRateHz, 0.8);
        EXPECT_DOUBLE_EQ(v.chorusStereoWidthPercent, 70);
        EXPECT_DOUBLE_EQ(v.reverbDecayMs, 1800);
        EXPECT_DOUBLE_EQ(v.reverbLowCutHz, 150);
    }
}

TEST_F(SeedPresetsTest, UpgradeDropsNineRetiredNamesForGoodAndSeedsEightAgain) {
    // Saved before the others, so that it must come out in front of the seeds once the 17 retired
    // entries behind it are gone.
    const QString ownId = saveOwn(QStringLiteral("MEU TIMBRE"));
    std::map<QString, QString> oldIds;
    for (const QString& name : kDroppedNames + kReseededNames) oldIds[name] = saveOwn(name);
    // One own preset, nine dropped names and eight reseeded ones: 1 + 9 + 8 = 18. After the run it
    // is 1 + 24 = 25.
    ASSERT_EQ(all().size(), 18u);

    runChain();
    QStringList expected{QStringLiteral("MEU TIMBRE")};
    expected << kSeedNames;
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(find(QStringLiteral("MEU TIMBRE"))->id, ownId);
    for (const QString& name : kReseededNames) {
        SCOPED_TRACE(name.toStdString());
        const auto* p = find(name);
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p->id, oldIds[name]);       // a new entry
        EXPECT_FALSE(p->cabinetIrId);         // with the seed's values, not the old ones
        EXPECT_FALSE(p->values.guitarModel);
        EXPECT_NE(p->values.noiseGateThresholdDb, -11);
    }
    EXPECT_EQ(prefs->getBool(kRetirementKey), true);

    // Later runs leave the list as it is.
    const auto before = all();
    runChain();
    EXPECT_EQ(all(), before);
    EXPECT_THAT(lines, IsEmpty());
}

// The retirement goes by name alone, so even the player's own HIGH GAIN is deleted on the first
// run and the seed takes its place. From then on the key protects whatever carries that name.
TEST_F(SeedPresetsTest, AnOwnHighGainIsReplacedOnTheFirstRunOnly) {
    saveOwn(QStringLiteral("HIGH GAIN"));
    runChain();
    ASSERT_NE(find(QStringLiteral("HIGH GAIN")), nullptr);
    EXPECT_DOUBLE_EQ(find(QStringLiteral("HIGH GAIN"))->values.noiseGateThresholdDb, -32);

    // The player replaces the seed with a preset of their own under the same name.
    store().remove(find(QStringLiteral("HIGH GAIN"))->id);
    // The deletion is let through to the mirror before the new preset is saved.
    ASSERT_TRUE(presetVault->waitForIdle());
    const QString ownId = saveOwn(QStringLiteral("HIGH GAIN"));
    runChain();
    // A seed counts as present when its name is in the list, whatever the values behind it, so the
    // chain doesn't put a second HIGH GAIN next to the player's.
    EXPECT_EQ(names().count(QStringLiteral("HIGH GAIN")), 1);
    EXPECT_EQ(find(QStringLiteral("HIGH GAIN"))->id, ownId);
    EXPECT_DOUBLE_EQ(find(QStringLiteral("HIGH GAIN"))->values.noiseGateThresholdDb, -11);
    EXPECT_THAT(lines, IsEmpty());
}

TEST_F(SeedPresetsTest, ASecondRunAddsNothingAndAMissingSeedComesBack) {
    runChain();
    const auto first = all();
    runChain();
    EXPECT_EQ(all(), first);
    EXPECT_THAT(lines, IsEmpty());

    // A deleted seed comes back at the next run, at the end of the list; a renamed one too.
    store().remove(find(u8("TAVRIX K3"))->id);
    ASSERT_TRUE(presetVault->waitForIdle());
    // A copy, because the pointer from `find` is good only until `cache` is filled again, while
    // the id and values are needed for the save.
    auto renamed = *find(u8("TEST — ICE"));
    // Passing the id makes this a replacement: the old entry goes and the renamed one is appended
    // at the end of the list.
    store().save(QStringLiteral("MEU ICE"), renamed.values, std::nullopt, renamed.id);
    ASSERT_TRUE(presetVault->waitForIdle());
    runChain();
    // 24 less the deleted K3 is 23, and the rename keeps that count with MEU ICE moved to index
    // 22. The run then adds K3 and TEST — ICE at 23 and 24, in the order of the seed lists, which
    // is also the order of the log lines.
    EXPECT_EQ(all().size(), 25u);
    EXPECT_EQ(names().mid(22), (QStringList{QStringLiteral("MEU ICE"), u8("TAVRIX K3"), u8("TEST — ICE")}));
    EXPECT_EQ(lines, (QStringList{u8("TAVRIX K-RIG: preset \"TAVRIX K3\" criado em MY PRESETS"),
                                  u8("TAVRIX DRIVE ENGINE: preset \"TEST — ICE\" criado em MY PRESETS")}));
}

TEST_F(SeedPresetsTest, ObsoleteTestNameGoesAtEveryRunAndNamesMatchExactly) {
    // Switches the retirement off beforehand, so whatever the chain deletes here goes through the
    // separate step for the obsolete name.
    prefs->setBool(kRetirementKey, true);
    saveOwn(QStringLiteral("TAVRIX K-RIG TEST V1"));
    // Saved twice on purpose: the step must delete each entry of that name, not just the first.
    saveOwn(QStringLiteral("TAVRIX K-RIG TEST V1"));
    // Case, spaces and dashes count: none of these is a seed, a retired or the obsolete name.
    const QStringList lookAlikes{u8("TAVRIX K—RIG TEST V1"), u8("high gain"), u8("HIGH GAIN "), u8("TEST - ICE"),
                                 u8("AC30 PRO ")};
    for (const QString& name : lookAlikes) saveOwn(name);
    // With the retirement done, a retired name stays.
    saveOwn(u8("AC30 PRO"));

    runChain();
    QStringList expected = lookAlikes;
    // The survivors keep their order and the seeds follow: 5 look-alikes, AC30 PRO and 24 seeds
    // make 30 names.
    expected << u8("AC30 PRO") << kSeedNames;
    EXPECT_EQ(names(), expected);

    saveOwn(QStringLiteral("TAVRIX K-RIG TEST V1"));
    runChain();
    EXPECT_EQ(names(), expected);
}

TEST_F(SeedPresetsTest, AStoreThatCannotBeReadEndsTheChainAndWritesNothing) {
    // Valid JSON, but an object where a list belongs. Were it read as an empty list, the chain
    // would write the seeds over it.
    prefs->setString(TavrixUserPresetStore::kKey, QStringLiteral("{\"not\": \"a list\"}"));
    runChain();
    EXPECT_EQ(prefs->getString(TavrixUserPresetStore::kKey), QStringLiteral("{\"not\": \"a list\"}"));
    // Absent, not false: the retirement didn't take place, so a later run with a readable list
    // still has to do it.
    EXPECT_FALSE(prefs->containsKey(kRetirementKey));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("TAVRIX SEEDS: "))) << lines[0].toStdString();

    // With the retirement done, the failure comes at the K-rig step and leaves the key alone.
    prefs->setBool(kRetirementKey, true);
    runChain();
    EXPECT_EQ(prefs->getBool(kRetirementKey), true);
    EXPECT_EQ(prefs->getString(TavrixUserPresetStore::kKey), QStringLiteral("{\"not\": \"a list\"}"));
}

}  // namespace
}  // namespace tavrix
