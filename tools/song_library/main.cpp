// tavrix_song_library: the app's song library from the command line.
//   tavrix_song_library import FILE...   imports each file in turn and prints the returned track as
//                                        one line of its row's JSON form (a file already in the
//                                        library also says so on stderr); exits once the durations
//                                        being measured are stored
//   tavrix_song_library tracks           prints the library's tracks, newest first, one JSON line each
// Exit status: 0 success; 1 an import failure (its message on stderr); 2 the database cannot be
// opened or used, or a wrong command line.
#include "features/songs/application/import_track_use_case.h"
#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/song_library_tables.h"
#include "l10n/tavrix_strings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using namespace tavrix;

void printRow(const LibraryTrack& track) {
    std::printf("%s\n", LibraryTrackRow::fromRecord(track).toJson().dump().c_str());
    std::fflush(stdout);
}

// The failure's message on stderr; answers the exit status.
int report(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ImportTrackException& e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (...) {
        std::fprintf(stderr, "erro desconhecido\n");
        return 2;
    }
}

int usage() {
    std::fprintf(stderr, "uso: tavrix_song_library import ARQUIVO...\n     tavrix_song_library tracks\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    // The app's names, so the application-support folder is the app's own.
    QCoreApplication::setOrganizationName(QStringLiteral("TAVRIX"));
    QCoreApplication::setApplicationName(QStringLiteral("TAVRIX Fretdeck"));

    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString command = args.front();
    const QStringList files = args.mid(1);
    if ((command == QStringLiteral("import") && files.isEmpty()) || (command == QStringLiteral("tracks") && !files.isEmpty()) ||
        (command != QStringLiteral("import") && command != QStringLiteral("tracks")))
        return usage();

    auto database = std::make_shared<SongLibraryDatabase>(SongLibraryDatabase::openConnection());
    auto repository = std::make_shared<SongLibraryRepository>(database);
    int code = 0;
    {
        ImportTrackUseCase useCase(repository);
        SongDbWatch watch;
        std::function<void(int)> importFrom;
        if (command == QStringLiteral("tracks")) {
            watch = repository->watchAllTracks([&](SongResult<std::vector<LibraryTrack>> tracks) {
                if (!tracks.ok()) {
                    app.exit(report(tracks.error()));
                    return;
                }
                for (const LibraryTrack& track : tracks.value()) printRow(track);
                app.exit(0);
            });
        } else {
            importFrom = [&](int index) {
                if (index == files.size()) {
                    useCase.whenDurationsSettled([&] { app.exit(0); });
                    return;
                }
                useCase.call(files[index], [&, index](SongResult<ImportedTrack> imported) {
                    if (!imported.ok()) {
                        const int status = report(imported.error());
                        useCase.whenDurationsSettled([&app, status] { app.exit(status); });
                        return;
                    }
                    const LibraryTrack& track = imported.value().track;
                    if (imported.value().alreadyInLibrary) {
                        const QString said = tavrixStringsFor(TavrixLocale::pt).songAlreadyInLibrary().arg(
                            QFileInfo(files[index]).fileName(), track.title);
                        std::fprintf(stderr, "%s\n", said.toUtf8().constData());
                    }
                    printRow(track);
                    importFrom(index + 1);
                });
            };
            importFrom(0);
        }
        code = app.exec();
        watch.reset();
    }
    database->close();
    return code;
}
