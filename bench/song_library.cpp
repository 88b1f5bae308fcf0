// The song library database, as the UI thread sees it (budgets: searchTracks over 10,000 tracks
// within 30 ms from call to answer, and at most 4.5 times that over 40,000 tracks; 1,000 addTrack
// in a row within 1 s; opening a 10,000-track file up to the first list of watchAllTracks within
// 100 ms; no turn of the UI thread above 16 ms). Each result carries the machine's dense float
// rate (dense_gflops), so that a figure can be read against another machine's.
#include "dense_float_rate.h"

#include "core/text/search_fold.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/song_library_tables.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "song_library";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

SongLibraryConnectionSpec specFor(const QString& folder) {
    SongLibraryConnectionSpec spec;
    spec.resolveFolder = [folder] { return folder; };
    return spec;
}

// A folder holding a version-2 library of `count` tracks, laid once for the whole run.
QString libraryOfTracks(int count) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    auto& dir = made[count];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        sqlite3* db = nullptr;
        sqlite3_open((dir->path() + QStringLiteral("/tavrix_music.sqlite")).toUtf8().constData(), &db);
        std::string sql = "BEGIN;";
        for (const SongDbTableInfo* table : songLibraryTables()) sql += table->createSql();
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO library_tracks (title, artist, local_file_path, file_hash, duration_seconds, "
                           "format, added_at) VALUES (?, ?, ?, ?, ?, 'wav', ?);",
                           -1, &insert, nullptr);
        for (int i = 0; i < count; ++i) {
            const std::string title = "Faixa " + std::to_string((i * 7919) % count);
            const std::string artist = i % 3 ? "Banda " + std::to_string(i % 97) : "";
            const std::string path = "/musicas/" + std::to_string(i) + "/faixa.wav";
            char hash[65];
            std::snprintf(hash, sizeof hash, "%064x", i * 2654435761u);
            sqlite3_bind_text(insert, 1, title.c_str(), -1, SQLITE_TRANSIENT);
            if (artist.empty()) sqlite3_bind_null(insert, 2); else sqlite3_bind_text(insert, 2, artist.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, hash, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 5, 180.0 + i % 60);
            sqlite3_bind_int64(insert, 6, 1700000000 + i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "PRAGMA user_version = 2; COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    return dir->path();
}

QString tenThousandTracks() { return libraryOfTracks(10000); }

// Measured once per run, before the first timing.
double songLibraryDenseGflops() {
    static const double rate = bench::denseFloatGflops();
    return rate;
}

// Turns the UI thread's event loop until `done`, keeping its longest turn. Between turns it
// sleeps, as an idle event loop does, rather than spinning on the one pinned core that the
// database thread needs too.
void turnUntil(const bool& done, double& longestTurnMs) {
    while (!done) {
        const auto start = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longestTurnMs = std::max(longestTurnMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!done) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// One search of "banda 4", from the call to its answer on the UI thread, in ms. The UI thread
// waits in its event loop as the app's does, woken by the answer itself: sleeps between turns
// rounded each search up to the sleep's end (half a millisecond with those of turnUntil, which hid
// a part of the growth; a tenth with shorter ones, met by some searches and missed by others, so
// the smaller library's time jumped between two values and the growth with it).
double timedSongSearch(SongLibraryRepository& repository) {
    bool done = false;
    const auto start = Clock::now();
    repository.searchTracks(QStringLiteral("banda 4"), [&](auto) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every thread of this process on the processor the calling thread runs on, for the object's life;
// then every thread on the processors the calling thread had. Each database thread stays on the
// processor it first ran on: one library's could share the UI thread's and answer with no wake-up
// at all, while the other's woke an idle processor each way and found its data in another's cache,
// so a growth measured across the two compared where the threads landed (1.9 to 6.6 in runs of one
// build) more than the two searches.
class AllThreadsOnOneProcessor {
public:
    AllThreadsOnOneProcessor() {
        CPU_ZERO(&before_);
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        setEveryThread(one);
    }
    ~AllThreadsOnOneProcessor() { setEveryThread(before_); }
    AllThreadsOnOneProcessor(const AllThreadsOnOneProcessor&) = delete;
    AllThreadsOnOneProcessor& operator=(const AllThreadsOnOneProcessor&) = delete;

private:
    static void setEveryThread(const cpu_set_t& processors) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
            sched_setaffinity(thread, sizeof processors, &processors);
        }
    }
    cpu_set_t before_;
};

double medianOf(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// "banda 4" finds the artists "Banda 4" and "Banda 40" to "Banda 49": a share of the library that
// stays the same as it grows, so the answer grows in step with it.
void BM_SearchTracks(benchmark::State& state) {
    app();
    const double gflops = songLibraryDenseGflops();
    const int count = static_cast<int>(state.range(0));
    auto database = std::make_shared<SongLibraryDatabase>(specFor(libraryOfTracks(count)));
    SongLibraryRepository repository(database);
    double longestTurnMs = 0;
    std::size_t found = 0;
    {
        // Opened and searched once before timing: what is measured is a keystroke in a search
        // under way; the first search of an opened library has a benchmark of its own below.
        bool done = false;
        repository.searchTracks(QStringLiteral("banda"), [&](auto) { done = true; });
        turnUntil(done, longestTurnMs);
        longestTurnMs = 0;
    }
    for (auto _ : state) {
        bool done = false;
        repository.searchTracks(QStringLiteral("banda 4"), [&](SongResult<std::vector<LibraryTrack>> result) {
            found = result.ok() ? result.value().size() : 0;
            done = true;
        });
        turnUntil(done, longestTurnMs);
    }
    // The growth against the smallest library: searches of both, one after the other, each
    // library's median. Means of two runs apart compared what else the machine did at either
    // time as much as the two searches (from 1 to 15 times on a loaded machine). Both libraries'
    // threads and the UI thread share one processor meanwhile, so that both searches meet the same
    // hand-offs between threads.
    constexpr int kSmallest = 10000;
    if (count > kSmallest) {  // after the timed loop, so outside its timing
        const AllThreadsOnOneProcessor oneProcessor;
        SongLibraryRepository smaller(std::make_shared<SongLibraryDatabase>(specFor(libraryOfTracks(kSmallest))));
        timedSongSearch(smaller);
        std::vector<double> smallMs;
        std::vector<double> largeMs;
        for (int pair = 0; pair < 41; ++pair) {
            smallMs.push_back(timedSongSearch(smaller));
            largeMs.push_back(timedSongSearch(repository));
        }
        state.counters["growth_from_" + std::to_string(kSmallest)] = medianOf(largeMs) / medianOf(smallMs);
        state.counters["median_search_ms"] = medianOf(largeMs);
    }
    if (found == 0) state.SkipWithError("the search found nothing");
    state.counters["longest_ui_turn_ms"] = longestTurnMs;
    state.counters["dense_gflops"] = gflops;
    state.SetLabel(std::to_string(found) + " matches of " + std::to_string(count) + " tracks");
}
BENCHMARK(BM_SearchTracks)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first search after the library was opened, which reads every title and artist once.
void BM_FirstSearchOfAnOpenedLibrary(benchmark::State& state) {
    app();
    const double gflops = songLibraryDenseGflops();
    const int count = static_cast<int>(state.range(0));
    const QString folder = libraryOfTracks(count);
    double longestTurnMs = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_shared<SongLibraryDatabase>(specFor(folder));
        SongLibraryRepository repository(database);
        bool opened = false;
        repository.findByHash(QStringLiteral("none"), [&](auto) { opened = true; });
        turnUntil(opened, longestTurnMs);
        state.ResumeTiming();
        bool done = false;
        repository.searchTracks(QStringLiteral("banda 4"), [&](SongResult<std::vector<LibraryTrack>> result) {
            found = result.ok() ? result.value().size() : 0;
            done = true;
        });
        turnUntil(done, longestTurnMs);
        state.PauseTiming();
        database->close();
        state.ResumeTiming();
    }
    if (found == 0) state.SkipWithError("the search found nothing");
    state.counters["longest_ui_turn_ms"] = longestTurnMs;
    state.counters["dense_gflops"] = gflops;
    state.SetLabel(std::to_string(found) + " matches of " + std::to_string(count) + " tracks");
}
BENCHMARK(BM_FirstSearchOfAnOpenedLibrary)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddTrack1000InARow(benchmark::State& state) {
    app();
    const double gflops = songLibraryDenseGflops();
    double longestTurnMs = 0;
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto database = std::make_shared<SongLibraryDatabase>(specFor(dir.path()));
        SongLibraryRepository repository(database);
        bool opened = false;
        repository.findByHash(QStringLiteral("none"), [&](auto) { opened = true; });
        turnUntil(opened, longestTurnMs);
        state.ResumeTiming();

        int answered = 0;
        bool done = false;
        for (int i = 0; i < 1000; ++i) {
            repository.addTrack(QStringLiteral("Faixa %1").arg(i), QStringLiteral("/m/%1.wav").arg(i),
                                QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')), QStringLiteral("wav"),
                                [&](SongResult<LibraryTrack> result) {
                                    if (!result.ok()) ++failures;
                                    done = ++answered == 1000;
                                });
        }
        turnUntil(done, longestTurnMs);
        state.PauseTiming();
        database->close();
        state.ResumeTiming();
    }
    if (failures) state.SkipWithError("an insert failed");
    state.counters["longest_ui_turn_ms"] = longestTurnMs;
    state.counters["dense_gflops"] = gflops;
}
BENCHMARK(BM_AddTrack1000InARow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_OpenUpToTheFirstTrackList10000(benchmark::State& state) {
    app();
    const double gflops = songLibraryDenseGflops();
    const QString folder = tenThousandTracks();
    double longestTurnMs = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        auto database = std::make_shared<SongLibraryDatabase>(specFor(folder));
        SongLibraryRepository repository(database);
        bool done = false;
        auto watch = repository.watchAllTracks([&](SongResult<std::vector<LibraryTrack>> result) {
            listed = result.ok() ? result.value().size() : 0;
            done = true;
        });
        turnUntil(done, longestTurnMs);
        state.PauseTiming();
        watch.reset();
        database->close();
        state.ResumeTiming();
    }
    if (listed != 10000) state.SkipWithError("the first list is not the whole library");
    state.counters["longest_ui_turn_ms"] = longestTurnMs;
    state.counters["dense_gflops"] = gflops;
}
BENCHMARK(BM_OpenUpToTheFirstTrackList10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fold of every title of a 40,000-track library, as the first search after an opening does it:
// plain ASCII titles, titles with precomposed accents, and the same written with combining marks
// (as some systems write file names).
void BM_FoldTitles40000(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const QStringList words = {QStringLiteral("Canção"), QStringLiteral("Água"), QStringLiteral("Coração"),
                               QStringLiteral("São João"), QStringLiteral("Você")};
    std::vector<QString> titles;
    titles.reserve(40000);
    for (int i = 0; i < 40000; ++i) {
        QString title = kind == 0 ? QStringLiteral("Faixa %1 Banda %2").arg(i).arg(i % 97)
                                  : words[i % words.size()] + QStringLiteral(" %1 Faixa").arg(i);
        if (kind == 2) title = title.normalized(QString::NormalizationForm_D);
        titles.push_back(std::move(title));
    }
    qsizetype length = 0;
    for (auto _ : state) {
        for (const QString& title : titles) length += searchFold(title).size();
    }
    benchmark::DoNotOptimize(length);
    state.SetLabel(kind == 0 ? "ascii" : kind == 1 ? "precomposed accents" : "combining marks");
}
BENCHMARK(BM_FoldTitles40000)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
