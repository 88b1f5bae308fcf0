#pragma once

#include <atomic>
#include <cstdint>

#include "core/audio_types.h"

namespace tavrix {

// Soft limiter: above -1.5 dBFS the output rises 1 dB for every 10 dB of input.
class OutputLimiter {
public:
    // [control thread]
    void prepare(double sampleRate);
    // [audio thread] In place on every channel of the view.
    void process(AudioBufferView& view);

private:
    float envelopeDb = -100.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
};

// Hard ceiling at -1 dBFS with instant attack; raises the output peak hold (measured before its gain).
class OutputCeiling {
public:
    static constexpr float kCeiling = 0.89125097f;

    // [control thread] Releases over 100 ms at 48 kHz until the first prepare.
    OutputCeiling();

    // [control thread]
    void prepare(double sampleRate);
    // [audio thread]
    void process(AudioBufferView& view);
    // [any thread]
    float takePeakHold() { return outputPeakHold.exchange(0.0f); }

private:
    float envelope = 0.0f;
    float releaseCoef;
    std::atomic<float> outputPeakHold{0.0f};
};

// Processing time of every block; read whole by the latency snapshot from the control thread.
class BlockTimingStats {
public:
    struct Snapshot {
        double lastMs, averageMs, maxMs, loadPercent;
        int64_t blockCount;
    };

    // [control thread]
    void reset(double sampleRate);
    // [audio thread]
    void record(double durationMs, int32_t frames);
    // [any thread]
    Snapshot snapshot() const;

private:
    std::atomic<double> sampleRate_{48000.0};
    std::atomic<double> lastMs_{0.0};
    std::atomic<double> maxMs_{0.0};
    std::atomic<double> totalMs_{0.0};
    std::atomic<double> realTimeMs_{0.0};
    std::atomic<int64_t> blockCount_{0};
};

// [any thread] Raises an atomic float to v when v is larger.
void raiseAtomicMax(std::atomic<float>& target, float v);

}  // namespace tavrix
