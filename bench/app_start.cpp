// Start-up with a collector's presets, and saving one preset among them.
//
// BM_AppStartWithManyPresets/40000: tavrix_fretdeck (offscreen, over the real engine library) from
// process start up to the Live page's card applied to the engine (its "aplicado ao Core DSP" line),
// over a profile of 40 000 presets restored from a backup, each run paired with a start over the
// 24 seed presets alone; the ratio of the two (at most 3) and the peak resident memory of the
// whole run up to the vault's restore ended and one second more (at most 250 MB with 40 000).
// Each profile is a fresh copy started twice: the second start is a player's every start (over
// the files the app left), the figure; the first, over files the app never started on (written
// by the backup command), reads the whole preset vault, reported as first_ratio. A third start,
// over a copy of the profile the app left (moved to another folder or machine), reported as
// copy_ratio, reads the vault only to compare its bytes.
// BM_RestoreBackupPeak/20000, /40000 and /80000: `--restore-backup` of such a profile's backup over
// it: its peak resident memory (at most 400 MB at 40 000, growing with the presets' text beyond),
// beside the backup file's size, which is almost all the presets' text.
// BM_SaveOnePresetWith40000InPlace: one MY PRESETS save with 40 000 presets in place: the UI
// thread's processor time from the call up to the mirror written (at most 100 ms), its longest
// turn, and the wall time up to the mirror.
// BM_AppStartWithToneLibrary/items: the same start up to the Live page applied, over the 24 seed
// presets with a tone library of 40 000 or 100 000 items (tone_library_big_fixture.h), each run
// paired with the same start over no library (each first in turn); the medians of both and of their
// ratio (at most 1.25), and the worst ratio.
// Every result carries the machine's dense float rate (dense_gflops), so figures travel.
//
// `app_start --write-profile <folder> <presets>` writes a profile and ends (for runs by hand under
// perf or valgrind: HOME, the XDG folders and TMPDIR go under <folder>); `app_start --start
// <folder>` starts the app once over such a profile and prints its log with times.
#include "bench_state_root.h"
#include "dense_float_rate.h"
#include "start_profile.h"
#include "tone_library_big_fixture.h"

#include "features/tone_library/infrastructure/tone_library_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

constexpr int kAppStartManyPresets = 40000;

QCoreApplication& appStartBenchApp() {
    static int argc = 1;
    static char name[] = "app_start";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

double appStartDenseGflops() {
    static const double rate = bench::denseFloatGflops();
    return rate;
}

// Profiles written once per run of this program, copied afresh for each start; the folder (hundreds
// of megabytes with a collector's profiles) goes when the program ends.
const QString& appStartTemplates() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tavrix_app_start_XXXXXX"));
    static const QString path = dir.path();
    return path;
}

QString appStartTemplate(int presets) {
    static std::map<int, QString> written;
    if (const auto it = written.find(presets); it != written.end()) return it->second;
    appStartBenchApp();
    const QString folder = appStartTemplates() + QStringLiteral("/profile_%1").arg(presets);
    bench::writeStartProfile(folder, presets);
    written[presets] = folder;
    return folder;
}

QString appStartFreshCopy(int presets, int run) {
    const QString source = appStartTemplate(presets);
    const QString target = appStartTemplates() + QStringLiteral("/run_%1_%2").arg(presets).arg(run);
    std::filesystem::remove_all(target.toStdString());
    std::filesystem::copy(source.toStdString(), target.toStdString(), std::filesystem::copy_options::recursive);
    return target;
}

// A profile the app started on, as a player copies it elsewhere: its files and folders, without
// the sockets a run leaves.
void appStartCopyProfile(const QString& from, const QString& to) {
    namespace fs = std::filesystem;
    fs::remove_all(to.toStdString());
    const fs::path source = from.toStdString(), target = to.toStdString();
    fs::create_directories(target);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
        const fs::path place = target / fs::relative(entry.path(), source);
        if (entry.is_symlink()) continue;
        if (entry.is_directory()) {
            fs::create_directories(place);
            fs::permissions(place, fs::status(entry.path()).permissions());
        } else if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), place);
        }
    }
}

struct AppStartRun {
    double liveMs = -1;
    long peakKb = 0;
    bool restoreLate = false;
    std::string log;
};

// This program's environment with the app's folders under `folder`'s profile.
std::vector<std::string> appStartEnvironment(const QString& folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name == "TMPDIR" || name == "QT_QPA_PLATFORM") continue;
        env.push_back(entry);
    }
    for (const QString& entry : bench::startProfileEnvironment(folder)) env.push_back(entry.toStdString());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

// TAVRIX_BENCH_FRETDECK: another build of the app, to set figures side by side.
std::string appStartProgram() {
    return std::getenv("TAVRIX_BENCH_FRETDECK") ? std::getenv("TAVRIX_BENCH_FRETDECK") : TAVRIX_FRETDECK_PATH;
}

long appStartPeakKb(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// One start of the app over `folder`'s profile: up to the Live page applied and the restore's end
// line, and one second more; the app is then ended.
AppStartRun appStartOnce(const QString& folder) {
    std::vector<std::string> env = appStartEnvironment(folder);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = appStartProgram();
    char* argv[] = {program.data(), nullptr};

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("tavrix_fretdeck did not start");

    AppStartRun run;
    std::string pending;
    bool restored = false;
    Clock::time_point bothSeen{};
    const auto deadline = start + std::chrono::seconds(180);
    for (;;) {
        const auto now = Clock::now();
        if (now > deadline) break;
        if (run.liveMs >= 0 && restored && now - bothSeen > std::chrono::seconds(1)) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            const auto at = Clock::now();
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%8.0f ms  ", std::chrono::duration<double, std::milli>(at - start).count());
            run.log += stamp + line + "\n";
            if (run.liveMs < 0 && line.find("aplicado ao Core DSP") != std::string::npos)
                run.liveMs = std::chrono::duration<double, std::milli>(at - start).count();
            if (line.find("TavrixPresetVault.restore passou") != std::string::npos) run.restoreLate = true;
            // Its count, its failure or its skip.
            if (line.rfind("TAVRIX COFRE:", 0) == 0 && line.find("restaura") != std::string::npos) restored = true;
            if (bothSeen == Clock::time_point{} && run.liveMs >= 0 && restored) bothSeen = at;
        }
    }
    // The process's own high-water mark: a child's ru_maxrss would also count this program's
    // memory, which the child shared until it ran the app.
    run.peakKb = appStartPeakKb(pid);
    ::kill(pid, SIGKILL);
    int exitStatus = 0;
    ::waitpid(pid, &exitStatus, 0);
    ::close(out[0]);
    if (std::getenv("TAVRIX_BENCH_APP_LOG")) std::fprintf(stderr, "%s", run.log.c_str());
    return run;
}

void BM_AppStartWithManyPresets(benchmark::State& state) {
    const int presets = static_cast<int>(state.range(0));
    double ratioWorst = 0, ratioSum = 0, seedsSum = 0, manySum = 0, firstRatioSum = 0, firstRatioWorst = 0;
    double copyRatioSum = 0, copyRatioWorst = 0;
    long peakSeeds = 0, peakMany = 0;
    int runs = 0, late = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString seedsFolder = appStartFreshCopy(bench::kStartProfileSeeds, runs);
        const QString manyFolder = appStartFreshCopy(presets, runs);
        state.ResumeTiming();
        const AppStartRun seedsFirst = appStartOnce(seedsFolder);
        const AppStartRun manyFirst = appStartOnce(manyFolder);
        const AppStartRun seeds = appStartOnce(seedsFolder);
        const AppStartRun many = appStartOnce(manyFolder);
        state.PauseTiming();
        const QString seedsCopy = seedsFolder + QStringLiteral("_copy");
        const QString manyCopy = manyFolder + QStringLiteral("_copy");
        appStartCopyProfile(seedsFolder, seedsCopy);
        appStartCopyProfile(manyFolder, manyCopy);
        state.ResumeTiming();
        const AppStartRun seedsCopied = appStartOnce(seedsCopy);
        const AppStartRun manyCopied = appStartOnce(manyCopy);
        if (seedsFirst.liveMs < 0 || manyFirst.liveMs < 0 || seeds.liveMs < 0 || many.liveMs < 0 ||
            seedsCopied.liveMs < 0 || manyCopied.liveMs < 0) {
            for (const AppStartRun* run : {&seedsFirst, &manyFirst, &seeds, &many, &seedsCopied, &manyCopied})
                if (run->liveMs < 0) std::fprintf(stderr, "%s", run->log.c_str());
            state.SkipWithError("the Live page was never applied");
            break;
        }
        const double firstRatio = manyFirst.liveMs / seedsFirst.liveMs;
        firstRatioSum += firstRatio;
        firstRatioWorst = std::max(firstRatioWorst, firstRatio);
        const double copyRatio = manyCopied.liveMs / seedsCopied.liveMs;
        copyRatioSum += copyRatio;
        copyRatioWorst = std::max(copyRatioWorst, copyRatio);
        peakSeeds = std::max(peakSeeds, seedsFirst.peakKb);
        peakMany = std::max(peakMany, manyFirst.peakKb);
        state.SetIterationTime(many.liveMs / 1000.0);
        ++runs;
        late += many.restoreLate ? 1 : 0;
        seedsSum += seeds.liveMs;
        manySum += many.liveMs;
        ratioSum += many.liveMs / seeds.liveMs;
        ratioWorst = std::max(ratioWorst, many.liveMs / seeds.liveMs);
        peakSeeds = std::max(peakSeeds, seeds.peakKb);
        peakMany = std::max(peakMany, many.peakKb);
        std::fprintf(stderr,
                     "  start %d: 24 seeds %.0f ms, %d presets %.0f ms (ratio %.2f), peak %.0f / %.0f MB; first over the "
                     "copy %.0f / %.0f ms (ratio %.2f), peak %.0f / %.0f MB; over a copy of what it left %.0f / %.0f ms "
                     "(ratio %.2f)\n",
                     runs, seeds.liveMs, presets, many.liveMs, many.liveMs / seeds.liveMs, seeds.peakKb / 1024.0,
                     many.peakKb / 1024.0, seedsFirst.liveMs, manyFirst.liveMs, firstRatio, seedsFirst.peakKb / 1024.0,
                     manyFirst.peakKb / 1024.0, seedsCopied.liveMs, manyCopied.liveMs, copyRatio);
        state.PauseTiming();
        std::filesystem::remove_all(seedsFolder.toStdString());
        std::filesystem::remove_all(manyFolder.toStdString());
        std::filesystem::remove_all(seedsCopy.toStdString());
        std::filesystem::remove_all(manyCopy.toStdString());
        state.ResumeTiming();
    }
    if (runs == 0) return;
    state.counters["seeds_ms"] = seedsSum / runs;
    state.counters["many_ms"] = manySum / runs;
    state.counters["ratio"] = ratioSum / runs;
    state.counters["ratio_worst"] = ratioWorst;
    state.counters["peak_seeds_mb"] = double(peakSeeds) / 1024.0;
    state.counters["peak_mb"] = double(peakMany) / 1024.0;
    state.counters["restore_late"] = late;
    state.counters["first_ratio"] = firstRatioSum / runs;
    state.counters["first_ratio_worst"] = firstRatioWorst;
    state.counters["copy_ratio"] = copyRatioSum / runs;
    state.counters["copy_ratio_worst"] = copyRatioWorst;
    state.counters["dense_gflops"] = appStartDenseGflops();
}
BENCHMARK(BM_AppStartWithManyPresets)
    ->Arg(kAppStartManyPresets)
    ->ArgName("presets")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// `tavrix_fretdeck <flag>` over `folder`'s profile, to its end: its peak resident memory (kB), read
// as it exits (held there by tracing it), or -1 when it failed.
long appCommandPeakKb(const QString& folder, const char* flag) {
    std::vector<std::string> env = appStartEnvironment(folder);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = appStartProgram();
    std::string argument = flag;
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const bool traced = ::ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(long(PTRACE_O_TRACEEXIT))) == 0;
    long peakKb = 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status)) continue;
        int signal = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peakKb = appStartPeakKb(pid);
            signal = 0;
        } else if (status >> 16 != 0) {
            signal = 0;  // another event stop
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(signal)));
    }
    if (!traced) std::fprintf(stderr, "  (not traced: no peak for %s)\n", flag);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peakKb : -1;
}

// BM_RestoreBackupPeak/<presets>: `--restore-backup` of a backup of a profile with that many
// presets, over that profile: the command's peak resident memory.
void BM_RestoreBackupPeak(benchmark::State& state) {
    const int presets = static_cast<int>(state.range(0));
    const QString withBackup = appStartTemplates() + QStringLiteral("/backup_%1").arg(presets);
    std::filesystem::remove_all(withBackup.toStdString());
    std::filesystem::copy(appStartTemplate(presets).toStdString(), withBackup.toStdString(),
                          std::filesystem::copy_options::recursive);
    if (appCommandPeakKb(withBackup, "--backup-now") < 0) {
        state.SkipWithError("--backup-now failed");
        return;
    }
    const QString backupFile = QDir(withBackup).filePath(QStringLiteral("home/Documents/tavrix_backup.json"));
    const qint64 backupBytes = QFileInfo(backupFile).size();
    long peakWorst = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString run = appStartTemplates() + QStringLiteral("/restore_%1").arg(presets);
        std::filesystem::remove_all(run.toStdString());
        std::filesystem::copy(withBackup.toStdString(), run.toStdString(), std::filesystem::copy_options::recursive);
        state.ResumeTiming();
        const long peakKb = appCommandPeakKb(run, "--restore-backup");
        state.PauseTiming();
        std::filesystem::remove_all(run.toStdString());
        state.ResumeTiming();
        if (peakKb < 0) {
            state.SkipWithError("--restore-backup failed");
            break;
        }
        ++runs;
        peakWorst = std::max(peakWorst, peakKb);
        std::fprintf(stderr, "  restore %d: %d presets, peak %.0f MB\n", runs, presets, double(peakKb) / 1024.0);
    }
    std::filesystem::remove_all(withBackup.toStdString());
    if (runs == 0) return;
    state.counters["peak_mb"] = double(peakWorst) / 1024.0;
    state.counters["backup_mb"] = double(backupBytes) / (1024.0 * 1024.0);
    state.counters["dense_gflops"] = appStartDenseGflops();
}
BENCHMARK(BM_RestoreBackupPeak)->Arg(20000)->Arg(40000)->Arg(80000)->ArgName("presets")->Unit(benchmark::kMillisecond)->Iterations(2);
double appStartMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A fresh profile of the seed presets whose tone library is the big fixture of `items` items,
// linked in rather than copied: 100 000 items are a few hundred thousand files. None for 0.
QString appStartLibraryProfile(int items, int run) {
    const QString folder = appStartFreshCopy(bench::kStartProfileSeeds, 1000 + run);
    if (items == 0) return folder;
    static std::map<int, QString> made;
    if (!made.count(items)) made[items] = tone_bench::bigLibraryOf(items);
    if (made[items].isEmpty()) throw std::runtime_error("the tone library could not be made");
    bench::useStartProfile(folder);
    const QString root = ToneLibraryLocation::defaultRoot();
    QDir().mkpath(QFileInfo(root).path());
    if (!QFile::link(made[items], root)) throw std::runtime_error("the tone library could not be linked in");
    return folder;
}

void BM_AppStartWithToneLibrary(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    std::vector<double> empty, library, ratios;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QString withoutFolder, withFolder;
        try {
            withoutFolder = appStartLibraryProfile(0, 2 * runs);
            withFolder = appStartLibraryProfile(items, 2 * runs + 1);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.ResumeTiming();
        // Each goes first in turn, so neither gains from the order.
        AppStartRun without, with;
        if (runs % 2 == 0) {
            without = appStartOnce(withoutFolder);
            with = appStartOnce(withFolder);
        } else {
            with = appStartOnce(withFolder);
            without = appStartOnce(withoutFolder);
        }
        if (without.liveMs < 0 || with.liveMs < 0) {
            std::fprintf(stderr, "%s", (without.liveMs < 0 ? without.log : with.log).c_str());
            state.SkipWithError("the Live page was never applied");
            break;
        }
        state.SetIterationTime(with.liveMs / 1000.0);
        ++runs;
        empty.push_back(without.liveMs);
        library.push_back(with.liveMs);
        ratios.push_back(with.liveMs / without.liveMs);
        std::fprintf(stderr, "  start %d: no library %.0f ms, %d items %.0f ms (ratio %.2f)\n", runs, without.liveMs, items,
                     with.liveMs, with.liveMs / without.liveMs);
        state.PauseTiming();
        std::filesystem::remove_all(withoutFolder.toStdString());
        std::filesystem::remove_all(withFolder.toStdString());  // the link, not the library
        state.ResumeTiming();
    }
    if (runs == 0) return;
    state.counters["empty_ms"] = appStartMedian(empty);
    state.counters["library_ms"] = appStartMedian(library);
    state.counters["ratio"] = appStartMedian(ratios);
    state.counters["ratio_worst"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["dense_gflops"] = appStartDenseGflops();
}
BENCHMARK(BM_AppStartWithToneLibrary)
    ->Arg(40000)
    ->Arg(100000)
    ->ArgName("items")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BM_SaveOnePresetWith40000InPlace(benchmark::State& state) {
    const QString folder = appStartFreshCopy(kAppStartManyPresets, 0);
    bench::useStartProfile(folder);
    auto prefs = std::make_shared<PreferenceStore>(AppFolders::preferencesFile());
    if (!prefs->load()) {
        state.SkipWithError("the preference file did not read");
        return;
    }
    auto vault = std::make_shared<TavrixPresetVault>(TavrixPresetVault::defaultDirectory());
    TavrixUserPresetStore store(prefs, vault);
    const auto factory = originalFactoryPresetsCopy();
    // The app has the list read by its start-up restore before any save; so has this one.
    (void)store.issueId();
    double cpuSum = 0, cpuWorst = 0, callSum = 0, turnWorst = 0, mirrorSum = 0, prefsSum = 0;
    int runs = 0;
    for (auto _ : state) {
        bool done = false;
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        store.save(QStringLiteral("Novo timbre %1").arg(runs), factory[static_cast<size_t>(runs) % factory.size()],
                   std::nullopt, std::nullopt, [&done](std::optional<TavrixUserPreset>, QString) { done = true; });
        const double call = threadCpuMs() - cpuStart;
        double longest = call;
        while (!done) {
            // Blocks until something arrives: the thread's processor time is then its work alone.
            const double before = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            longest = std::max(longest, threadCpuMs() - before);
        }
        const double cpu = threadCpuMs() - cpuStart;
        const auto mirrored = Clock::now();
        state.SetIterationTime(cpu / 1000.0);
        prefs->flush();
        const auto written = Clock::now();
        ++runs;
        cpuSum += cpu;
        cpuWorst = std::max(cpuWorst, cpu);
        callSum += call;
        turnWorst = std::max(turnWorst, longest);
        mirrorSum += std::chrono::duration<double, std::milli>(mirrored - start).count();
        prefsSum += std::chrono::duration<double, std::milli>(written - mirrored).count();
    }
    vault->waitForIdle(60000);
    std::filesystem::remove_all(folder.toStdString());
    if (runs == 0) return;
    state.counters["ui_cpu_ms"] = cpuSum / runs;
    state.counters["ui_cpu_worst_ms"] = cpuWorst;
    state.counters["call_ms"] = callSum / runs;
    state.counters["longest_turn_ms"] = turnWorst;
    state.counters["to_mirror_ms"] = mirrorSum / runs;
    state.counters["prefs_write_after_ms"] = prefsSum / runs;
    state.counters["dense_gflops"] = appStartDenseGflops();
}
BENCHMARK(BM_SaveOnePresetWith40000InPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write-profile") == 0) {
        QCoreApplication app(argc, argv);
        try {
            bench::writeStartProfile(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "app_start: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--start") == 0) {
        const AppStartRun run = appStartOnce(QString::fromLocal8Bit(argv[2]));
        std::printf("%s  live %.0f ms, peak %.0f MB%s\n", run.log.c_str(), run.liveMs, double(run.peakKb) / 1024.0,
                    run.restoreLate ? ", restore late" : "");
        return run.liveMs < 0 ? 1 : 0;
    }
    bench::stateRoot();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
