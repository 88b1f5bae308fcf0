#include "features/songs/application/import_track_use_case.h"

#include "core/audio/tavrix_sound_file.h"
#include "core/files/regular_file.h"
#include "core/paths/app_folders.h"
#include "core/queue/serial_queue.h"
#include "core/state/provider_container.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/song_file_hash.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/track_duration_probe.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace tavrix {

namespace {

// The chosen file's base name split at its last point; a leading point starts no extension.
struct NameParts {
    QString title;
    QString format;
};

NameParts splitName(const QString& fileName) {
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {fileName, QString()};
    return {fileName.left(dot), fileName.mid(dot + 1).toLower()};
}

// The import's message for a file it could not read or copy.
QString importFailure(const QString& sanitisedName, const QString& why) {
    return QStringLiteral("Falha ao importar \"") + sanitisedName + QStringLiteral("\": ") + why;
}

// Why the file at `path` cannot be a song, or empty. A music file whose header states more than
// the file holds never enters the library: libsndfile would spin on it for good. Nor does a file
// that libsndfile finds no audio in (empty, a header alone, a header and zeros): it would sit in
// the list as a track that never plays. A file that cannot be read passes: reading it for the
// digest says why.
QString importRefusal(const QString& path) {
    const TavrixAudioWalk walk = tavrixWalkAudioFile(path);
    if (walk.verdict == TavrixAudioWalk::Verdict::damaged) return QString::fromStdString(walk.refusal());
    if (walk.verdict == TavrixAudioWalk::Verdict::unreadable) return {};
    const QString noAudio = QString::fromUtf8("o arquivo não contém áudio");
    if (walk.verdict == TavrixAudioWalk::Verdict::notAudio) return noAudio;
    try {
        if (TavrixSoundFile(path).info().frames <= 0) return noAudio;
    } catch (const std::runtime_error& e) {
        return noAudio + QStringLiteral(" (") + QString::fromUtf8(e.what()) + QLatin1Char(')');
    }
    return {};
}

// A copy still being written is touched at every chunk; one left untouched this long belongs to
// no running import, in this process or another, but to one that was cut off (the app killed, the
// machine down).
constexpr qint64 kInterruptedCopyAgeSeconds = 60 * 60;

// Removes from one content folder the temporary copies of interrupted imports: names of the form
// ".tmp-<name>.<hex>" that copyThroughTemporary gives, untouched for an hour. A failed removal
// leaves the file for the next time.
void removeInterruptedCopies(const QString& folder) {
    static const QRegularExpression temporaryName(QStringLiteral("^\\.tmp-.+\\.[0-9a-f]{1,8}$"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (!temporaryName.match(entry.fileName()).hasMatch()) continue;
        if (entry.lastModified().secsTo(now) < kInterruptedCopyAgeSeconds) continue;
        QFile::remove(entry.filePath());
    }
}

// The same in every content folder of the music library (those named by a SHA-256).
void removeInterruptedCopiesFromLibrary(const QString& root) {
    static const QRegularExpression contentFolder(QStringLiteral("^[0-9a-f]{64}$"));
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& folder : folders)
        if (contentFolder.match(folder.fileName()).hasMatch()) removeInterruptedCopies(folder.filePath());
}

// Streams `source` into ".tmp-<name>.<random>" beside `target`, then renames it over `target`.
// The temporary name is this import's own, created new, so two imports of one file at once (two
// processes, say) never write into or rename each other's copy. On failure the temporary file is
// removed and the failure raised as the import's copy message.
void copyThroughTemporary(const QString& source, const QString& target, const ImportTrackSeams& seams) {
    const QFileInfo targetInfo(target);
    const QString name = targetInfo.fileName();
    removeInterruptedCopies(targetInfo.path());
    QString temporary;
    try {
        QFile in(source);
        QString why;
        if (!tavrixOpenForReading(in, &why)) throw std::runtime_error(why.toStdString());
        const QString ours = targetInfo.path() + QStringLiteral("/.tmp-") + name + QLatin1Char('.') +
                             QString::number(QRandomGenerator::system()->generate(), 16);
        QFile out(ours);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw std::runtime_error(out.errorString().toStdString());
        temporary = ours;  // only a file this import created is removed below
        QByteArray chunk(1 << 16, Qt::Uninitialized);
        bool first = true;
        for (;;) {
            const qint64 n = in.read(chunk.data(), chunk.size());
            if (n < 0) throw std::runtime_error(in.errorString().toStdString());
            if (n == 0) break;
            if (out.write(chunk.constData(), n) != n) throw std::runtime_error(out.errorString().toStdString());
            if (first && seams.afterFirstChunk) seams.afterFirstChunk(temporary);
            first = false;
        }
        if (!out.flush()) throw std::runtime_error(out.errorString().toStdString());
        if (::fsync(out.handle()) != 0) throw std::runtime_error(std::error_code(errno, std::generic_category()).message());
        out.close();
        std::error_code error;
        std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(target).toStdString(), error);
        if (error) throw std::runtime_error(error.message());
    } catch (const std::exception& e) {
        if (!temporary.isEmpty() && QFile::exists(temporary)) QFile::remove(temporary);  // a failure here is ignored
        throw ImportTrackException(importFailure(name, QString::fromUtf8(e.what())));
    }
}

}  // namespace

ImportTrackUseCase::ImportTrackUseCase(std::shared_ptr<SongLibraryRepository> repository, ImportTrackSeams seams)
    : repository_(repository ? std::move(repository) : std::make_shared<SongLibraryRepository>()),
      seams_(std::move(seams)),
      context_(std::make_unique<QObject>()),
      worker_(std::make_unique<SerialQueue>("song import")),
      durations_(std::make_unique<SerialQueue>("song durations")) {
    // What imports cut off earlier left behind goes before this use case's first import.
    worker_->post([root = libraryRoot()] { removeInterruptedCopiesFromLibrary(root); });
}

ImportTrackUseCase::~ImportTrackUseCase() {
    // The queues run what they hold and are joined before the context goes: their tasks look at it
    // and post to it from their own threads. Answers still queued to it are dropped with it.
    worker_.reset();
    durations_.reset();
}

QString ImportTrackUseCase::sanitiseFileName(const QString& name) {
    QString out = name;
    for (const QChar c : QStringLiteral("\\/:*?\"<>|")) out.replace(c, QLatin1Char('_'));
    return out;
}

QString ImportTrackUseCase::libraryRoot() const {
    return seams_.libraryRoot ? seams_.libraryRoot() : AppFolders::appSupport() + QStringLiteral("/tavrix_music_library");
}

void ImportTrackUseCase::onWorker(std::function<void()> work, std::function<void(std::exception_ptr)> then) {
    QPointer<QObject> context(context_.get());
    worker_->post([work = std::move(work), then = std::move(then), context] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(), [then, error] { then(error); }, Qt::QueuedConnection);
    });
}

void ImportTrackUseCase::call(const QString& path, SongReply<ImportedTrack> reply) {
    auto hash = std::make_shared<QString>();
    onWorker(
        [path, hash] {
            // Only a regular file: a FIFO or a device would block or never end the digest. Something
            // else at the path is said to be so, as any other file the import cannot read.
            const QString shown = sanitiseFileName(QFileInfo(QDir::cleanPath(path)).fileName());
            const TavrixPathKind kind = tavrixPathKind(path);
            if (kind == TavrixPathKind::other)
                throw ImportTrackException(importFailure(shown, QString::fromUtf8(kTavrixNotARegularFile)));
            if (kind != TavrixPathKind::regular) throw ImportTrackException(QStringLiteral("Arquivo não encontrado: ") + path);
            const QString refused = importRefusal(path);
            if (!refused.isEmpty()) throw ImportTrackException(importFailure(shown, refused));
            *hash = computeFileHash(path);
        },
        [this, path, hash, reply](std::exception_ptr error) {
            if (error) {
                if (reply) reply(SongResult<ImportedTrack>::failure(error));
                return;
            }
            QPointer<QObject> guard(context_.get());
            repository_->findByHash(*hash, [this, guard, path, hash, reply](SongResult<std::optional<LibraryTrack>> found) {
                if (!guard) return;
                if (!found.ok()) {
                    if (reply) reply(SongResult<ImportedTrack>::failure(found.error()));
                } else if (found.value()) {
                    copyAgainIfLost(*found.value(), path, reply);
                } else {
                    addTrack(path, *hash, reply);
                }
            });
        });
}

void ImportTrackUseCase::copyAgainIfLost(const LibraryTrack& track, const QString& path, SongReply<ImportedTrack> reply) {
    if (QFileInfo::exists(track.localFilePath)) {
        if (reply) reply(SongResult<ImportedTrack>::success({track, true}));
        return;
    }
    // Its library copy is gone: answering the row alone would hand out a track that cannot play.
    // The same content is copied back to the path the row names; the row stays as it is.
    onWorker(
        [this, track, path] {
            const QString folder = QFileInfo(track.localFilePath).path();
            if (!QDir().mkpath(folder)) throw std::runtime_error("nao foi possivel criar a pasta " + folder.toStdString());
            copyThroughTemporary(path, track.localFilePath, seams_);
        },
        [track, reply](std::exception_ptr error) {
            if (!reply) return;
            reply(error ? SongResult<ImportedTrack>::failure(error) : SongResult<ImportedTrack>::success({track, true}));
        });
}

void ImportTrackUseCase::addTrack(const QString& path, const QString& hash, SongReply<ImportedTrack> reply) {
    const QString fileName = QFileInfo(path).fileName();
    const QString sanitised = sanitiseFileName(fileName);
    const QString target = libraryRoot() + QLatin1Char('/') + hash + QLatin1Char('/') + sanitised;
    onWorker(
        [this, path, target] {
            const QString folder = QFileInfo(target).path();
            if (!QDir().mkpath(folder)) throw std::runtime_error("nao foi possivel criar a pasta " + folder.toStdString());
            copyThroughTemporary(path, target, seams_);
        },
        [this, fileName, target, hash, reply](std::exception_ptr error) {
            if (error) {
                if (reply) reply(SongResult<ImportedTrack>::failure(error));
                return;
            }
            const NameParts parts = splitName(fileName);
            QPointer<QObject> guard(context_.get());
            repository_->addTrack(
                parts.title, target, hash, parts.format, [this, guard, target, hash, reply](SongResult<LibraryTrack> added) {
                    const auto answerAdded = [reply](const SongResult<LibraryTrack>& result) {
                        if (!reply) return;
                        reply(result.ok() ? SongResult<ImportedTrack>::success({result.value(), false})
                                          : SongResult<ImportedTrack>::failure(result.error()));
                    };
                    if (!guard) {
                        answerAdded(added);
                        return;
                    }
                    if (added.ok()) {
                        updateDurationInBackground(added.value());
                        answerAdded(added);
                        return;
                    }
                    // Another import of the same content (another process, say) wrote its row
                    // first: that row is the answer, and a copy of ours under another name goes.
                    repository_->findByHash(hash, [target, reply, added, answerAdded](SongResult<std::optional<LibraryTrack>> found) {
                        if (!found.ok() || !found.value()) {
                            answerAdded(added);
                            return;
                        }
                        const LibraryTrack& row = *found.value();
                        if (QFileInfo(row.localFilePath) != QFileInfo(target) && QFileInfo::exists(row.localFilePath))
                            QFile::remove(target);
                        if (reply) reply(SongResult<ImportedTrack>::success({row, true}));
                    });
                });
        });
}

void ImportTrackUseCase::updateDurationInBackground(const LibraryTrack& track) {
    ++pendingDurations_;
    QPointer<QObject> context(context_.get());
    const qint64 id = track.id;
    const QString file = track.localFilePath;
    durations_->post([this, context, id, file] {
        std::optional<double> seconds;
        try {
            seconds = measureTrackDuration(file);
        } catch (...) {
        }
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(),
            [this, context, id, seconds] {
                if (!seconds) {
                    durationSettled();
                    return;
                }
                repository_->updateDuration(id, *seconds, [this, context](SongResult<SongNone>) {
                    // A failed write is ignored: the track keeps no duration.
                    if (context) durationSettled();
                });
            },
            Qt::QueuedConnection);
    });
}

void ImportTrackUseCase::durationSettled() {
    if (pendingDurations_ > 0) --pendingDurations_;
    if (pendingDurations_ > 0) return;
    auto waiters = std::move(settledWaiters_);
    settledWaiters_.clear();
    for (auto& waiter : waiters) {
        if (waiter) waiter();
    }
}

void ImportTrackUseCase::whenDurationsSettled(std::function<void()> done) {
    if (pendingDurations_ == 0) {
        if (done) done();
        return;
    }
    settledWaiters_.push_back(std::move(done));
}

const Provider<ImportTrackUseCase> importTrackUseCaseProvider(
    "importTrackUseCaseProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<ImportTrackUseCase>(ref.watch(songLibraryRepositoryProvider)); });

}  // namespace tavrix
