// The song player's memory does not grow with the song: loading a long song and playing well into it
// hold no more than its first seconds and the few seconds read ahead of the play position, however
// long the song. Decoding and reading ahead run on the player's own threads, so what the whole
// process holds is measured, by the allocator's own count.
#include "logic/songs/song_library_test_support.h"
#include "logic/songs/stem_test_support.h"

#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/null_audio_output.h"

#include <QTemporaryDir>

#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIX_SONG_LOAD_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIX_SONG_LOAD_MEMORY_ASAN 1
#endif
#endif

#if defined(TAVRIX_SONG_LOAD_MEMORY_ASAN)
// AddressSanitizer's own count (sanitizer/allocator_interface.h, which not every compiler installs).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavrix {
namespace {

// Bytes the process's heap holds now, or -1 where the allocator does not say.
long long songLoadMemoryHeldBytes() {
#if defined(TAVRIX_SONG_LOAD_MEMORY_ASAN)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

float songLoadMemorySignal(int, double t) { return static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.0 * t)); }

TEST(SongLoadMemory, ALongSongHoldsOnlyItsFirstSecondsAndWhatIsReadAhead) {
    if (songLoadMemoryHeldBytes() < 0) GTEST_SKIP() << "this allocator does not tell what it holds";
    // Four minutes at a low rate in 8 bits: under 2 MB on disk, 46 MB once decoded whole at the
    // output's rate.
    constexpr double kSeconds = 240.0;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("longa.wav"));
    ASSERT_TRUE(stem_test::writeStemFixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, kSeconds, songLoadMemorySignal));

    constexpr int kFrames = 4800;
    std::vector<float> block(2 * kFrames);
    AudioPlaybackEngine engine;
    engine.setOutputFactory([](AudioRenderer* renderer) {
        auto made = std::make_unique<NullAudioOutput>();
        made->open(renderer);
        return made;
    });
    engine.start();

    const long long before = songLoadMemoryHeldBytes();
    const AudioSourceHandle source = song_test::valueOf<AudioSourceHandle>([&](auto reply) { engine.loadSource(path, reply); });
    EXPECT_NEAR(engine.sourceLength(source), kSeconds, 1e-3);
    long long peak = songLoadMemoryHeldBytes() - before;
    const AudioVoiceHandle voice = engine.play(source);
    ASSERT_NE(voice, 0u);
    // Twenty seconds in: past the first seconds and the read-ahead ring several times over.
    for (int i = 0; i < 20 * AudioOutput::kSongOutputRate / kFrames; ++i) {
        engine.waitUntilBuffered();
        peak = std::max(peak, songLoadMemoryHeldBytes() - before);
        engine.render(block.data(), kFrames);
    }
    EXPECT_EQ(engine.voiceCount(), 1);
    // Two seconds of head and four of ring at 48 kHz in float take 1.2 MB; the file's reader and the
    // rate converter a little more. The whole song would take 46 MB.
    EXPECT_LT(peak, 4LL << 20);
    engine.stop(voice);
    engine.freeSource(source);
}

}  // namespace
}  // namespace tavrix
