// The stem separation program over generated music, as the app drives it (budget: a 3-minute
// 44.1 kHz stereo file within 60 s of wall time on 2 cores, peak resident size under 500 MB,
// flat in the song's length), and the content digest of a 200 MB file. Run pinned, e.g.
//   taskset -c 6,7 build/bench/bench/stem_separator
#include "features/songs/infrastructure/song_file_hash.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The instance is built on the first call and shared by both benchmarks. argc and argv are static
// too, because QCoreApplication keeps references to them for as long as it lives.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "stem_separator";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// One folder serves the whole run, so a generated file can be reused by a later call; it is
// removed when the process exits.
QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

// A 16-bit stereo WAV of `seconds`: a panned band tone, a centred bass line and a little noise.
QString generatedSong(int seconds) {
    const QString path = scratch().filePath(QStringLiteral("song_%1s.wav").arg(seconds));
    if (QFile::exists(path)) return path;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    std::vector<float> block(2 * 4096);
    // The fixed seed gives the same samples on every run, so timings compare like with like.
    uint32_t noise = 1;
    const long long frames = 44100LL * seconds;
    for (long long start = 0; start < frames; start += 4096) {
        // The last block may be short: 180 s is 7,938,000 frames, which makes 1,937 full blocks
        // and one of 4,048.
        const long long count = std::min<long long>(4096, frames - start);
        for (long long i = 0; i < count; ++i) {
            // Time comes from the absolute frame index, so the tones run on without a jump between
            // blocks.
            const double t = static_cast<double>(start + i) / 44100.0;
            const double guitar = 0.25 * std::sin(2.0 * M_PI * (330.0 + 20.0 * std::sin(t)) * t);
            const double bass = 0.25 * std::sin(2.0 * M_PI * 55.0 * t);
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits, divided by 2^23 and less 1, span -1 to just under 1, so the hiss
            // stays within 0.02.
            const double hiss = 0.02 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
            block[static_cast<size_t>(2 * i)] = static_cast<float>(guitar + bass + hiss);
            // The hiss has the opposite sign here, so it cancels in a mono sum, while the bass is
            // equal on both sides.
            block[static_cast<size_t>(2 * i + 1)] = static_cast<float>(0.3 * guitar + bass - hiss);
        }
        sf_writef_float(file, block.data(), count);
    }
    sf_close(file);
    return path;
}

// The child's peak resident size in MB, from /proc (VmHWM).
double peakResidentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1.0;
    // Files in /proc report a size of 0, so the text is read whole and then split. A value of
    // 512000 kB comes back as 500.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return -1.0;
}

// Each iteration starts its own child, since VmHWM covers a process's whole life and would
// otherwise mix songs.
void separateSong(benchmark::State& state) {
    app();
    const QString song = generatedSong(static_cast<int>(state.range(0)));
    const QString out = scratch().filePath(QStringLiteral("out"));
    double peakMb = 0.0;
    for (auto _ : state) {
        QProcess program;
        program.start(QStringLiteral(TAVRIX_STEM_SEPARATOR_PATH), {});
        program.waitForStarted();
        while (!program.canReadLine()) program.waitForReadyRead(10000);
        program.readLine();  // READY
        // The clock starts only after READY, which keeps the program's start-up out of the figure.
        const auto started = Clock::now();
        program.write(QStringLiteral(R"({"input":"%1","output_dir":"%2"})").arg(song, out).toUtf8() + '\n');
        while (!program.canReadLine())
            if (!program.waitForReadyRead(120000)) break;
        const QByteArray answer = program.readLine();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        // This must come before the shutdown request, as the /proc entry goes away with the
        // process.
        peakMb = peakResidentMb(program.processId());
        program.write("__shutdown__\n");
        program.waitForFinished(10000);
        // An empty answer, as after a timeout, fails this test too.
        if (!answer.contains("\"ok\":true")) {
            state.SkipWithError(answer.constData());
            break;
        }
    }
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["song_seconds"] = static_cast<double>(state.range(0));
}
BENCHMARK(separateSong)->Arg(180)->Arg(600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void computeFileHash200Mb(benchmark::State& state) {
    app();
    const QString path = scratch().filePath(QStringLiteral("big.bin"));
    if (!QFile::exists(path)) {
        // The file closes at the end of this block, which flushes it before the hash reads it.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        for (int mb = 0; mb < 200; ++mb) file.write(chunk);
    }
    for (auto _ : state) benchmark::DoNotOptimize(tavrix::computeFileHash(path));
    state.SetBytesProcessed(state.iterations() * 200LL * 1024 * 1024);
}
BENCHMARK(computeFileHash200Mb)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
