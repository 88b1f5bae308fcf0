#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tavrix {

// The first seconds after a prepare of the conditioned input (dry) and the final output (wet),
// sample-aligned, kept in memory for diagnosis and written as 32-bit float WAV files. The audio
// thread owns the buffers until it marks the capture complete; from then on only the control
// thread reads them.
class DryWetCapture {
public:
    enum class Side { Dry, Wet };

    DryWetCapture() = default;
    ~DryWetCapture();
    DryWetCapture(const DryWetCapture&) = delete;
    DryWetCapture& operator=(const DryWetCapture&) = delete;

    // [control thread, audio stopped] Sizes both sides (at most 2 channels) to
    // truncate(rate x seconds) frames and restarts the capture. Buffers already of that size are
    // kept without clearing; the frames not yet captured read as zeros everywhere. A capacity that cannot
    // be held (a huge or non-finite rate, no memory) leaves the capture empty: it never completes.
    void prepare(double sampleRate, int channels, double seconds);
    // [control thread, audio stopped] The same capture, but new buffers are allocated and zeroed
    // by a helper thread: first touching 70 MB of fresh pages takes a quarter of a second, which
    // the engine's prepare would otherwise hold its caller for. Zeroing up front keeps those page
    // faults off the audio thread. Blocks that come before the helper is done are not captured
    // (the capture starts with the first block after it); the views and the file writer wait for
    // awaitBuffers().
    void prepareInBackground(double sampleRate, int channels, double seconds);
    // [control thread] Waits for the helper of prepareInBackground, if one is running. A caller
    // that wants its next block captured calls it first.
    void awaitBuffers();
    // [audio thread] Block path, before the chain: copies this block's input frames.
    void copyDry(const float* const* channels, int workingChannels, int frames);
    // [audio thread] Block path, after the limiter: copies as many output frames as copyDry took
    // and advances the position.
    void copyWet(const float* const* channels, int workingChannels, int frames);
    // [any thread] The capture has filled (acquire).
    bool isComplete() const { return complete_.load(std::memory_order_acquire); }
    // [control thread] Writes one side as a WAV file of the whole capacity. False when the file
    // cannot be opened or written.
    bool writeWav(const char* path, Side side) const;
    // [control thread] The dry file and, only when that worked, the wet file. Refuses (false)
    // until the capture is complete, because before that the audio thread is still writing.
    bool writeFiles(const char* dryPath, const char* wetPath) const;

    // [control thread] Views for tests and diagnostics; a buffer holds this capture's samples up to
    // position().
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int32_t capacityFrames() const { return capacityFrames_; }
    int32_t position() const { return position_; }
    const std::vector<float>& buffer(Side side, int channel) const {
        return side == Side::Dry ? dry_[channel] : wet_[channel];
    }

private:
    // Stores the sizes and restarts the capture; false when the buffers already have the right sizes.
    bool restart(double sampleRate, int channels, double seconds);
    // Frees the buffers of the old sizes.
    void releaseBuffers();
    // Allocates and zeroes the buffers; false (buffers empty) when the memory cannot be had.
    bool allocateBuffers();

    double sampleRate_ = 48000.0;
    int channels_ = 2;
    int32_t capacityFrames_ = 0;
    int32_t lastDryCount_ = 0;
    int32_t position_ = 0;
    std::atomic<bool> complete_{false};
    // The buffers are filled and belong to the block path (released by the helper).
    std::atomic<bool> ready_{true};
    std::vector<float> dry_[2];
    std::vector<float> wet_[2];
    std::thread filler_;
    bool fillFailed_ = false;  // written by filler_, read after joining it
};

}  // namespace tavrix
