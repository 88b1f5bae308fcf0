/*
 * Turns the page's requests into mixer calls and a state snapshot. loadAndProcess hands the file
 * to the use case, publishes the song it gets back and then passes the two stem paths to the
 * mixer; play, pause and stop call the mixer first and publish afterwards. Late answers are sorted
 * out by two guards the callbacks share: alive_, which expires with the controller, and requests_,
 * whose number changes with every load.
 */
#include "features/songs/application/song_playback_controller.h"

#include "features/songs/application/process_song_use_case.h"

#include <QFileInfo>

#include <algorithm>

namespace tavrix {

SongPlaybackController::SongPlaybackController(std::shared_ptr<SongPlaybackMixer> mixer,
                                               std::unique_ptr<ProcessSongUseCase> process, std::function<void()> onChange)
    : mixer_(std::move(mixer)), process_(std::move(process)), onChange_(std::move(onChange)) {}

SongPlaybackController::~SongPlaybackController() = default;

void SongPlaybackController::publish(const SongPlaybackState::Changes& changes) {
    const SongPlaybackState next = state_.copyWith(changes);
    // An unchanged state is not announced. The new one is stored before onChange_ runs, so a
    // listener that reads state() already sees it.
    if (next == state_) return;
    state_ = next;
    if (onChange_) onChange_();
}

void SongPlaybackController::loadAndProcess(const QString& path, SongDone reply) {
    Song placeholder;
    placeholder.sourcePath = path;
    placeholder.status = SongProcessingStatus::decoding;
    placeholder.separationIsApproximation = true;
    // An empty but present playbackError wipes the previous message, while a field left out keeps
    // its value: looping and reduction intensity carry over from song to song.
    publish({.isPlaying = false, .song = placeholder, .playbackError = QString()});

    std::weak_ptr<int> alive = alive_;
    const std::uint64_t request = ++requests_;
    process_->call(path, [this, alive, reply, request](SongResult<Song> processed) {
        // This test comes before any member is touched, since `this` may be gone; reply is not
        // called in that case.
        if (alive.expired()) return;  // the page closed meanwhile
        // Another song was asked for since: this one's stems stay in the cache the separation
        // wrote, and are neither shown nor loaded over the current song's.
        if (request != requests_) {
            reply(SongResult<SongNone>::success({}));
            return;
        }
        if (!processed.ok()) {
            reply(SongResult<SongNone>::failure(processed.error()));
            return;
        }
        const Song song = processed.value();
        publish({.song = song});
        // A song that is not ready still answers success: its status was just published, and only
        // the loading is skipped.
        if (song.status != SongProcessingStatus::ready || !song.guitarProxyStemPath || !song.restStemPath) {
            reply(SongResult<SongNone>::success({}));
            return;
        }
        mixer_->loadStems(*song.guitarProxyStemPath, *song.restStemPath, [this, alive, reply, request](SongResult<SongNone> loaded) {
            if (alive.expired()) return;
            // No voice is playing yet, so the mixer just stores the intensity and applies it when
            // play() starts the stems.
            if (loaded.ok() && request == requests_) mixer_->setReductionIntensity(state_.reductionIntensity);
            reply(std::move(loaded));
        });
    });
}

void SongPlaybackController::play() {
    if (!state_.song || state_.song->status != SongProcessingStatus::ready) return;
    if (!state_.isPlaying) {
        std::weak_ptr<int> alive = alive_;
        // Read without counting up: a later loadAndProcess changes requests_, and the end of these
        // voices then leaves the new song's state alone.
        const std::uint64_t request = requests_;
        const QString title = QFileInfo(state_.song->sourcePath).fileName();
        mixer_->play(state_.isLooping, [this, alive, request, title](const AudioVoiceEnd& end) {
            if (alive.expired() || request != requests_) return;
            publish({.isPlaying = false, .playbackError = end.failed ? playbackFailureText(title) : QString()});
        });
    } else {
        mixer_->pause(false);
    }
    // A start that throws in the mixer does not get here, so isPlaying stays false.
    publish({.isPlaying = true, .playbackError = QString()});
}

void SongPlaybackController::pause() {
    mixer_->pause(true);
    publish({.isPlaying = false});
}

void SongPlaybackController::stop() {
    mixer_->stop();
    publish({.isPlaying = false});
}

QString SongPlaybackController::playbackFailureText(const QString& title) {
    return QString::fromUtf8("Não foi possível continuar a tocar \"%1\": o arquivo mudou ou está danificado.").arg(title);
}

void SongPlaybackController::toggleLoop() { publish({.isLooping = !state_.isLooping}); }

void SongPlaybackController::setReductionIntensity(double intensity) {
    const double clamped = std::clamp(intensity, 0.0, 1.0);
    mixer_->setReductionIntensity(clamped);
    publish({.reductionIntensity = clamped});
}

}  // namespace tavrix
