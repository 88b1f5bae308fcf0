#include "features/songs/application/import_track_use_case.h"
#include "features/songs/infrastructure/song_file_hash.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/track_duration_probe.h"
#include "song_library_test_support.h"

#include "../core/damaged_audio_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A sine of `seconds` at 44100 Hz in the given libsndfile format; false when this libsndfile
// cannot write it.
bool writeTone(const QString& path, int format, double seconds) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> samples(static_cast<size_t>(std::lround(seconds * info.samplerate)));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto written = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return written == static_cast<sf_count_t>(samples.size());
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList filesUnder(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

TEST(ComputeFileHash, Sha256OfTheContentAsLowerCaseHex) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/abc.bin");
    writeBytes(file, "abc");
    EXPECT_EQ(computeFileHash(file), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Larger than one chunk: the same digest as hashing it whole.
    QByteArray big(300000, 'x');
    writeBytes(file, big);
    EXPECT_EQ(computeFileHash(file),
              QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
    EXPECT_THROW(computeFileHash(dir.path() + QStringLiteral("/missing")), std::runtime_error);
}

// libsndfile's answer to a WAV head with no chunks after it.
const std::string kImportTrackNoFormatReason = "o arquivo não contém áudio (Error in WAV file. No 'data' chunk marker.)";

class ImportTrack : public ::testing::Test {
protected:
    TempLibrary library;
    QTemporaryDir sources;
    std::shared_ptr<SongLibraryDatabase> database = library.open();
    std::shared_ptr<SongLibraryRepository> repository = std::make_shared<SongLibraryRepository>(database);
    QString root = library.folder() + QStringLiteral("/tavrix_music_library");

    std::unique_ptr<ImportTrackUseCase> useCase(ImportTrackSeams seams = {}) {
        const QString r = root;
        seams.libraryRoot = [r] { return r; };
        return std::make_unique<ImportTrackUseCase>(repository, std::move(seams));
    }
    QString source(const QString& name) const { return sources.path() + QLatin1Char('/') + name; }
    SongResult<ImportedTrack> importAnswer(ImportTrackUseCase& uc, const QString& path) {
        return await<ImportedTrack>([&](auto r) { uc.call(path, r); });
    }
    SongResult<LibraryTrack> import(ImportTrackUseCase& uc, const QString& path) {
        const auto answer = importAnswer(uc, path);
        return answer.ok() ? SongResult<LibraryTrack>::success(answer.value().track) : SongResult<LibraryTrack>::failure(answer.error());
    }
    std::vector<LibraryTrack> allTracks() {
        return valueOf<std::vector<LibraryTrack>>([&](auto r) { repository->searchTracks(QString(), r); });
    }
    std::optional<LibraryTrack> stored(qint64 id) {
        for (const auto& t : allTracks())
            if (t.id == id) return t;
        return std::nullopt;
    }
    void settleDurations(ImportTrackUseCase& uc) {
        bool settled = false;
        uc.whenDurationsSettled([&] { settled = true; });
        ASSERT_TRUE(waitUntil([&] { return settled; }));
    }
};

TEST_F(ImportTrack, StoresTheCopyAndTheRowAsChosen) {
    auto uc = useCase();
    const QString chosen = source(QStringLiteral("a:b?.wav"));
    ASSERT_TRUE(writeTone(chosen, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.5));
    const QString hash = computeFileHash(chosen);
    const auto result = importAnswer(*uc, chosen);
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_FALSE(result.value().alreadyInLibrary);
    const LibraryTrack track = result.value().track;
    EXPECT_EQ(track.title, QStringLiteral("a:b?"));
    EXPECT_EQ(track.format, QStringLiteral("wav"));
    EXPECT_EQ(track.fileHash, hash);
    EXPECT_EQ(track.artist, std::nullopt);
    EXPECT_EQ(track.durationSeconds, std::nullopt);
    EXPECT_EQ(track.localFilePath, root + QLatin1Char('/') + hash + QStringLiteral("/a_b_.wav"));
    EXPECT_LE(std::llabs(track.addedAt.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_EQ(computeFileHash(track.localFilePath), hash);
    EXPECT_EQ(filesUnder(root), QStringList{hash + QStringLiteral("/a_b_.wav")});

    settleDurations(*uc);
    EXPECT_EQ(stored(track.id)->durationSeconds, 1.5);

    // The same content under another name: the first track, nothing copied or written.
    const QString again = source(QStringLiteral("outro nome.flac"));
    ASSERT_TRUE(QFile::copy(chosen, again));
    const auto second = importAnswer(*uc, again);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value().track, *stored(track.id));
    EXPECT_TRUE(second.value().alreadyInLibrary);
    EXPECT_EQ(filesUnder(root), QStringList{hash + QStringLiteral("/a_b_.wav")});
    EXPECT_EQ(allTracks().size(), 1u);
    EXPECT_EQ(uc->pendingDurations(), 0);
}

TEST_F(ImportTrack, TitleAndFormatFromTheChosenName) {
    auto uc = useCase();
    struct Case {
        const char* name;
        const char* title;
        const char* format;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"SONG.MP3", "SONG", "mp3", "SONG.MP3"},
        {"sem extensao", "sem extensao", "", "sem extensao"},
        {"show.ao.vivo.Ogg", "show.ao.vivo", "ogg", "show.ao.vivo.Ogg"},
        {".oculto", ".oculto", "", ".oculto"},
        {"x\\y*z\"<w>|.aiff", "x\\y*z\"<w>|", "aiff", "x_y_z__w__.aiff"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString chosen = source(QString::fromUtf8(c.name));
        ASSERT_TRUE(writeTone(chosen, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5 + 0.25 * n++));
        const auto result = import(*uc, chosen);
        ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
        EXPECT_EQ(result.value().title, QString::fromUtf8(c.title));
        EXPECT_EQ(result.value().format, QString::fromUtf8(c.format));
        EXPECT_EQ(QFileInfo(result.value().localFilePath).fileName(), QString::fromUtf8(c.stored));
    }
    // Whatever the name says, the content is measured.
    settleDurations(*uc);
    for (const auto& track : allTracks()) EXPECT_NE(track.durationSeconds, std::nullopt) << track.title.toStdString();
}

TEST_F(ImportTrack, MissingFileGivesItsMessageAndWritesNothing) {
    auto uc = useCase();
    const QString missing = source(QStringLiteral("nada.wav"));
    const auto result = import(*uc, missing);
    ASSERT_FALSE(result.ok());
    try {
        std::rethrow_exception(result.error());
    } catch (const ImportTrackException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Arquivo não encontrado: ") + missing);
    } catch (...) {
        ADD_FAILURE() << "not an ImportTrackException";
    }
    EXPECT_THAT(allTracks(), IsEmpty());
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(ImportTrack, FailedCopyLeavesNoTemporaryFileAndNoRow) {
    const QString chosen = source(QStringLiteral("faixa.wav"));
    ASSERT_TRUE(writeTone(chosen, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2.0));
    auto uc = useCase({{}, [](const QString& temporary) {
                           EXPECT_TRUE(QFileInfo(temporary).fileName().startsWith(QStringLiteral(".tmp-faixa.wav")));
                           EXPECT_TRUE(QFileInfo::exists(temporary));
                           throw std::runtime_error("No space left on device");
                       }});
    const auto result = import(*uc, chosen);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.errorMessage(), QStringLiteral("Falha ao importar \"faixa.wav\": No space left on device"));
    EXPECT_THAT(filesUnder(root), IsEmpty());
    EXPECT_THAT(allTracks(), IsEmpty());

    // A name whose temporary form is too long for the file system fails the same way.
    auto plain = useCase();
    const QString longName = QString(250, QLatin1Char('n')) + QStringLiteral(".wav");  // 254 characters
    const QString longSource = source(longName);
    ASSERT_TRUE(writeTone(longSource, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5));
    const auto tooLong = import(*plain, longSource);
    ASSERT_FALSE(tooLong.ok());
    EXPECT_THAT(tooLong.errorMessage().toStdString(), StartsWith("Falha ao importar \"" + longName.toStdString() + "\": "));
    EXPECT_THAT(filesUnder(root), IsEmpty());
    EXPECT_THAT(allTracks(), IsEmpty());
}

// Something other than a regular file at the chosen path is named for what it is, a music file
// whose header states more than the file holds is said to be damaged, and a file with no audio in
// it is said to hold none, each in the import's message for a file it cannot read; nothing is read
// from it for its digest or copied, and nothing written.
TEST_F(ImportTrack, WhatItCannotTakeIsSaidToBeSoBeforeAnythingIsRead) {
    auto uc = useCase();
    const auto mkfifoAt = [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; };
    const auto mkpathAt = [](const QString& p) { return QDir().mkpath(p); };
    struct Case {
        std::string what;
        std::string name;
        std::string shown;
        std::string reason;
        std::function<bool(const QString&)> make;
    };
    std::vector<Case> cases = {
        {"FIFO", "tubo:1.wav", "tubo_1.wav", "não é um arquivo comum", mkfifoAt},
        {"folder", "álbum", "álbum", "não é um arquivo comum", mkpathAt},
        {"folder named with its trailing slash", "pasta/", "pasta", "não é um arquivo comum", mkpathAt},
        // Files that hold no audio would sit in the list as tracks that never play.
        {"empty file", "vazio.wav", "vazio.wav", "o arquivo não contém áudio",
         [](const QString& p) { return damaged_audio::writeFile(p, {}); }},
        {"RIFF alone", "so riff.wav", "so riff.wav", "o arquivo não contém áudio",
         [](const QString& p) { return damaged_audio::writeFile(p, "RIFF"); }},
        {"text", "notas.mp3", "notas.mp3", "o arquivo não contém áudio",
         [](const QString& p) { return damaged_audio::writeFile(p, "not audio at all, only words\n"); }},
        {"RIFF head and 1 MB of zeros", "zeros.wav", "zeros.wav", kImportTrackNoFormatReason,
         [](const QString& p) {
             std::string bytes = std::string("RIFF") + std::string("\x04\x00\x10\x00", 4) + "WAVE";
             bytes.resize(12 + (1 << 20), '\0');
             return damaged_audio::writeFile(p, bytes);
         }},
    };
    int n = 0;
    for (const damaged_audio::Case& c : damaged_audio::allCases()) {
        const std::string name = n++ == 0 ? "riff.wav" : "danificado " + std::to_string(n) + ".wav";
        cases.push_back({c.name, name, name, "o arquivo de áudio está danificado: " + c.problem,
                         [bytes = c.bytes](const QString& p) { return damaged_audio::writeFile(p, bytes); }});
    }
    bool taken = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString chosen = source(QString::fromStdString(c.name));
        ASSERT_TRUE(c.make(chosen));
        const auto result = import(*uc, chosen);
        if (result.ok()) {
            taken = true;
            ADD_FAILURE() << "imported";
            continue;
        }
        try {
            std::rethrow_exception(result.error());
        } catch (const ImportTrackException& e) {
            EXPECT_EQ(e.message().toStdString(), "Falha ao importar \"" + c.shown + "\": " + c.reason);
        } catch (...) {
            ADD_FAILURE() << "not an ImportTrackException";
        }
    }
    EXPECT_THAT(allTracks(), IsEmpty());
    EXPECT_FALSE(QFileInfo::exists(root));
    // The length of a damaged file taken all the same is measured by libsndfile, which may never
    // return on it: the use case is left behind rather than waited for.
    if (taken) (void)uc.release();
}

// The length of a damaged file is none, answered at once: libsndfile never sees the file.
TEST(TrackDurationProbe, ADamagedFileHasNoLength) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const damaged_audio::Case& c : damaged_audio::allCases()) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("faixa_%1").arg(n++));
        ASSERT_TRUE(damaged_audio::writeFile(path, c.bytes));
        auto measured = std::make_shared<std::optional<double>>(-1.0);
        ASSERT_TRUE(damaged_audio::answersWithin([path, measured] { *measured = measureTrackDuration(path); }));
        EXPECT_EQ(*measured, std::nullopt);
    }
}

// An import cut off (the app killed) leaves its temporary copy behind. Once an hour has passed over
// it, it goes when the library is next made ready for imports, or when an import copies into its
// folder; the copy of an import still running (touched within the hour) and the library's own
// files stay.
TEST_F(ImportTrack, CopiesLeftByInterruptedImportsGoOnceAnHourOld) {
    const auto writeAged = [](const QString& path, int minutesOld) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'p'));
        ASSERT_TRUE(file.flush());  // else the write at closing would touch it again
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60LL * minutesOld), QFileDevice::FileModificationTime));
    };
    const QString earlier = QString(64, QLatin1Char('a'));
    const QString later = QStringLiteral("sem_hash");
    const struct {
        QString file;
        int minutesOld;
        bool stays;
    } laid[] = {
        {earlier + QStringLiteral("/.tmp-faixa.wav.3fa9c2e1"), 61, false},
        {earlier + QStringLiteral("/.tmp-faixa.wav.7b"), 60 * 24 * 30, false},
        {earlier + QStringLiteral("/.tmp-faixa.wav.c0ffee"), 0, true},  // an import running now
        {earlier + QStringLiteral("/.tmp-faixa.wav.1d"), 50, true},
        {earlier + QStringLiteral("/faixa.wav"), 600, true},
        {earlier + QStringLiteral("/.tmp-show.wav"), 600, true},  // the copy of a file of that name
        {later + QStringLiteral("/.tmp-faixa.wav.5e"), 600, true},  // no folder the import makes
    };
    for (const auto& l : laid) writeAged(root + QLatin1Char('/') + l.file, l.minutesOld);

    auto uc = useCase();
    const QString first = source(QStringLiteral("primeira.wav"));
    ASSERT_TRUE(writeTone(first, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5));
    const auto imported = import(*uc, first);
    ASSERT_TRUE(imported.ok()) << imported.errorMessage().toStdString();
    QStringList expected{imported.value().fileHash + QStringLiteral("/primeira.wav")};
    for (const auto& l : laid)
        if (l.stays) expected << l.file;

    // Left while the use case lives, in the folder of the next content imported.
    const QString second = source(QStringLiteral("segunda.wav"));
    ASSERT_TRUE(writeTone(second, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.75));
    const QString secondHash = computeFileHash(second);
    writeAged(root + QLatin1Char('/') + secondHash + QStringLiteral("/.tmp-segunda.wav.9a"), 90);
    writeAged(root + QLatin1Char('/') + secondHash + QStringLiteral("/.tmp-segunda.wav.9b"), 1);
    ASSERT_TRUE(import(*uc, second).ok());
    expected << secondHash + QStringLiteral("/segunda.wav") << secondHash + QStringLiteral("/.tmp-segunda.wav.9b");
    expected.sort();
    EXPECT_EQ(filesUnder(root).join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

TEST_F(ImportTrack, DeletedLibraryCopyIsCopiedBack) {
    auto uc = useCase();
    const QString chosen = source(QStringLiteral("volta.wav"));
    ASSERT_TRUE(writeTone(chosen, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5));
    const auto first = import(*uc, chosen).value();
    settleDurations(*uc);
    ASSERT_TRUE(QFile::remove(first.localFilePath));
    const auto again = import(*uc, source(QStringLiteral("volta.wav")));
    ASSERT_TRUE(again.ok()) << again.errorMessage().toStdString();
    EXPECT_EQ(again.value(), *stored(first.id));
    EXPECT_EQ(computeFileHash(first.localFilePath), first.fileHash);
    EXPECT_EQ(filesUnder(root), QStringList{first.fileHash + QStringLiteral("/volta.wav")});
}

// Two imports of one file at once (as two processes would run them): the first is held inside its
// copy while the second runs from start to end. Each copies through a temporary name of its own,
// and the one that writes its row second answers the row already there.
TEST_F(ImportTrack, TwoImportsOfOneFileAtOnceBothAnswerTheOneRow) {
    const QString chosen = source(QStringLiteral("dupla.wav"));
    ASSERT_TRUE(writeTone(chosen, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3.5));
    std::promise<void> firstInCopy;
    std::promise<void> release;
    std::shared_future<void> released(release.get_future());
    bool held = false;
    auto first = useCase({{}, [&firstInCopy, released, &held](const QString&) {
                              if (held) return;
                              held = true;
                              firstInCopy.set_value();
                              released.wait();
                          }});
    auto second = useCase();
    // Whatever the test's outcome, the held import goes on before its use case
    // waits for its worker.
    struct ImportTrackReleaser {
        std::promise<void>& promise;
        bool done = false;
        void operator()() {
            if (!done) promise.set_value();
            done = true;
        }
        ~ImportTrackReleaser() { (*this)(); }
    } releaseFirst{release};
    std::optional<SongResult<ImportedTrack>> firstResult;
    first->call(chosen, [&](SongResult<ImportedTrack> r) { firstResult = std::move(r); });
    std::future<void> inCopy = firstInCopy.get_future();
    ASSERT_TRUE(waitUntil([&] { return inCopy.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));

    const auto secondResult = importAnswer(*second, chosen);
    releaseFirst();
    ASSERT_TRUE(waitUntil([&] { return firstResult.has_value(); }));
    ASSERT_TRUE(secondResult.ok()) << secondResult.errorMessage().toStdString();
    ASSERT_TRUE(firstResult->ok()) << firstResult->errorMessage().toStdString();
    // The same row (its length may have been measured between the two answers).
    EXPECT_EQ(firstResult->value().track.id, secondResult.value().track.id);
    EXPECT_EQ(firstResult->value().track.localFilePath, secondResult.value().track.localFilePath);
    // The one whose row came second found the content there.
    EXPECT_TRUE(firstResult->value().alreadyInLibrary);
    EXPECT_FALSE(secondResult.value().alreadyInLibrary);
    ASSERT_EQ(allTracks().size(), 1u);
    const LibraryTrack track = allTracks().front();
    EXPECT_EQ(track.id, secondResult.value().track.id);
    EXPECT_EQ(computeFileHash(track.localFilePath), computeFileHash(chosen));
    EXPECT_EQ(filesUnder(root), QStringList{track.fileHash + QStringLiteral("/dupla.wav")});
    settleDurations(*first);
    settleDurations(*second);
}

TEST_F(ImportTrack, DurationsOfDecodableFormats) {
    auto uc = useCase();
    struct Case {
        const char* name;
        int format;
        double tolerance;  // MP3 frames carry the encoder's padding
    };
    const std::vector<Case> cases = {
        {"tom.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.0},
        {"tom.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0.0},
        {"tom.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.0},
        {"tom.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.0},
        {"tom.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.1},
    };
    double seconds = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seconds += 0.25;
        const QString chosen = source(QString::fromUtf8(c.name));
        ASSERT_TRUE(writeTone(chosen, c.format, seconds)) << sf_strerror(nullptr);
        const auto track = import(*uc, chosen);
        ASSERT_TRUE(track.ok()) << track.errorMessage().toStdString();
        settleDurations(*uc);
        const auto duration = stored(track.value().id)->durationSeconds;
        ASSERT_TRUE(duration.has_value());
        EXPECT_NEAR(*duration, seconds, c.tolerance);
        // Whole milliseconds.
        EXPECT_DOUBLE_EQ(*duration * 1000.0, std::round(*duration * 1000.0));
    }
}

// A recording whose recorder was cut off before it wrote its sizes (RIFF and data stating 0) is
// taken whole: the length stored is what plays.
TEST_F(ImportTrack, ARecordingWithItsSizesLeftAtZeroIsTakenWhole) {
    auto uc = useCase();
    const QString chosen = source(QStringLiteral("gravacao.wav"));
    ASSERT_TRUE(writeTone(chosen, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.25));
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.mid(36, 4), QByteArray("data"));
    bytes.replace(4, 4, QByteArray(4, '\0'));
    bytes.replace(40, 4, QByteArray(4, '\0'));
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    const auto track = import(*uc, chosen);
    ASSERT_TRUE(track.ok()) << track.errorMessage().toStdString();
    settleDurations(*uc);
    EXPECT_EQ(stored(track.value().id)->durationSeconds, 1.25);
}

}  // namespace
}  // namespace tavrix
