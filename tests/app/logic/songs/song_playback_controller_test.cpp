/*
 * Drives the song playback controller from loading a file to hearing its stems, on an engine whose
 * output is captured instead of played. A load passes through ProcessSongUseCase, which takes the
 * stems from a separation engine or from the cache; the mixer then loads them and the controller
 * publishes its state. Constant-level music makes the mix easy to predict, so one rendered sample
 * shows which stems sound and at what gain. The tests move playback on by advancing the output,
 * while load replies need the event loop. The provider tests at the end check who owns the engine,
 * the mixer and the controller, and when they go.
 */
#include "null_output_capture.h"
#include "song_library_test_support.h"
#include "stem_test_support.h"

#include "../core/damaged_audio_test_support.h"

#include "core/state/provider_container.h"
#include "features/songs/application/process_song_use_case.h"
#include "features/songs/application/song_playback_controller.h"
#include "features/songs/application/song_playback_mixer.h"
#include "features/songs/application/song_playback_providers.h"
#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/null_audio_output.h"
#include "features/songs/infrastructure/null_separation_engine.h"
#include "features/songs/infrastructure/separation_cache.h"
#include "features/songs/infrastructure/separation_engine_selector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;
using namespace stem_test;

// A separation that is always available and always fails.
class PlaybackFailingSeparation : public SourceSeparationEngine {
public:
    void isAvailable(std::function<void(bool)> reply) override { reply(true); }
    void separate(const QString&, const QString&, SongReply<SeparationResult> reply) override {
        // Replies before returning, so a caller must cope with a reply that comes inside its own
        // call.
        reply(SongResult<SeparationResult>::failure(std::make_exception_ptr(std::runtime_error("no stems"))));
    }
};

// The pass-through, except that the separation of one file waits until the test releases it
// (a long song being separated).
class PlaybackHeldSeparation : public SourceSeparationEngine {
public:
    explicit PlaybackHeldSeparation(QString held) : held_(std::move(held)) {}
    void isAvailable(std::function<void(bool)> reply) override { reply(true); }
    void separate(const QString& input, const QString& output, SongReply<SeparationResult> reply) override {
        // Counted before the hold, so a separation that is still waiting is included. A later load
        // that leaves the count alone was served from the cache.
        ++calls[input];
        if (input == held_ && !released_) {
            // Copies the arguments and the reply, so the call can be made long after this one has
            // returned. There is one slot, for one waiting separation.
            pending_ = [this, input, output, reply] { inner_.separate(input, output, reply); };
            return;
        }
        inner_.separate(input, output, reply);
    }
    // Stated here because inner_ is a member and not a base class, so its own answer is not
    // inherited.
    bool isPassThrough() const override { return true; }
    bool holding() const { return static_cast<bool>(pending_); }
    void release() {
        // Set before the waiting call runs, so that a separation of the same file started from its
        // reply is not held again.
        released_ = true;
        // Moved out and cleared first, so holding() is already false while the call runs. A
        // moved-from std::function has no specified content, hence the explicit null. With nothing
        // waiting, release only sets the flag.
        const auto pending = std::move(pending_);
        pending_ = nullptr;
        if (pending) pending();
    }
    std::map<QString, int> calls;

private:
    QString held_;
    bool released_ = false;
    std::function<void()> pending_;
    NullSeparationEngine inner_;
};

// Gives each test an engine with captured output, a short song and a folder for the cache. The
// controllers are locals of the tests, so they go before these members, and mixer_ goes before the
// engine it was built on.
class SongPlaybackControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        captureEngineOutput(engine_, output_);
        music_ = dir_.filePath("music.wav");
        // Half a second at a constant 0.5: a rendered sample is then just 0.5 times the gains of
        // the stems that sound, wherever in the song it is taken.
        writeStemFixture(music_, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, AudioOutput::kSongOutputRate, 0.5,
                         [](int, double) { return 0.5f; });
    }

    // Builds a controller over a new mixer, which replaces mixer_, and without a change callback.
    // The cache folder is the same on each call, so a song separated earlier in a test is found
    // there again.
    std::unique_ptr<SongPlaybackController> controller(std::shared_ptr<SourceSeparationEngine> separation) {
        mixer_ = std::make_shared<SongPlaybackMixer>(engine_);
        auto process = std::make_unique<ProcessSongUseCase>(SeparationEngineSelector({std::move(separation)}),
                                                            SeparationCache(dir_.filePath("support")));
        auto made = std::make_unique<SongPlaybackController>(mixer_, std::move(process), nullptr);
        return made;
    }

    SongResult<SongNone> loadAndProcess(SongPlaybackController& controller, const QString& path) {
        return await<SongNone>([&](SongDone reply) { controller.loadAndProcess(path, reply); });
    }

    // Renders 64 more frames and returns a sample from the last one. With two interleaved channels
    // that is index 126 of 128, the left sample. Calling it moves playback on by those 64 frames.
    float renderLevel() {
        output_->clearCaptured();
        output_->advance(64);
        return output_->captured()[output_->captured().size() - 2];
    }

    QTemporaryDir dir_;
    AudioPlaybackEngine engine_;
    // Filled in by captureEngineOutput in SetUp; a plain pointer that the fixture does not delete.
    NullAudioOutput* output_ = nullptr;
    std::shared_ptr<SongPlaybackMixer> mixer_;
    QString music_;
};

TEST_F(SongPlaybackControllerTest, LoadingPublishesThePlaceholderThenTheReadySongWithItsStemsLoaded) {
    mixer_ = std::make_shared<SongPlaybackMixer>(engine_);
    std::vector<SongPlaybackState> published;
    // The callback needs the controller that is still being constructed, so it goes through this
    // pointer, which is set right after.
    SongPlaybackController* target = nullptr;
    SongPlaybackController controller(
        mixer_,
        std::make_unique<ProcessSongUseCase>(SeparationEngineSelector({std::make_shared<NullSeparationEngine>()}),
                                             SeparationCache(dir_.filePath("support"))),
        [&] { published.push_back(target->state()); });
    target = &controller;
    controller.setReductionIntensity(1.4);  // before the stems exist: applied once they load
    // 1.4 is limited to 1.0, the top of the range, and the state shows the limited value.
    EXPECT_EQ(controller.state().reductionIntensity, 1.0);

    controller.loadAndProcess(music_, [](SongResult<SongNone>) {});
    // Two states so far: one from the intensity change and one with the placeholder, published
    // before loadAndProcess returned.
    ASSERT_EQ(published.size(), 2u);
    // Refers into the vector, so it is read before anything more is published, as a push_back may
    // move the elements.
    const Song& placeholder = *published.back().song;
    EXPECT_EQ(placeholder.sourcePath, music_);
    EXPECT_TRUE(placeholder.fileHash.isEmpty());
    EXPECT_EQ(placeholder.status, SongProcessingStatus::decoding);
    EXPECT_TRUE(placeholder.separationIsApproximation);
    controller.play();  // still decoding: nothing happens
    EXPECT_FALSE(controller.state().isPlaying);
    EXPECT_EQ(engine_.voiceCount(), 0);

    // Loads the same file while the first load is still under way; the wait is for this second
    // reply.
    ASSERT_TRUE(loadAndProcess(controller, music_).ok());
    ASSERT_EQ(controller.state().song->status, SongProcessingStatus::ready);
    EXPECT_FALSE(controller.state().song->fileHash.isEmpty());
    controller.play();
    EXPECT_TRUE(controller.state().isPlaying);
    // The pass-through's two stems are the music itself: guitar at 0.4, rest at 1.
    EXPECT_NEAR(renderLevel(), 0.5f * 0.4f + 0.5f, 1e-6);
}

TEST_F(SongPlaybackControllerTest, TheTransportRunsOnlyOnAReadySong) {
    auto failing = controller(std::make_shared<PlaybackFailingSeparation>());
    // The reply is a success although the separation failed: that failure is told through the
    // song's status, and play then does nothing.
    ASSERT_TRUE(loadAndProcess(*failing, music_).ok());
    EXPECT_EQ(failing->state().song->status, SongProcessingStatus::failed);
    failing->play();
    EXPECT_FALSE(failing->state().isPlaying);

    auto unreadable = controller(std::make_shared<NullSeparationEngine>());
    // A file that cannot be read fails the reply itself, unlike the failed separation above.
    EXPECT_FALSE(loadAndProcess(*unreadable, dir_.filePath("missing.wav")).ok());
    EXPECT_EQ(unreadable->state().song->status, SongProcessingStatus::decoding);  // the placeholder stays
    unreadable->play();
    EXPECT_FALSE(unreadable->state().isPlaying);
}

TEST_F(SongPlaybackControllerTest, PlayPauseStopAndLoopMoveTheState) {
    auto made = controller(std::make_shared<NullSeparationEngine>());
    ASSERT_TRUE(loadAndProcess(*made, music_).ok());
    made->play();
    EXPECT_TRUE(made->state().isPlaying);
    made->toggleLoop();  // the sounding stems keep playing once
    EXPECT_TRUE(made->state().isLooping);
    // A full second of output is longer than the half-second song, so both stems end, the loop
    // having been switched on too late for them.
    output_->advance(AudioOutput::kSongOutputRate);
    EXPECT_EQ(engine_.voiceCount(), 0);

    made->stop();
    EXPECT_FALSE(made->state().isPlaying);
    made->play();  // the loop applies from this start
    output_->advance(AudioOutput::kSongOutputRate);
    // The same full second again, but started with the loop on: the guitar stem and the rest are
    // both still sounding.
    EXPECT_EQ(engine_.voiceCount(), 2);
    EXPECT_GT(renderLevel(), 0.0f);

    made->pause();
    EXPECT_FALSE(made->state().isPlaying);
    // Exactly zero: a paused song adds nothing to the output.
    EXPECT_EQ(renderLevel(), 0.0f);
    made->play();  // after a pause both stems start again from their beginning
    EXPECT_TRUE(made->state().isPlaying);
    EXPECT_EQ(engine_.voiceCount(), 2);
    made->setReductionIntensity(0.5);
    // At intensity 0.5 the guitar gain is 0.7, halfway between the untouched 1 and the 0.4 of full
    // intensity: 0.5 * 0.7 + 0.5 = 0.85. The change is heard without a new start.
    EXPECT_NEAR(renderLevel(), 0.5f * 0.7f + 0.5f, 1e-6);
    EXPECT_EQ(made->state().reductionIntensity, 0.5);
}

// Stems that end by themselves leave the song stopped: at their end, or with the page's failure
// text when a stem's file becomes a FIFO or is damaged as it plays (before the voice reads past its
// head, or as it loops) or is cut short while the voice reads it; stems that loop on a sound file
// keep playing.
TEST_F(SongPlaybackControllerTest, StemsEndingByThemselvesLeaveTheSongStopped) {
    const QString longSong = dir_.filePath(QStringLiteral("Tres Minutos.wav"));
    // Long enough that half a second in, a voice has read only its 2 s head and the 4 s its ring
    // holds past it.
    writeStemFixture(longSong, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, AudioOutput::kSongOutputRate, 10.0,
                     [](int, double t) { return static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * t)); });
    // Puts a FIFO under the stem's name. A plain open of one for reading blocks until a writer
    // comes, so this also shows that playback does not hang on it.
    const auto toFifo = [](const QString& path) {
        const std::string name = QFile::encodeName(path).toStdString();
        return ::unlink(name.c_str()) == 0 && ::mkfifo(name.c_str(), 0600) == 0;
    };
    const auto toDamaged = [](const QString& path) {
        // Removing first makes the damaged bytes a new file. A descriptor already open on the old
        // one goes on reading the old bytes, so the damage is met when the name is opened again.
        return QFile::remove(path) && damaged_audio::writeFile(path, damaged_audio::list74());
    };
    // Cuts the file in place, which an open descriptor does see. Three quarters of 10 s is 7.5 s,
    // past the 6 s or so that the voice has read half a second in, so the cut lies ahead of it.
    const auto toCut = [](const QString& path) { return QFile::resize(path, QFileInfo(path).size() * 3 / 4); };
    // The null functions mean that nothing is done to the stem. The last two fields are what is
    // expected once the ends have been reported: whether the song still plays and whether the
    // failure text is shown.
    const struct {
        const char* what;
        bool looping;
        std::function<bool(const QString&)> beforePlay;  // done to the guitar stem
        std::function<bool(const QString&)> whilePlaying;
        bool playing;
        bool failed;
    } cases[] = {
        {"played to its end", false, nullptr, nullptr, false, false},
        {"looping", true, nullptr, nullptr, true, false},
        {"a stem became a FIFO before the voice read past its head", false, toFifo, nullptr, false, true},
        {"a stem was damaged as it looped", true, nullptr, toDamaged, false, true},
        {"a stem was cut ahead of what its voice read", false, nullptr, toCut, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stems of their own, so that the song is separated and its stems written anew.
        QDir(dir_.filePath("support")).removeRecursively();
        int changes = 0;
        mixer_ = std::make_shared<SongPlaybackMixer>(engine_);
        SongPlaybackController made(
            mixer_,
            std::make_unique<ProcessSongUseCase>(SeparationEngineSelector({std::make_shared<NullSeparationEngine>()}),
                                                 SeparationCache(dir_.filePath("support"))),
            [&changes] { ++changes; });
        ASSERT_TRUE(loadAndProcess(made, longSong).ok());
        ASSERT_EQ(made.state().song->status, SongProcessingStatus::ready);
        // A copy of the path, since the state it comes from can change while the song plays.
        const QString guitar = *made.state().song->guitarProxyStemPath;
        // Some cases render many seconds, and those samples are not looked at.
        output_->setCapturing(false);
        // Switched before play, because the loop applies from a start and not to stems already
        // sounding.
        if (c.looping) made.toggleLoop();
        if (c.beforePlay) {
            ASSERT_TRUE(c.beforePlay(guitar));
        }
        made.play();
        // Play succeeds even with the FIFO in place; the failure comes out later, when the voice
        // needs more of the file.
        ASSERT_TRUE(made.state().isPlaying);
        const auto render = [this](long long frames) {
            for (long long done = 0; done < frames; done += 4800) {
                // The reading is done apart from the rendering, so each step first waits for the
                // buffers. Otherwise the output could run ahead of the reader and the result would
                // depend on timing.
                engine_.waitUntilBuffered();
                output_->advance(4800);
            }
        };
        render(AudioOutput::kSongOutputRate / 2);
        if (c.whilePlaying) {
            ASSERT_TRUE(c.whilePlaying(guitar));
        }
        // Long enough for the passes a looping stem's ring holds to play out.
        for (long long played = 0; played < 40LL * AudioOutput::kSongOutputRate && engine_.voiceCount() == 2; played += 4800) {
            render(4800);
            // The case that should go on playing would otherwise run to that limit, so it is left
            // after a little more than 8 seconds.
            if (c.looping && !c.whilePlaying && played > 8LL * AudioOutput::kSongOutputRate) break;
        }
        // Taken just before the report, so the difference below counts only what the report itself
        // publishes.
        const int before = changes;
        // The controller hears of ended voices through this call, so the state is checked after
        // it.
        engine_.reportEndedVoices();
        EXPECT_EQ(made.state().isPlaying, c.playing);
        EXPECT_EQ(engine_.voiceCount(), c.playing ? 2 : 0) << "a failed stem stops the other";
        EXPECT_EQ(made.state().playbackError,
                  c.failed ? QString::fromUtf8("Não foi possível continuar a tocar \"Tres Minutos.wav\": o arquivo mudou "
                                               "ou está danificado.")
                           : QString());
        // One change for the whole end: stopping the other stem and setting the error text do not
        // publish separately.
        EXPECT_EQ(changes, before + (c.playing ? 0 : 1)) << "the page hears of it";
        if (c.playing) continue;
        // Play starts both stems again from their beginning, the failure no longer said.
        made.play();
        // True at once even where the guitar file is still damaged: starting does not wait for the
        // file to be read through.
        EXPECT_TRUE(made.state().isPlaying);
        EXPECT_TRUE(made.state().playbackError.isEmpty());
        EXPECT_EQ(engine_.voiceCount(), 2);
        made.stop();
    }
}

// Song 1 is long and not cached; the player goes back to song 2, which is. When song 1's separation
// ends, song 2 stays the current song and the one in the mixer; song 1's stems are in the cache.
TEST_F(SongPlaybackControllerTest, ASeparationEndingAfterAnotherSongWasChosenIsCachedButNeitherShownNorLoaded) {
    const QString longSong = dir_.filePath("longa.wav");
    // A level of 0.25 against the other song's 0.5, so a rendered sample tells whose stems are
    // loaded.
    writeStemFixture(longSong, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, AudioOutput::kSongOutputRate, 0.5,
                     [](int, double) { return 0.25f; });
    const auto separation = std::make_shared<PlaybackHeldSeparation>(longSong);
    auto made = controller(separation);
    made->setReductionIntensity(1.0);
    // Puts song 2 in the cache, so that it can be loaded again while song 1 is held.
    ASSERT_TRUE(loadAndProcess(*made, music_).ok());

    std::optional<SongResult<SongNone>> first;
    // Not awaited, because its reply cannot come before the release below.
    made->loadAndProcess(longSong, [&](SongResult<SongNone> r) { first = std::move(r); });
    // Makes sure that song 1 has got as far as its separation. Choosing song 2 any earlier would
    // test a different moment.
    ASSERT_TRUE(waitUntil([&] { return separation->holding(); }));
    ASSERT_TRUE(loadAndProcess(*made, music_).ok());
    ASSERT_EQ(made->state().song->sourcePath, music_);

    separation->release();
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    // Being overtaken by another song is not an error: the first load still replies with success.
    EXPECT_TRUE(first->ok()) << first->errorMessage().toStdString();
    // One more turn of the event loop, so that a late change from song 1 would show in the checks
    // below.
    QCoreApplication::processEvents();
    ASSERT_TRUE(made->state().song);
    EXPECT_EQ(made->state().song->sourcePath, music_);
    EXPECT_EQ(made->state().song->status, SongProcessingStatus::ready);
    made->play();
    // Gives 0.7, where song 1's stems would have given 0.25 * 0.4 + 0.25 = 0.35.
    EXPECT_NEAR(renderLevel(), 0.5f * 0.4f + 0.5f, 1e-6);  // song 2's stems, not song 1's
    made->stop();

    // Song 1 again: ready from the cache, with no second separation.
    ASSERT_TRUE(loadAndProcess(*made, longSong).ok());
    EXPECT_EQ(made->state().song->sourcePath, longSong);
    EXPECT_EQ(made->state().song->status, SongProcessingStatus::ready);
    // Still the one call that was held, so the stems came from the cache.
    EXPECT_EQ(separation->calls[longSong], 1);
    made->play();
    // 0.35, the level that was ruled out above, now that song 1 is the current one.
    EXPECT_NEAR(renderLevel(), 0.25f * 0.4f + 0.25f, 1e-6);
}

TEST(SongPlaybackProvidersTest, TheControllerDrivesTheWatchedMixerAndBothGoWithTheLastWatcher) {
    ProviderContainer container;
    int changes = 0;
    auto watch = container.watch(songPlaybackControllerProvider, [&] { ++changes; });
    const auto controller = container.read(songPlaybackControllerProvider);
    // Weak, so that this test does not itself keep the mixer alive.
    const std::weak_ptr<SongPlaybackMixer> mixer = container.read(songPlaybackMixerProvider);
    controller->setReductionIntensity(0.3);
    // At least one, because how many notifications a change causes is not part of the check.
    EXPECT_GE(changes, 1);
    EXPECT_DOUBLE_EQ(mixer.lock()->intensity(), 0.3);

    watch.reset();
    QCoreApplication::processEvents();  // the controller goes, which leaves the mixer unwatched
    QCoreApplication::processEvents();
    // The test still holds the old controller, so lock() may give the old mixer or null; in both
    // cases the container has to hand out a different one.
    EXPECT_NE(container.read(songPlaybackMixerProvider), mixer.lock());
    // A new controller starts at 0.0, so the 0.3 set earlier is not carried over.
    EXPECT_EQ(container.read(songPlaybackControllerProvider)->state().reductionIntensity, 0.0);
}

// A container's player and mixer share one engine of that container, never another container's,
// and the engine stops playing when its container goes.
TEST(SongPlaybackProvidersTest, EachContainerPlaysOnAnEngineOfItsOwnThatStopsWithIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString music = dir.filePath("music.wav");
    writeStemFixture(music, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, AudioOutput::kSongOutputRate, 0.5,
                     [](int, double) { return 0.5f; });
    // Held by pointer so that it can be destroyed in the middle of the test while the second
    // container lives on.
    auto first = std::make_unique<ProviderContainer>();
    ProviderContainer second;
    // Shares ownership of the engine, which can then still be asked about after its container has
    // gone.
    const auto engine = first->read(audioPlaybackEngineProvider);
    const auto otherEngine = second.read(audioPlaybackEngineProvider);
    ASSERT_NE(engine.get(), otherEngine.get());
    NullAudioOutput* output = nullptr;
    NullAudioOutput* otherOutput = nullptr;
    // Both outputs are replaced before anything plays.
    captureEngineOutput(*engine, output);
    captureEngineOutput(*otherEngine, otherOutput);

    // The watches keep the player and the mixer in the container while they are used.
    auto playerWatch = first->watch(libraryTrackPlayerProvider);
    auto mixerWatch = first->watch(songPlaybackMixerProvider);
    const auto player = first->read(libraryTrackPlayerProvider);
    const auto mixer = first->read(songPlaybackMixerProvider);
    ASSERT_TRUE(await<SongNone>([&](SongDone reply) { player->load(music, reply); }).ok());
    // The same file serves as both stems, since this test counts voices and does not listen to the
    // mix.
    ASSERT_TRUE(await<SongNone>([&](SongDone reply) { mixer->loadStems(music, music, reply); }).ok());
    player->play();
    mixer->play(false);
    // One voice for the player and two for the mixer's stems: both found the same engine.
    EXPECT_EQ(engine->voiceCount(), 3);
    EXPECT_FALSE(otherEngine->isRunning());

    // The watches belong to the container, so they are released before it.
    playerWatch.reset();
    mixerWatch.reset();
    first.reset();
    // The engine, the player and the mixer are still held here, so it is the container's disposal
    // that stopped the playback and not their destruction.
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->voiceCount(), 0);
    EXPECT_FALSE(otherEngine->isRunning());
}

}  // namespace
}  // namespace tavrix
