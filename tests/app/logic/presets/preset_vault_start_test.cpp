// What a start writes to the preset mirror: nothing when the merge changes nothing (a collector's
// file and its backup stay as they are, not even restamped), and the usual file with its backup
// whenever the file would hold anything else.
#include "composition/app_startup.h"
#include "core/files/regular_file.h"
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "core/startup/startup_sequence.h"
#include "core/state/provider_container.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tavrix {
namespace {

using VaultStartJson = nlohmann::ordered_json;

const QString kVaultStartPresetsKey = QStringLiteral("tavrix_user_presets_v1");
const QString kVaultStartBoardsKey = QStringLiteral("tavrix_song_boards_v1");

// A file as a reader sees it and as the system keeps it: a rewrite of the same bytes, or a new
// file renamed into place, shows in the inode or the times.
struct VaultStartFile {
    bool exists = false;
    QByteArray text;
    ino_t inode = 0;
    struct timespec modified {};
    struct timespec changed {};

    static VaultStartFile of(const QString& path) {
        VaultStartFile out;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) return out;
        out.exists = true;
        out.inode = info.st_ino;
        out.modified = info.st_mtim;
        out.changed = info.st_ctim;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) out.text = f.readAll();
        return out;
    }
    bool untouchedSince(const VaultStartFile& before) const {
        return exists == before.exists && text == before.text && inode == before.inode &&
               modified.tv_sec == before.modified.tv_sec && modified.tv_nsec == before.modified.tv_nsec &&
               changed.tv_sec == before.changed.tv_sec && changed.tv_nsec == before.changed.tv_nsec;
    }
};

VaultStartJson vaultStartPreset(int n) {
    VaultStartJson item = TavrixUserPreset{QString::number(n), QStringLiteral("Palco %1").arg(n),
                                           TavrixPresetValues(QStringLiteral("v")), std::nullopt}
                              .toJson();
    // Long notes: the file is laid out and compared in several pieces, as a collector's is.
    item["notes"] = std::string(2800, char('a' + n % 26));
    return item;
}

std::vector<std::string> vaultStartIds(const VaultStartJson& list) {
    std::vector<std::string> ids;
    if (!list.is_array()) return ids;
    for (const auto& item : list) ids.push_back(item.value("id", std::string()));
    return ids;
}

class VaultStartWrites : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(QStringLiteral("docs/TAVRIX Guitar/Presets"));
        prefsFile = root.filePath(QStringLiteral("prefs.json"));
    }

    QString file() const { return folder + QStringLiteral("/tavrix_presets.json"); }
    QString backup() const { return file() + QStringLiteral(".bak"); }

    // The preference file, as a fresh store reads it, changed by `change` and written.
    void changePreferences(const std::function<void(PreferenceStore&)>& change) {
        PreferenceStore prefs(prefsFile);
        ASSERT_TRUE(prefs.load());
        change(prefs);
        prefs.flush();
    }
    static void setPresets(PreferenceStore& prefs, const VaultStartJson& list) {
        prefs.setString(kVaultStartPresetsKey, QString::fromStdString(list.dump()));
    }

    // A start of the app over the preference file and the vault folder, in fresh stores, its
    // steps as the app runs them (or the restore alone), and then the vault's chain to its end.
    void start(bool asTheApp = true) {
        auto prefs = std::make_shared<PreferenceStore>(prefsFile);
        auto vault = std::make_shared<TavrixPresetVault>(folder);
        vault->setLogSink([](const QString&) {});
        if (asTheApp) {
            ProviderContainer container;
            container.overrideWith(preferenceStoreProvider, [prefs](ProviderRef&) { return prefs; });
            container.overrideWith(tavrixPresetVaultProvider, [vault](ProviderRef&) { return vault; });
            StartupSequence startup;
            addAppStartupSteps(startup, container);
            bool finished = false;
            startup.run([&finished] { finished = true; });
            QDeadlineTimer guard(120000);  // a guard against a hang, not a timing check
            while (!finished && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_TRUE(finished);
            EXPECT_TRUE(vault->waitForIdle());
        } else {
            // As `--restore-backup` restores it: no read ahead, the store read beforehand.
            EXPECT_TRUE(prefs->load());
            vault->restore(prefs, {});
            EXPECT_TRUE(vault->waitForIdle());
        }
        prefs->flush();
    }

    VaultStartJson fileJson() const {
        const QByteArray text = VaultStartFile::of(file()).text;
        return VaultStartJson::parse(text.begin(), text.end(), nullptr, false);
    }

    QTemporaryDir root;
    QString folder;
    QString prefsFile;
};

TEST_F(VaultStartWrites, AStartThatChangesNothingLeavesTheFileAndItsBackupUntouched) {
    VaultStartJson presets = VaultStartJson::array();
    for (int n = 1; n <= 450; ++n) presets.push_back(vaultStartPreset(n));
    const VaultStartJson board{{"id", "b1"}, {"songName", "Abertura"}};
    VaultStartJson withSecond = presets;
    withSecond.push_back(vaultStartPreset(451));

    const auto idsWith = [&withSecond](std::vector<std::string> more) {
        auto ids = vaultStartIds(withSecond);
        ids.insert(ids.end(), more.begin(), more.end());
        return ids;
    };
    VaultStartJson without451AndWith452 = presets;
    without451AndWith452.push_back(vaultStartPreset(452));
    const VaultStartJson twoBoards = VaultStartJson::array({board, VaultStartJson{{"id", "b2"}, {"songName", "Bis"}}});

    const struct {
        const char* name;
        std::function<void(VaultStartWrites&)> between;  // what changes between the two starts
        bool asTheApp;
        bool written;
        std::vector<std::string> ids;  // MY PRESETS afterwards, in the preference and in the file
    } cases[] = {
        {"nothing changed", [](VaultStartWrites&) {}, true, false, idsWith({})},
        {"nothing changed, restored without a read ahead", [](VaultStartWrites&) {}, false, false, idsWith({})},
        // The preference takes it back; the file holds what it held.
        {"a preset comes back from the file",
         [&presets](VaultStartWrites& t) { t.changePreferences([&](PreferenceStore& p) { setPresets(p, presets); }); },
         true, false, idsWith({})},
        // Nothing comes back, yet the file lacks what the preference holds.
        {"the preference holds a preset the file lacks",
         [&withSecond](VaultStartWrites& t) {
             VaultStartJson more = withSecond;
             more.push_back(vaultStartPreset(452));
             t.changePreferences([&](PreferenceStore& p) { setPresets(p, more); });
         },
         true, true, idsWith({"452"})},
        {"one comes back and the file lacks another",
         [&without451AndWith452](VaultStartWrites& t) {
             t.changePreferences([&](PreferenceStore& p) { setPresets(p, without451AndWith452); });
         },
         true, true, [&] {
             auto ids = vaultStartIds(without451AndWith452);
             ids.push_back("451");
             return ids;
         }()},
        {"a song board the file lacks",
         [&twoBoards](VaultStartWrites& t) {
             t.changePreferences(
                 [&](PreferenceStore& p) { p.setString(kVaultStartBoardsKey, QString::fromStdString(twoBoards.dump())); });
         },
         true, true, idsWith({})},
        // The same text laid out otherwise by hand: rewritten as the vault writes it.
        {"the file laid out otherwise",
         [](VaultStartWrites& t) {
             const VaultStartJson same = t.fileJson();
             QFile f(t.file());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(QByteArray::fromStdString(same.dump()));
         },
         true, true, idsWith({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root.filePath(QStringLiteral("docs"))).removeRecursively();
        QFile::remove(prefsFile);
        changePreferences([&](PreferenceStore& p) {
            setPresets(p, presets);
            p.setString(kVaultStartBoardsKey, QString::fromStdString(VaultStartJson::array({board}).dump()));
        });
        // The file as the app leaves it: written by a first start, then by a start after a save,
        // which keeps the first in the backup.
        start();
        changePreferences([&](PreferenceStore& p) { setPresets(p, withSecond); });
        start();
        ASSERT_TRUE(VaultStartFile::of(file()).exists);
        ASSERT_TRUE(VaultStartFile::of(backup()).exists);
        c.between(*this);
        const VaultStartFile fileBefore = VaultStartFile::of(file());
        const VaultStartFile backupBefore = VaultStartFile::of(backup());

        start(c.asTheApp);

        const VaultStartFile fileAfter = VaultStartFile::of(file());
        const VaultStartFile backupAfter = VaultStartFile::of(backup());
        if (!c.written) {
            EXPECT_TRUE(fileAfter.untouchedSince(fileBefore)) << "the file was written";
            EXPECT_TRUE(backupAfter.untouchedSince(backupBefore)) << "the backup was written";
        } else {
            EXPECT_FALSE(fileAfter.untouchedSince(fileBefore)) << "the file was not written";
            // The previous generation, whole, in the backup.
            EXPECT_TRUE(backupAfter.text == fileBefore.text) << "the backup is not the previous file";
        }
        const VaultStartJson vault = fileJson();
        ASSERT_TRUE(vault.is_object());
        EXPECT_EQ(vaultStartIds(vault[kVaultStartPresetsKey.toStdString()]), c.ids);
        PreferenceStore prefs(prefsFile);
        ASSERT_TRUE(prefs.load());
        EXPECT_EQ(vaultStartIds(VaultStartJson::parse(prefs.getString(kVaultStartPresetsKey).value_or("[]").toStdString())),
                  c.ids);
        EXPECT_EQ(vault["version"], 1);
        EXPECT_TRUE(vault["savedAt"].is_string());
    }
}

// A start over the files the app itself left does not read the mirror again: the app stamps the
// file it wrote (or found holding the preference's lists), and a start whose preference holds the
// lists stamped trusts the file as it is. Anything that changed either side reads it again.
TEST_F(VaultStartWrites, AStartOverFilesItStampedReadsNeitherAgain) {
    VaultStartJson presets = VaultStartJson::array();
    for (int n = 1; n <= 300; ++n) presets.push_back(vaultStartPreset(n));
    VaultStartJson fewer = presets;
    fewer.erase(fewer.end() - 1);
    VaultStartJson more = presets;
    more.push_back(vaultStartPreset(301));
    const QString stampFile = AppFolders::appSupport() + QStringLiteral("/tavrix_presets_mirror.json");
    // The vault's file with one preset more, written by hand.
    const auto editFile = [](VaultStartWrites& t) {
        VaultStartJson vault = t.fileJson();
        vault[kVaultStartPresetsKey.toStdString()].push_back(vaultStartPreset(999));
        QFile f(t.file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(vault.dump(1)));
    };
    const auto writeStamp = [&stampFile](const QByteArray& text) {
        QFile f(stampFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    const auto readStamp = [&stampFile] {
        QFile f(stampFile);
        return f.open(QIODevice::ReadOnly) ? VaultStartJson::parse(f.readAll().toStdString(), nullptr, false)
                                           : VaultStartJson();
    };
    // The vault's file replaced by a copy of itself, as a profile copied or restored by hand.
    const auto copyInPlace = [](VaultStartWrites& t) {
        const QString copy = t.file() + QStringLiteral(".copy");
        ASSERT_TRUE(QFile::copy(t.file(), copy));
        ASSERT_TRUE(QFile::remove(t.file()));
        ASSERT_TRUE(QFile::rename(copy, t.file()));
    };
    const auto idsOf = [](const VaultStartJson& list, std::vector<std::string> extra = {}) {
        auto ids = vaultStartIds(list);
        ids.insert(ids.end(), extra.begin(), extra.end());
        return ids;
    };

    const struct {
        const char* name;
        std::function<void(VaultStartWrites&)> between;
        bool trusted;                  // the file is not cut: neither it nor its stamp is touched
        std::vector<std::string> ids;  // MY PRESETS in the preference afterwards
        bool copied = false;           // trusted by its bytes: stamped again in its new place
    } cases[] = {
        {"nothing changed", [](VaultStartWrites&) {}, true, idsOf(presets)},
        // A save mirrors the list, and its stamp follows the file.
        {"a save since",
         [&more](VaultStartWrites& t) {
             auto prefs = std::make_shared<PreferenceStore>(t.prefsFile);
             ASSERT_TRUE(prefs->load());
             setPresets(*prefs, more);
             TavrixPresetVault vault(t.folder);
             vault.setLogSink([](const QString&) {});
             vault.saveSectionOfPreference(kVaultStartPresetsKey, prefs);
             EXPECT_TRUE(vault.waitForIdle());
             prefs->flush();
         },
         true, idsOf(more)},
        {"a preset lost from the preference",
         [&fewer](VaultStartWrites& t) { t.changePreferences([&](PreferenceStore& p) { setPresets(p, fewer); }); }, false,
         idsOf(presets)},
        {"the file edited by hand", editFile, false, idsOf(presets, {"999"})},
        {"its stamp damaged",
         [&](VaultStartWrites& t) {
             editFile(t);
             writeStamp("{\"file\":");
         },
         false, idsOf(presets, {"999"})},
        // Trusted as it says: the edit by hand is not seen, as the file was not read.
        {"a stamp naming the edited file",
         [&](VaultStartWrites& t) {
             VaultStartJson stamp = readStamp();
             editFile(t);
             stamp["identity"] = tavrixFileIdentity(t.file()).toStdString();
             writeStamp(QByteArray::fromStdString(stamp.dump()));
         },
         true, idsOf(presets)},
        {"the file copied in its place", copyInPlace, true, idsOf(presets), true},
        // Trusted by its bytes as the stamp gives them: the copy is not cut, so the edit is not seen.
        {"a copy whose bytes the stamp names",
         [&](VaultStartWrites& t) {
             VaultStartJson stamp = readStamp();
             editFile(t);
             copyInPlace(t);
             stamp["content"] = tavrixVaultContentPrint(t.file());
             writeStamp(QByteArray::fromStdString(stamp.dump()));
         },
         true, idsOf(presets), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root.filePath(QStringLiteral("docs"))).removeRecursively();
        QFile::remove(prefsFile);
        QFile::remove(stampFile);
        changePreferences([&](PreferenceStore& p) {
            setPresets(p, presets);
            p.setString(kVaultStartBoardsKey, QString::fromStdString(VaultStartJson::array({{{"id", "b1"}}}).dump()));
        });
        start();  // writes the file, and stamps it
        ASSERT_TRUE(VaultStartFile::of(stampFile).exists);
        c.between(*this);
        const VaultStartFile fileBefore = VaultStartFile::of(file());
        const VaultStartFile stampBefore = VaultStartFile::of(stampFile);

        start();

        EXPECT_EQ(VaultStartFile::of(stampFile).untouchedSince(stampBefore), c.trusted && !c.copied);
        if (c.trusted) {
            EXPECT_TRUE(VaultStartFile::of(file()).untouchedSince(fileBefore));
        }
        PreferenceStore prefs(prefsFile);
        ASSERT_TRUE(prefs.load());
        EXPECT_EQ(vaultStartIds(VaultStartJson::parse(prefs.getString(kVaultStartPresetsKey).value_or("[]").toStdString())),
                  c.ids);
        // Stamped again: the next start trusts what this one left.
        const VaultStartFile stampAfter = VaultStartFile::of(stampFile);
        start();
        EXPECT_TRUE(VaultStartFile::of(stampFile).untouchedSince(stampAfter));
    }
}

}  // namespace
}  // namespace tavrix
