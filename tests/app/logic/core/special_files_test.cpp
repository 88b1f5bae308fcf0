// Every file the player hands the app is refused, with that place's usual text, unless it is a
// regular file: a FIFO without a writer, a link to /dev/zero, a folder and a socket under the name
// of a pack, a song, a model, an impulse response, a backup and a reference recording. A place
// that opened such a file would block here for good (the FIFO, tried first) or read without end
// (/dev/zero).

#include "core/files/regular_file.h"
#include "core/platform/shell_incoming_pack.h"
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_preset_vault_text.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/songs/application/import_track_use_case.h"
#include "features/songs/infrastructure/song_file_hash.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/tone_library/infrastructure/tone_file_inspector.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"
#include "features/tone_pack/infrastructure/tavrix_pack_file.h"
#include "logic/songs/song_library_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {
namespace {

enum class SpecialFileKind { fifo, devZeroLink, folder, socket };

const char* specialFileKindName(SpecialFileKind kind) {
    switch (kind) {
        case SpecialFileKind::fifo: return "FIFO without a writer";
        case SpecialFileKind::devZeroLink: return "link to /dev/zero";
        case SpecialFileKind::folder: return "folder";
        case SpecialFileKind::socket: return "socket";
    }
    return "?";
}

// Makes `kind` at `path`; the socket stays bound (and its descriptor open) in `sockets`.
bool makeSpecialFile(SpecialFileKind kind, const QString& path, std::vector<int>& sockets) {
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
        case SpecialFileKind::fifo: return ::mkfifo(native.constData(), 0600) == 0;
        case SpecialFileKind::devZeroLink: return QFile::link(QStringLiteral("/dev/zero"), path);
        case SpecialFileKind::folder: return QDir().mkpath(path);
        case SpecialFileKind::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (native.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
            std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0) return false;
            sockets.push_back(fd);
            return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
        }
    }
    return false;
}

// One place the player's files enter by, and how it refuses one (checked with gtest).
struct SpecialFilePlace {
    const char* name;
    const char* fileName;
    std::function<void(const QString& path, const std::shared_ptr<SongLibraryDatabase>& database,
                       const QString& musicRoot)>
        refuses;
};

const std::vector<SpecialFilePlace>& specialFilePlaces() {
    static const std::vector<SpecialFilePlace> places{
        {"pack", "som.tavrix",
         [](const QString& path, const auto&, const auto&) {
             // The import flow shows any such error as "Não foi possível ler o arquivo: <error>".
             EXPECT_THROW(tavrixReadPackFile(path), TavrixPackFileError);
         }},
        {"handed_over_pack", "som.tavrix",
         [](const QString& path, const auto&, const auto&) {
             // What the running app does with a path a later start sends over its socket.
             EXPECT_FALSE(tavrixOfferIncomingPack(path));
             EXPECT_FALSE(tavrixTakeIncomingPack().has_value());
             EXPECT_FALSE(tavrixIncomingPackArgument({QStringLiteral("tavrix_fretdeck"), path}).has_value());
         }},
        {"preset_mirror", "tavrix_presets.json",
         [](const QString& path, const auto&, const auto&) {
             // The app's own file, read at start-up and before each mirror write.
             const TavrixPresetVault vault(QFileInfo(path).path());
             EXPECT_THROW(vault.readText(), std::runtime_error);
             EXPECT_THROW(vault.writeVault(TavrixPresetVault::Json::object()), std::runtime_error);
             EXPECT_NE(tavrixPathKind(path), TavrixPathKind::regular);  // still what it was
         }},
        {"preferences", "tavrix_preferences.json",
         [](const QString& path, const auto&, const auto&) {
             // The app's own settings, read at every start and by the backup command: what holds no
             // settings goes aside at once and the store starts anew, writable again.
             PreferenceStore store(path);
             EXPECT_FALSE(store.load());
             EXPECT_TRUE(store.isLoaded());
             EXPECT_EQ(tavrixPathKind(path), TavrixPathKind::missing);
             EXPECT_EQ(QDir(QFileInfo(path).path())
                           .entryList({QStringLiteral("tavrix_preferences.json.damaged-*")},
                                      QDir::AllEntries | QDir::System | QDir::Hidden)
                           .size(),
                       1);
             store.setString(QStringLiteral("tavrix_teste_v1"), QStringLiteral("ok"));
             store.flush();
             EXPECT_EQ(tavrixPathKind(path), TavrixPathKind::regular);
         }},
        {"song", "musica.wav",
         [](const QString& path, const std::shared_ptr<SongLibraryDatabase>& database, const QString& musicRoot) {
             ImportTrackSeams seams;
             seams.libraryRoot = [musicRoot] { return musicRoot; };
             ImportTrackUseCase useCase(std::make_shared<SongLibraryRepository>(database), seams);
             const auto result = song_test::await<ImportedTrack>([&](auto reply) { useCase.call(path, reply); });
             ASSERT_FALSE(result.ok());
             EXPECT_EQ(result.errorMessage(), QStringLiteral("Falha ao importar \"musica.wav\": não é um arquivo comum"));
             EXPECT_THROW(computeFileHash(path), std::runtime_error);
             EXPECT_FALSE(QFileInfo::exists(musicRoot));
         }},
        {"model", "amp.nam",
         [](const QString& path, const auto&, const auto&) {
             const ToneAnalysis analysis = ToneFileInspector::inspectFile(path);
             ASSERT_EQ(analysis.findings.size(), 1u);
             EXPECT_EQ(analysis.findings[0].code, "not_a_file");
             EXPECT_EQ(analysis.verification, ToneVerificationLevel::none);
             EXPECT_EQ(analysis.kind, ToneFileKind::nam);
             // The library's copy, should the file have been swapped after the analysis.
             EXPECT_THROW(ToneLibraryStore::copyAndHash(path, path + QStringLiteral(".copia")), std::exception);
         }},
        {"impulse_response", "gabinete.wav",
         [](const QString& path, const auto&, const auto&) {
             const ToneAnalysis analysis = ToneFileInspector::inspectFile(path);
             ASSERT_EQ(analysis.findings.size(), 1u);
             EXPECT_EQ(analysis.findings[0].code, "not_a_file");
             EXPECT_EQ(analysis.kind, ToneFileKind::impulseResponse);
             EXPECT_THROW(ToneLibraryStore::copyAndHash(path, path + QStringLiteral(".copia")), std::exception);
         }},
        {"reference_recording", "referencia.wav",
         [](const QString& path, const auto&, const auto&) {
             EXPECT_THROW(ToneMatchWav::read(path), std::runtime_error);
         }},
        {"backup", "tavrix_backup.json",
         [](const QString& path, const std::shared_ptr<SongLibraryDatabase>& database, const auto&) {
             const QString folder = QFileInfo(path).path();
             const auto prefs = std::make_shared<PreferenceStore>(folder + QStringLiteral("/prefs.json"));
             const TavrixBackupService service(prefs, [folder] { return folder; });
             std::optional<QString> error;
             service.restore(TavrixUserPresetStore(prefs), SetlistRepository(database), ShowRepository(database),
                             TavrixSongPresetStore(prefs), [&](QString e) { error = e; });
             ASSERT_TRUE(error.has_value()) << "the restore went on";
             EXPECT_FALSE(error->isEmpty());
             EXPECT_NE(*error, TavrixBackupService::kNoBackupFile);
         }},
    };
    return places;
}

class SpecialFiles : public ::testing::TestWithParam<std::size_t> {
protected:
    void TearDown() override {
        for (const int fd : sockets) ::close(fd);
    }
    QTemporaryDir dir;
    std::vector<int> sockets;
};

TEST_P(SpecialFiles, ThePlaceRefusesAnythingButARegularFile) {
    ASSERT_TRUE(dir.isValid());
    const SpecialFilePlace& place = specialFilePlaces()[GetParam()];
    song_test::TempLibrary library;
    const std::shared_ptr<SongLibraryDatabase> database = library.open();
    const QString musicRoot = library.folder() + QStringLiteral("/tavrix_music_library");
    int n = 0;
    for (const SpecialFileKind kind :
         {SpecialFileKind::fifo, SpecialFileKind::devZeroLink, SpecialFileKind::folder, SpecialFileKind::socket}) {
        SCOPED_TRACE(specialFileKindName(kind));
        // A short folder name: a socket's path must fit its address.
        const QString folder = dir.filePath(QString::number(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(place.fileName);
        ASSERT_TRUE(makeSpecialFile(kind, path, sockets));
        EXPECT_NE(tavrixPathKind(path), TavrixPathKind::regular);
        place.refuses(path, database, musicRoot);
    }
    database->drain();
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, SpecialFiles, ::testing::Range<std::size_t>(0, specialFilePlaces().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(specialFilePlaces()[info.param].name);
                         });

class SpecialFilesGate : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(SpecialFilesGate, OpensARegularFileAndALinkToOne) {
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("comum.bin"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("conteudo");
    }
    const QString link = dir.filePath(QStringLiteral("atalho.bin"));
    ASSERT_TRUE(QFile::link(path, link));
    for (const QString& name : {path, link}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(tavrixPathKind(name), TavrixPathKind::regular);
        QFile file(name);
        QString why;
        ASSERT_TRUE(tavrixOpenForReading(file, &why)) << why.toStdString();
        EXPECT_EQ(file.size(), 8);
        EXPECT_EQ(file.readAll(), QByteArray("conteudo"));
    }
    EXPECT_EQ(tavrixPathKind(dir.filePath(QStringLiteral("nada"))), TavrixPathKind::missing);
    QFile missing(dir.filePath(QStringLiteral("nada")));
    QString why;
    EXPECT_FALSE(tavrixOpenForReading(missing, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(missing.isOpen());
}

}  // namespace
}  // namespace tavrix
