// The app itself told to end by a signal (a session's logout, a service manager, Ctrl+C in a
// terminal) while its start-up writes are still under way: it quits as closing its window does,
// the writes finished, status 0.
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "support/real_app_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>

namespace tavrix {
namespace {

using QuitSignalsJson = nlohmann::ordered_json;

// The names of the user presets under the presets key of a JSON object (the mirror holds the list,
// the preference file its text).
std::set<std::string> quitSignalsPresetNames(const QuitSignalsJson& object) {
    std::set<std::string> names;
    const auto found = object.find(TavrixUserPresetStore::kKey.toStdString());
    if (found == object.end()) return names;
    const QuitSignalsJson list = found->is_string() ? QuitSignalsJson::parse(found->get<std::string>(), nullptr, false) : *found;
    if (!list.is_array()) return names;
    for (const auto& preset : list) names.insert(preset.value("name", std::string()));
    return names;
}

QuitSignalsJson quitSignalsRead(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QuitSignalsJson();
    return QuitSignalsJson::parse(file.readAll().toStdString(), nullptr, false);
}

TEST(AppQuitSignals, SigtermAndSigintQuitAsTheWindowsCloseWithTheStartsWritesDone) {
    const struct {
        const char* what;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // The mirror holds presets the preference file lacks: the start puts them back into the
        // preference file and rewrites the mirror.
        std::set<std::string> mirrored;
        QuitSignalsJson presets = QuitSignalsJson::array();
        for (int i = 1; i <= 300; ++i) {
            const std::string name = "Sinal " + std::to_string(i);
            mirrored.insert(name);
            presets.push_back(TavrixUserPreset{QString::number(i), QString::fromStdString(name),
                                               TavrixPresetValues(QStringLiteral("clean")), std::nullopt}
                                  .toJson());
        }
        const QString vaultFile = testing::RealAppProcess::vaultFile(home.path());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(vaultFile).absolutePath()));
        {
            QFile file(vaultFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            QuitSignalsJson vault = QuitSignalsJson::object();
            vault["version"] = 1;
            vault[TavrixUserPresetStore::kKey.toStdString()] = presets;
            file.write(QByteArray::fromStdString(vault.dump()));
        }

        testing::RealAppProcess app(home.path());
        ASSERT_TRUE(app.start());
        // The Live page is being made: the restore's mirror and the built-in presets are still
        // being written.
        ASSERT_TRUE(app.waitForLine("LiveDeckScreen.initState executado")) << app.log().toStdString();
        app.signal(c.signal);
        ASSERT_TRUE(app.waitForEnd()) << "the app did not quit\n" << app.log().toStdString();
        EXPECT_TRUE(app.endedWell()) << app.exitText().toStdString() << "\n" << app.log().toStdString();
        EXPECT_TRUE(app.log().contains("sinal de término recebido")) << app.log().toStdString();

        const auto preferences = quitSignalsRead(testing::RealAppProcess::dataFolder(home.path()) +
                                                 QStringLiteral("/tavrix_preferences.json"));
        const auto vault = quitSignalsRead(vaultFile);
        ASSERT_TRUE(preferences.is_object());
        ASSERT_TRUE(vault.is_object());
        const auto inPreferences = quitSignalsPresetNames(preferences);
        const auto inVault = quitSignalsPresetNames(vault);
        for (const auto& name : mirrored) {
            EXPECT_TRUE(inPreferences.count(name)) << name << " is not in the preference file";
            EXPECT_TRUE(inVault.count(name)) << name << " is not in the mirror";
        }
        // What the preference file holds of the user presets, the mirror holds too.
        EXPECT_EQ(inPreferences, inVault);
    }
}

}  // namespace
}  // namespace tavrix
