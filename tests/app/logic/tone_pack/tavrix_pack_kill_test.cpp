#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"
#include "logic/tone_pack/pack_recovery_home.h"
#include "support/tone_extension_collaborators.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace tavrix {
namespace {

// What of the writes made just before a kill is on the disk when it lands.
enum class PackKillDisk {
    everything,
    // The preference store's queued writes are lost: its file is as the last settle left it.
    preferencesQueued,
    // The preset saved last reached the preference file but not yet the vault's copy.
    vaultBehind,
};

// A preset as the preference file holds it: id, name and content.
using PackKillPreset = std::tuple<std::string, std::string, std::string>;

std::set<PackKillPreset> packKillPresetsOf(const std::vector<TavrixUserPreset>& presets) {
    std::set<PackKillPreset> out;
    for (const auto& preset : presets) {
        out.insert({preset.id.toStdString(), preset.name.toStdString(), tavrixPresetContentSha(preset)});
    }
    return out;
}

// The user presets the preference file itself holds.
std::set<PackKillPreset> packKillPresetsInFile(const QString& path) {
    auto prefs = std::make_shared<PreferenceStore>(path);
    if (!prefs->load()) ADD_FAILURE() << "preference file not read: " << path.toStdString();
    return packKillPresetsOf(TavrixUserPresetStore(prefs).loadAll());
}

QByteArray packKillRead(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The home's presets, with each save a point where a kill may land: the store has saved the preset
// and the import has not yet gone on. A kill copies the home's folder with the disk as `PackKillDisk`
// says.
class PackKillPresets : public TavrixPackPresetPort {
public:
    PackKillPresets(PackRecHome& home, std::function<void(const std::string&)> saved)
        : home_(home), saved_(std::move(saved)) {
        home_.settle();
        keptPrefs_ = packKillRead(prefsPath());
    }
    std::vector<TavrixUserPreset> loadAll() override { return home_.presets.loadAll(); }
    QString newId(ToneDateTime notBefore) override { return home_.presets.newId(notBefore); }
    QString save(const QString& name, const TavrixPresetValues& values, const std::optional<QString>& cab,
                 const QString& id) override {
        home_.settle();
        vaultBefore_ = packKillRead(home_.vault->file());
        const QString saved = home_.presets.save(name, values, cab, id);
        saved_("salvo " + name.toStdString());
        return saved;
    }
    void remove(const QString& id) override { home_.presets.remove(id); }
    void settle() override {
        home_.presets.settle();
        keptPrefs_ = packKillRead(prefsPath());
    }
    bool killTo(const QString& killed, PackKillDisk disk) {
        home_.settle();  // nothing in flight while the folder is copied
        if (!packRecCopyTree(home_.root, killed)) return false;
        switch (disk) {
            case PackKillDisk::everything:
                return true;
            case PackKillDisk::preferencesQueued:
                return packRecWrite(killed + QStringLiteral("/prefs.json"), keptPrefs_);
            case PackKillDisk::vaultBehind:
                return packRecWrite(killed + QLatin1Char('/') + QDir(home_.root).relativeFilePath(home_.vault->file()),
                                    vaultBefore_);
        }
        return false;
    }

private:
    QString prefsPath() const { return home_.root + QStringLiteral("/prefs.json"); }

    PackRecHome& home_;
    std::function<void(const std::string&)> saved_;
    QByteArray keptPrefs_;
    QByteArray vaultBefore_;
};

class TavrixPackKillTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    // The player's presets: "Meu", and a "Limpo" with the very name and content of the pack's
    // "Limpo", which the import saves beside it (planned before the player saved theirs).
    TavrixPackImportPlan seedAndPlan(PackRecHome& home) {
        const std::string mine = packRecSeed(home);
        auto plan = tavrixPlanImport(packRecContent(mine), {"Meu"}, {}, *home.library, 6);
        const auto& limpo = plan.items.at(0);
        home.presets.save(limpo.name, limpo.values, limpo.cabinetIrId, home.presets.newId());
        return plan;
    }

    QTemporaryDir temp;
};

TEST_F(TavrixPackKillTest, AnImportKilledBetweenAnyTwoWritesLeavesEveryPresetItMadeUndoneOrRecorded) {
    // Every point between two writes of one whole import: its steps and each preset the store saved.
    std::vector<std::string> points;
    {
        PackRecHome home(temp.filePath(QStringLiteral("points")));
        auto plan = seedAndPlan(home);
        const auto note = [&](const std::string& point) { points.push_back(point); };
        PackKillPresets presets(home, note);
        tavrixRunPackImport(home.archive, *home.library, plan, presets, "pack bytes", packRecRun(home.archive, note));
    }
    ASSERT_EQ(std::count_if(points.begin(), points.end(), [](const std::string& p) { return p.rfind("salvo ", 0) == 0; }),
              3);

    struct Disk {
        const char* what;
        PackKillDisk disk;
        bool onlyAfterASave;
    };
    const std::vector<Disk> disks = {
        {"every write on disk", PackKillDisk::everything, false},
        {"the preference file's queued writes lost", PackKillDisk::preferencesQueued, false},
        {"the vault's copy behind the preference file", PackKillDisk::vaultBehind, true},
    };
    int n = 0;
    for (std::size_t at = 0; at < points.size(); ++at) {
        for (const auto& disk : disks) {
            if (disk.onlyAfterASave && points[at].rfind("salvo ", 0) != 0) continue;
            SCOPED_TRACE("killed after " + points[at] + ", " + disk.what);
            const QString live = temp.filePath(QStringLiteral("live%1").arg(n));
            const QString killed = temp.filePath(QStringLiteral("killed%1").arg(n++));
            std::set<PackKillPreset> before;
            std::vector<std::string> libraryBefore;
            bool stopped = false;
            {
                PackRecHome home(live);
                auto plan = seedAndPlan(home);
                before = packKillPresetsOf(home.presets.loadAll());
                libraryBefore = home.libraryIds();
                std::size_t seen = 0;
                std::unique_ptr<PackKillPresets> presets;
                const auto point = [&](const std::string&) {
                    if (seen++ == at) stopped = presets->killTo(killed, disk.disk);
                };
                presets = std::make_unique<PackKillPresets>(home, point);
                tavrixRunPackImport(home.archive, *home.library, plan, *presets, "pack bytes", packRecRun(home.archive, point));
            }
            ASSERT_TRUE(stopped);

            // The restart, in the app's order: preferences, the vault's restore, the pack recovery
            // (which opens the tone library itself).
            PackRecHome home(killed);
            home.library->close();
            home.library.reset();
            home.restoreVault();
            tavrixRecoverPackImportsAtStart(home.prefs, home.vault, home.archive, [&] {
                return TavrixPackAppLibrary::open(killed + QStringLiteral("/lib"), toneExtensionCollaborators());
            });
            EXPECT_FALSE(home.archive.hasIntent());
            home.settle();
            home.library = TavrixPackAppLibrary::open(killed + QStringLiteral("/lib"), toneExtensionCollaborators());

            // (The pack's files are left to the other recovery tests: the player's "Limpo" uses
            // the pack's amp, which therefore stays.)
            const auto libraryAfter = home.libraryIds();
            for (const auto& id : libraryBefore) {
                EXPECT_TRUE(std::count(libraryAfter.begin(), libraryAfter.end(), id)) << "the player's file " << id << " is gone";
            }
            const auto after = packKillPresetsInFile(killed + QStringLiteral("/prefs.json"));
            for (const auto& preset : before) {
                EXPECT_TRUE(after.count(preset)) << "the player's \"" << std::get<1>(preset) << "\" is gone";
            }
            const auto records = home.archive.records();
            ASSERT_LE(records.size(), 1u);
            if (records.empty()) {
                EXPECT_EQ(after, before);
                continue;
            }
            const std::set<std::string> listed(records[0].presetIds.begin(), records[0].presetIds.end());
            for (const auto& preset : after) {
                if (before.count(preset)) continue;
                EXPECT_TRUE(listed.count(std::get<0>(preset))) << "\"" << std::get<1>(preset) << "\" is in no record";
            }
            EXPECT_EQ(after.size(), before.size() + 3);
        }
    }
}

TEST_F(TavrixPackKillTest, AnImportSavesItsPresetsOnlyUnderIdsNoStoredPresetHas) {
    PackRecHome home(temp.filePath(QStringLiteral("ids")));
    packRecSeed(home);
    const auto mine = home.presets.loadAll();
    ASSERT_EQ(mine.size(), 1u);
    const TavrixPresetValues values(QStringLiteral("drive"));
    // A save under the player's id would replace their preset.
    EXPECT_THROW(home.presets.save(QStringLiteral("Outro"), values, std::nullopt, mine[0].id), std::runtime_error);
    EXPECT_THROW(home.presets.save(QStringLiteral("Outro"), values, std::nullopt, QString()), std::runtime_error);
    EXPECT_EQ(packKillPresetsOf(home.presets.loadAll()), packKillPresetsOf(mine));

    const QString first = home.presets.newId(), second = home.presets.newId();
    EXPECT_NE(first, second);
    EXPECT_NE(first, mine[0].id);
    EXPECT_EQ(home.presets.save(QStringLiteral("Outro"), values, std::nullopt, second), second);
    EXPECT_EQ(home.presets.loadAll().size(), 2u);
}

}  // namespace
}  // namespace tavrix
