/*
 * Fills MY PRESETS with built-in presets by running a chain of asynchronous store calls, one at a
 * time. Constant tables hold the numbers that differ between presets; a builder for each table
 * lays them over a common template. The chain reads the stored names once, deletes retired
 * entries, then goes through the tables in a fixed order and saves the presets whose names are
 * absent. Its list of ids and names is updated after each delete and save, and the later steps
 * decide from that list. The caller's completion runs at the end, after a failure too.
 */
#include "features/presets/application/tavrix_seed_presets.h"

#include "core/prefs/preference_store.h"
#include "core/logging/tavrix_console_log.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include <QSet>

#include <exception>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

using Nam = TavrixNamModelId;
using Drive = TavrixDriveModelId;

// Once this preference is true, retire() does nothing. A different string would make installations
// that have already been through the deletion run it again.
const QString kRetirementKey = QStringLiteral("tavrix_licensed_amps_seed_migration_v1");
const QString kObsoleteTestName = QStringLiteral("TAVRIX K-RIG TEST V1");

QString u8(const char* text) { return QString::fromUtf8(text); }

// Names are compared exactly. Several of them, such as "CLEAN PRO", are also in the seed tables:
// retire() deletes the stored entry and faseA() later saves it again with the table's values. That
// works only because the deletion comes first.
const QSet<QString>& retiredNames() {
    static const QSet<QString> names{
        u8("TAVRIX K1 (QX Shiva A)"),
        u8("TAVRIX K2 (QX Shiva B)"),
        u8("TAVRIX K3 (QX Shiva C)"),
        u8("TAVRIX K4 (QX Shiva D)"),
        u8("TAVRIX K5 (QX Shiva E)"),
        u8("TAVRIX K6 (QX Shiva F)"),
        u8("TAVRIX K7 (QX Shiva G)"),
        u8("TAVRIX PRO \u2014 AMERICAN CLEAN"),
        u8("TAVRIX PRO \u2014 AMERICAN CRUNCH"),
        u8("TAVRIX PRO \u2014 VOX AC30"),
        u8("TAVRIX PRO \u2014 BOUTIQUE LEAD"),
        u8("CLEAN PRO"),
        u8("CRUNCH PRO"),
        u8("BRITISH PRO"),
        u8("AC30 PRO"),
        u8("HIGH GAIN"),
        u8("LEAD PRO"),
    };
    return names;
}

struct KRigSpec {
    const char* name;
    double gateThresholdDb, gateReleaseMs;
    double compThresholdDb, compRatio, compReleaseMs, makeupDb;
    double drive, driveOut;
};

// Has no attack times: proAmpCabSeed() gives every row 1 ms for the gate and 6 ms for the
// compressor.
struct ProAmpCabSpec {
    const char* name;
    Nam amp;
    const char* cabinet;
    double gateThresholdDb, gateReleaseMs;
    double compThresholdDb, compRatio, compReleaseMs, makeupDb;
    double drive, driveOut;
    double bassDb, midDb, trebleDb, levelDb;
};

// Unlike the two specs above, each row carries its own gate and compressor attack.
struct FaseASpec {
    const char* name;
    Nam amp;
    const char* cabinet;  // null: none
    double gateThresholdDb, gateAttackMs, gateReleaseMs;
    double compThresholdDb, compRatio, compAttackMs, compReleaseMs, makeupDb;
    double drive, driveOut;
    double bassDb, midDb, trebleDb, levelDb;
};

// Holds overdrive settings only; driveTestSeed() fixes the gate, compressor and amplifier for all
// rows.
struct DriveTestSpec {
    const char* name;
    Drive model;
    double drive, output, tone, presence, midFocus, tight, more;
};

// clang-format off
constexpr KRigSpec kKRig[] = {
    {"TAVRIX K1", -55, 120, -26, 2.0, 120, 0.5, 2.2, 0.85},
    {"TAVRIX K2", -55, 120, -26, 2.0, 120, 0.5, 1.3, 0.75},
    {"TAVRIX K3", -50, 110, -24, 2.2, 110, 0.8, 2.6, 0.9},
    {"TAVRIX K4", -48, 100, -23, 2.5, 105, 1.0, 3.4, 1.0},
    {"TAVRIX K5", -45, 100, -22, 2.8, 100, 1.3, 4.2, 1.1},
    {"TAVRIX K6", -42, 95, -21, 3.2, 95, 1.6, 5.2, 1.0},
    {"TAVRIX K7", -40, 90, -20, 3.5, 90, 2.0, 6.2, 1.05},
};

// The name decides whether a row is saved, so editing the numbers of a row does not change a
// preset already stored under that name. Renaming a row adds a second preset beside the old one.
constexpr ProAmpCabSpec kProAmpCab[] = {
    {"TAVRIX PRO \u2014 AMERICAN CLEAN", Nam::deluxe57Clean, "tavrix_gb_57_c", -48, 70, -22, 2.5, 110, 0.8, 1.0, 0.72, 0.0, 0.0, 2.0, 10.3},
    {"TAVRIX PRO \u2014 AMERICAN CRUNCH", Nam::deluxe57Drive, "tavrix_gb_57_c", -30, 90, -18, 3.0, 100, 1.0, 2.5, 0.78, 0.5, 0.8, 1.5, 6.9},
    {"TAVRIX PRO \u2014 CLEAN CHIME", Nam::deluxe57Clean, "tavrix_gb_57_a", -45, 80, -20, 2.8, 100, 0.8, 1.5, 0.75, -0.3, 0.3, 2.2, 11.4},
    {"TAVRIX PRO \u2014 BOUTIQUE LEAD", Nam::markIIC, "tavrix_mesa_deep", -35, 90, -19, 3.5, 150, 1.5, 4.5, 0.9, 0.0, 2.0, 1.0, 9.1},
};

// The two rows with a null cabinet are also the two with a negative level, the last column.
constexpr FaseASpec kFaseA[] = {
    {"CLEAN PRO", Nam::deluxe57Clean, "tavrix_gb_57_c", -50, 1.5, 70, -24, 2.2, 8, 100, 0.5, 1.0, 0.72, 0.0, 0.3, 1.5, 10.3},
    {"CRUNCH PRO", Nam::deluxe57Drive, "tavrix_gb_57_c", -32, 1.0, 90, -20, 2.2, 8, 100, 0.8, 2.8, 0.78, 0.3, 0.6, 1.2, 7.0},
    {"BRITISH PRO", Nam::plexi, nullptr, -28, 1.0, 90, -18, 2.8, 6, 100, 1.0, 3.5, 0.8, 0.5, 1.5, 1.0, -1.2},
    {"CHIME PRO", Nam::deluxe57Clean, "tavrix_gb_57_a", -42, 1.0, 80, -21, 2.5, 6, 100, 0.6, 1.8, 0.75, -0.3, 0.5, 1.5, 11.2},
    {"HIGH GAIN", Nam::amp5150III, "tavrix_mesa_tight", -32, 0.5, 70, -17, 3.0, 5, 100, 1.0, 4.5, 0.85, 0.5, 0.3, 1.3, 10.9},
    {"LEAD PRO", Nam::jubilee, nullptr, -30, 1.0, 110, -19, 3.0, 8, 160, 1.0, 4.0, 0.85, 0.0, 1.8, 0.8, -3.3},
};

// Output 0.85 and tone 0.5 are the same in every row; the tests differ in model, drive and the
// remaining columns.
constexpr DriveTestSpec kDriveTests[] = {
    {"TEST \u2014 TS PRO", Drive::tsPro, 6.0, 0.85, 0.5, 0.3, 0.5, 0.4, 0.0},
    {"TEST \u2014 SANTO", Drive::santo, 6.0, 0.85, 0.5, 0.4, 0.5, 0.0, 0.0},
    {"SANTO \u2014 VORTELA STYLE", Drive::santo, 10.0, 0.85, 0.5, 0.6, 0.45, 1.0, 0.0},
    {"TEST \u2014 VEXLO", Drive::vexlo, 7.0, 0.85, 0.5, 0.4, 0.0, 0.0, 0.4},
    {"TEST \u2014 ICE", Drive::ice, 6.0, 0.85, 0.5, 0.3, 0.4, 0.4, 0.0},
    {"TEST \u2014 AC LEAD", Drive::acLead, 6.0, 0.85, 0.5, 0.3, 0.4, 0.0, 0.0},
    {"TEST \u2014 MODERN LEAD", Drive::modernLead, 8.0, 0.85, 0.5, 0.3, 0.0, 0.5, 0.3},
};
// clang-format on

// The values every seed shares; each list then sets its own.
TavrixPresetFields seedTemplate(Nam amp) {
    // The gate and compressor numbers, overdriveDrive and overdriveOutputLevel are not set here,
    // so each builder has to supply them.
    TavrixPresetFields f;
    f.namModel = amp;
    f.levelRefModel = amp;
    f.namUserId.reset();
    f.cabinetIrId.reset();
    f.presetLevelMatchingDb = 0;
    f.inputGainOn = f.noiseGateOn = f.compressorOn = f.overdriveOn = f.amplifierOn = f.cabinetOn = f.eqOn = true;
    // With this false, applyTo() bypasses the cabinet node for a model that reports bypassing the
    // cabinet, even though cabinetOn is true.
    f.cabinetOnFullRig = false;
    // These three are off, yet their settings are still filled in below. driveTestSeed() switches
    // all three on and relies on those values.
    f.delayOn = f.chorusOn = f.reverbOn = false;
    // Node 0 is absent because applyTo() puts it in front. The 8 before the 7 places the chorus
    // ahead of the delay.
    f.chainOrder = {1, 2, 3, 4, 5, 6, 8, 7, 9};
    f.inputGainDb = 0;
    f.driveModel = Drive::legacy;
    f.overdriveTone = 0.5;
    f.overdrivePresence = f.overdriveMidFocus = f.overdriveTight = f.overdriveMore = 0;
    f.overdriveBassDb = f.overdriveMidDb = f.overdriveTrebleDb = 0;
    f.ampGain = 5;
    f.ampPreampGainDb = 0;
    f.ampOutputLevel = 0.8;
    f.ampBassDb = f.ampMidDb = f.ampTrebleDb = 0;
    f.ampSagAmount = 0.35;
    f.eqLowDb = f.eqMidDb = f.eqHighDb = 0;
    f.delayTimeMs = 350;
    f.delayFeedbackPercent = 35;
    f.delayMixPercent = 30;
    f.delayLevelDb = 0;
    f.delayFeedbackHighCutHz = 12000;
    f.delayFeedbackLowCutHz = 60;
    f.chorusRateHz = 0.8;
    f.chorusDepthPercent = 40;
    f.chorusMixPercent = 35;
    f.chorusLevelDb = 0;
    f.chorusStereoWidthPercent = 70;
    f.reverbDecayMs = 1800;
    f.reverbPreDelayMs = 15;
    f.reverbMixPercent = 30;
    f.reverbLevelDb = 0;
    f.reverbDampingPercent = 40;
    f.reverbHighCutHz = 8000;
    f.reverbLowCutHz = 150;
    f.morphJson.reset();
    f.rack80Json.reset();
    f.wahJson.reset();
    f.expressionJson.reset();
    f.phaserJson.reset();
    // Without a guitar model, applying a seed leaves the player's current guitar alone.
    f.guitarModel.reset();
    return f;
}

// addMissing() compares and saves under `name`; the builders give the same text to the values, and
// the two should stay equal.
struct Seed {
    QString name;
    TavrixPresetValues values;
};

// All rows share the amplifier, the -2.5 dB level and the attack times; only the gate, compressor
// and drive numbers come from the table.
Seed kRigSeed(const KRigSpec& s) {
    TavrixPresetFields f = seedTemplate(Nam::jubilee);
    f.presetLevelMatchingDb = -2.5;
    f.noiseGateThresholdDb = s.gateThresholdDb;
    f.noiseGateAttackMs = 1.5;
    f.noiseGateReleaseMs = s.gateReleaseMs;
    f.compressorThresholdDb = s.compThresholdDb;
    f.compressorRatio = s.compRatio;
    f.compressorAttackMs = 7;
    f.compressorReleaseMs = s.compReleaseMs;
    f.compressorMakeupGainDb = s.makeupDb;
    f.overdriveDrive = s.drive;
    f.overdriveOutputLevel = s.driveOut;
    return {u8(s.name), TavrixPresetValues(u8(s.name), std::move(f))};
}

Seed proAmpCabSeed(const ProAmpCabSpec& s) {
    TavrixPresetFields f = seedTemplate(s.amp);
    f.cabinetIrId = u8(s.cabinet);
    f.presetLevelMatchingDb = s.levelDb;
    f.noiseGateThresholdDb = s.gateThresholdDb;
    f.noiseGateAttackMs = 1;
    f.noiseGateReleaseMs = s.gateReleaseMs;
    f.compressorThresholdDb = s.compThresholdDb;
    f.compressorRatio = s.compRatio;
    f.compressorAttackMs = 6;
    f.compressorReleaseMs = s.compReleaseMs;
    f.compressorMakeupGainDb = s.makeupDb;
    f.overdriveDrive = s.drive;
    f.overdriveOutputLevel = s.driveOut;
    f.ampBassDb = s.bassDb;
    f.ampMidDb = s.midDb;
    f.ampTrebleDb = s.trebleDb;
    return {u8(s.name), TavrixPresetValues(u8(s.name), std::move(f))};
}

Seed faseASeed(const FaseASpec& s) {
    TavrixPresetFields f = seedTemplate(s.amp);
    // Without this test a null cabinet would still give cabinetIrId a value, an id with no text,
    // instead of leaving it unset as the template does.
    if (s.cabinet) f.cabinetIrId = u8(s.cabinet);
    f.presetLevelMatchingDb = s.levelDb;
    f.noiseGateThresholdDb = s.gateThresholdDb;
    f.noiseGateAttackMs = s.gateAttackMs;
    f.noiseGateReleaseMs = s.gateReleaseMs;
    f.compressorThresholdDb = s.compThresholdDb;
    f.compressorRatio = s.compRatio;
    f.compressorAttackMs = s.compAttackMs;
    f.compressorReleaseMs = s.compReleaseMs;
    f.compressorMakeupGainDb = s.makeupDb;
    f.overdriveDrive = s.drive;
    f.overdriveOutputLevel = s.driveOut;
    f.ampBassDb = s.bassDb;
    f.ampMidDb = s.midDb;
    f.ampTrebleDb = s.trebleDb;
    return {u8(s.name), TavrixPresetValues(u8(s.name), std::move(f))};
}

// Everything but the drive model and its seven settings is constant, so that differences heard
// between these presets come from the overdrive. The amplifier gain is 3 here instead of the
// template's 5.
Seed driveTestSeed(const DriveTestSpec& s) {
    TavrixPresetFields f = seedTemplate(Nam::lstm);
    f.delayOn = f.chorusOn = f.reverbOn = true;
    f.noiseGateThresholdDb = -40;
    f.noiseGateAttackMs = 1;
    f.noiseGateReleaseMs = 80;
    f.compressorThresholdDb = -18;
    f.compressorRatio = 4;
    f.compressorAttackMs = 5;
    f.compressorReleaseMs = 100;
    f.compressorMakeupGainDb = 0;
    f.driveModel = s.model;
    f.overdriveDrive = s.drive;
    f.overdriveOutputLevel = s.output;
    f.overdriveTone = s.tone;
    f.overdrivePresence = s.presence;
    f.overdriveMidFocus = s.midFocus;
    f.overdriveTight = s.tight;
    f.overdriveMore = s.more;
    f.ampGain = 3;
    return {u8(s.name), TavrixPresetValues(u8(s.name), std::move(f))};
}

// N is deduced from the table, so a new row needs no count changed elsewhere. Table order is kept
// and becomes the order of saving.
template <typename Spec, std::size_t N>
std::vector<Seed> seedsOf(const Spec (&specs)[N], Seed (*build)(const Spec&)) {
    std::vector<Seed> out;
    out.reserve(N);
    for (const Spec& s : specs) out.push_back(build(s));
    return out;
}

// The five steps, each awaiting the store calls of the one before. A store call that fails ends
// the chain there; seeds already saved stay. MY PRESETS is read once, behind the vault's jobs (the
// start-up restore among them) and off the UI thread; the chain then follows its own saves and
// deletes. Everything else runs on the UI thread between the store's completions.
class SeedChain : public std::enable_shared_from_this<SeedChain> {
public:
    SeedChain(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<TavrixPresetVault> vault,
              std::function<void()> done)
        : preferences_(std::move(preferences)), vault_(std::move(vault)), done_(std::move(done)) {}

    void run() {
        // Each completion holds `self`, which keeps the chain alive between store calls.
        auto self = shared_from_this();
        // Used only to name the step in a failure message; retire() reads the preference again for
        // its own decision.
        const bool retiring = !prefs()->getBool(kRetirementKey).value_or(false);
        TavrixUserPresetStore(preferences_, vault_).readNames(
            [self, retiring](std::vector<std::pair<QString, QString>> list, QString error) {
                if (!error.isEmpty()) {
                    self->fail(retiring ? QStringLiteral("retirement") : QStringLiteral("K-rig"), error);
                    return;
                }
                // Must be filled before retire(), since the steps that follow take their ids and
                // names from it. When the read fails, nothing is deleted or saved.
                self->list_ = std::move(list);
                self->retire([self] { self->kRig(); });
            });
    }

private:
    using Next = std::function<void()>;

    std::shared_ptr<PreferenceStore> prefs() const { return preferences_; }

    // done_ is emptied before it is called, so it runs at most once, and an empty function is
    // accepted.
    void finish() {
        if (auto done = std::exchange(done_, {})) done();
    }

    // The caller's completion takes no argument, so it cannot tell a failure from a full run; the
    // log line is the only trace.
    void fail(const QString& step, const QString& error) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SEEDS: ") + step + QStringLiteral(" parou: ") + error);
        finish();
    }

    // Deletes the ids one after another, each awaited.
    void removeAll(const QString& step, std::vector<QString> ids, std::size_t at, Next then) {
        // Also covers an empty list, which goes straight on to `then`. With two ids, the calls run
        // with `at` 0, 1 and 2, and the last one continues the chain.
        if (at >= ids.size()) {
            then();
            return;
        }
        auto self = shared_from_this();
        // Copied out because `ids` is moved into the completion in the same call that takes this
        // id as an argument.
        const QString id = ids[at];
        TavrixUserPresetStore(preferences_, vault_).remove(
            id, [self, step, id, ids = std::move(ids), at, then = std::move(then)](QString error) mutable {
                if (!error.isEmpty()) {
                    self->fail(step, error);
                    return;
                }
                // Keeps list_ in step with the store. Otherwise a retired "CLEAN PRO" would still
                // count as present and faseA() would not save it again.
                std::erase_if(self->list_, [&id](const auto& entry) { return entry.first == id; });
                self->removeAll(step, std::move(ids), at + 1, std::move(then));
            });
    }

    // Saves, in order, every seed whose name `existing` lacks, each awaited, logging each one.
    void addMissing(const QString& step, const QString& prefix, std::vector<Seed> seeds, QSet<QString> existing,
                    std::size_t at, Next then) {
        while (at < seeds.size() && existing.contains(seeds[at].name)) ++at;
        // If only "TAVRIX K1" and "TAVRIX K3" exist, the first call skips index 0 and saves K2;
        // the next starts at index 2, skips K3 and saves K4. `existing` is not updated by these
        // saves, so names within one table must be unique.
        if (at >= seeds.size()) {
            then();
            return;
        }
        auto self = shared_from_this();
        const QString name = seeds[at].name;
        const TavrixPresetValues values = seeds[at].values;  // `seeds` moves into the completion
        TavrixUserPresetStore(preferences_, vault_).save(
            name, values, std::nullopt, std::nullopt,
            [self, step, prefix, name, seeds = std::move(seeds), existing = std::move(existing), at,
             then = std::move(then)](std::optional<TavrixUserPreset> saved, QString error) mutable {
                if (!saved) {
                    self->fail(step, error);
                    return;
                }
                // Recorded so that names() includes it when a later table is checked.
                self->list_.emplace_back(saved->id, saved->name);
                tavrixConsoleLog(prefix + QStringLiteral("\"") + name + QStringLiteral("\" criado em MY PRESETS"));
                self->addMissing(step, prefix, std::move(seeds), std::move(existing), at + 1, std::move(then));
            });
    }

    QSet<QString> names() const {
        QSet<QString> out;
        for (const auto& entry : list_) out.insert(entry.second);
        return out;
    }

    // Once per installation: the entries carrying a retired name go, then the key is set.
    void retire(Next then) {
        if (prefs()->getBool(kRetirementKey).value_or(false)) {
            then();
            return;
        }
        // The ids are gathered first because the removals erase from list_, which must not change
        // while it is being iterated.
        std::vector<QString> ids;
        for (const auto& [id, name] : list_) {
            if (retiredNames().contains(name)) ids.push_back(id);
        }
        auto self = shared_from_this();
        removeAll(QStringLiteral("retirement"), std::move(ids), 0, [self, then = std::move(then)] {
            // Set only after the last deletion has succeeded. If one fails, the key stays unset
            // and the next run tries again with the entries still there. With nothing to delete,
            // it is set at once.
            self->prefs()->setBool(kRetirementKey, true, [then](bool) { then(); });
        });
    }

    // Unlike the retirement, this cleanup has no key and looks for the obsolete name on every run.
    void kRig() {
        auto self = shared_from_this();
        const QString step = QStringLiteral("K-rig");
        std::vector<QString> obsolete;
        for (const auto& [id, name] : list_) {
            if (name == kObsoleteTestName) obsolete.push_back(id);
        }
        // `existing` is captured before any removal starts, so it may still hold the obsolete
        // name. That has no effect, because no row of kKRig uses it.
        removeAll(step, std::move(obsolete), 0, [self, step, existing = names()] {
            self->addMissing(step, QStringLiteral("TAVRIX K-RIG: preset "), seedsOf(kKRig, kRigSeed), existing, 0,
                             [self] { self->proAmpCab(); });
        });
    }

    // One list: adds what that list lacks.
    void seedList(const QString& step, const QString& prefix, std::vector<Seed> seeds, Next then) {
        // names() is read when the step begins, so presets saved by the steps before it count as
        // present.
        addMissing(step, prefix, std::move(seeds), names(), 0, std::move(then));
    }

    void proAmpCab() {
        auto self = shared_from_this();
        seedList(QStringLiteral("pro amp/cab"), QStringLiteral("TAVRIX PRO AMP/CAB: preset "),
                 seedsOf(kProAmpCab, proAmpCabSeed), [self] { self->faseA(); });
    }

    void faseA() {
        auto self = shared_from_this();
        seedList(QStringLiteral("reference"), QStringLiteral("TAVRIX FASE A: preset "), seedsOf(kFaseA, faseASeed),
                 [self] { self->driveTests(); });
    }

    // The last table; its continuation is finish(), which hands control back to the caller.
    void driveTests() {
        auto self = shared_from_this();
        seedList(QStringLiteral("drive tests"), QStringLiteral("TAVRIX DRIVE ENGINE: preset "),
                 seedsOf(kDriveTests, driveTestSeed), [self] { self->finish(); });
    }

    // Each store call builds a temporary TavrixUserPresetStore from these two pointers. It is gone
    // when the statement ends, so completions go through `self` instead.
    std::shared_ptr<PreferenceStore> preferences_;
    std::shared_ptr<TavrixPresetVault> vault_;
    std::function<void()> done_;
    std::vector<std::pair<QString, QString>> list_;  // MY PRESETS' readable (id, name), as the chain left it
};

}  // namespace

void tavrixRunSeedPresetChain(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<TavrixPresetVault> vault,
                              std::function<void()> done) {
    // The chain has to be owned by a shared_ptr before run(), because shared_from_this() throws
    // without one. This pointer is dropped when the statement ends; from then on the pending
    // completion is the owner.
    std::make_shared<SeedChain>(std::move(preferences), std::move(vault), std::move(done))->run();
}

}  // namespace tavrix
