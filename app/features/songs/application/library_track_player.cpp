/*
 * Holds at most one source and one voice on a playback engine it shares with others. A load starts
 * the engine if needed and asks it for a source, play starts a voice on that source, and unload
 * gives both back. The counter behind loads_ numbers the loads, and weak pointers to it tell late
 * callbacks whether the player still exists.
 */
#include "features/songs/application/library_track_player.h"

#include <stdexcept>

namespace tavrix {

LibraryTrackPlayer::LibraryTrackPlayer(AudioPlaybackEngine& engine) : engine_(engine) {}

LibraryTrackPlayer::~LibraryTrackPlayer() { dispose(); }

void LibraryTrackPlayer::load(const QString& path, SongDone reply) {
    try {
        if (!engine_.isRunning()) engine_.start();
    } catch (...) {
        reply(SongResult<SongNone>::failure(std::current_exception()));
        return;
    }
    // The path alone is not enough: the engine is shared, so it may no longer hold the source that
    // source_ names.
    if (engine_.hasSource(source_) && loadedPath_ == path) {
        reply(SongResult<SongNone>::success({}));
        return;
    }
    unload();
    // From a counter of 0, unload makes it 1 and this load takes number 2. If a load of another
    // path starts before the answer, the counter reaches 4 and the 2 no longer matches.
    const int number = ++*loads_;
    std::weak_ptr<int> alive = loads_;
    AudioPlaybackEngine* engine = &engine_;
    engine_.loadSource(path, [this, alive, number, engine, path, reply](SongResult<AudioSourceHandle> result) {
        const auto loads = alive.lock();
        if (result.ok() && (!loads || *loads != number)) {
            // The player went away, or a later load replaced this one.
            engine->freeSource(result.value());
        } else if (result.ok()) {
            source_ = result.value();
            loadedPath_ = path;
        }
        if (!result.ok()) reply(SongResult<SongNone>::failure(result.error()));
        else reply(SongResult<SongNone>::success({}));
    });
}

void LibraryTrackPlayer::play(AudioVoiceEndHandler onEnd) {
    if (source_ == 0) throw std::logic_error("load() precisa ser chamado antes de play().");
    stop();
    AudioVoiceEndHandler ended;
    if (onEnd) {
        ended = [this, alive = std::weak_ptr<int>(loads_), onEnd = std::move(onEnd)](const AudioVoiceEnd& end) {
            if (alive.expired() || end.voice != voice_) return;
            // Cleared before onEnd runs, because the handler may call play again and clearing
            // afterwards would lose the new voice.
            voice_ = 0;
            onEnd(end);
        };
    }
    voice_ = engine_.play(source_, std::move(ended));
    if (voice_ == 0) throw std::runtime_error("Não foi possível iniciar a reprodução.");
}

void LibraryTrackPlayer::pause() {
    if (voice_ != 0) engine_.setPaused(voice_, true);
}

void LibraryTrackPlayer::stop() {
    if (voice_ != 0) engine_.stop(voice_);
    voice_ = 0;
}

void LibraryTrackPlayer::unload() {
    stop();
    ++*loads_;  // a load still decoding is no longer wanted
    if (source_ != 0) engine_.freeSource(source_);
    source_ = 0;
    loadedPath_.reset();
}

void LibraryTrackPlayer::releaseSharedEngine() {
    unload();
    if (engine_.isRunning()) engine_.shutdown();
}

}  // namespace tavrix
