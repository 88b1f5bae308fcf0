/*
 * Runs the command-line song library tool as a separate process and checks its exit status, its
 * output and the database it leaves behind. The tests are built when TAVRIX_SONG_LIBRARY_TOOL is
 * defined, and that macro is also the path of the program to start. Each test gives the tool a
 * temporary home, writes audio files there, runs it one or more times and then reads the SQLite
 * file directly. Runs within a test share that home, so later steps depend on what earlier ones
 * stored.
 */
#ifdef TAVRIX_SONG_LIBRARY_TOOL

#include "song_library_test_support.h"

#include "../core/damaged_audio_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sndfile.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;

// What a finished run left behind. A status of -1 means that the process did not end normally,
// which keeps it apart from the exit codes 0, 1 and 2 tested below.
struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

// Runs the tool with a home of its own, as on a fresh machine.
ToolRun runTool(const QString& home, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // An inherited XDG_DATA_HOME would take precedence over HOME/.local/share and lead the tool
    // out of the temporary home.
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TAVRIX_SONG_LIBRARY_TOOL), args);
    // Waits up to 60 seconds. Running out of time is recorded as a failure, but the function still
    // returns what it has.
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Writes a quiet stereo tone at 48000 Hz whose length follows from the frame count: 96000 frames
// last 2 seconds. The format decides the container and the sample type.
void writeTone(const QString& path, int format, int frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    // In a helper this assertion leaves the helper only; the test that called it goes on.
    ASSERT_NE(file, nullptr);
    // Two interleaved samples per frame, hence the doubled size, while sf_writef_float below
    // counts frames.
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(0.01f * static_cast<float>(i));
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

TEST(SongLibraryTool, ImportsPrintsRowsAndWaitsForDurations) {
    QTemporaryDir home;
    const QString wav = home.path() + QStringLiteral("/primeira.wav");
    const QString aiff = home.path() + QStringLiteral("/segunda.aif");
    writeTone(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 96000);
    writeTone(aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 36000);

    const ToolRun run = runTool(home.path(), {QStringLiteral("import"), wav, aiff});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The tool prints one JSON object per line. Skipping empty parts drops the piece after the
    // final newline, so the count is the number of tracks.
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const auto first = nlohmann::json::parse(lines[0].toStdString());
    EXPECT_EQ(first["title"], "primeira");
    EXPECT_EQ(first["format"], "wav");
    EXPECT_TRUE(first["artist"].is_null());
    EXPECT_TRUE(first["addedAt"].is_number_integer());
    const QString support = home.path() + QStringLiteral("/.local/share/TAVRIX/TAVRIX Fretdeck");
    // The library keeps a copy in a folder named after the content hash, under the file's original
    // name.
    EXPECT_EQ(QString::fromStdString(first["localFilePath"]),
              support + QStringLiteral("/tavrix_music_library/") + QString::fromStdString(first["fileHash"]) +
                  QStringLiteral("/primeira.wav"));
    // The format follows the file's extension, "aif", though the content was written as AIFF.
    EXPECT_EQ(nlohmann::json::parse(lines[1].toStdString())["format"], "aif");

    // The durations were stored before it exited.
    RawDb raw(support + QStringLiteral("/tavrix_music.sqlite"));
    EXPECT_EQ(raw.one("PRAGMA user_version;"), "2");
    // 96000 / 48000 gives 2.0 and 36000 / 48000 gives 0.75. The rows are in the order in which the
    // files were given.
    EXPECT_THAT(raw.rows("SELECT title, duration_seconds FROM library_tracks ORDER BY id;"),
                ::testing::ElementsAre("primeira|2.0", "segunda|0.75"));

    // A new process over the same home, so both lines come from the stored database.
    const ToolRun tracks = runTool(home.path(), {QStringLiteral("tracks")});
    EXPECT_EQ(tracks.status, 0);
    EXPECT_EQ(tracks.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 2);

    // The same content again: the row already there, and where it is.
    const QString again = home.path() + QStringLiteral("/de novo.wav");
    // A copy has the same bytes under another name, so the hash matches while the title would have
    // differed.
    ASSERT_TRUE(QFile::copy(wav, again));
    const ToolRun repeated = runTool(home.path(), {QStringLiteral("import"), again});
    EXPECT_EQ(repeated.status, 0) << repeated.err.toStdString();
    const QStringList repeatedLines = repeated.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(repeatedLines.size(), 1);
    // Standard output carries the existing row, with its first id, and the notice that the song is
    // already there goes to standard error.
    EXPECT_EQ(nlohmann::json::parse(repeatedLines[0].toStdString())["id"], first["id"]);
    EXPECT_EQ(repeated.err.trimmed(), QString::fromUtf8("\"de novo.wav\" já está na biblioteca como \"primeira\""));
    // The connection opened earlier can be used again: its statements were finalized, so it sees
    // what the later run committed.
    EXPECT_EQ(raw.one("SELECT count(*) FROM library_tracks;"), "2");
}

TEST(SongLibraryTool, ExitStatusOfFailures) {
    QTemporaryDir home;
    const QString missing = home.path() + QStringLiteral("/nada.mp3");
    const ToolRun run = runTool(home.path(), {QStringLiteral("import"), missing});
    // A missing file gives status 1, a message with the full path on standard error and nothing on
    // standard output.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.trimmed(), QStringLiteral("Arquivo não encontrado: ") + missing);
    EXPECT_TRUE(run.out.isEmpty());

    // A damaged music file ends the import at once with its message: nothing imported, nothing
    // left measuring.
    const QString damaged = home.path() + QStringLiteral("/riff.wav");
    ASSERT_TRUE(damaged_audio::writeFile(damaged, damaged_audio::list74()));
    const ToolRun refused = runTool(home.path(), {QStringLiteral("import"), damaged});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.trimmed().toStdString(),
              "Falha ao importar \"riff.wav\": o arquivo de áudio está danificado: o bloco \"RIFF\" diz ter mais bytes do que "
              "o arquivo tem");
    EXPECT_TRUE(refused.out.isEmpty());

    // So does a file with no audio in it.
    const QString empty = home.path() + QStringLiteral("/vazio.wav");
    // Zero bytes long: the refusal says that there is no audio, not that the file is damaged.
    ASSERT_TRUE(damaged_audio::writeFile(empty, {}));
    const ToolRun noAudio = runTool(home.path(), {QStringLiteral("import"), empty});
    EXPECT_EQ(noAudio.status, 1);
    EXPECT_EQ(noAudio.err.trimmed(), QString::fromUtf8("Falha ao importar \"vazio.wav\": o arquivo não contém áudio"));
    EXPECT_TRUE(noAudio.out.isEmpty());

    // A file from a newer build: refused, status 2.
    const QString support = home.path() + QStringLiteral("/.local/share/TAVRIX/TAVRIX Fretdeck");
    // Creates the folder if the refused imports have not; mkpath also succeeds when it already
    // exists.
    ASSERT_TRUE(QDir().mkpath(support));
    // The RawDb is a temporary, so its connection is closed at the end of this statement, before
    // the tool opens the file. Version 3 is one above the 2 that the tool writes.
    RawDb(support + QStringLiteral("/tavrix_music.sqlite")).exec("PRAGMA user_version = 3;");
    const ToolRun newer = runTool(home.path(), {QStringLiteral("tracks")});
    // Status 2 sets a database that cannot be used apart from an import that failed, which gives
    // 1.
    EXPECT_EQ(newer.status, 2);
    EXPECT_EQ(newer.err.trimmed(),
              QStringLiteral("tavrix_music.sqlite tem a versão de esquema 3, mais nova que a 2 deste app; nada foi alterado."));
}

}  // namespace
}  // namespace tavrix

#endif
