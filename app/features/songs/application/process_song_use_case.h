#pragma once

#include "features/songs/domain/song.h"
#include "features/songs/infrastructure/separation_cache.h"
#include "features/songs/infrastructure/separation_engine_selector.h"
#include "features/songs/infrastructure/song_library_result.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace tavrix {

class SerialQueue;

// Prepares a music file for stem playback: its SHA-256, then the separation cache's entry for that
// content, or a separation by the first available engine into that entry. Called on the UI
// thread; the digest is computed on a worker of its own and answers come on the UI thread.
class ProcessSongUseCase {
public:
    ProcessSongUseCase(SeparationEngineSelector selector, SeparationCache cache);
    ~ProcessSongUseCase();  // answers still under way are dropped
    ProcessSongUseCase(const ProcessSongUseCase&) = delete;
    ProcessSongUseCase& operator=(const ProcessSongUseCase&) = delete;

    // A `ready` or `failed` song. Only a failure to read the file for its digest comes as a failure;
    // every later one is a failed song carrying the failure's kind and message. Preparations of
    // the same content run one after another, so the second finds the first one's entry.
    // [UI thread]
    void call(const QString& path, SongReply<Song> reply);

private:
    using Finished = std::function<void()>;
    void runAlone(const QString& digest, std::function<void(Finished)> task);
    void prepare(const Song& working, SongReply<Song> reply, Finished finished);
    void separate(const Song& working, SongReply<Song> reply, Finished finished);

    SeparationEngineSelector selector_;
    SeparationCache cache_;
    std::unique_ptr<QObject> context_;  // answers are queued to it
    std::unique_ptr<SerialQueue> worker_;
    std::map<QString, std::deque<std::function<void()>>> inFlight_;  // digest → preparations waiting
};

}  // namespace tavrix
