#pragma once

#include <atomic>
#include <cstring>

#include "analysis/pitch_detector.h"
#include "core/audio_types.h"

namespace tavrix {

// The tuner on the block path: while it is on, the pitch detector listens to channel 0 of the
// conditioned input and the output stays silent.
class TunerTap {
public:
    // [control thread, audio stopped]
    void prepare(double sampleRate) { detector_.prepare(sampleRate); }
    // [any thread]
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
    // [audio thread] Feeds the detector when the tuner is on.
    void listen(const float* samples, int frames) {
        if (enabled_.load(std::memory_order_relaxed)) detector_.feed(samples, frames);
    }
    // [audio thread] Silences every channel of the block when the tuner is on.
    void muteOutput(AudioBufferView& view) const {
        if (!enabled_.load(std::memory_order_relaxed)) return;
        for (int32_t c = 0; c < view.channelCount; ++c)
            std::memset(view.channels[c], 0, sizeof(float) * static_cast<size_t>(view.frameCount));
    }
    // [any thread]
    TunerSnapshot snapshot() const { return detector_.snapshot(); }

    // [audio thread] State view for tests.
    const PitchDetector& detector() const { return detector_; }

private:
    PitchDetector detector_;
    std::atomic<bool> enabled_{false};
};

}  // namespace tavrix
