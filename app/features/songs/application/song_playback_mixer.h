#pragma once

#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/song_library_result.h"

#include <QString>

#include <memory>

namespace tavrix {

// Plays a prepared song's guitar and rest stems together, the guitar turned down by the guitar
// reduction intensity (never silenced). [UI thread]
class SongPlaybackMixer {
public:
    // `engine` outlives this.
    explicit SongPlaybackMixer(AudioPlaybackEngine& engine);
    ~SongPlaybackMixer();  // `dispose`
    SongPlaybackMixer(const SongPlaybackMixer&) = delete;
    SongPlaybackMixer& operator=(const SongPlaybackMixer&) = delete;

    // 0.4 + 0.6 × (1 − i), i clamped to 0..1.
    static double guitarVolumeForIntensity(double intensity);

    void ensureInitialized();
    // Replaces the loaded stems: the guitar stem, then the rest stem. Fails when the engine cannot
    // start or either file cannot be decoded.
    void loadStems(const QString& guitarStemPath, const QString& restStemPath, SongDone reply);
    // Both stems from their beginning, guitar first, replacing the voices an earlier `play`
    // started. `onEnd` hears that the song ended by itself: once both stems played to their end,
    // or as soon as one failed (the other is stopped then; the end says why); never once these
    // voices were stopped. Throws std::logic_error when a stem is missing.
    void play(bool loop, AudioVoiceEndHandler onEnd = {});
    void pause(bool paused);
    void stop();
    void unload();
    void dispose() { unload(); }
    void setReductionIntensity(double intensity);

    double intensity() const { return intensity_; }

private:
    void applyIntensityToHandles();

    AudioPlaybackEngine& engine_;
    AudioSourceHandle guitarSource_ = 0;
    AudioSourceHandle restSource_ = 0;
    AudioVoiceHandle guitarVoice_ = 0;
    AudioVoiceHandle restVoice_ = 0;
    double intensity_ = 0.0;
    std::shared_ptr<int> loads_ = std::make_shared<int>(0);  // the latest load's number; gone with the mixer
};

}  // namespace tavrix
