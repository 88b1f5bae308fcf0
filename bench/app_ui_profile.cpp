// The profile page on the stand-in engine over a full profile (500 presets, 50 shows): its first
// build at 1440 x 900, with the providers it watches already loaded, up to its first painted frame
// (at most 100 ms).
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/application/tavrix_backup_providers.h"
#include "features/profile/application/tavrix_checkup_providers.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/profile/presentation/profile_screen.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using namespace tavrix;

// Swallows Qt log messages while the fixture is alive; a fatal message still ends the process,
// because Qt aborts after the handler returns.
void profileBenchQuiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Each turn handles the events already pending and returns early once none are left, so the 5 ms
// is a ceiling and not a wait: 200 turns can pass almost at once on an idle loop.
void profileBenchTurn(int turns) {
    for (int i = 0; i < turns; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Members are destroyed in reverse order, so the declaration order matters: the router and the
// container go before the engine library, database, store and vault that the overrides hand out,
// and the temporary folder under them goes last.
struct ProfileBenchFixture {
    ProfileBenchFixture() {
        previousHandler = qInstallMessageHandler(&profileBenchQuiet);
        container.overrideWith(tavrixPresetVaultProvider, [v = vault](ProviderRef&) { return v; });
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        container.overrideWith(toneLibraryIrSourceProvider, [r = dir.path() + QStringLiteral("/library")](ProviderRef&) {
            return std::make_shared<ToneLibraryIrSource>(r);
        });
        // The database resolves its folder inside the temporary directory, so each fixture starts
        // with no shows.
        SongLibraryConnectionSpec spec;
        spec.resolveFolder = [r = dir.path()] { return r; };
        database = std::make_shared<SongLibraryDatabase>(spec);
        TavrixUserPresetStore presets(store, vault);
        // The last argument gives preset i a predictable number: i = 7 yields 1700000000000007,
        // the entry listed as a favorite below. Changing the base here means changing that string
        // too.
        for (int i = 0; i < 500; ++i)
            presets.save(QStringLiteral("Timbre %1").arg(i), TavrixPresetValues(QStringLiteral("clean")), std::nullopt,
                         QString::number(1700000000000000LL + i));
        store->setString(QStringLiteral("tavrix_favorite_presets_v1"), QStringLiteral(R"(["rock","1700000000000007"])"));
        int pending = 0;
        // Starting ten days back puts shows 0 to 9 in the past, show 10 at the moment captured
        // here and shows 11 to 49 ahead, so the list holds both past and upcoming dates.
        const QDateTime first = QDateTime::currentDateTime().addDays(-10);
        for (int i = 0; i < 50; ++i) {
            // Counted before the call, so the balance holds whether the callback runs at once or
            // later. The callback refers to this local, so the constructor must not move on until
            // the count is back to zero.
            ++pending;
            ShowRepository(database).createShow(QStringLiteral("Show %1").arg(i), first.addDays(i),
                                                [&pending](SongResult<Show> show) {
                                                    // A failed insert ends the run, so the page is not
                                                    // measured over a shorter list.
                                                    if (!show.ok()) std::abort();
                                                    --pending;
                                                });
        }
        while (pending > 0) profileBenchTurn(1);
        // This override captures the fixture itself, so the fixture must stay at one address while
        // the container is in use.
        container.overrideWith(tavrixEngineBridgeProvider,
                               [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container.overrideWith(songLibraryDatabaseProvider, [this](ProviderRef&) { return database; });
        container.overrideWith(tavrixBackupServiceProvider, [r = dir.path(), s = store](ProviderRef&) {
            return std::make_shared<const TavrixBackupService>(s, [r] { return r + QStringLiteral("/Documents"); });
        });
        // What the page watches, loaded before it is built: the app's other pages have read them.
        container.read(tavrixEngineBridgeProvider);
        container.read(tavrixMyPresetsSortedProvider);
        container.read(tavrixFavoritePresetsProvider);
        container.read(tavrixMusicianNameProvider);
        container.read(tavrixMusicianPhotoProvider);
        container.read(tavrixBackupStatusProvider);
        container.read(showsProvider);
        container.read(tavrixNextShowProvider);
        container.read(tavrixCheckupReportProvider);
        // Draining and event turns alternate so that database work queued by one round's events
        // meets a drain in the next. The count is fixed; nothing here checks that the providers
        // have finished loading.
        for (int i = 0; i < 200; ++i) {
            database->drain();
            profileBenchTurn(1);
        }
    }
    // Runs while every member is still alive. The old message handler returns before the flush, so
    // messages from the flush and from member teardown are visible again.
    ~ProfileBenchFixture() {
        profileBenchTurn(20);
        database->drain();
        vault->waitForIdle(60000);
        qInstallMessageHandler(previousHandler);
        store->flush();
    }

    QtMessageHandler previousHandler = nullptr;
    QTemporaryDir dir;
    std::shared_ptr<TavrixPresetVault> vault =
        std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<SongLibraryDatabase> database;
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_BENCH_RECORDING_ENGINE)};
    ProviderContainer container;
    AppRouter router{QStringLiteral("/profile")};
};

// The fixture is built outside the loop, so filling the profile is not timed, and its loaded
// providers serve all iterations. Only creating, showing and grabbing the page counts.
void BM_ProfilePageFirstBuild(benchmark::State& state) {
    ProfileBenchFixture fixture;
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>();
        window->resize(1440, 900);
        // The window owns the page through Qt parenting, so resetting the window deletes both.
        auto* page = new ProfileScreen(fixture.container, fixture.router, window.get());
        // The window has no layout to stretch its child, so the page is sized by hand.
        page->resize(window->size());
        window->show();
        // Up to the first frame: layout and paint of everything the page shows.
        (void)page->grab();
        state.PauseTiming();
        // Teardown and the events it leaves behind run with the clock stopped, and the next
        // iteration builds a new page.
        window.reset();
        profileBenchTurn(10);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProfilePageFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
