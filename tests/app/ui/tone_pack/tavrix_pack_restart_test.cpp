// A pack import killed for real at each of its writes, then the app itself started again over the
// same folders and told to quit: the import is settled within the start (no step runs out its
// time), its presets leave the preference file and the preset mirror unless it got recorded, the
// player's own preset stays, and the app quits cleanly.
#include "composition/app_startup.h"
#include "core/prefs/preference_store.h"
#include "core/startup/startup_sequence.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/tone_library/infrastructure/tone_library_kept.h"
#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"
#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"
#include "support/real_app_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace tavrix {
namespace {

// Set in the child that imports: its home, and the point where it is killed.
constexpr const char* kPackRestartHome = "TAVRIX_PACK_RESTART_HOME";
constexpr const char* kPackRestartKillAt = "TAVRIX_PACK_RESTART_KILL_AT";
constexpr const char* kPackRestartTest = "TavrixPackRestart.AnImportKilledAtAnyWriteIsSettledWithinTheNextStart";

const QString kPackRestartMine = QStringLiteral("Meu Som");
const std::vector<QString> kPackRestartPackNames = {QStringLiteral("Pacote Um"), QStringLiteral("Pacote Dois")};

// Passes one point of the import: printed for the parent, and the process killed there when it is
// the one asked for. SIGKILL: what the stores had queued is lost, as at a real kill.
void packRestartPoint(const std::string& point) {
    std::printf("PONTO %s\n", point.c_str());
    std::fflush(stdout);
    if (qEnvironmentVariable(kPackRestartKillAt).toStdString() == point) ::kill(::getpid(), SIGKILL);
}

// The app's presets with a point after each save, before the import goes on.
class PackRestartPresets : public TavrixPackPresetPort {
public:
    explicit PackRestartPresets(TavrixPackAppPresets& real) : real_(real) {}
    std::vector<TavrixUserPreset> loadAll() override { return real_.loadAll(); }
    QString newId(ToneDateTime notBefore) override { return real_.newId(notBefore); }
    QString save(const QString& name, const TavrixPresetValues& values, const std::optional<QString>& cab,
                 const QString& id) override {
        const QString saved = real_.save(name, values, cab, id);
        packRestartPoint("salvo " + std::to_string(++saves_));
        return saved;
    }
    void remove(const QString& id) override { real_.remove(id); }
    void settle() override { real_.settle(); }

private:
    TavrixPackAppPresets& real_;
    int saves_ = 0;
};

// A pack of two presets and no files.
TavrixPackContent packRestartContent() {
    TavrixPackContent content;
    content.manifest.packId = "restartpack";
    content.manifest.title = "Pacote de teste";
    content.manifest.kind = "collection";
    content.manifest.platform = TavrixPackPlatform::windows;
    for (std::size_t n = 0; n < kPackRestartPackNames.size(); ++n) {
        const TavrixUserPreset preset{QStringLiteral("1"), kPackRestartPackNames[n], TavrixPresetValues(QStringLiteral("clean")),
                                      std::nullopt};
        const std::string file = "presets/p" + std::to_string(n + 1) + ".json";
        content.presets[file] = preset.toJson();
        TavrixPackPresetEntry entry;
        entry.file = file;
        entry.name = preset.name.toStdString();
        entry.calibration.platform = TavrixPackPlatform::windows;
        content.manifest.presets.push_back(entry);
    }
    return content;
}

// The child: the app's own data services over its home, as the app reaches them, its start-up
// steps, the player's preset, then the import the pack flow runs.
void packRestartImportInChild() {
    const QByteArray home = qgetenv(kPackRestartHome);
    qputenv("HOME", home);
    qputenv("TMPDIR", home + "/tmp");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) qunsetenv(name);
    QStandardPaths::setTestModeEnabled(false);
    QCoreApplication::setApplicationName(QStringLiteral("TAVRIX Fretdeck"));

    ProviderContainer container;
    StartupSequence startup;
    addAppStartupSteps(startup, container);
    bool started = false;
    startup.run([&started] { started = true; });
    QDeadlineTimer guard(120000);  // a guard against a hang
    while (!started && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(started);

    const auto prefs = container.read(preferenceStoreProvider);
    const auto vault = container.read(tavrixPresetVaultProvider);
    const auto archive = container.read(tavrixPackArchiveProvider);
    auto library = TavrixPackAppLibrary::open(*container.read(toneLibraryKeeperProvider));
    TavrixPackAppPresets presets(prefs, vault);
    presets.save(kPackRestartMine, TavrixPresetValues(QStringLiteral("clean")), std::nullopt, presets.newId());
    presets.settle();
    ASSERT_TRUE(vault->waitForIdle());

    std::vector<QString> names;
    for (const auto& preset : presets.loadAll()) names.push_back(preset.name);
    auto plan = tavrixPlanImport(packRestartContent(), names, {}, *library, 6);
    PackRestartPresets pointed(presets);
    tavrixRunPackImport(*archive, *library, plan, pointed, "pack bytes",
                        {archive->workDir(),
                         [archive](const TavrixPackImportRecord& record, const QByteArray& bytes) {
                             archive->remember(record, bytes);
                         },
                         packRestartPoint});
    library->close();
    presets.settle();
    ASSERT_TRUE(vault->waitForIdle());
    packRestartPoint("fim");
}

// Runs the child over `home`, killed at `killAt` (never, when empty); the points it passed.
std::vector<std::string> packRestartRunChild(const QString& home, const std::string& killAt, bool* killed) {
    QProcess child;
    QProcessEnvironment environment = testing::RealAppProcess::environmentFor(home);
    environment.insert(QString::fromLatin1(kPackRestartHome), home);
    environment.insert(QString::fromLatin1(kPackRestartKillAt), QString::fromStdString(killAt));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setWorkingDirectory(QCoreApplication::applicationDirPath());
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromLatin1(kPackRestartTest)});
    EXPECT_TRUE(child.waitForFinished(240000));
    *killed = child.exitStatus() == QProcess::CrashExit;
    std::vector<std::string> points;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("PONTO ")) points.push_back(line.mid(6).toStdString());
    }
    if (!*killed && child.exitCode() != 0) ADD_FAILURE() << child.readAllStandardError().toStdString();
    return points;
}

// The names of the user presets in the preference file and in the preset mirror.
std::vector<QString> packRestartNamesInPreferences(const QString& home) {
    auto prefs = std::make_shared<PreferenceStore>(testing::RealAppProcess::dataFolder(home) +
                                                   QStringLiteral("/tavrix_preferences.json"));
    if (!prefs->load()) ADD_FAILURE() << "the preference file does not read";
    std::vector<QString> names;
    for (const auto& preset : TavrixUserPresetStore(prefs).loadAll()) names.push_back(preset.name);
    return names;
}

std::vector<QString> packRestartNamesInVault(const QString& home) {
    QFile file(testing::RealAppProcess::vaultFile(home));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const auto vault = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    std::vector<QString> names;
    if (vault.is_discarded()) {
        ADD_FAILURE() << "the preset mirror does not read";
        return names;
    }
    if (const auto list = vault.find(TavrixUserPresetStore::kKey.toStdString()); list != vault.end() && list->is_array()) {
        for (const auto& preset : *list) names.push_back(QString::fromStdString(preset.value("name", std::string())));
    }
    return names;
}

int packRestartCount(const std::vector<QString>& names, const QString& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST(TavrixPackRestart, AnImportKilledAtAnyWriteIsSettledWithinTheNextStart) {
    if (qEnvironmentVariableIsSet(kPackRestartHome)) {
        packRestartImportInChild();
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    bool killed = false;
    std::vector<std::string> points = packRestartRunChild(root.filePath(QStringLiteral("whole")), "", &killed);
    ASSERT_FALSE(killed);
    ASSERT_FALSE(points.empty());
    ASSERT_EQ(points.back(), "fim");
    points.pop_back();
    // Each write of the intent (its files, the presets' ids, one after each save) and each save.
    for (const char* point : {"intencao: arquivos", "intencao: presets", "salvo 1", "preset 1", "salvo 2", "preset 2"})
        ASSERT_NE(std::find(points.begin(), points.end(), point), points.end()) << point;

    int n = 0;
    for (const std::string& point : points) {
        SCOPED_TRACE("killed after " + point);
        const QString home = root.filePath(QStringLiteral("killed%1").arg(n++));
        packRestartRunChild(home, point, &killed);
        ASSERT_TRUE(killed);

        QString log;
        testing::startAndQuitAtTheRootView(home, &log);
        if (HasFatalFailure()) return;
        EXPECT_FALSE(log.contains("não recuperada")) << log.toStdString();

        const TavrixPackArchive archive(testing::RealAppProcess::dataFolder(home) + QStringLiteral("/tavrix_library"));
        EXPECT_FALSE(QFile::exists(archive.intentPath()));
        // An import that got recorded keeps its presets (the player takes it back from the list of
        // imported packs); any other leaves none.
        const int kept = archive.records().empty() ? 0 : 1;
        const auto inPreferences = packRestartNamesInPreferences(home);
        const auto inVault = packRestartNamesInVault(home);
        EXPECT_EQ(packRestartCount(inPreferences, kPackRestartMine), 1);
        EXPECT_EQ(packRestartCount(inVault, kPackRestartMine), 1);
        for (const QString& name : kPackRestartPackNames) {
            EXPECT_EQ(packRestartCount(inPreferences, name), kept) << name.toStdString() << " in the preference file";
            EXPECT_EQ(packRestartCount(inVault, name), kept) << name.toStdString() << " in the preset mirror";
        }
    }
}

}  // namespace
}  // namespace tavrix
