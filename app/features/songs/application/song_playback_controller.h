#pragma once

#include "features/songs/application/song_playback_mixer.h"
#include "features/songs/domain/song.h"
#include "features/songs/infrastructure/song_library_result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class ProcessSongUseCase;

// What the song page's reduction view shows.
struct SongPlaybackState {
    std::optional<Song> song;
    bool isPlaying = false;
    bool isLooping = false;
    double reductionIntensity = 0.0;
    // Why the stems stopped by themselves when a stem's file failed as it played; empty otherwise.
    QString playbackError;

    // The fields to change; one left empty keeps its value.
    struct Changes {
        std::optional<bool> isLooping{};
        std::optional<bool> isPlaying{};
        std::optional<double> reductionIntensity{};
        std::optional<Song> song{};
        std::optional<QString> playbackError{};
    };
    SongPlaybackState copyWith(const Changes& changes) const {
        SongPlaybackState next = *this;
        if (changes.isLooping) next.isLooping = *changes.isLooping;
        if (changes.isPlaying) next.isPlaying = *changes.isPlaying;
        if (changes.reductionIntensity) next.reductionIntensity = *changes.reductionIntensity;
        if (changes.song) next.song = changes.song;
        if (changes.playbackError) next.playbackError = *changes.playbackError;
        return next;
    }
    bool operator==(const SongPlaybackState&) const = default;
};

// Prepares a song for stem playback, loads its stems into the mixer, drives the transport and
// publishes every change of state through `onChange`. [UI thread]
class SongPlaybackController {
public:
    SongPlaybackController(std::shared_ptr<SongPlaybackMixer> mixer, std::unique_ptr<ProcessSongUseCase> process,
                           std::function<void()> onChange = {});
    ~SongPlaybackController();
    SongPlaybackController(const SongPlaybackController&) = delete;
    SongPlaybackController& operator=(const SongPlaybackController&) = delete;

    const SongPlaybackState& state() const { return state_; }

    // Publishes a decoding placeholder, then the prepared song; a ready one's stems are loaded
    // into the mixer. Fails when the file cannot be read for its digest (the placeholder stays) or
    // the stems cannot be loaded (the ready song stays, without stems). A song prepared after a
    // later call asked for another is neither published nor loaded; its call answers success.
    void loadAndProcess(const QString& path, SongDone reply);
    // Only on a ready song: starts both stems from their beginning, or resumes them while playing.
    // Stems that end by themselves leave the song stopped (`isPlaying` false), with the playback
    // error set when a stem's file failed.
    void play();
    void pause();
    void stop();
    // Takes effect the next time the stems start.
    void toggleLoop();
    void setReductionIntensity(double intensity);

    // What the song page says when the file of the song named `title` failed as it played.
    static QString playbackFailureText(const QString& title);

private:
    void publish(const SongPlaybackState::Changes& changes);

    std::shared_ptr<SongPlaybackMixer> mixer_;
    std::unique_ptr<ProcessSongUseCase> process_;
    std::function<void()> onChange_;
    SongPlaybackState state_;
    std::uint64_t requests_ = 0;  // the latest loadAndProcess call's number
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrix
