#pragma once

#include <atomic>
#include <cstdint>

#include "core/output_stage.h"

namespace tavrix {

// What the block path measures for the control side: input and pre-render levels, the input peak
// hold and the processing time of every block. Written on the audio thread, read anywhere.
class EngineMeters {
public:
    struct Levels {
        float inputRms, inputPeak, preRenderRms, preRenderPeak;
    };

    // [control thread, audio stopped] Timing restarts; levels, holds and the block count stay.
    void prepare(double sampleRate) { timing_.reset(sampleRate); }

    // [audio thread] Input meters of this block; raises the peak hold.
    void recordInput(float rms, float peak);
    // [audio thread] Counts a block; true on every 40th, whose pre-render levels are to be recorded.
    bool preRenderDue() { return ++blockCounter_ % 40 == 0; }
    // [audio thread]
    void recordPreRender(float rms, float peak);
    // [audio thread]
    void recordTiming(double durationMs, int32_t frames) { timing_.record(durationMs, frames); }

    // [any thread] Latest levels.
    Levels levels() const;
    // [any thread] The input peak since the last take, reset to 0.
    float takeInputPeakHold() { return inputPeakHold_.exchange(0.0f); }
    // [any thread]
    BlockTimingStats::Snapshot timing() const { return timing_.snapshot(); }

private:
    std::atomic<float> inputRms_{0.0f};
    std::atomic<float> inputPeak_{0.0f};
    std::atomic<float> inputPeakHold_{0.0f};
    std::atomic<float> preRenderRms_{0.0f};
    std::atomic<float> preRenderPeak_{0.0f};
    int64_t blockCounter_ = 0;
    BlockTimingStats timing_;
};

}  // namespace tavrix
