// The musician's backup over a full profile of 500 presets, 50 song boards and 50 shows of 20
// songs: backupNow up to its answer (at most 500 ms), and restoring that file into an empty profile
// up to its answer and the preset vault's last mirror (at most 2 s); and a backup of 20 000 presets
// restored (at most 5 s).
#include "bench_state_root.h"
#include "core/prefs/preference_store.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace tavrix;

// These counts set the load. 50 shows of 20 songs make 1000 song insertions on top of the 50 show
// creations, and the restore benchmark also uses the preset count as its completeness check.
constexpr int kBackupBenchPresets = 500;
constexpr int kBackupBenchBoards = 50;
constexpr int kBackupBenchShows = 50;
constexpr int kBackupBenchSongsPerShow = 20;

// The statics keep argc and argv alive as long as the application, which Qt requires because it
// holds on to them. The instance is built on the first call, and later homes get the same one.
QCoreApplication& backupBenchApp() {
    static int argc = 1;
    static char name[] = "profile_backup";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Ends the whole process without running destructors, so the temporary folder of a home still
// alive stays on disk. Failures inside a measured loop mostly go through SkipWithError instead,
// which gives up only that benchmark.
[[noreturn]] void backupBenchFail(const char* why) {
    std::fprintf(stderr, "profile_backup: %s\n", why);
    std::abort();
}

// Turns the event loop until `done` holds.
void backupBenchTurnUntil(const bool& done) {
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// One user's home: preferences, preset vault, song library and documents folder, all in a
// temporary folder, with the stores and repositories the app would hand the service.
struct BackupBenchHome {
    // The application comes first because the waits below turn its event loop. The preferences are
    // loaded before the two stores take them; both stores share one preference store and one
    // vault, and both repositories share one database.
    BackupBenchHome() {
        backupBenchApp();
        bench::stateRoot();
        prefs = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        prefs->load();
        presets = TavrixUserPresetStore(prefs, vault);
        boards = TavrixSongPresetStore(prefs, vault);
        SongLibraryConnectionSpec spec;
        // The path is captured by value, so the function stays valid however long the database
        // keeps it.
        spec.resolveFolder = [r = dir.path()] { return r; };
        database = std::make_shared<SongLibraryDatabase>(spec);
        setlists = SetlistRepository(database);
        shows = ShowRepository(database);
    }
    // Pending work is finished while every member still exists: first the database, then the vault
    // for up to 60 s, then the preferences. Only after this body are the members destroyed.
    ~BackupBenchHome() {
        database->drain();
        vault->waitForIdle(60000);
        prefs->flush();
    }
    // Each call builds a new service over the same preferences. In backupNow and restore it is a
    // temporary that is gone before the event loop is turned, so an answer that arrives later
    // arrives after its destruction.
    TavrixBackupService service() const {
        return TavrixBackupService(prefs, [r = dir.path()] { return r + QStringLiteral("/Documents"); });
    }
    QString backupFile() const { return dir.path() + QStringLiteral("/Documents/tavrix_backup.json"); }

    // Full factory values in every preset and board slot, so the file has its real weight.
    void fill() {
        // The modulo repeats the factory presets in turn until every slot is filled, so the list
        // must not be empty. The ids are distinct, running from 1700000000000000 to
        // 1700000000000499.
        const auto factory = originalFactoryPresetsCopy();
        for (int i = 0; i < kBackupBenchPresets; ++i)
            presets.save(QStringLiteral("Timbre %1").arg(i), factory[i % factory.size()], std::nullopt,
                         QString::number(1700000000000000LL + i));
        std::vector<TavrixSongBoard> all;
        for (int i = 0; i < kBackupBenchBoards; ++i) {
            TavrixSongBoard board{QString::number(1710000000000000LL + i), QStringLiteral("Música %1").arg(i), {}};
            for (int s = 0; s < TavrixSongBoard::kSlotCount; ++s)
                board.songSlots[s] = TavrixSongSlot{TavrixSongPresetBaseSource::factory, QStringLiteral("clean"),
                                                    QStringLiteral("Clean"), factory[s % factory.size()].copy()};
            all.push_back(std::move(board));
        }
        boards.saveAll(all);
        // Counts the calls still unanswered. Each increment comes before its call, so an answer
        // given at once cannot take the count below zero. The callbacks hold a reference to this
        // local, and the loop below keeps it alive until the last answer. It is a plain int, so
        // the callbacks must run on this thread.
        int pending = 0;
        // Each show falls one day after the previous one, from 1 January 2026 to 19 February for
        // show 49.
        const QDateTime first(QDate(2026, 1, 1), QTime(20, 0));
        for (int i = 0; i < kBackupBenchShows; ++i) {
            ++pending;
            shows.createShow(
                QStringLiteral("Show %1").arg(i), first.addDays(i), [this, &pending](SongResult<Show> show) {
                    if (!show.ok()) backupBenchFail("a show was not created");
                    for (int t = 1; t <= kBackupBenchSongsPerShow; ++t) {
                        ++pending;
                        setlists.addTrackToShow(show.value().id, t, [&pending](SongResult<SetlistItem> item) {
                            if (!item.ok()) backupBenchFail("a song was not added");
                            --pending;
                        });
                    }
                    // A show gives up its own count only after its 20 songs are counted. Releasing
                    // it earlier could bring the count to zero with songs still to be added, and
                    // the wait would end too soon.
                    --pending;
                },
                first.addSecs(i));
        }
        while (pending > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Waiting here keeps the vault's work on these presets out of the timed backups that
        // follow.
        if (!vault->waitForIdle(60000)) backupBenchFail("the vault never settled");
    }

    // Returns the error text, empty on success. The callback writes to locals of this frame, so
    // the function must not return before the answer has come.
    QString backupNow() const {
        bool done = false;
        QString error;
        service().backupNow(presets, setlists, shows, boards, [&](std::optional<TavrixBackupResult>, QString e) {
            error = e;
            done = true;
        });
        backupBenchTurnUntil(done);
        return error;
    }
    // `storesMs`: the presets and boards, written before the shows begin.
    QString restore(double& storesMs) const {
        bool done = false;
        QString error;
        const auto start = std::chrono::steady_clock::now();
        service().restore(presets, setlists, shows, boards, [&](QString e) {
            error = e;
            done = true;
        });
        // Taken as soon as the call returns, before any event is turned here, so it covers only
        // what restore does synchronously. The rest of the work is waited for on the next line.
        storesMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        backupBenchTurnUntil(done);
        return error;
    }

    // Declared first because the vault's initializer reads its path, and so destroyed last, after
    // the members that use the folder.
    QTemporaryDir dir;
    std::shared_ptr<TavrixPresetVault> vault =
        std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<SongLibraryDatabase> database;
    SetlistRepository setlists;
    ShowRepository shows;
    // Starts on a null store because the preferences exist only once the constructor body runs,
    // which then assigns the real one.
    TavrixUserPresetStore presets{nullptr};  // over `prefs` and `vault`
    TavrixSongPresetStore boards{nullptr};
};

// Filling happens once, before the loop. Each iteration times one backup of the same profile up to
// its answer.
void BM_ProfileBackupNow(benchmark::State& state) {
    BackupBenchHome home;
    home.fill();
    for (auto _ : state) {
        if (!home.backupNow().isEmpty()) {
            state.SkipWithError("backup failed");
            break;
        }
    }
    state.counters["file_kb"] = double(QFileInfo(home.backupFile()).size()) / 1024.0;
}
BENCHMARK(BM_ProfileBackupNow)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProfileRestoreIntoAnEmptyProfile(benchmark::State& state) {
    QByteArray file;
    {
        // This scope destroys the filled home before measuring starts; only the bytes of its
        // backup file are kept.
        BackupBenchHome full;
        full.fill();
        if (!full.backupNow().isEmpty()) backupBenchFail("the backup failed");
        QFile read(full.backupFile());
        if (!read.open(QIODevice::ReadOnly)) backupBenchFail("no backup file");
        file = read.readAll();
    }
    double storesTotal = 0, showsTotal = 0, vaultTotal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto empty = std::make_unique<BackupBenchHome>();
        // QFile does not create missing folders, so opening the file would fail without this.
        QDir().mkpath(empty->dir.path() + QStringLiteral("/Documents"));
        QFile write(empty->backupFile());
        if (!write.open(QIODevice::WriteOnly) || write.write(file) != file.size()) backupBenchFail("the copy failed");
        // Closing writes out buffered bytes, so the restore finds the complete file.
        write.close();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        double storesMs = 0;
        // After a skip no timing call may follow: each failure leaves the loop.
        if (!empty->restore(storesMs).isEmpty()) {
            state.SkipWithError("restore failed");
            break;
        }
        const auto answered = std::chrono::steady_clock::now();
        // The restore is finished once the vault holds what the preferences hold.
        if (!empty->vault->waitForIdle(60000)) {
            state.SkipWithError("vault never idle");
            break;
        }
        const auto mirrored = std::chrono::steady_clock::now();
        state.PauseTiming();
        storesTotal += storesMs;
        // The three totals split the timed span without overlap. If the stores return at 120 ms,
        // the answer comes at 300 ms and the vault is idle at 450 ms, they gain 120, 180 and 150.
        showsTotal += std::chrono::duration<double, std::milli>(answered - start).count() - storesMs;
        vaultTotal += std::chrono::duration<double, std::milli>(mirrored - answered).count();
        // Compares the number of presets only, not their values, nor the boards or shows. It must
        // be read before the home is reset.
        const bool complete = empty->presets.loadAll().size() == std::size_t(kBackupBenchPresets);
        // Destroyed while the clock is paused, so the destructor's waits and the removal of the
        // folder are not timed.
        empty.reset();
        if (!complete) {
            state.SkipWithError("presets missing");
            break;
        }
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["stores_ms"] = storesTotal / runs;
    state.counters["shows_ms"] = showsTotal / runs;
    state.counters["vault_ms"] = vaultTotal / runs;
}
BENCHMARK(BM_ProfileRestoreIntoAnEmptyProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

// A backup of 20 000 presets with full factory values restored into an empty profile, up to the
// restore's answer and the vault's mirror (at most 5 s): the store writes the whole list once.
constexpr int kBackupBenchManyPresets = 20000;

// Writes the backup's JSON directly instead of filling a home and backing it up. Boards and shows
// are present but empty, so the presets make up nearly all the work. The text is built once and
// copied into a new home for each iteration.
void BM_ProfileRestoreManyPresets(benchmark::State& state) {
    nlohmann::ordered_json top = nlohmann::ordered_json::object();
    top["version"] = 1;
    top["exportedAt"] = "2026-12-15T21:07:00.000";
    top["userPresets"] = nlohmann::ordered_json::array();
    const auto factory = originalFactoryPresetsCopy();
    for (int i = 0; i < kBackupBenchManyPresets; ++i)
        top["userPresets"].push_back(TavrixUserPreset{QString::number(1700000000000000LL + i),
                                                      QStringLiteral("Timbre %1").arg(i),
                                                      factory[i % factory.size()].copy(), std::nullopt}
                                         .toJson());
    top["songBoards"] = nlohmann::ordered_json::array();
    top["shows"] = nlohmann::ordered_json::array();
    const QByteArray file = QByteArray::fromStdString(top.dump());
    for (auto _ : state) {
        state.PauseTiming();
        auto empty = std::make_unique<BackupBenchHome>();
        QDir().mkpath(empty->dir.path() + QStringLiteral("/Documents"));
        QFile write(empty->backupFile());
        if (!write.open(QIODevice::WriteOnly) || write.write(file) != file.size()) backupBenchFail("the copy failed");
        write.close();
        state.ResumeTiming();
        double storesMs = 0;
        if (!empty->restore(storesMs).isEmpty()) {
            state.SkipWithError("restore failed");
            break;
        }
        // Allows 120 s, twice the wait used for the smaller profile. Running out of it skips the
        // benchmark with an error.
        if (!empty->vault->waitForIdle(120000)) {
            state.SkipWithError("vault never idle");
            break;
        }
        state.PauseTiming();
        const bool complete = empty->presets.loadAll().size() == std::size_t(kBackupBenchManyPresets);
        empty.reset();
        if (!complete) {
            state.SkipWithError("presets missing");
            break;
        }
        state.ResumeTiming();
    }
    // The size of the generated input, in units of 1024 x 1024 bytes.
    state.counters["file_mb"] = double(file.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ProfileRestoreManyPresets)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
