/*
 * Keeps a pair of engine sources and a pair of engine voices in step, with 0 standing for no
 * handle. Loading fills the sources one after the other through callbacks, play starts one voice
 * per source, and stop or unload puts the handles back to 0. The counter behind loads_ does two
 * jobs: its value tells a current load from a replaced one, and its lifetime tells callbacks
 * whether the mixer still exists.
 */
#include "features/songs/application/song_playback_mixer.h"

#include <algorithm>
#include <stdexcept>

namespace tavrix {

SongPlaybackMixer::SongPlaybackMixer(AudioPlaybackEngine& engine) : engine_(engine) {}

SongPlaybackMixer::~SongPlaybackMixer() { dispose(); }

double SongPlaybackMixer::guitarVolumeForIntensity(double intensity) {
    // Intensity 0 gives 1.0, 0.5 gives 0.4 + 0.6 × 0.5 = 0.7, and 1 or more gives 0.4.
    return 0.4 + 0.6 * (1.0 - std::clamp(intensity, 0.0, 1.0));
}

void SongPlaybackMixer::ensureInitialized() {
    if (!engine_.isRunning()) engine_.start();
}

void SongPlaybackMixer::loadStems(const QString& guitarStemPath, const QString& restStemPath, SongDone reply) {
    try {
        ensureInitialized();
    } catch (...) {
        reply(SongResult<SongNone>::failure(std::current_exception()));
        return;
    }
    unload();
    // unload() has already counted once, so a first load moves the counter from 0 to 2 and keeps
    // 2. A second load moves it to 4, and the first one's answers no longer match.
    const int number = ++*loads_;
    std::weak_ptr<int> alive = loads_;
    AudioPlaybackEngine* engine = &engine_;
    // A source that arrives for a mixer that is gone, or for a load replaced since, is freed.
    auto keep = [this, alive, number, engine](AudioSourceHandle source, AudioSourceHandle SongPlaybackMixer::*slot) {
        // The engine is captured apart from `this` because the source must be freed even when the
        // mixer is gone; `this` is used only after both tests pass.
        const auto loads = alive.lock();
        if (!loads || *loads != number) {
            engine->freeSource(source);
            return false;
        }
        this->*slot = source;
        return true;
    };
    engine_.loadSource(guitarStemPath, [engine, restStemPath, reply, keep](SongResult<AudioSourceHandle> guitar) {
        if (!guitar.ok()) {
            reply(SongResult<SongNone>::failure(guitar.error()));
            return;
        }
        if (!keep(guitar.value(), &SongPlaybackMixer::guitarSource_)) {
            reply(SongResult<SongNone>::success({}));
            return;
        }
        engine->loadSource(restStemPath, [reply, keep](SongResult<AudioSourceHandle> rest) {
            if (!rest.ok()) {
                // The guitar source stays loaded here, but play() throws while restSource_ is 0,
                // and the next unload() frees it.
                reply(SongResult<SongNone>::failure(rest.error()));
                return;
            }
            keep(rest.value(), &SongPlaybackMixer::restSource_);
            reply(SongResult<SongNone>::success({}));
        });
    });
}

void SongPlaybackMixer::play(bool loop, AudioVoiceEndHandler onEnd) {
    if (guitarSource_ == 0 || restSource_ == 0)
        throw std::logic_error("loadStems() precisa ser chamado antes de play().");
    stop();
    AudioVoiceEndHandler ended;
    if (onEnd) {
        ended = [this, alive = std::weak_ptr<int>(loads_), onEnd = std::move(onEnd)](const AudioVoiceEnd& end) {
            // A cleared slot holds 0, so an end numbered 0 would otherwise match it.
            if (alive.expired() || end.voice == 0) return;
            // With voices 7 and 8, an end for 8 picks the rest slot and clears it. A late end for
            // 5 picks the rest slot too, but 5 is not 8, so it is dropped.
            AudioVoiceHandle& voice = end.voice == guitarVoice_ ? guitarVoice_ : restVoice_;
            if (end.voice != voice) return;
            voice = 0;
            // One stem alone is not the song.
            if (end.failed) stop();
            // After a normal end the other stem may still run, so this waits for it; after a
            // failure stop() has just zeroed both.
            if (guitarVoice_ == 0 && restVoice_ == 0) onEnd(end);
        };
    }
    guitarVoice_ = engine_.play(guitarSource_, ended);
    restVoice_ = engine_.play(restSource_, std::move(ended));
    if (guitarVoice_ == 0 || restVoice_ == 0) {
        // One voice may have started; stopping it keeps a lone stem from sounding on after the
        // throw.
        stop();
        throw std::runtime_error("Não foi possível iniciar a reprodução.");
    }
    engine_.setLooping(guitarVoice_, loop);
    engine_.setLooping(restVoice_, loop);
    applyIntensityToHandles();
}

void SongPlaybackMixer::pause(bool paused) {
    if (guitarVoice_ != 0) engine_.setPaused(guitarVoice_, paused);
    if (restVoice_ != 0) engine_.setPaused(restVoice_, paused);
}

void SongPlaybackMixer::stop() {
    if (guitarVoice_ != 0) engine_.stop(guitarVoice_);
    if (restVoice_ != 0) engine_.stop(restVoice_);
    guitarVoice_ = 0;
    restVoice_ = 0;
}

void SongPlaybackMixer::unload() {
    // Voices go before the sources they play from. Handles end at 0, so a repeated unload() frees
    // nothing twice.
    stop();
    ++*loads_;  // stems still decoding are no longer wanted
    if (guitarSource_ != 0) engine_.freeSource(guitarSource_);
    if (restSource_ != 0) engine_.freeSource(restSource_);
    guitarSource_ = 0;
    restSource_ = 0;
}

void SongPlaybackMixer::setReductionIntensity(double intensity) {
    intensity_ = std::clamp(intensity, 0.0, 1.0);
    applyIntensityToHandles();
}

void SongPlaybackMixer::applyIntensityToHandles() {
    if (guitarVoice_ == 0) return;
    engine_.setVolume(guitarVoice_, static_cast<float>(guitarVolumeForIntensity(intensity_)));
    if (restVoice_ != 0) engine_.setVolume(restVoice_, 1.0f);
}

}  // namespace tavrix
