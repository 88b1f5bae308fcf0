// Song playback as the player meets it (budgets: the mixer renders two stereo stems at 50 times real
// time or more on the null output, reading them from their files as it plays; loading a 3-minute
// stereo WAV as a source within 1 s; a song of any length held in at most 250 MB while it plays; a search
// keystroke up to the redrawn list over 10,000 tracks within 50 ms, none of its turns of the UI thread
// above 16 ms; no turn of the UI thread above 16 ms while a song is prepared through our separation
// program). The keystroke's result carries the machine's dense float rate (dense_gflops), so that a
// figure can be read against another machine's.
#include "dense_float_rate.h"

#include "core/state/provider_container.h"
#include "features/songs/application/library_track_player.h"
#include "features/songs/application/process_song_use_case.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/application/song_playback_controller.h"
#include "features/songs/application/song_playback_mixer.h"
#include "features/songs/application/song_playback_providers.h"
#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/null_audio_output.h"
#include "features/songs/infrastructure/separation_cache.h"
#include "features/songs/infrastructure/separation_engine_selector.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/song_library_tables.h"
#include "features/songs/infrastructure/spleeter_bridge_separation_engine.h"
#include "features/songs/presentation/song_playback_screen.h"

#include "peak_heap_counter.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <sndfile.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

// The UI thread's own processor time, in ms: on a shared machine a turn's wall time also holds
// the time other programs had the processor.
double uiThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

QApplication& app() {
    static int argc = 1;
    static char name[] = "song_playback";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// A stereo 16-bit WAV of `seconds` at `rate`: a chord, so nothing is silent.
QString writeSong(const QString& name, double seconds, int rate = AudioOutput::kSongOutputRate) {
    const QString path = folder().filePath(name);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<float> block(2 * 4096);
    for (sf_count_t at = 0; at < frames; at += 4096) {
        const sf_count_t n = std::min<sf_count_t>(4096, frames - at);
        for (sf_count_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(at + i) / rate;
            const float v = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 330 * t));
            block[2 * i] = v;
            block[2 * i + 1] = v;
        }
        sf_writef_float(file, block.data(), n);
    }
    sf_close(file);
    return path;
}

// Turns the UI thread's event loop until `done`, keeping its longest turn. A turn that finds nothing
// to do is followed by a short sleep: the app's event loop waits idle, while a loop that spins (as
// processEvents with a time limit does, whatever its flags) takes half of the one core a pinned run
// has from the worker it waits for.
void turnUntil(const bool& done, double& longestTurnMs) {
    while (!done) {
        const auto start = Clock::now();
        const bool handled = QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents);
        longestTurnMs = std::max(longestTurnMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!handled) std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

// An engine on the null output, which the benchmark's own clock drives.
struct NullEngine {
    NullEngine() {
        engine.setOutputFactory([this](AudioRenderer* renderer) {
            auto made = std::make_unique<NullAudioOutput>();
            made->open(renderer);
            output = made.get();
            return made;
        });
    }
    AudioPlaybackEngine engine;
    NullAudioOutput* output = nullptr;
};

void BM_MixerRendersTwoStereoStems(benchmark::State& state) {
    app();
    NullEngine null;
    SongPlaybackMixer mixer(null.engine);
    const QString guitar = writeSong(QStringLiteral("guitar.wav"), 20.0);
    const QString rest = writeSong(QStringLiteral("rest.wav"), 20.0);
    bool loaded = false;
    bool ok = false;
    double longest = 0;
    mixer.loadStems(guitar, rest, [&](SongResult<SongNone> result) {
        ok = result.ok();
        loaded = true;
    });
    turnUntil(loaded, longest);
    if (!ok) {
        state.SkipWithError("the stems did not load");
        return;
    }
    mixer.setReductionIntensity(0.5);
    mixer.play(true);
    constexpr int kFrames = AudioOutput::kSongOutputRate;  // one second of music per iteration
    for (auto _ : state) {
        null.engine.waitUntilBuffered();  // the reading ahead counts: the stems come from their files
        null.output->advance(kFrames);
    }
    state.counters["times_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    mixer.stop();
    mixer.unload();
}
BENCHMARK(BM_MixerRendersTwoStereoStems)->Unit(benchmark::kMillisecond)->UseRealTime();

// The argument is the file's rate: at 44100 the load converts it to the output's 48000.
void BM_LoadThreeMinuteStereoWav(benchmark::State& state) {
    app();
    NullEngine null;
    const auto fileRate = static_cast<int>(state.range(0));
    const QString song = writeSong(QStringLiteral("three_minutes_%1.wav").arg(fileRate), 180.0, fileRate);
    double longest = 0;
    for (auto _ : state) {
        LibraryTrackPlayer player(null.engine);
        bool done = false;
        bool ok = false;
        player.load(song, [&](SongResult<SongNone> result) {
            ok = result.ok();
            done = true;
        });
        turnUntil(done, longest);
        if (!ok) {
            state.SkipWithError("the song did not load");  // no timing call may follow
            break;
        }
        state.PauseTiming();
        player.unload();
        state.ResumeTiming();
    }
    state.counters["longest_ui_turn_ms"] = longest;
}
BENCHMARK(BM_LoadThreeMinuteStereoWav)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The heap a song holds from its choice through a minute of play, whatever its length (the argument,
// in minutes, of a 44.1 kHz stereo file: converted as it plays), and the time from the choice until it
// can play.
void BM_SongPlayerPeakMemory(benchmark::State& state) {
    app();
    NullEngine null;
    const auto minutes = static_cast<int>(state.range(0));
    const QString song = writeSong(QStringLiteral("peak_%1_minutes.wav").arg(minutes), 60.0 * minutes, 44100);
    double longest = 0;
    for (auto _ : state) {
        const long long before = tavrix::bench::liveBytes.load();
        tavrix::bench::peakBytes.store(before);
        const auto start = Clock::now();
        LibraryTrackPlayer player(null.engine);
        bool done = false;
        bool ok = false;
        player.load(song, [&](SongResult<SongNone> result) {
            ok = result.ok();
            done = true;
        });
        turnUntil(done, longest);
        state.counters["load_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("the song did not load");  // no timing call may follow
            break;
        }
        player.play();
        for (int second = 0; second < 60; ++second) {
            null.engine.waitUntilBuffered();
            null.output->advance(AudioOutput::kSongOutputRate);
        }
        state.counters["peak_MB"] = static_cast<double>(tavrix::bench::peakBytes.load() - before) / 1e6;
        player.unload();
    }
    QFile::remove(song);
}
BENCHMARK(BM_SongPlayerPeakMemory)->Arg(3)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A folder holding a library of 10,000 tracks, laid in one transaction once for the whole run.
std::shared_ptr<SongLibraryDatabase> tenThousandTracks() {
    static std::shared_ptr<SongLibraryDatabase> database;
    if (database) return database;
    const QString path = folder().filePath(QStringLiteral("library"));
    QDir().mkpath(path);
    sqlite3* db = nullptr;
    sqlite3_open((path + QStringLiteral("/tavrix_music.sqlite")).toUtf8().constData(), &db);
    std::string sql = "BEGIN;";
    for (const SongDbTableInfo* table : songLibraryTables()) sql += table->createSql();
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO library_tracks (title, artist, local_file_path, file_hash, duration_seconds, "
                       "format, added_at) VALUES (?, NULL, ?, ?, ?, 'wav', ?);",
                       -1, &insert, nullptr);
    for (int i = 0; i < 10000; ++i) {
        const std::string title = "Faixa " + std::to_string((i * 7919) % 10000);
        const std::string file = "/musicas/" + std::to_string(i) + "/faixa.wav";
        char hash[65];
        std::snprintf(hash, sizeof hash, "%064x", i * 2654435761u);
        sqlite3_bind_text(insert, 1, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, hash, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 4, 180.0 + i % 60);
        sqlite3_bind_int64(insert, 5, 1700000000 + i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "PRAGMA user_version = 2; COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    SongLibraryConnectionSpec spec;
    spec.resolveFolder = [path] { return path; };
    database = std::make_shared<SongLibraryDatabase>(spec);
    return database;
}

void BM_SearchKeystrokeUpToTheRedrawnList(benchmark::State& state) {
    app();
    const double gflops = bench::denseFloatGflops();
    ProviderContainer container;
    auto database = tenThousandTracks();
    container.overrideWith(songLibraryDatabaseProvider, [database](ProviderRef&) { return database; });
    NullEngine null;
    container.overrideWith(libraryTrackPlayerProvider,
                           [&null](ProviderRef&) { return std::make_shared<LibraryTrackPlayer>(null.engine); });
    container.overrideWith(songPlaybackMixerProvider,
                           [&null](ProviderRef&) { return std::make_shared<SongPlaybackMixer>(null.engine); });
    auto page = std::make_unique<SongPlaybackScreen>(container);
    page->resize(1440, 900);
    page->show();
    double longest = 0;
    double longestKeystroke = 0;
    double longestClearing = 0;
    double longestCpu = 0;
    {
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 10000 && page->listedTitles().isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    // Each keystroke narrows the list to a different few tracks: "Faixa 1", "Faixa 12", "Faixa 123" …
    const QStringList queries = {QStringLiteral("faixa 12"), QStringLiteral("faixa 345"), QStringLiteral("faixa 6789")};
    // One pass of the UI thread's event loop handles what is pending and goes back to wait: each
    // pass is one turn, timed alone (a pass bounded by 5 ms of events summed several turns into
    // one and spun between them). Between passes the thread sleeps briefly, as an idle loop waits,
    // rather than spinning on the pinned cores the database thread needs too.
    double longestClearingCpu = 0;
    const auto turn = [](double& longestWall, double& longestCpuOfThem) {
        const auto start = Clock::now();
        const double startCpu = uiThreadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longestWall = std::max(longestWall, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        longestCpuOfThem = std::max(longestCpuOfThem, uiThreadCpuMs() - startCpu);
    };
    int turnCount = 0;
    for (auto _ : state) {
        const QString query = queries[turnCount++ % queries.size()];
        {
            // The keystroke's own turn, before the event loop takes over: a turn like any other.
            const auto start = Clock::now();
            page->searchField()->setText(query);
            longestKeystroke = std::max(longestKeystroke, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            longest = std::max(longest, longestKeystroke);
        }
        bool done = false;
        while (!done) {
            turn(longest, longestCpu);
            const QStringList titles = page->listedTitles();
            done = !titles.isEmpty() && page->tracksMessage().isEmpty() &&
                   std::all_of(titles.begin(), titles.end(),
                               [&](const QString& t) { return t.contains(query, Qt::CaseInsensitive); });
            if (!done) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.PauseTiming();
        // Emptying the field brings the whole library back: a keystroke too, timed apart.
        {
            const auto start = Clock::now();
            page->searchField()->clear();
            longestClearing = std::max(longestClearing, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        bool back = false;
        while (!back) {
            turn(longestClearing, longestClearingCpu);
            back = page->listedTitles().size() > 50;
            if (!back) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.ResumeTiming();
    }
    state.counters["longest_ui_turn_ms"] = longest;
    state.counters["longest_ui_turn_cpu_ms"] = longestCpu;
    state.counters["keystroke_turn_ms"] = longestKeystroke;
    state.counters["longest_ui_turn_clearing_ms"] = longestClearing;
    state.counters["longest_ui_turn_clearing_cpu_ms"] = longestClearingCpu;
    state.counters["dense_gflops"] = gflops;
    page.reset();
    container.read(songLibraryDatabaseProvider)->drain();
}
BENCHMARK(BM_SearchKeystrokeUpToTheRedrawnList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_UiTurnsWhileASongIsPrepared(benchmark::State& state) {
    app();
    NullEngine null;
    const QString song = writeSong(QStringLiteral("to_prepare.wav"), 60.0);
    double longest = 0;
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString support = folder().filePath(QStringLiteral("support_%1").arg(iteration++));
        SpleeterBridgeSeams seams;
        seams.programPath = [] { return QStringLiteral(TAVRIX_STEM_SEPARATOR_PATH); };
        auto bridge = std::make_shared<SpleeterBridgeSeparationEngine>(seams);
        auto mixer = std::make_shared<SongPlaybackMixer>(null.engine);
        SongPlaybackController controller(
            mixer, std::make_unique<ProcessSongUseCase>(SeparationEngineSelector({bridge}), SeparationCache(support)));
        state.ResumeTiming();
        bool done = false;
        bool ok = false;
        controller.loadAndProcess(song, [&](SongResult<SongNone> result) {
            ok = result.ok() && controller.state().song && controller.state().song->status == SongProcessingStatus::ready;
            done = true;
        });
        turnUntil(done, longest);
        if (!ok) state.SkipWithError("the song was not prepared");
        state.PauseTiming();
        bridge->dispose();
        state.ResumeTiming();
    }
    state.counters["longest_ui_turn_ms"] = longest;
}
BENCHMARK(BM_UiTurnsWhileASongIsPrepared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
