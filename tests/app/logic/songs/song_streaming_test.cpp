#include "null_output_capture.h"
#include "song_library_test_support.h"
#include "stem_test_support.h"

#include "../core/damaged_audio_test_support.h"

#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/null_audio_output.h"
#include "features/songs/infrastructure/song_resampler.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;
using namespace stem_test;

constexpr int kStreamingRate = AudioOutput::kSongOutputRate;

// A signal with no period a block or the ring could line up with, different on each channel.
float songStreamingSignal(int channel, double t) {
    return static_cast<float>(0.45 * std::sin(2.0 * M_PI * (211.0 + 37.0 * channel) * t) + 0.3 * std::sin(2.0 * M_PI * 3.7 * t * t));
}

// What the whole-file player played: every frame of the file read at once, its first two channels,
// converted to the output's rate in one go, as stereo.
std::vector<float> songStreamingWholeFile(const QString& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info), &sf_close);
    if (!file) return {};
    std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
    all.resize(static_cast<size_t>(sf_readf_float(file.get(), all.data(), info.frames) * info.channels));
    const int kept = std::min(info.channels, 2);
    std::vector<float> reduced;
    for (size_t i = 0; i < all.size(); i += static_cast<size_t>(info.channels))
        for (int c = 0; c < kept; ++c) reduced.push_back(all[i + static_cast<size_t>(c)]);
    std::vector<float> converted(reduced.size() * kStreamingRate / static_cast<size_t>(info.samplerate) + 64);
    SongSincStream whole(kept, info.samplerate);
    whole.push(reduced.data(), static_cast<std::int64_t>(reduced.size()) / kept);
    whole.finish();
    converted.resize(static_cast<size_t>(whole.pull(converted.data(), static_cast<std::int64_t>(converted.size()) / kept) * kept));
    std::vector<float> stereo;
    for (size_t i = 0; i < converted.size(); i += static_cast<size_t>(kept)) {
        stereo.push_back(converted[i]);
        stereo.push_back(converted[i + static_cast<size_t>(kept - 1)]);
    }
    return stereo;
}

// Cuts a FLAC file at the first frame that starts past three quarters of its bytes: what is left
// decodes to its end without an error, only shorter than its header says.
bool songStreamingCutFlacAtAFrame(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    file.close();
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xF8", 2), bytes.size() * 3 / 4);
    return frame > 0 && QFile::resize(path, frame);
}

// A constant-bit-rate MP3 of the signal, stereo at 44100 Hz.
bool songStreamingWriteCbrMp3(const QString& path, double seconds) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    const auto count = static_cast<long long>(seconds * info.samplerate);
    std::vector<float> frames(static_cast<size_t>(count * 2));
    for (long long i = 0; i < count; ++i)
        for (int c = 0; c < 2; ++c)
            frames[static_cast<size_t>(i * 2 + c)] = songStreamingSignal(c, static_cast<double>(i) / info.samplerate);
    const bool written = sf_writef_float(file, frames.data(), count) == count;
    return sf_close(file) == 0 && written;
}

// Drops an MP3's first frame, which holds its frame count ("Xing" or "Info"): libsndfile then
// estimates the song's length from the file's size and the size of the frame that comes first.
bool songStreamingDropMp3FrameCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = file.readAll();
    // MPEG-1 layer III at 44100 Hz: the frame's size follows from its bit rate and padding.
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    if (bytes.size() < 4 || bytes.startsWith("ID3") || (static_cast<unsigned char>(bytes[2]) >> 4) > 14) return false;
    const int size = 144000 * kbps[static_cast<unsigned char>(bytes[2]) >> 4] / 44100 + ((bytes[2] >> 1) & 1);
    if (!bytes.left(size).contains("Xing") && !bytes.left(size).contains("Info")) return false;
    bytes.remove(0, size);
    return file.resize(0) && file.write(bytes) == bytes.size();
}

// Zeroes a FLAC's total sample count, as an encoder writing a stream leaves it: the length unknown.
bool songStreamingForgetFlacLength(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = file.readAll();
    // The count is the last 36 bits of the STREAMINFO fields that start after the marker "fLaC" and
    // the block's 4-byte head: the low 4 bits of byte 21 and bytes 22 to 25.
    if (!bytes.startsWith("fLaC") || bytes.size() < 26) return false;
    bytes[21] = static_cast<char>(bytes[21] & 0xF0);
    for (int i = 22; i < 26; ++i) bytes[i] = 0;
    return file.seek(0) && file.write(bytes) == bytes.size();
}

class SongStreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        captureEngineOutput(engine_, output_);
        engine_.start();
    }

    QString song(const QString& name, int channels, int rate, double seconds) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(writeStemFixture(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate, seconds, songStreamingSignal));
        return path;
    }

    AudioSourceHandle load(const QString& path) {
        const auto result = await<AudioSourceHandle>([&](auto reply) { engine_.loadSource(path, reply); });
        EXPECT_TRUE(result.ok()) << result.errorMessage().toStdString();
        return result.ok() ? result.value() : 0;
    }

    // Renders `frames` frames in device-sized blocks, each once every voice has read ahead.
    void play(long long frames, int block = 997) {
        for (long long done = 0; done < frames; done += block) {
            engine_.waitUntilBuffered();
            output_->advance(static_cast<int>(std::min<long long>(block, frames - done)));
        }
    }

    // The first frame at which `got` differs from `expected` (bit for bit), or -1.
    static long long firstDifference(const std::vector<float>& got, const std::vector<float>& expected) {
        for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
            if (got[i] != expected[i]) return static_cast<long long>(i / 2);
        return got.size() == expected.size() ? -1 : static_cast<long long>(std::min(got.size(), expected.size()) / 2);
    }

    QTemporaryDir dir_;
    AudioPlaybackEngine engine_;
    NullAudioOutput* output_ = nullptr;
};

// Longer than the head and the ring together, so the ring wraps: what plays is the whole-file
// player's every sample, at the file's rate and after conversion, mono and stereo, and the voice
// ends at the song's end, not failed.
TEST_F(SongStreamingTest, PlaysTheWholeFilePlayersSamplesBitForBit) {
    const struct {
        int channels;
        int rate;
        double seconds;
    } cases[] = {{2, kStreamingRate, 6.4},
                 {2, 44100, 6.3},
                 {1, 32000, 2.5},
                 {4, 22050, 1.0},
                 // An odd length: no whole number of chunks, nor of 48 kHz frames at the file's rate.
                 {1, 44100, 150001.5 / 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels at " << c.rate << " Hz, " << c.seconds << " s");
        const QString path = song(QStringLiteral("whole_%1_%2.wav").arg(c.channels).arg(c.rate), c.channels, c.rate, c.seconds);
        const std::vector<float> expected = songStreamingWholeFile(path);
        ASSERT_FALSE(expected.empty());
        const AudioSourceHandle source = load(path);
        EXPECT_NEAR(engine_.sourceLength(source), static_cast<double>(expected.size() / 2) / kStreamingRate, 1e-9);
        output_->clearCaptured();
        std::vector<AudioVoiceEnd> ends;
        engine_.play(source, [&ends](const AudioVoiceEnd& end) { ends.push_back(end); });
        play(static_cast<long long>(expected.size() / 2) + 5000);
        EXPECT_EQ(engine_.voiceCount(), 0);
        engine_.reportEndedVoices();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_FALSE(ends[0].failed) << ends[0].reason.toStdString();
        std::vector<float> got = output_->captured();
        for (size_t i = expected.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0.0f) << "after the end, frame " << i / 2;
        got.resize(std::min(got.size(), expected.size()));
        EXPECT_EQ(firstDifference(got, expected), -1);
        engine_.freeSource(source);
    }
}

// A loop over a song longer than its head plays pass after pass of the same samples, and the guitar
// reduction's volume change applies from the block where it is made; also for a length that is no
// whole number of chunks nor of 48 kHz frames, which a pass must neither gain nor lose.
TEST_F(SongStreamingTest, LoopsAndVolumeChangesKeepTheSamples) {
    const double lengths[] = {2.6, 114661.5 / 44100};
    for (const double seconds : lengths) {
        SCOPED_TRACE(::testing::Message() << static_cast<long long>(seconds * 44100) << " frames at 44100 Hz");
        const QString path = song(QStringLiteral("loop_%1.wav").arg(static_cast<long long>(seconds * 44100)), 2, 44100, seconds);
        const std::vector<float> pass = songStreamingWholeFile(path);
        const auto passFrames = static_cast<long long>(pass.size() / 2);
        const AudioSourceHandle source = load(path);
        output_->clearCaptured();
        const AudioVoiceHandle voice = engine_.play(source);
        engine_.setLooping(voice, true);
        const long long turnDown = passFrames + passFrames / 3;
        play(turnDown, 1024);
        engine_.setVolume(voice, 0.4f);
        play(2 * passFrames + passFrames / 2 - turnDown, 1024);
        EXPECT_EQ(engine_.voiceCount(), 1);

        std::vector<float> expected;
        for (long long frame = 0; frame < 2 * passFrames + passFrames / 2; ++frame)
            for (int c = 0; c < 2; ++c) {
                const float sample = pass[static_cast<size_t>((frame % passFrames) * 2 + c)];
                expected.push_back(frame < turnDown ? sample : sample * 0.4f);
            }
        EXPECT_EQ(firstDifference(output_->captured(), expected), -1);
        engine_.stop(voice);
        engine_.freeSource(source);
    }
}

// A header that only estimates its song's length (an MP3 without its frame count, whose estimate
// here is a little more than there is) or leaves it unknown (a FLAC written as a stream) does not
// make a whole file a cut one: the voice plays to the song's end, or loops, and never fails.
TEST_F(SongStreamingTest, ASongWhoseHeaderDoesNotStateItsLengthPlaysWhole) {
    // Longer than their heads, so that the voice reads the rest from the file.
    const struct {
        const char* name;
        std::function<bool(const QString&)> write;
    } cases[] = {
        {"sem_contagem.mp3",
         [](const QString& path) { return songStreamingWriteCbrMp3(path, 4.0) && songStreamingDropMp3FrameCount(path); }},
        {"sem_total.flac",
         [](const QString& path) {
             return writeStemFixture(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 4.0, songStreamingSignal) &&
                    songStreamingForgetFlacLength(path);
         }},
    };
    output_->setCapturing(false);
    for (const auto& c : cases) {
        const QString path = dir_.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(c.write(path));
        const AudioSourceHandle source = load(path);
        for (const bool looping : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (looping ? ", looping" : ""));
            std::vector<AudioVoiceEnd> ends;
            const AudioVoiceHandle voice = engine_.play(source, [&ends](const AudioVoiceEnd& end) { ends.push_back(end); });
            ASSERT_NE(voice, 0u);
            engine_.setLooping(voice, looping);
            play(10LL * kStreamingRate, 4800);
            engine_.reportEndedVoices();
            EXPECT_EQ(engine_.voiceCount(), looping ? 1 : 0);
            ASSERT_EQ(ends.size(), looping ? 0u : 1u);
            if (!looping) {
                EXPECT_FALSE(ends[0].failed) << ends[0].reason.toStdString();
            }
            engine_.stop(voice);
        }
        engine_.freeSource(source);
    }
}

// A song whose file goes away after it was chosen plays its head and then ends, without waiting
// forever for the rest.
TEST_F(SongStreamingTest, ASongWhoseFileGoesAwayEndsAfterItsHead) {
    const QString path = song(QStringLiteral("gone.wav"), 2, kStreamingRate, 5.0);
    const AudioSourceHandle source = load(path);
    ASSERT_TRUE(QFile::remove(path));
    engine_.play(source);
    play(3 * kStreamingRate);
    EXPECT_EQ(engine_.voiceCount(), 0);
}

// A file changed while its song plays on a loop (a stereo file over a mono stem, another rate or
// sample format, cut short, gone) is never read as that song: the voice plays what it holds and
// ends, the engine counting it gone, whether the file changed before the voice started or while
// it played.
TEST_F(SongStreamingTest, AFileChangedUnderALoopingVoiceEndsTheVoice) {
    // Another file written beside it and renamed over it, as a copy or a separation replaces one.
    const auto replaceWith = [](int format, int channels, int rate) {
        return [=](const QString& path) {
            const QString beside = path + QStringLiteral(".novo");
            return writeStemFixture(beside, format, channels, rate, 3.0, songStreamingSignal) &&
                   std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) == 0;
        };
    };
    const struct {
        const char* what;
        std::function<bool(const QString&)> change;
    } changes[] = {
        {"becomes stereo", replaceWith(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, kStreamingRate)},
        {"changes rate, same length", replaceWith(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100)},
        {"changes sample format", replaceWith(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kStreamingRate)},
        {"shrinks", [](const QString& path) { return QFile::resize(path, QFileInfo(path).size() * 3 / 5); }},
        {"vanishes", [](const QString& path) { return QFile::remove(path); }},
    };
    output_->setCapturing(false);
    int n = 0;
    for (const bool beforeThePlay : {true, false}) {
        for (const auto& c : changes) {
            SCOPED_TRACE(::testing::Message() << "the file " << c.what << (beforeThePlay ? " before the voice starts" : " while it plays"));
            // Longer than its head, so that every pass reads it from the file again.
            const QString path = song(QStringLiteral("changed_%1.wav").arg(n++), 1, kStreamingRate, 3.0);
            const AudioSourceHandle source = load(path);
            if (beforeThePlay) {
                ASSERT_TRUE(c.change(path));
            }
            const AudioVoiceHandle voice = engine_.play(source);
            ASSERT_NE(voice, 0u);
            engine_.setLooping(voice, true);
            if (!beforeThePlay) {
                play(kStreamingRate / 2);
                ASSERT_EQ(engine_.voiceCount(), 1);
                ASSERT_TRUE(c.change(path));
            }
            // The ring holds a few passes already read; the next one read from the file ends it.
            for (long long played = 0; played < 40LL * kStreamingRate && engine_.voiceCount() > 0; played += 4800) play(4800, 4800);
            EXPECT_EQ(engine_.voiceCount(), 0);
            engine_.stop(voice);  // ended: ignored
            engine_.freeSource(source);
        }
    }
}

// The owner of a voice hears, on the UI thread, how it ended by itself: at its end, or failed with
// why (its file cut short while the voice reads it is a failure, not an earlier end); a looping voice whose file holds is never ended, and a voice stopped before the engine got
// round to telling is never told. Each case has an engine of its own, driven from a thread of the
// test's, bounded: a voice that blocks on its file (a FIFO opened past the file gate) fails the
// case instead of holding the test program, and that engine is left behind.
TEST_F(SongStreamingTest, AVoicesOwnerHearsHowItEndedByItself) {
    const QString path = dir_.filePath(QStringLiteral("told.wav"));
    // Half a second in, the voice has read at most its 2 s head and the 4 s its ring holds past it:
    // a cut at 7.5 s lies ahead of what it read.
    const double seconds = 10.0;
    const auto cutPastWhatIsRead = [path] { return QFile::resize(path, QFileInfo(path).size() * 3 / 4); };
    const struct {
        const char* what;
        bool looping;
        std::function<bool()> change;  // made once the voice plays
        bool stopFirst;
        int told;
        bool failed;
        const char* reason;
    } cases[] = {
        {"played to its end", false, nullptr, false, 1, false, ""},
        {"looping", true, nullptr, false, 0, false, ""},
        {"its file became a FIFO", true,
         [path] {
             const std::string name = QFile::encodeName(path).toStdString();
             return ::unlink(name.c_str()) == 0 && ::mkfifo(name.c_str(), 0600) == 0;
         },
         false, 1, true, "não é um arquivo comum"},
        {"its file was damaged", true,
         [path] { return QFile::remove(path) && damaged_audio::writeFile(path, damaged_audio::list74()); }, false, 1,
         true, "danificado"},
        {"its file was cut as it played", false, cutPastWhatIsRead, false, 1, true, "mudou"},
        {"stopped once it ended", false, nullptr, true, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(QFile::encodeName(path).constData());
        song(QStringLiteral("told.wav"), 1, kStreamingRate, seconds);
        auto engine = std::make_unique<AudioPlaybackEngine>();
        NullAudioOutput* output = nullptr;
        captureEngineOutput(*engine, output);
        engine->start();
        output->setCapturing(false);
        const auto result = await<AudioSourceHandle>([&](auto reply) { engine->loadSource(path, reply); });
        ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
        const AudioSourceHandle source = result.value();
        auto told = std::make_shared<std::vector<AudioVoiceEnd>>();
        const AudioVoiceHandle voice = engine->play(source, [told](const AudioVoiceEnd& end) { told->push_back(end); });
        ASSERT_NE(voice, 0u);
        engine->setLooping(voice, c.looping);
        auto changed = std::make_shared<bool>(true);
        const bool answered = damaged_audio::answersWithin([e = engine.get(), out = output, change = c.change, changed] {
            const auto render = [e, out](long long frames) {
                for (long long done = 0; done < frames; done += 4800) {
                    e->waitUntilBuffered();
                    out->advance(4800);
                }
            };
            render(kStreamingRate / 2);
            if (change) *changed = change();
            // A looping voice plays the passes its ring holds before the file's change ends it.
            for (long long played = 0; played < 40LL * kStreamingRate && e->voiceCount() > 0; played += 4800) render(4800);
        });
        if (!answered) {
            ADD_FAILURE() << "the voice never answered";
            (void)engine.release();
            continue;
        }
        EXPECT_TRUE(*changed);
        if (c.stopFirst) engine->stop(voice);
        engine->reportEndedVoices();
        engine->reportEndedVoices();
        ASSERT_EQ(static_cast<int>(told->size()), c.told);
        if (c.told == 1) {
            EXPECT_EQ((*told)[0].voice, voice);
            EXPECT_EQ((*told)[0].failed, c.failed);
            EXPECT_TRUE((*told)[0].reason.contains(QString::fromUtf8(c.reason))) << (*told)[0].reason.toStdString();
        } else {
            EXPECT_EQ(engine->voiceCount(), c.looping ? 1 : 0);
        }
        engine->freeSource(source);
    }
}

// A song whose file becomes a FIFO, or a damaged file, while its voice plays (before the voice reads
// past its head, or as it loops), or is cut ahead of what the voice read: every reopen goes through
// the regular-file gate and the header walk, and a first pass must reach the stated length (a FLAC
// cut between two of its frames opens again as the same song, only shorter), so that voice ends,
// another song's voice plays on, and the quit's shutdown returns. The engine is driven from a thread
// of the test's, bounded; one held for good is left behind.
TEST(SongStreamingReopen, AVoiceWhoseFileBecomesAFifoOrDamagedEndsAndShutdownReturns) {
    enum class Change { fifo, damaged, cut };
    const struct {
        const char* what;
        bool whileLooping;  // else before the play
        Change change;
    } cases[] = {
        {"a FIFO before the voice reads past its head", false, Change::fifo},
        {"a FIFO while the voice loops", true, Change::fifo},
        {"the 74-byte file while the voice loops", true, Change::damaged},
        {"a FLAC cut between two frames ahead of what the voice read", true, Change::cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        auto engine = std::make_unique<AudioPlaybackEngine>();
        NullAudioOutput* output = nullptr;
        captureEngineOutput(*engine, output);
        engine->start();
        output->setCapturing(false);
        // Longer than its head, so that the voice reads it from the file after it, and again on
        // every pass; half a second in, the voice has read at most its 2 s head and the 4 s its
        // ring holds past it, short of a cut at 7.5 s.
        const bool flac = c.change == Change::cut;
        const QString broken = dir.filePath(flac ? QStringLiteral("quebra.flac") : QStringLiteral("quebra.wav"));
        const QString other = dir.filePath(QStringLiteral("outra.wav"));
        ASSERT_TRUE(writeStemFixture(broken, flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1,
                                     kStreamingRate, 10.0, songStreamingSignal));
        ASSERT_TRUE(writeStemFixture(other, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, kStreamingRate, 5.0, songStreamingSignal));
        const auto load = [&](const QString& path) {
            const auto result = await<AudioSourceHandle>([&](auto reply) { engine->loadSource(path, reply); });
            return result.ok() ? result.value() : 0;
        };
        const AudioSourceHandle brokenSource = load(broken);
        const AudioSourceHandle otherSource = load(other);
        ASSERT_NE(brokenSource, 0u);
        ASSERT_NE(otherSource, 0u);
        const std::string path = QFile::encodeName(broken).toStdString();
        const std::string beside = path + ".novo";
        const auto replace = [path, beside, broken, change = c.change] {
            if (change == Change::fifo) return ::unlink(path.c_str()) == 0 && ::mkfifo(path.c_str(), 0600) == 0;
            if (change == Change::cut) return songStreamingCutFlacAtAFrame(broken);
            return damaged_audio::writeFile(QFile::decodeName(beside.c_str()), damaged_audio::list74()) &&
                   std::rename(beside.c_str(), path.c_str()) == 0;
        };
        if (!c.whileLooping) {
            ASSERT_TRUE(replace());
        }

        struct Seen {
            bool replaced = true;
            int voicesWhenOneEnded = -1;
            int voicesAfterMore = -1;
        };
        auto seen = std::make_shared<Seen>();
        const bool answered = damaged_audio::answersWithin(
            [e = engine.get(), out = output, brokenSource, otherSource, replace, whileLooping = c.whileLooping, seen] {
                const auto render = [e, out](long long frames) {
                    for (long long done = 0; done < frames; done += 4800) {
                        e->waitUntilBuffered();
                        out->advance(4800);
                    }
                };
                for (const AudioSourceHandle source : {brokenSource, otherSource}) e->setLooping(e->play(source), true);
                if (whileLooping) {
                    render(kStreamingRate / 2);
                    seen->replaced = replace();
                }
                for (long long played = 0; played < 40LL * kStreamingRate && e->voiceCount() > 1; played += 4800) render(4800);
                seen->voicesWhenOneEnded = e->voiceCount();
                render(2LL * kStreamingRate);
                seen->voicesAfterMore = e->voiceCount();
                e->shutdown();
            });
        if (!answered) {
            ADD_FAILURE() << "the voices or the shutdown never answered";
            (void)engine.release();
            continue;
        }
        EXPECT_TRUE(seen->replaced);
        EXPECT_EQ(seen->voicesWhenOneEnded, 1);
        EXPECT_EQ(seen->voicesAfterMore, 1) << "the other song's voice plays on";
        EXPECT_EQ(engine->voiceCount(), 0);
    }
}

}  // namespace
}  // namespace tavrix
