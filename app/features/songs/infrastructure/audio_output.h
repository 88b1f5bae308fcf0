#pragma once

namespace tavrix {

// What an audio output pulls its samples from: the playback engine's mix.
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    // Fills `frames` interleaved stereo float frames. Allocates nothing, takes no lock, never
    // waits. [audio thread]
    virtual void render(float* interleaved, int frames) noexcept = 0;
};

// A device the playback engine's mix goes to: always stereo, at `kSongOutputRate`.
class AudioOutput {
public:
    static constexpr int kSongOutputRate = 48000;
    static constexpr int kSongOutputChannels = 2;

    virtual ~AudioOutput() = default;
    // Starts pulling from `renderer`, which outlives the output's `close`. False when the device
    // cannot be opened. [control thread]
    virtual bool open(AudioRenderer* renderer) = 0;
    // Stops pulling; no render call runs after it returns. [control thread]
    virtual void close() = 0;
};

}  // namespace tavrix
