#pragma once
// Watches the rig's output for a narrow steady or growing spectral peak (acoustic feedback
// through the USB pedalboard), notches it, ducks the output when a notch must deepen, and mutes
// for three seconds when howls keep coming back or no notch is left.

#include <complex>
#include <cstdint>

namespace tavrix::dsp::platform::windows {

class FeedbackSuppressor {
public:
    static constexpr int kFftSize = 1024;
    static constexpr int kHop = 512;
    static constexpr int kMaxNotches = 6;
    // Highest rate whose windows the history holds in full; it is sized once, here.
    static constexpr int32_t kMaxSampleRate = 768000;
    static constexpr int kHistoryCapacity = static_cast<int>(1200 * 0.001 * kMaxSampleRate / kHop) + 1;

    struct Notch {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1[2] = {0.0f, 0.0f};
        float s2[2] = {0.0f, 0.0f};
        float frequency = 0.0f;
        float gainDb = 0.0f;
        double lastHit = 0.0;
    };

    FeedbackSuppressor();
    // [audio thread, before the first block] Rate 0 means 48000; rates above kMaxSampleRate are
    // taken as that. No notches, full gain. Never allocates.
    void prepare(int32_t sampleRate);
    // [audio thread] In place; right may equal left.
    void process(float* left, float* right, int32_t frames);

    // For tests.
    int32_t notchCount() const { return notchCount_; }
    const Notch& notch(int i) const { return notches_[i]; }
    float gain() const { return gain_; }
    float targetGain() const { return target_; }
    int32_t muteCountdown() const { return muteCountdown_; }
    int32_t duckCountdown() const { return duckCountdown_; }
    int32_t trackedBin() const { return trackedBin_; }
    int32_t historyLength() const { return historySize_; }
    double sampleCount() const { return sampleCount_; }
    int32_t sampleRate() const { return sampleRate_; }

private:
    struct Entry {
        float levelDb;
        float peakiness;
    };
    void analyze();
    void addNotch(double frequency);
    void fft();
    void clearHistory() { historyStart_ = historySize_ = 0; }
    const Entry& fromEnd(int back) const;  // back = 1 is the newest

    int32_t sampleRate_ = 48000;
    float window_[kFftSize];
    float ring_[kFftSize] = {};
    int32_t writePos_ = 0;
    int32_t hopCounter_ = 0;
    std::complex<double> spectrum_[kFftSize];
    std::complex<double> twiddles_[kFftSize / 2];
    int32_t trackedBin_ = -1;
    Entry history_[kHistoryCapacity] = {};
    int32_t historyStart_ = 0;
    int32_t historySize_ = 0;
    float gain_ = 1.0f;
    float target_ = 1.0f;
    float attack_ = 0.01f;
    float release_ = 0.0001f;
    int32_t duckCountdown_ = 0;
    int32_t muteCountdown_ = 0;
    Notch notches_[kMaxNotches];
    int32_t notchCount_ = 0;
    double howlTimes_[3] = {-1e9, -1e9, -1e9};
    int32_t howlIndex_ = 0;
    double sampleCount_ = 0.0;
};

}  // namespace tavrix::dsp::platform::windows
