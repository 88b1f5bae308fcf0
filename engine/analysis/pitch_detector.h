#pragma once

#include <atomic>
#include <cstdint>

#include "tavrix_engine/tavrix_engine.h"

namespace tavrix {

// YIN-style pitch detector of the tuner, fed with the conditioned input in non-overlapping windows
// of 2048 samples. Results are published through a sequence counter so that a snapshot taken on
// the control thread never mixes fields of two detections.
//
// Fed sample by sample, the difference function is built as the window fills: each term
// (x[k] - x[k + tau])^2 is added when x[k + tau] arrives, which for every lag is in the order of k,
// so the sums are the whole-window ones bit for bit and no block pays for a whole window.
class PitchDetector {
public:
    static constexpr int kWindow = 2048;
    static constexpr int kHalf = 1024;

    PitchDetector();

    // [control thread, audio stopped] Rate (48000 when not above 0); empties the window and
    // marks the reading invalid. The last note fields stay.
    void prepare(double sampleRate);
    // [audio thread] Appends samples; analyses each time the window fills, then starts it afresh.
    void feed(const float* samples, int count);
    // [audio thread] Analyses the current window from scratch (feed builds the same sums as it goes).
    void analyze();
    // [any thread] The last published detection, consistent across its fields.
    TunerSnapshot snapshot() const;

    // [audio thread] Internal views for tests.
    int fill() const { return fill_; }
    double sampleRate() const { return sampleRate_; }
    const float* window() const { return window_; }
    float* mutableWindow() { return window_; }

private:
    void publish();
    // Adds the difference terms that end at window sample j (already stored).
    void accumulate(int j);
    // Everything after the difference function, on the window and difference_.
    void conclude();

    double sampleRate_ = 48000.0;
    float window_[kWindow]{};
    // The window back to front, so that the lags of one new sample read forwards.
    float reversed_[kWindow]{};
    int32_t maxLag_ = kHalf;
    float difference_[kHalf]{};
    float normalized_[kHalf]{};
    int32_t fill_ = 0;

    // Audio-thread copy of the result.
    float frequencyHz_ = 0.0f;
    float cents_ = 0.0f;
    int32_t noteIndex_ = -1;
    int32_t octave_ = 0;
    bool valid_ = false;

    // Published copy: odd sequence while the audio thread writes.
    std::atomic<uint32_t> sequence_{0};
    std::atomic<float> pubFrequencyHz_{0.0f};
    std::atomic<float> pubCents_{0.0f};
    std::atomic<int32_t> pubNoteIndex_{-1};
    std::atomic<int32_t> pubOctave_{0};
    std::atomic<bool> pubValid_{false};
};

}  // namespace tavrix
