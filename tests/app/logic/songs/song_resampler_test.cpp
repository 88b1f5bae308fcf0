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

// The largest difference, over every channel, between the song converter and resampleSinc run on
// each channel alone; the lengths must match.
double songResamplerWorstError(const std::vector<float>& in, int channels, int rate) {
    const std::vector<float> out = resampleSongSinc(in, channels, rate);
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
                EXPECT_LT(songResamplerWorstError(in, channels, rate), 1e-5);
            }
        }
    }
}

// A few seconds, split over threads at a length no part divides.
TEST(SongResampler, AFewSecondsMatchAcrossThreadParts) {
    for (const int rate : {44100, 32000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> in = songResamplerNoise(static_cast<std::size_t>(rate) * 3 + 17, 2, 7u);
        EXPECT_LT(songResamplerWorstError(in, 2, rate), 1e-5);
    }
}

TEST(SongResampler, TheOutputRateAndBadArguments) {
    const std::vector<float> in = songResamplerNoise(1000, 2, 3u);
    EXPECT_EQ(resampleSongSinc(in, 2, 48000), in);
    EXPECT_THROW(resampleSongSinc(in, 3, 44100), std::invalid_argument);
    EXPECT_THROW(resampleSongSinc(in, 0, 44100), std::invalid_argument);
    EXPECT_THROW(resampleSongSinc(in, 2, 0), std::invalid_argument);
}

}  // namespace
}  // namespace tavrix
