// A vault write stopped while it keeps the previous generation under ".bak". The write runs in a
// process of its own with a file size limit that falls inside the backup's copy: the kernel ends
// it with SIGXFSZ at that very byte of a real write, or, with the signal ignored, refuses the write
// there with EFBIG.
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "support/preset_vault_json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <signal.h>
#include <sys/resource.h>

namespace tavrix {
namespace {

using VaultKillJson = nlohmann::ordered_json;

constexpr const char* kVaultKillFolderVariable = "TAVRIX_VAULT_KILL_FOLDER";
constexpr const char* kVaultKillRootLine = "vault-kill-child-root: ";
constexpr const char* kVaultKillErrorLine = "vault-kill-child-error: ";
constexpr const char* kVaultKillPresetsKey = "tavrix_user_presets_v1";
const QString kVaultKillTestName =
    QStringLiteral("VaultStoppedDuringItsBackup.TheBackupIsTheOldWholeOneOrTheNewWholeOne");

VaultKillJson vaultKillPreset(const QString& id) {
    return TavrixUserPreset{id, QStringLiteral("Palco ") + id, TavrixPresetValues(QStringLiteral("v")), std::nullopt}
        .toJson();
}

QByteArray vaultKillText(const VaultKillJson& presets) {
    VaultKillJson vault = VaultKillJson::object();
    vault["version"] = 1;
    vault[kVaultKillPresetsKey] = presets;
    return QByteArray::fromStdString(vault.dump(1));
}

// A vault of some megabytes: a kill can land at any byte of its copy, past the first piece too.
QByteArray vaultKillLargeText() {
    const qsizetype onePreset = qsizetype(vaultKillPreset(QStringLiteral("1")).dump(1).size());
    VaultKillJson presets = VaultKillJson::array();
    for (qsizetype i = 0; i < 3 * (1 << 20) / onePreset + 1; ++i) presets.push_back(vaultKillPreset(QString::number(i)));
    return vaultKillText(presets);
}

// What the child writes: far smaller than any limit below, so only the backup's copy reaches one.
VaultKillJson vaultKillNewVault() {
    VaultKillJson vault = VaultKillJson::object();
    vault[kVaultKillPresetsKey] = VaultKillJson::array({vaultKillPreset(QStringLiteral("novo"))});
    return vault;
}

QByteArray vaultKillFileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool vaultKillWrite(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
}

bool vaultKillParses(const QByteArray& text) {
    const VaultKillJson value = VaultKillJson::parse(text.begin(), text.end(), nullptr, false);
    return !value.is_discarded() && value.is_object();
}

struct VaultKillChild {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QString error;  // what the vault's write threw, when it returned
};

QString vaultKillLineAfter(const QStringList& lines, const char* marker) {
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String(marker)))
            return line.mid(qsizetype(std::char_traits<char>::length(marker))).trimmed();
    }
    return {};
}

// This test again, in a process of its own writing the vault in `folder`, stopped by the kernel
// once it writes past `limit` bytes of any file: killed, or the write refused when `killed` is false.
VaultKillChild vaultKillRunChild(const QString& folder, qint64 limit, bool killed) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kVaultKillFolderVariable), folder);
    env.remove(QStringLiteral("GTEST_OUTPUT"));  // its report would be a file under the limit too
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QCoreApplication::applicationDirPath());
    // Its output goes through pipes: a log file the parent writes to may be past the limit already.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setChildProcessModifier([limit, killed] {
        const rlimit size{rlim_t(limit), rlim_t(limit)};
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (!killed) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
    });
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + kVaultKillTestName});
    VaultKillChild out;
    if (!child.waitForFinished(120000)) {  // a guard against a hang
        child.kill();
        child.waitForFinished(-1);
        ADD_FAILURE() << "the child did not end";
        return out;
    }
    out.status = child.exitStatus();
    out.code = child.exitCode();
    const QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    out.error = vaultKillLineAfter(lines, kVaultKillErrorLine);
    // The test program's own temporary folder, which a killed child leaves behind.
    const QString root = vaultKillLineAfter(lines, kVaultKillRootLine);
    if (root.startsWith(QStringLiteral("/tmp/tavrix_app_test_"))) QDir(root).removeRecursively();
    if (out.status != QProcess::CrashExit && out.code != 0)
        std::fprintf(stderr, "%s", child.readAllStandardError().constData());
    return out;
}

// Whether some file in `folder` ends exactly at `size` bytes: where the kernel stopped the write.
bool vaultKillSomeFileHasSize(const QString& folder, qint64 size) {
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (info.size() == size) return true;
    }
    return false;
}

QStringList vaultKillEntries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

TEST(VaultStoppedDuringItsBackup, TheBackupIsTheOldWholeOneOrTheNewWholeOne) {
    if (const QByteArray folder = qgetenv(kVaultKillFolderVariable); !folder.isEmpty()) {
        // The child: says where its own temporary folder is, then writes until the kernel stops it.
        const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
        std::printf("%s%s\n", kVaultKillRootLine, qPrintable(QFileInfo(home).absolutePath()));
        std::fflush(stdout);
        try {
            TavrixPresetVault(QString::fromLocal8Bit(folder)).writeVault(vaultKillNewVault());
        } catch (const std::exception& e) {
            std::printf("%s%s\n", kVaultKillErrorLine, e.what());
        }
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QByteArray large = vaultKillLargeText();
    ASSERT_GT(large.size(), 3 << 20);
    const VaultKillJson largeVault = VaultKillJson::parse(large.begin(), large.end());
    const QByteArray oldBackup = vaultKillText(VaultKillJson::array({vaultKillPreset(QStringLiteral("antigo"))}));
    const qint64 lastByte = large.size() - 1;
    const QString vaultName = QStringLiteral("tavrix_presets.json");
    const QString backupName = QStringLiteral("tavrix_presets.json.bak");
    const struct {
        const char* name;
        qint64 limit;  // bytes a file may have before a write past them stops the process
        bool killed;   // or only the write is refused
        bool hadBackup;
    } cases[] = {
        {"killed_in_first_page", 4096, true, true},
        {"killed_at_end_of_first_piece", 1 << 20, true, true},
        {"killed_just_past_first_piece", (1 << 20) + 1, true, false},
        {"killed_in_the_middle", 2 * (1 << 20) + 333, true, true},
        {"killed_at_last_byte", lastByte, true, true},
        {"killed_at_last_byte_without_backup", lastByte, true, false},
        {"refused_in_first_page", 4096, false, true},
        {"refused_just_past_first_piece", (1 << 20) + 1, false, true},
        {"refused_without_backup", 2 * (1 << 20) + 333, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = root.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QLatin1Char('/') + vaultName;
        const QString backup = folder + QLatin1Char('/') + backupName;
        ASSERT_TRUE(vaultKillWrite(file, large));
        if (c.hadBackup) {
            ASSERT_TRUE(vaultKillWrite(backup, oldBackup));
        }

        const VaultKillChild child = vaultKillRunChild(folder, c.limit, c.killed);
        if (c.killed) {
            ASSERT_EQ(child.status, QProcess::CrashExit);
            ASSERT_EQ(child.code, SIGXFSZ);
            ASSERT_TRUE(vaultKillSomeFileHasSize(folder, c.limit)) << "the kill did not land in the backup's copy";
        } else {
            ASSERT_EQ(child.status, QProcess::NormalExit);
            ASSERT_EQ(child.code, 0);
            // Reported as any failed write of the vault, and nothing of it left behind.
            EXPECT_THAT(child.error.toStdString(), ::testing::HasSubstr(backupName.toStdString() + ": cópia falhou: "));
            const QStringList left = c.hadBackup ? QStringList{vaultName, backupName} : QStringList{vaultName};
            EXPECT_EQ(vaultKillEntries(folder), left);
        }

        // Compared, not printed: the texts are megabytes.
        EXPECT_TRUE(vaultKillFileText(file) == large) << "the vault file changed";
        const QByteArray kept = vaultKillFileText(backup);
        if (QFileInfo::exists(backup) || c.hadBackup) {
            EXPECT_TRUE(vaultKillParses(kept)) << "size " << kept.size();
            EXPECT_TRUE(kept == large || (c.hadBackup && kept == oldBackup)) << "size " << kept.size();
        }

        // What the stop left behind stops neither a read nor the next write.
        TavrixPresetVault vault(folder);
        std::optional<VaultKillJson> read;
        EXPECT_NO_THROW(read = test::presetVaultJson(vault));
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(*read == largeVault) << "the vault read is not the whole previous file";
        VaultKillJson later = VaultKillJson::object();
        later[kVaultKillPresetsKey] = VaultKillJson::array({vaultKillPreset(QStringLiteral("depois"))});
        ASSERT_NO_THROW(vault.writeVault(later));
        const VaultKillJson written = VaultKillJson::parse(vaultKillFileText(file).toStdString(), nullptr, false);
        EXPECT_EQ(written[kVaultKillPresetsKey], later[kVaultKillPresetsKey]);
        EXPECT_TRUE(vaultKillFileText(backup) == large) << "the backup is not the previous vault file";
        EXPECT_EQ(vaultKillEntries(folder), (QStringList{vaultName, backupName}));
    }
}

}  // namespace
}  // namespace tavrix
