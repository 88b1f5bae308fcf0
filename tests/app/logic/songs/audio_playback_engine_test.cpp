/*
 * Drives the song playback engine, its file decoder and the choice of audio output without needing
 * a sound device. An engine is started on a null output that renders only when a test advances it,
 * so each check knows how many frames have been played and can read the mixed samples. Sources are
 * written as small files, loaded through the asynchronous loadSource and then played as voices.
 * The decoder is also read directly, frame by frame, and the output selection is tested with an
 * opener that refuses.
 */
#include "null_output_capture.h"
#include "song_library_test_support.h"
#include "stem_test_support.h"

#include "../core/damaged_audio_test_support.h"

#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/audio_source_decoder.h"
#include "features/songs/infrastructure/null_audio_output.h"
#include "features/songs/infrastructure/system_audio_output.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;
using namespace stem_test;

constexpr int kPlaybackRate = AudioOutput::kSongOutputRate;

// An engine of its own on a null output the test advances.
class AudioPlaybackEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Installed before start, so that the output the engine opens is the one the test can
        // advance and read.
        captureEngineOutput(engine_, output_);
        engine_.start();
    }

    // Each channel holds one constant level, so a check does not depend on which frame it reads,
    // and the default float format stores levels such as 0.25 exactly.
    QString constantFile(const QString& name, float left, float right, double seconds, int rate = kPlaybackRate,
                         int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
        const QString path = dir_.filePath(name);
        writeStemFixture(path, format, 2, rate, seconds, [=](int c, double) { return c == 0 ? left : right; });
        return path;
    }

    // Waits for the reply. A failed load marks the test as failed but lets it go on with handle 0.
    AudioSourceHandle load(const QString& path) {
        const auto result = await<AudioSourceHandle>([&](auto reply) { engine_.loadSource(path, reply); });
        EXPECT_TRUE(result.ok()) << result.errorMessage().toStdString();
        return result.ok() ? result.value() : 0;
    }

    // The left and right sample of the last rendered frame after rendering `frames` more.
    std::pair<float, float> renderAndRead(int frames) {
        // Clearing first leaves only the new frames in the capture. Samples are interleaved left
        // and right, so the last two are the last frame; `frames` must be at least 1.
        output_->clearCaptured();
        output_->advance(frames);
        const auto& got = output_->captured();
        return {got[got.size() - 2], got[got.size() - 1]};
    }

    QTemporaryDir dir_;
    AudioPlaybackEngine engine_;
    // A plain pointer that the fixture does not own; the tests use it only while the engine is
    // running.
    NullAudioOutput* output_ = nullptr;
};

TEST_F(AudioPlaybackEngineTest, VoicesMixAtTheirVolumesAndEndWithTheirSource) {
    const AudioSourceHandle a = load(constantFile("a.wav", 0.25f, 0.5f, 0.1));
    const AudioSourceHandle b = load(constantFile("b.wav", 0.125f, 0.125f, 0.2));
    EXPECT_NEAR(engine_.sourceLength(a), 0.1, 1e-9);

    const AudioVoiceHandle va = engine_.play(a);
    const AudioVoiceHandle vb = engine_.play(b);
    engine_.setVolume(va, 0.5f);
    engine_.setVolume(vb, 7.0f);  // clamped to 1
    // Left is 0.25 * 0.5 + 0.125 = 0.25 and right is 0.5 * 0.5 + 0.125 = 0.375; an unclamped 7
    // would add 0.875 instead of 0.125.
    auto [left, right] = renderAndRead(100);
    EXPECT_FLOAT_EQ(left, 0.25f * 0.5f + 0.125f);
    EXPECT_FLOAT_EQ(right, 0.5f * 0.5f + 0.125f);
    EXPECT_EQ(engine_.voiceCount(), 2);

    // Voice a lasts a tenth of a second and 100 frames are already played, so this passes its end,
    // while b has just under another tenth left.
    output_->advance(kPlaybackRate / 10);  // past a's end
    EXPECT_EQ(engine_.voiceCount(), 1);
    std::tie(left, right) = renderAndRead(10);
    EXPECT_FLOAT_EQ(left, 0.125f);
    engine_.stop(va);  // already ended: ignored
    // The handle of an ended voice must not reach the one still playing: b keeps its 0.125 after
    // both calls.
    engine_.setVolume(va, 0.0f);
    std::tie(left, right) = renderAndRead(10);
    EXPECT_FLOAT_EQ(left, 0.125f);

    output_->advance(kPlaybackRate / 5);
    EXPECT_EQ(engine_.voiceCount(), 0);
    std::tie(left, right) = renderAndRead(10);
    EXPECT_EQ(left, 0.0f);
}

TEST_F(AudioPlaybackEngineTest, LoopingPauseAndStopDriveAVoice) {
    const AudioSourceHandle source = load(constantFile("loop.wav", 0.5f, 0.5f, 0.05));
    const AudioVoiceHandle voice = engine_.play(source);
    engine_.setLooping(voice, true);
    // The source lasts 0.05 s, so a second of output needs the loop to wrap again and again;
    // without looping the voice would be gone.
    output_->advance(kPlaybackRate);  // twenty times its length
    EXPECT_EQ(engine_.voiceCount(), 1);
    EXPECT_FLOAT_EQ(renderAndRead(10).first, 0.5f);

    // A paused voice renders silence but still counts as a voice, and it resumes at its old level.
    engine_.setPaused(voice, true);
    EXPECT_EQ(renderAndRead(10).first, 0.0f);
    EXPECT_EQ(engine_.voiceCount(), 1);
    engine_.setPaused(voice, false);
    EXPECT_FLOAT_EQ(renderAndRead(10).first, 0.5f);

    engine_.stop(voice);
    // The count drops without any frame rendered in between, so stop takes effect at once.
    EXPECT_EQ(engine_.voiceCount(), 0);
    EXPECT_EQ(renderAndRead(10).first, 0.0f);
}

TEST_F(AudioPlaybackEngineTest, FreeingASourceStopsItsVoicesAndShutdownForgetsEverything) {
    const AudioSourceHandle source = load(constantFile("free.wav", 0.5f, 0.5f, 1.0));
    // Two voices share the source, so freeing it has to end both. Playing the freed handle answers
    // 0, which stands for no voice.
    engine_.play(source);
    engine_.play(source);
    engine_.freeSource(source);
    EXPECT_EQ(engine_.voiceCount(), 0);
    EXPECT_EQ(engine_.play(source), 0u);
    EXPECT_EQ(renderAndRead(10).first, 0.0f);

    const AudioSourceHandle other = load(constantFile("other.wav", 0.5f, 0.5f, 1.0));
    engine_.play(other);
    engine_.shutdown();
    EXPECT_FALSE(engine_.isRunning());
    EXPECT_EQ(engine_.voiceCount(), 0);
    EXPECT_EQ(engine_.sourceLength(other), 0.0);
    // After shutdown a load is still answered, with a failure; a request that was merely dropped
    // would leave the caller waiting.
    const auto refused = await<AudioSourceHandle>([&](auto reply) { engine_.loadSource(dir_.filePath("other.wav"), reply); });
    EXPECT_FALSE(refused.ok());
}

TEST_F(AudioPlaybackEngineTest, DecodesByContentAndConvertsTheRate) {
    // An MP3 under a .wav name, as the separation's pass-through copies leave it.
    const QString mp3 = dir_.filePath("passthrough.wav");
    // Asks libsndfile whether it can write MP3. If not, the whole test is skipped, the rate
    // conversion further down included.
    SF_INFO probe{};
    probe.samplerate = kPlaybackRate;
    probe.channels = 2;
    probe.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    if (sf_format_check(&probe) == 0) GTEST_SKIP() << "this libsndfile cannot write MP3";
    // MP3 is lossy and may pad the ends, so the length gets a wide tolerance and the sound is
    // checked by its energy, not by its samples.
    writeStemFixture(mp3, probe.format, 2, kPlaybackRate, 0.5, [](int, double t) { return 0.4f * std::sin(6.2832f * 440.0f * t); });
    const AudioSourceHandle fromMp3 = load(mp3);
    EXPECT_NEAR(engine_.sourceLength(fromMp3), 0.5, 0.1);
    const AudioVoiceHandle mp3Voice = engine_.play(fromMp3);
    output_->clearCaptured();
    output_->advance(kPlaybackRate / 4);
    EXPECT_GT(stemEnergy(output_->captured()), 100.0);
    engine_.stop(mp3Voice);

    const AudioSourceHandle converted = load(constantFile("44k.wav", 0.5f, 0.5f, 0.2, 44100));
    // Conversion changes the number of frames but must keep the duration at 0.2 s.
    EXPECT_NEAR(engine_.sourceLength(converted), 0.2, 1e-3);
    engine_.play(converted);
    output_->advance(kPlaybackRate / 4);  // both played out
    engine_.play(converted);
    // A tenth of a second is halfway through the 0.2 s file, away from the ends where a resampling
    // filter can disturb a constant level.
    EXPECT_NEAR(renderAndRead(kPlaybackRate / 10).first, 0.5f, 1e-3);  // mid-file: the level is kept
}

TEST_F(AudioPlaybackEngineTest, AnUndecodableFileFailsToLoad) {
    const QString fake = dir_.filePath("song.wav");
    QFile file(fake);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Four thousand equal bytes carry no audio header, so the name's .wav cannot help. A file that
    // does not exist must fail with the same opening words.
    file.write(QByteArray(4000, 'x'));
    file.close();
    for (const QString& path : {fake, dir_.filePath("missing.flac")}) {
        const auto result = await<AudioSourceHandle>([&](auto reply) { engine_.loadSource(path, reply); });
        ASSERT_FALSE(result.ok()) << path.toStdString();
        EXPECT_TRUE(result.errorMessage().startsWith(QStringLiteral("Não foi possível decodificar"))) << result.errorMessage().toStdString();
    }
}

// A damaged music file fails to load at once, with the header walk's reason, and the one decoding
// queue is free for the next song. An engine whose load never answers is left behind, not joined.
TEST(AudioPlaybackDamagedFiles, EachFailsToLoadAtOnceAndTheNextSongLoads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Held by pointer so that the test can give the engine up without running its destructor.
    auto engine = std::make_unique<AudioPlaybackEngine>();
    NullAudioOutput* output = nullptr;
    captureEngineOutput(*engine, output);
    engine->start();
    using Loaded = std::optional<SongResult<AudioSourceHandle>>;
    const auto load = [&engine](const QString& path) -> Loaded {
        // The result is shared with the callback because an answer may still come after the wait
        // has given up; a local variable would be gone by then.
        auto got = std::make_shared<Loaded>();
        engine->loadSource(path, [got](SongResult<AudioSourceHandle> result) { *got = std::move(result); });
        if (!waitUntil([got] { return got->has_value(); })) return std::nullopt;
        return *got;
    };
    int n = 0;
    for (const damaged_audio::Case& c : damaged_audio::allCases()) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("danificado_%1.wav").arg(n++);
        ASSERT_TRUE(damaged_audio::writeFile(dir.filePath(name), c.bytes));
        const auto result = load(dir.filePath(name));
        if (!result) {
            ADD_FAILURE() << "no answer";
            (void)engine.release();
            return;
        }
        ASSERT_FALSE(result->ok());
        // The whole text is compared, so the file name and the reason given for each damage are
        // part of what must hold.
        EXPECT_EQ(result->errorMessage().toStdString(),
                  "Não foi possível decodificar " + name.toStdString() + ": o arquivo de áudio está danificado: " + c.problem);
    }
    const QString good = dir.filePath(QStringLiteral("boa.wav"));
    // Loaded by the same engine after all the failures, which shows that none of them left its
    // decoding blocked.
    ASSERT_TRUE(writeStemFixture(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kPlaybackRate, 0.5, [](int, double) { return 0.25f; }));
    const auto loaded = load(good);
    ASSERT_TRUE(loaded && loaded->ok());
    EXPECT_NEAR(engine->sourceLength(loaded->value()), 0.5, 1e-9);
}

// Whole files of several blocks, with a frame count no block divides, read in pieces of another
// size: every frame lands in order, the first two channels are kept, and a conversion keeps each
// channel on its own side.
TEST(AudioSourceDecoderTest, EveryFrameInOrderOnItsOwnChannel) {
    QTemporaryDir dir;
    // Each channel starts at its own level, rises by 0.5 per second and, if odd, is negative:
    // channel 1 at 0.1 s is -(0.2 + 0.05) = -0.25. A lost, repeated or swapped frame therefore
    // changes the value read.
    const auto level = [](int c, double t) { return static_cast<float>(0.1 * (c + 1) + 0.5 * t) * (c % 2 ? -1.0f : 1.0f); };
    const struct {
        int channels;
        int rate;
        int frames;
    } cases[] = {{1, kPlaybackRate, 10001}, {2, kPlaybackRate, 12289}, {4, kPlaybackRate, 9000}, {2, 44100, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels at " << c.rate);
        const QString path = dir.filePath(QStringLiteral("decoded_%1_%2.wav").arg(c.channels).arg(c.rate));
        ASSERT_TRUE(writeStemFixture(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.channels, c.rate,
                                     static_cast<double>(c.frames) / c.rate + 1e-9, level));
        // The reader is asked for the playback rate, so only the 44100 case goes through a
        // conversion.
        AudioSourceReader reader(path, kPlaybackRate);
        // Mono stays one channel and four are cut to the first two.
        const int kept = std::min(c.channels, 2);
        ASSERT_EQ(reader.channels(), kept);
        std::vector<float> samples;
        std::vector<float> piece(static_cast<size_t>(3001 * kept));
        // read returns frames, not samples, hence the factor `kept`; zero or less ends the loop.
        for (long long got = 0; (got = reader.read(piece.data(), 3001)) > 0;)
            samples.insert(samples.end(), piece.begin(), piece.begin() + got * kept);
        const auto frames = static_cast<long long>(samples.size()) / kept;
        if (c.rate == kPlaybackRate) {
            ASSERT_EQ(frames, c.frames);
            EXPECT_EQ(reader.statedFrames(), c.frames);
            // A float file at the playback rate needs no conversion, so the samples must match
            // exactly, not nearly.
            for (int i = 0; i < c.frames; ++i)
                for (int ch = 0; ch < kept; ++ch)
                    ASSERT_EQ(samples[static_cast<size_t>(i * kept + ch)], level(ch, static_cast<double>(i) / c.rate)) << i;
            continue;
        }
        // 44100 frames at 44100 are one second, so exactly kPlaybackRate frames must come out, and
        // the stated count must agree.
        ASSERT_EQ(frames, kPlaybackRate);
        EXPECT_EQ(reader.statedFrames(), kPlaybackRate);
        // Both points lie well inside the second, away from the filter's ends. The tolerance of
        // 2e-3 is far below the gap between the two channels, which have opposite signs, so a swap
        // is caught.
        for (int i : {kPlaybackRate / 4, kPlaybackRate / 2}) {
            const double t = static_cast<double>(i) / kPlaybackRate;
            for (int ch = 0; ch < kept; ++ch)
                EXPECT_NEAR(samples[static_cast<size_t>(i * kept + ch)], level(ch, t), 2e-3) << i;
        }
    }
}

// The fixture is itself the renderer handed to the output, so it can count how often it is asked
// for sound.
class AudioOutputSelectionTest : public ::testing::Test, public AudioRenderer {
public:
    void render(float* interleaved, int frames) noexcept override {
        // Two samples per frame, as the output is stereo; the buffer must be filled even when
        // there is nothing to play.
        std::fill(interleaved, interleaved + 2 * frames, 0.0f);
        ++renders_;
    }

protected:
    int renders_ = 0;
};

TEST_F(AudioOutputSelectionTest, TheNullOutputStandsInWithoutADeviceOrWhenTheSinkFails) {
    int attempts = 0;
    const AudioSinkOpener refusing = [&](const QAudioDevice&, AudioRenderer*) -> std::unique_ptr<AudioOutput> {
        ++attempts;
        return nullptr;
    };
    // First no device at all, then one device whose opener refuses. Both must end in an open null
    // output that really calls the renderer.
    for (const QList<QAudioDevice>& outputs : {QList<QAudioDevice>{}, QList<QAudioDevice>{QAudioDevice()}}) {
        std::unique_ptr<AudioOutput> output = selectAudioOutput(outputs, refusing, this);
        auto* null = dynamic_cast<NullAudioOutput*>(output.get());
        ASSERT_NE(null, nullptr);
        EXPECT_TRUE(null->isOpen());
        null->advance(10);
        output->close();
    }
    // The opener is tried only when there is a device to open, so the empty list adds no attempt.
    // The two renders are one advance on each of the two outputs.
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(renders_, 2);
}

// The output depends on the machine, so only the running state before and after shutdown is
// checked, never the sound.
TEST(AudioPlaybackSystemOutputTest, TheEngineStartsOnWhateverOutputThisMachineHas) {
    AudioPlaybackEngine engine;  // the system's device, or the null output without one
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    engine.shutdown();
    EXPECT_FALSE(engine.isRunning());
}

}  // namespace
}  // namespace tavrix
