#pragma once
// The Stage Desk metronome: six synthesized click sounds, a sample-accurate timeline of
// accents, beats and subdivisions, and the beat counters the app reads.

#include "platform/windows/stage_config.h"

#include <atomic>
#include <cstdint>

namespace tavrix::dsp::platform::windows {

class StageClickTrack {
public:
    static constexpr int kKits = 2;
    static constexpr int kKinds = 3;  // accent, beat, subdivision
    static constexpr int kMaxLength = 9600;

    // [connecting thread, no stream running] Builds the sounds for the stream's rate.
    void synthesize(double sampleRate);
    // [audio thread] The next frame starts a new bar.
    void restart();
    // [audio thread] One frame of click; 0 and a still clock while the click is off.
    float next(const StageConfig& active);

    // [any thread]
    int64_t beatCount() const { return beatCount_.load(); }
    int32_t beatInBar() const { return beatInBar_.load(std::memory_order_relaxed); }
    // [audio thread] For tests.
    int32_t length() const { return length_; }
    int32_t kind() const { return kind_; }
    int32_t playPosition() const { return playPosition_; }
    float sound(int kit, int kind, int index) const { return sounds_[kit][kind][index]; }

private:
    float sounds_[kKits][kKinds][kMaxLength] = {};
    int32_t length_ = 2400;
    double sampleRate_ = 48000.0;
    double sampleClock_ = 0.0;
    double nextTickTime_ = 0.0;
    int32_t tickIndex_ = 0;
    int32_t playPosition_ = -1;
    int32_t kind_ = 0;
    std::atomic<int64_t> beatCount_{-1};
    std::atomic<int32_t> beatInBar_{0};
};

}  // namespace tavrix::dsp::platform::windows
