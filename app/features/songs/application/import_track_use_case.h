#pragma once

#include "core/state/provider.h"
#include "features/songs/domain/song_library_records.h"
#include "features/songs/infrastructure/song_library_result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavrix {

class SerialQueue;
class SongLibraryRepository;

// A failure of the import that carries the one text the screen shows.
class ImportTrackException : public std::runtime_error {
public:
    explicit ImportTrackException(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// Test seams of the import.
struct ImportTrackSeams {
    // The music library folder; default `tavrix_music_library` in the application-support folder.
    std::function<QString()> libraryRoot;
    // Called on the import worker after the first chunk reached the temporary file; throwing
    // fails the copy there.
    std::function<void(const QString& temporaryFile)> afterFirstChunk;
};

// What an import answers: the track, and whether its content was in the library before (then the
// track is the one already there, under the title it was given then).
struct ImportedTrack {
    LibraryTrack track;
    bool alreadyInLibrary = false;
};

// Adds a music file to the song library: copies it to tavrix_music_library/<sha256>/<sanitised
// name>, records the track, and measures its length in the background. File work runs on the
// import's worker, database work through the repository; answers come on the UI thread. The
// temporary copies that interrupted imports left in the library are removed once an hour has
// passed over them: when the use case is made, and in a content's folder before it is copied into.
class ImportTrackUseCase {
public:
    // Without a repository, it makes one on its own connection to the song library.
    explicit ImportTrackUseCase(std::shared_ptr<SongLibraryRepository> repository = {}, ImportTrackSeams seams = {});
    ~ImportTrackUseCase();  // finishes the file work already started
    ImportTrackUseCase(const ImportTrackUseCase&) = delete;
    ImportTrackUseCase& operator=(const ImportTrackUseCase&) = delete;

    // `call`: the track, or the failure: ImportTrackException for a missing file, for something that
    // is not a regular file, for a damaged music file (a header stating more than the file holds)
    // and for a file that holds no audio libsndfile plays, each refused before anything is read for
    // the digest, and for a failed copy; a failure to read the file for its digest, to create the
    // folder or to write the row comes as raised. The same content again answers the track already
    // there, marked so. [UI thread]
    void call(const QString& path, SongReply<ImportedTrack> reply);

    // The base name with \ / : * ? " < > | each replaced by "_".
    static QString sanitiseFileName(const QString& name);

    // Runs `done` once no duration measurement is pending (at once when none is). [UI thread]
    void whenDurationsSettled(std::function<void()> done);
    int pendingDurations() const { return pendingDurations_; }

    const std::shared_ptr<SongLibraryRepository>& repository() const { return repository_; }

private:
    QString libraryRoot() const;
    void copyAgainIfLost(const LibraryTrack& track, const QString& path, SongReply<ImportedTrack> reply);
    void addTrack(const QString& path, const QString& hash, SongReply<ImportedTrack> reply);
    // `_updateDurationInBackground`
    void updateDurationInBackground(const LibraryTrack& track);
    void durationSettled();
    // Runs `work` on the import worker and `then` with its outcome on the UI thread.
    void onWorker(std::function<void()> work, std::function<void(std::exception_ptr)> then);

    std::shared_ptr<SongLibraryRepository> repository_;
    ImportTrackSeams seams_;
    std::unique_ptr<QObject> context_;  // UI thread; answers are queued to it
    std::unique_ptr<SerialQueue> worker_;
    std::unique_ptr<SerialQueue> durations_;
    int pendingDurations_ = 0;
    std::vector<std::function<void()>> settledWaiters_;
};

// The app's import, on the repository of songLibraryRepositoryProvider.
extern const Provider<ImportTrackUseCase> importTrackUseCaseProvider;

}  // namespace tavrix
