/*
 * Plays the two-stem mixer and the single-track player through one real AudioPlaybackEngine and
 * reads back the frames its output captured, so no sound device is involved. Each stem holds one
 * constant level, which turns a mix into plain arithmetic: guitar level times guitar volume, plus
 * the rest level. A test loads first, because play throws std::logic_error when nothing is loaded,
 * then renders some frames and checks the last one. The mixer and the player share the fixture's
 * engine, so voiceCount counts voices from both.
 */
#include "null_output_capture.h"
#include "song_library_test_support.h"
#include "stem_test_support.h"

#include "features/songs/application/library_track_player.h"
#include "features/songs/application/song_playback_mixer.h"
#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/null_audio_output.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tavrix {
namespace {

using namespace song_test;
using namespace stem_test;

// Both levels are exact in binary floating point and add up to 0.75, below full scale. They differ
// so that a rendered level also tells which source is sounding.
constexpr float kMixerGuitarLevel = 0.5f;
constexpr float kMixerRestLevel = 0.25f;

// Constant-level stems on an engine of its own, whose null output the test advances.
class SongPlaybackMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Sets output_, which starts as null and is dereferenced by renderLevel, so this must come
        // before anything is rendered.
        captureEngineOutput(engine_, output_);
        guitar_ = stem(QStringLiteral("guitar.wav"), kMixerGuitarLevel);
        rest_ = stem(QStringLiteral("rest.wav"), kMixerRestLevel);
    }

    QString stem(const QString& name, float level, double seconds = 0.5) {
        const QString path = dir_.filePath(name);
        writeStemFixture(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, AudioOutput::kSongOutputRate, seconds,
                         [=](int, double) { return level; });
        return path;
    }

    // The paths are read from the members at the time of the call, so a test can point rest_ at
    // another file first.
    SongResult<SongNone> loadStems(SongPlaybackMixer& mixer) {
        return await<SongNone>([&](SongDone reply) { mixer.loadStems(guitar_, rest_, reply); });
    }

    // The left sample of the last frame after rendering `frames` more.
    float renderLevel(int frames = 64) {
        // Clearing first leaves only this render in the buffer. Samples are interleaved stereo: 64
        // frames give 128 samples, and index 126 is the last left one. At least one frame must be
        // rendered for that index to exist.
        output_->clearCaptured();
        output_->advance(frames);
        return output_->captured()[output_->captured().size() - 2];
    }

    QTemporaryDir dir_;
    AudioPlaybackEngine engine_;
    NullAudioOutput* output_ = nullptr;
    QString guitar_;
    QString rest_;
};

TEST_F(SongPlaybackMixerTest, TheMixFollowsTheVolumeLawAtEveryIntensity) {
    struct Case {
        double intensity;
        double published;
        double guitarVolume;
    };
    // Intensity is clamped to 0..1, so 1.7 acts as 1.0 and -0.2 as 0.0. Halfway, the guitar plays
    // at 0.7 and the mix is 0.5 * 0.7 + 0.25 = 0.6; the rest stem is never attenuated.
    for (const Case& c : {Case{0.0, 0.0, 1.0}, Case{0.5, 0.5, 0.7}, Case{1.0, 1.0, 0.4}, Case{1.7, 1.0, 0.4},
                          Case{-0.2, 0.0, 1.0}}) {
        SCOPED_TRACE(c.intensity);
        SongPlaybackMixer mixer(engine_);
        ASSERT_TRUE(loadStems(mixer).ok());
        mixer.setReductionIntensity(c.intensity);  // while idle: applied by the next play
        EXPECT_DOUBLE_EQ(mixer.intensity(), c.published);
        // Takes the raw intensity, so the static function has to clamp for itself.
        EXPECT_NEAR(SongPlaybackMixer::guitarVolumeForIntensity(c.intensity), c.guitarVolume, 1e-12);
        mixer.play(false);
        EXPECT_NEAR(renderLevel(), kMixerGuitarLevel * c.guitarVolume + kMixerRestLevel, 1e-6);
    }
}

TEST_F(SongPlaybackMixerTest, TransportPausesResumesLoopsAndKeepsTwoVoices) {
    SongPlaybackMixer mixer(engine_);
    ASSERT_TRUE(loadStems(mixer).ok());
    mixer.play(false);
    mixer.setReductionIntensity(1.0);  // sounding voices change at once
    EXPECT_NEAR(renderLevel(), kMixerGuitarLevel * 0.4f + kMixerRestLevel, 1e-6);

    mixer.pause(true);
    EXPECT_EQ(renderLevel(), 0.0f);
    mixer.pause(false);
    EXPECT_GT(renderLevel(), 0.0f);

    mixer.pause(true);
    mixer.play(false);  // the paused voices are replaced, not left behind
    mixer.play(false);
    // One voice per stem. If play only added voices, the paused pair and two more plays would make
    // six.
    EXPECT_EQ(engine_.voiceCount(), 2);

    output_->advance(AudioOutput::kSongOutputRate);  // past the stems' end
    EXPECT_EQ(renderLevel(), 0.0f);
    EXPECT_EQ(engine_.voiceCount(), 0);
    mixer.play(true);
    // One second is twice the length of the half-second stems, so sound at this point proves that
    // they loop.
    output_->advance(AudioOutput::kSongOutputRate);
    EXPECT_GT(renderLevel(), 0.0f);

    mixer.stop();
    EXPECT_EQ(engine_.voiceCount(), 0);
    mixer.stop();  // nothing left to stop
    mixer.unload();
    EXPECT_THROW(mixer.play(false), std::logic_error);
}

TEST_F(SongPlaybackMixerTest, PlayWithoutStemsOrTrackFailsWithTheStateErrors) {
    SongPlaybackMixer mixer(engine_);
    LibraryTrackPlayer player(engine_);
    // The first element spells out the pair type so that the second can be a bare braced list. The
    // messages are compared character for character, so rewording them in the players breaks this
    // test.
    for (const auto& [play, message] : {std::pair<std::function<void()>, const char*>{
                                            [&] { mixer.play(true); }, "loadStems() precisa ser chamado antes de play()."},
                                        {[&] { player.play(); }, "load() precisa ser chamado antes de play()."}}) {
        try {
            play();
            ADD_FAILURE() << "no state error";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST_F(SongPlaybackMixerTest, LoadingStemsAfterTheEngineWasReleasedStartsItAgain) {
    SongPlaybackMixer mixer(engine_);
    LibraryTrackPlayer player(engine_);
    ASSERT_TRUE(loadStems(mixer).ok());
    // The player releases the engine that the mixer also plays through, which stops it for both.
    player.releaseSharedEngine();
    EXPECT_FALSE(engine_.isRunning());
    ASSERT_TRUE(loadStems(mixer).ok());
    EXPECT_TRUE(engine_.isRunning());
    mixer.play(false);
    EXPECT_NEAR(renderLevel(), kMixerGuitarLevel + kMixerRestLevel, 1e-6);
}

TEST_F(SongPlaybackMixerTest, ABadStemFailsTheLoad) {
    const QString bad = dir_.filePath("bad.wav");
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF not really");
    file.close();
    SongPlaybackMixer mixer(engine_);
    rest_ = bad;
    EXPECT_FALSE(loadStems(mixer).ok());
    // The guitar stem was valid, but a failed load leaves nothing playable, not half a mix.
    EXPECT_THROW(mixer.play(false), std::logic_error);
}

TEST_F(SongPlaybackMixerTest, ThePreviewKeepsOneVoiceAndItsSourceAcrossReloads) {
    LibraryTrackPlayer player(engine_);
    const auto load = [&](const QString& path) { return await<SongNone>([&](SongDone reply) { player.load(path, reply); }); };
    ASSERT_TRUE(load(guitar_).ok());
    EXPECT_TRUE(engine_.isRunning());
    player.play();
    player.pause();
    player.play();
    EXPECT_EQ(engine_.voiceCount(), 1);
    EXPECT_FLOAT_EQ(renderLevel(), kMixerGuitarLevel);

    player.stop();
    ASSERT_TRUE(load(guitar_).ok());  // the same path: the source stays
    player.play();
    EXPECT_FLOAT_EQ(renderLevel(), kMixerGuitarLevel);

    ASSERT_TRUE(load(rest_).ok());  // another path replaces it and silences the old voice
    EXPECT_EQ(engine_.voiceCount(), 0);
    EXPECT_EQ(player.loadedPath(), rest_);
    player.play();
    EXPECT_FLOAT_EQ(renderLevel(), kMixerRestLevel);

    // A failed load also drops the track loaded before it: loadedPath becomes empty instead of
    // staying at rest_.
    EXPECT_FALSE(load(dir_.filePath("missing.wav")).ok());
    EXPECT_FALSE(player.loadedPath().has_value());
    EXPECT_THROW(player.play(), std::logic_error);
}

}  // namespace
}  // namespace tavrix
