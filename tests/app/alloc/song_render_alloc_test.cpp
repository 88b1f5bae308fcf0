// The song player's render side runs on the sound device's thread: while songs stream through it
// from their files (one converted to the output's rate, one looping), start, pause, change volume
// and stop, it neither allocates nor frees.
#include "engine/alloc/allocation_counter.h"
#include "logic/songs/song_library_test_support.h"
#include "logic/songs/stem_test_support.h"

#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/null_audio_output.h"

#include <QTemporaryDir>

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tavrix {
namespace {

float songRenderAllocSignal(int channel, double t) {
    return static_cast<float>(0.4 * std::sin(2.0 * M_PI * (180.0 + 50.0 * channel) * t));
}

class SongRenderAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The output renders only when asked: the test thread stands for the device's thread.
        engine_.setOutputFactory([](AudioRenderer* renderer) {
            auto made = std::make_unique<NullAudioOutput>();
            made->open(renderer);
            return made;
        });
        engine_.start();
    }

    AudioSourceHandle load(const QString& name, int channels, int rate, double seconds) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(stem_test::writeStemFixture(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate, seconds, songRenderAllocSignal));
        return song_test::valueOf<AudioSourceHandle>([&](auto reply) { engine_.loadSource(path, reply); });
    }

    // Renders `blocks` device blocks once every voice has read ahead; counts what each render
    // allocated or freed on this thread.
    void render(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            engine_.waitUntilBuffered();
            const testing::ScopedAllocationCounter counter;
            engine_.render(block_.data(), kFrames);
            const testing::AllocationCounts counts = counter.counts();
            allocations_ += counts.allocations;
            frees_ += counts.frees;
        }
    }

    static constexpr int kFrames = 480;
    QTemporaryDir dir_;
    AudioPlaybackEngine engine_;
    std::vector<float> block_ = std::vector<float>(2 * kFrames);
    long long allocations_ = 0;
    long long frees_ = 0;
};

TEST_F(SongRenderAllocation, StreamingStartingLoopingAndStoppingAllocateNothing) {
    // Longer than the first stretch decoded at loading and the ring together, so the ring wraps.
    const AudioSourceHandle converted = load(QStringLiteral("converted.wav"), 2, 44100, 7.0);
    const AudioSourceHandle looped = load(QStringLiteral("looped.wav"), 1, AudioOutput::kSongOutputRate, 1.5);
    const AudioVoiceHandle first = engine_.play(converted);
    const AudioVoiceHandle second = engine_.play(looped);
    engine_.setLooping(second, true);
    render(400);  // 4 s: the loop wraps twice, the converted song is read from its file
    engine_.setVolume(first, 0.3f);
    engine_.setPaused(second, true);
    render(50);
    engine_.setPaused(second, false);
    engine_.stop(first);
    render(400);  // the first voice's stream is handed back while the loop plays on
    engine_.stop(second);
    render(20);
    EXPECT_EQ(engine_.voiceCount(), 0);
    EXPECT_EQ(allocations_, 0);
    EXPECT_EQ(frees_, 0);
    engine_.freeSource(converted);
    engine_.freeSource(looped);
}

}  // namespace
}  // namespace tavrix
