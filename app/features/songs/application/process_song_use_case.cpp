/*
 * Turns a file path into a song that is ready for stem playback or marked failed. The digest is
 * computed on the worker, then control returns to the thread of context_, where runAlone lets one
 * preparation per digest through at a time. prepare answers from the cache entry when it can and
 * otherwise hands over to separate, which picks an engine and has it write into that entry. Each
 * path that answers must also call finished, or later preparations of the same content would wait
 * forever.
 */
#include "features/songs/application/process_song_use_case.h"

#include "core/json/tavrix_json_reading.h"
#include "core/queue/serial_queue.h"
#include "features/songs/domain/separation_errors.h"
#include "features/songs/infrastructure/song_file_hash.h"
#include "features/songs/infrastructure/source_separation_engine.h"

#include <QMetaObject>
#include <QPointer>

namespace tavrix {
namespace {

Song failedSong(const Song& at, std::exception_ptr error) {
    SongChanges changes;
    changes.errorMessage = describeSeparationFailure(error);
    return at.copyWith(SongProcessingStatus::failed, changes);
}

// The ready song an entry's manifest describes; a value of the wrong JSON kind throws.
Song readySongFromManifest(const Song& working, const nlohmann::ordered_json& manifest, const QString& entry) {
    // Absent values do not fail the song: rate and duration fall back to 0, and the separation
    // counts as an approximation unless the manifest says otherwise. The stem paths are derived
    // from the entry folder, not read from the manifest.
    SongChanges changes;
    changes.sampleRate = json_read::truncateToInt(json_read::number(manifest, "sample_rate").value_or(0.0));
    changes.durationSeconds = json_read::number(manifest, "duration_seconds").value_or(0.0);
    changes.separationIsApproximation = json_read::boolean(manifest, "guitar_stem_is_approximation").value_or(true);
    changes.guitarProxyStemPath = separationOutputPath(entry, kGuitarProxyStemName);
    changes.restStemPath = separationOutputPath(entry, kRestStemName);
    return working.copyWith(SongProcessingStatus::ready, changes);
}

}  // namespace

ProcessSongUseCase::ProcessSongUseCase(SeparationEngineSelector selector, SeparationCache cache)
    : selector_(std::move(selector)),
      cache_(std::move(cache)),
      context_(std::make_unique<QObject>()),
      worker_(std::make_unique<SerialQueue>("song processing")) {}

ProcessSongUseCase::~ProcessSongUseCase() {
    // The context goes first, so answers already queued to it are discarded and the QPointer
    // checks in later callbacks see null before they touch this object.
    context_.reset();
    worker_.reset();
}

void ProcessSongUseCase::call(const QString& path, SongReply<Song> reply) {
    QPointer<QObject> context(context_.get());
    worker_->post([this, path, reply, context] {
        QString digest;
        std::exception_ptr error;
        // The exception is caught here and carried across as a pointer, so the reply for an
        // unreadable file is also made on the context's thread and not on the worker.
        try {
            digest = computeFileHash(path);
        } catch (...) {
            error = std::current_exception();
        }
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(),
            [this, path, reply, digest, error] {
                if (error) {
                    reply(SongResult<Song>::failure(error));
                    return;
                }
                Song working;
                working.sourcePath = path;
                working.fileHash = digest;
                working.status = SongProcessingStatus::decoding;
                working.separationIsApproximation = true;
                // From here on, failures are reported as a failed song inside a successful reply.
                runAlone(digest, [this, working, reply](Finished finished) { prepare(working, reply, finished); });
            },
            Qt::QueuedConnection);
    });
}

void ProcessSongUseCase::runAlone(const QString& digest, std::function<void(Finished)> task) {
    QPointer<QObject> context(context_.get());
    // Passed to the running task as its end signal. It starts the next waiting preparation, or
    // removes the digest when none waits. It checks the context first because an engine may answer
    // after this object is gone.
    auto finished = [this, context, digest] {
        if (!context) return;
        auto found = inFlight_.find(digest);
        if (found == inFlight_.end()) return;
        if (found->second.empty()) {
            inFlight_.erase(found);
            return;
        }
        auto next = std::move(found->second.front());
        // The entry is taken off the queue before it runs: next may finish at once and call
        // finished again, which can erase the very queue that found points to.
        found->second.pop_front();
        next();
    };
    const auto found = inFlight_.find(digest);
    if (found != inFlight_.end()) {
        found->second.push_back([task, finished] { task(finished); });
        return;
    }
    // A digest that is present with an empty queue means one preparation is running. With two
    // calls for the same content, the first creates the empty queue and runs, and the second is
    // queued. The first one's finish pops and starts the second, whose own finish finds the queue
    // empty and erases the digest.
    inFlight_[digest];
    task(finished);
}

void ProcessSongUseCase::prepare(const Song& working, SongReply<Song> reply, Finished finished) {
    // The reply comes before finished, so a caller has its song before the next preparation of
    // that content begins.
    auto answer = [reply, finished](const Song& song) {
        reply(SongResult<Song>::success(song));
        finished();
    };
    if (!cache_.hasCachedResult(working.fileHash)) {
        separate(working, reply, finished);
        return;
    }
    const QString entry = cache_.cacheDirFor(working.fileHash);
    nlohmann::ordered_json manifest;
    try {
        manifest = cache_.readManifest(working.fileHash);
        // Check the kinds now: a bad manifest fails the song whatever comes next.
        readySongFromManifest(working, manifest, entry);
    } catch (...) {
        // An unreadable or malformed manifest ends here as a failed song; it does not lead to a
        // new separation.
        answer(failedSong(working, std::current_exception()));
        return;
    }
    // An entry not marked unavailable is used at once. A marked one is reused only if the selector
    // still picks a pass-through engine; with a real engine, or when selection fails, separate
    // takes over and selects again, so a selection error is reported from there.
    if (!json_read::isTrue(manifest, "unavailable")) {
        answer(readySongFromManifest(working, manifest, entry));
        return;
    }
    // A pass-through entry stands only while the pass-through is still the engine that would run.
    QPointer<QObject> context(context_.get());
    selector_.select([this, context, working, manifest, entry, reply, finished,
                      answer](SongResult<std::shared_ptr<SourceSeparationEngine>> selected) {
        if (!context) return;
        if (selected.ok() && selected.value()->isPassThrough()) {
            answer(readySongFromManifest(working, manifest, entry));
            return;
        }
        separate(working, reply, finished);
    });
}

void ProcessSongUseCase::separate(const Song& working, SongReply<Song> reply, Finished finished) {
    const Song separating = working.copyWith(SongProcessingStatus::separating);
    const QString entry = cache_.cacheDirFor(working.fileHash);
    QPointer<QObject> context(context_.get());
    auto answer = [reply, finished](const Song& song) {
        reply(SongResult<Song>::success(song));
        finished();
    };
    selector_.select([context, separating, entry, answer](SongResult<std::shared_ptr<SourceSeparationEngine>> selected) {
        if (!context) return;
        if (!selected.ok()) {
            answer(failedSong(separating, selected.error()));
            return;
        }
        const auto engine = selected.value();
        // The song is filled from the engine's own result, without reading the manifest back. The
        // source path and the digest carry over from the working song.
        engine->separate(separating.sourcePath, entry, [context, separating, answer](SongResult<SeparationResult> result) {
            if (!context) return;
            if (!result.ok()) {
                answer(failedSong(separating, result.error()));
                return;
            }
            const SeparationResult& r = result.value();
            SongChanges changes;
            changes.durationSeconds = r.durationSeconds;
            changes.guitarProxyStemPath = r.guitarProxyStemPath;
            changes.restStemPath = r.restStemPath;
            changes.sampleRate = r.sampleRate;
            changes.separationIsApproximation = r.guitarStemIsApproximation;
            answer(separating.copyWith(SongProcessingStatus::ready, changes));
        });
    });
}

}  // namespace tavrix
