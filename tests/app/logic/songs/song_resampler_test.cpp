#include "features/songs/infrastructure/song_resampler.h"

#include "features/tone_library/domain/ir_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace tavrix {
namespace {

// Noise near full scale with a loud first and last sample: every tap of every phase counts, and a
// channel swapped, shifted or cut at either end shows at once.
std::vector<float> songResamplerNoise(std::size_t frames, int channels, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(-0.9f, 0.9f);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (float& s : samples) s = level(random);
    for (int c = 0; c < channels && frames > 0; ++c) {
        samples[static_cast<std::size_t>(c)] = c == 0 ? 1.0f : -1.0f;
        samples[(frames - 1) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = c == 0 ? -1.0f : 1.0f;
    }
    return samples;
}

// The song through a stream: pushed `pushFrames` at a time, pulling up to `pullFrames` after each
// push and until the end once finished.
std::vector<float> songResamplerStream(const std::vector<float>& in, int channels, int rate, std::size_t pushFrames,
                                       std::size_t pullFrames) {
    SongSincStream stream(channels, rate);
    const auto width = static_cast<std::size_t>(channels);
    std::vector<float> out;
    std::vector<float> block(pullFrames * width);
    const auto drain = [&] {
        for (std::int64_t made = 0; (made = stream.pull(block.data(), static_cast<std::int64_t>(pullFrames))) > 0;)
            out.insert(out.end(), block.begin(), block.begin() + made * channels);
    };
    const std::size_t frames = in.size() / width;
    for (std::size_t at = 0; at < frames; at += pushFrames) {
        const std::size_t count = std::min(pushFrames, frames - at);
        stream.push(in.data() + at * width, static_cast<std::int64_t>(count));
        drain();
    }
    stream.finish();
    drain();
    return out;
}

// The largest difference, over every channel, between `out` and resampleSinc run on each channel
// of `in` alone; the lengths must match.
double songResamplerWorstError(const std::vector<float>& in, const std::vector<float>& out, int channels, int rate) {
    const auto width = static_cast<std::size_t>(channels);
    const std::size_t frames = in.size() / width;
    double worst = 0.0;
    for (std::size_t c = 0; c < width; ++c) {
        std::vector<double> lane(frames);
        for (std::size_t i = 0; i < frames; ++i) lane[i] = in[i * width + c];
        const std::vector<double> expected = resampleSinc(lane, rate);
        EXPECT_EQ(out.size(), expected.size() * width) << "channel " << c;
        if (out.size() != expected.size() * width) return 1.0;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(out[i * width + c] - expected[i]));
    }
    return worst;
}

// Every rate against resampleSinc, each sample within float rounding of full scale: the rows of
// taps, their alignment with the frames, both ends of the song and each channel on its side.
TEST(SongResampler, MatchesTheToneLibraryConversionOnEveryChannel) {
    const int rates[] = {44100, 22050, 32000, 88200, 96000, 44099, 96001};
    const std::size_t lengths[] = {0, 1, 5, 67, 4099, 100003};
    for (const int rate : rates) {
        for (const std::size_t frames : lengths) {
            for (const int channels : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, " << frames << " frames, " << channels << " channels");
                const std::vector<float> in = songResamplerNoise(frames, channels, static_cast<unsigned>(rate + frames));
                const std::vector<float> out = songResamplerStream(in, channels, rate, std::max<std::size_t>(frames, 1), 1 << 20);
                EXPECT_LT(songResamplerWorstError(in, out, channels, rate), 1e-5);
            }
        }
    }
}

// A second and a half cut into blocks of every awkward size, pulled a little or a lot at a time: the
// frames are those of the song converted in one go, bit for bit, across the stretches the stream
// lets go of behind it, and at 48000 the song itself.
TEST(SongResampler, BlocksDoNotChangeAFrame) {
    struct Cut {
        std::size_t push;
        std::size_t pull;
    };
    const Cut cuts[] = {{1, 1}, {997, 333}, {4096, 1 << 16}, {17, 5000}};
    for (const int rate : {44100, 96001, 48000}) {
        for (const int channels : {1, 2}) {
            const std::vector<float> in = songResamplerNoise(70001, channels, 7u);
            const std::vector<float> whole = songResamplerStream(in, channels, rate, in.size(), 1 << 22);
            if (rate == 48000) {
                EXPECT_EQ(whole, in);
            }
            for (const Cut& cut : cuts) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, " << channels << " channels, push " << cut.push << ", pull " << cut.pull);
                EXPECT_EQ(songResamplerStream(in, channels, rate, cut.push, cut.pull), whole);
            }
        }
    }
    const std::vector<float> in = songResamplerNoise(70001, 2, 9u);
    EXPECT_LT(songResamplerWorstError(in, songResamplerStream(in, 2, 44100, 997, 333), 2, 44100), 1e-5);
}

TEST(SongResampler, BadArguments) {
    EXPECT_THROW(SongSincStream(3, 44100), std::invalid_argument);
    EXPECT_THROW(SongSincStream(0, 44100), std::invalid_argument);
    EXPECT_THROW(SongSincStream(2, 0), std::invalid_argument);
}

}  // namespace
}  // namespace tavrix
