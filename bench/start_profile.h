#pragma once
// A player's profile written the way the app writes it, in a folder of its own: HOME, the XDG
// folders and TMPDIR under <folder>, the preference file in its app-support folder and the preset
// vault in its documents folder. The 24 seed presets come from the app's own seed chain; the rest
// are presets as a backup restore leaves them (one batch, mirrored), so <presets> is the length of
// MY PRESETS.
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "features/presets/application/tavrix_seed_presets.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::bench {

inline constexpr int kStartProfileSeeds = 24;

// The environment a process over `folder`'s profile gets, as NAME=value texts.
inline QStringList startProfileEnvironment(const QString& folder) {
    const QString home = QDir(folder).filePath(QStringLiteral("home"));
    return {QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/.local/share"),
            QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/.config"),
            QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/.local/state"),
            QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/.cache"),
            QStringLiteral("XDG_RUNTIME_DIR=") + QDir(folder).filePath(QStringLiteral("run")),
            QStringLiteral("TMPDIR=") + QDir(folder).filePath(QStringLiteral("tmp"))};
}

// Points this process at `folder`'s profile (the folders are read at each use).
inline void useStartProfile(const QString& folder) {
    for (const QString& entry : startProfileEnvironment(folder)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        const QString value = entry.mid(eq + 1);
        QDir().mkpath(value);
        ::setenv(entry.left(eq).toLocal8Bit().constData(), value.toLocal8Bit().constData(), 1);
    }
    QFile::setPermissions(QDir(folder).filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCoreApplication::setOrganizationName(QStringLiteral("TAVRIX"));
    QCoreApplication::setApplicationName(QStringLiteral("TAVRIX Fretdeck"));
}

// Preset `i` of a collection: the factory cards turned a little, so no two read alike.
inline TavrixUserPreset startProfilePreset(const std::vector<TavrixPresetValues>& factory, int i) {
    TavrixPresetValues values = factory[static_cast<size_t>(i) % factory.size()].copy();
    values.ampGain = double(i % 97) / 9.7;
    values.overdriveDrive = double(i % 83) / 8.3;
    values.delayTimeMs = 200 + i % 400;
    values.reverbMixPercent = i % 60;
    return TavrixUserPreset{QString::number(1700000000000000LL + i), QStringLiteral("Timbre %1 do acervo").arg(i),
                            std::move(values), i % 3 == 0 ? std::optional<QString>(QStringLiteral("tavrix_gb_57_c"))
                                                          : std::nullopt};
}

// Writes the profile of `presets` presets under `folder` (a QCoreApplication must exist).
inline void writeStartProfile(const QString& folder, int presets) {
    useStartProfile(folder);
    auto prefs = std::make_shared<PreferenceStore>(AppFolders::preferencesFile());
    if (!prefs->load()) throw std::runtime_error("the profile's preference file did not read");
    auto vault = std::make_shared<TavrixPresetVault>(TavrixPresetVault::defaultDirectory());
    bool seeded = false;
    tavrixRunSeedPresetChain(prefs, vault, [&seeded] { seeded = true; });
    QDeadlineTimer deadline(600000);
    while (!seeded && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!seeded || !vault->waitForIdle(600000)) throw std::runtime_error("the seed presets were not written");
    if (presets > kStartProfileSeeds) {
        const auto factory = originalFactoryPresetsCopy();
        std::vector<TavrixUserPreset> batch;
        batch.reserve(static_cast<size_t>(presets - kStartProfileSeeds));
        for (int i = 0; i < presets - kStartProfileSeeds; ++i) batch.push_back(startProfilePreset(factory, i));
        QString error = QStringLiteral("not answered");
        TavrixUserPresetStore(prefs, vault).saveBatch(batch, [&error](QString e) { error = e; });
        if (!vault->waitForIdle(600000) || !error.isEmpty())
            throw std::runtime_error("the presets were not written: " + error.toStdString());
    }
    prefs->flush();
}

}  // namespace tavrix::bench
