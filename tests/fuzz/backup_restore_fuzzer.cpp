// Raw bytes as the player's backup file, restored through the app's backup service into a fresh
// temporary home (preferences, the preset mirror, a song library): every file must end the restore
// with its answer, never a crash, a sanitizer report, a leak or a hang.
#include "core/logging/tavrix_console_log.h"
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

// Restores one input per call: a Qt application is created once for the process, then every input
// gets its own temporary folder with a preset vault, a preference store and a song database. The
// input is written there under the backup service's own file name, and the restore reads it
// through the folder callback. Its answer comes by callback, so the code turns the Qt event loop
// until that has run. The stores then finish their remaining work while the folder still exists.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    QStandardPaths::setTestModeEnabled(true);
    tavrix::setTavrixConsoleSink([](const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrix;
    // Declared first so that it is destroyed last: the vault, the preferences and the database go
    // before the folder they use is deleted.
    QTemporaryDir home;
    if (!home.isValid()) __builtin_trap();
    const QString root = home.path();
    const auto vault = std::make_shared<TavrixPresetVault>(root + QStringLiteral("/vault"));
    vault->setLogSink([](const QString&) {});
    const QString documents = root + QStringLiteral("/Documents");
    QDir().mkpath(documents);
    {
        QFile file(documents + QLatin1Char('/') + TavrixBackupService::kFileName);
        if (!file.open(QIODevice::WriteOnly)) __builtin_trap();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    auto prefs = std::make_shared<PreferenceStore>(root + QStringLiteral("/prefs.json"));
    prefs->load();
    SongLibraryConnectionSpec spec;
    spec.resolveFolder = [root] { return root; };
    auto database = std::make_shared<SongLibraryDatabase>(spec);
    {
        const TavrixBackupService service(prefs, [documents] { return documents; });
        // Captured by reference in the answer callback, so this scope must not end before the
        // callback has run.
        bool answered = false;
        service.restore(TavrixUserPresetStore(prefs, vault), SetlistRepository(database), ShowRepository(database),
                        TavrixSongPresetStore(prefs, vault), [&answered](QString) { answered = true; });
        while (!answered) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // Pending work is finished for each store in turn, so none of it carries over into the next
    // input.
    database->drain();
    vault->waitForIdle();
    prefs->flush();
    QCoreApplication::processEvents();
    return 0;
}
