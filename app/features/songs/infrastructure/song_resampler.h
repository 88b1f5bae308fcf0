#pragma once

#include <cstdint>
#include <memory>

namespace tavrix {

constexpr int kSongSincTargetRate = 48000;

// Converts a song that arrives a block at a time, interleaved float with one or two channels at
// `sourceRate` Hz, to 48000 Hz with the tone library's Kaiser-windowed sinc (the design of
// resampleSinc: the same taps, the same output length and instants), holding only a short stretch
// of the song. The taps are kept in float per phase and summed in float in several chains, so a
// sample differs from resampleSinc's by float rounding only, and the frames do not depend on how
// the song was cut into blocks. At 48000 the frames pass unchanged. [one thread at a time]
class SongSincStream {
public:
    // `sourceRate` must be positive and `channels` 1 or 2: std::invalid_argument otherwise.
    SongSincStream(int channels, int sourceRate);
    ~SongSincStream();
    SongSincStream(const SongSincStream&) = delete;
    SongSincStream& operator=(const SongSincStream&) = delete;

    void push(const float* interleaved, std::int64_t frames);
    // The song has no more frames: the last outputs, which read past its end, can be made.
    void finish();
    // Up to `maxFrames` converted frames into `out`; fewer when more of the song is needed first,
    // 0 once everything after `finish` was given.
    std::int64_t pull(float* out, std::int64_t maxFrames);

    // What the converter holds, opaque here.
    struct State {
        virtual ~State() = default;
    };

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavrix
