#pragma once

#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/song_library_result.h"

#include <QString>

#include <memory>
#include <optional>

namespace tavrix {

// Plays one library track unchanged: the song page's preview and the show songs sheet.
// [UI thread]
class LibraryTrackPlayer {
public:
    // `engine` outlives this.
    explicit LibraryTrackPlayer(AudioPlaybackEngine& engine);
    ~LibraryTrackPlayer();  // `dispose`
    LibraryTrackPlayer(const LibraryTrackPlayer&) = delete;
    LibraryTrackPlayer& operator=(const LibraryTrackPlayer&) = delete;

    // Starts the engine when it is down. Loading the path already loaded does nothing; another
    // path replaces the loaded one. Fails when the file cannot be decoded.
    void load(const QString& path, SongDone reply);
    // Starts the track from its beginning, stopping the voice an earlier `play` started; `onEnd`
    // hears that it ended by itself (played to its end, or its file failed), unless it was stopped,
    // replaced or unloaded first. Throws std::logic_error when nothing is loaded.
    void play(AudioVoiceEndHandler onEnd = {});
    void pause();
    void stop();
    void unload();
    void dispose() { unload(); }
    // `unload`, then shuts the engine down for everyone who uses it.
    void releaseSharedEngine();

    const std::optional<QString>& loadedPath() const { return loadedPath_; }

private:
    AudioPlaybackEngine& engine_;
    AudioSourceHandle source_ = 0;
    AudioVoiceHandle voice_ = 0;
    std::optional<QString> loadedPath_;
    std::shared_ptr<int> loads_ = std::make_shared<int>(0);  // the latest load's number; gone with the player
};

}  // namespace tavrix
