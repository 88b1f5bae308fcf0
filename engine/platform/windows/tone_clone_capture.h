#pragma once
// Records the guitar input, the reference input and the rig output in step for tone cloning.
// The audio thread writes preallocated buffers; the control thread arms, polls and reads.

#include <atomic>
#include <cstdint>
#include <vector>

namespace tavrix::dsp::platform::windows {

class ToneCloneCapture {
public:
    static constexpr int kMaxYields = 20000;
    enum State : int32_t { Idle = 0, Recording = 1, Done = 2 };

    // [connecting thread] The capture format's rate.
    void setSampleRate(double rate) { sampleRate_.store(rate, std::memory_order_relaxed); }

    // [control thread] Arms a recording of seconds (limited to 1..120). False when no rate is
    // known yet, when the tap does not leave its copy in time, or when the buffers cannot be had.
    bool start(double seconds, int32_t referenceChannel);
    // [control thread] Back to idle; the samples recorded so far stay readable. False when the
    // tap was still busy after the yields.
    bool cancel();
    // [control thread] Copies min(capacity, position) samples of buffer which (0 guitar,
    // 1 reference, 2 rig output); 0 while recording.
    int32_t read(int32_t which, float* destination, int32_t capacity) const;

    // [audio thread] One block: capture samples (interleaved, captureChannels per frame), the
    // engine's output channels, and the capture channel now feeding the guitar.
    void tap(const float* capture, int32_t captureChannels, int32_t guitarChannel, float* const* engine,
             int32_t engineChannels, int32_t frames);

    // [any thread]
    int32_t state() const { return state_.load(); }
    int32_t position() const { return position_.load(std::memory_order_relaxed); }
    int32_t total() const { return total_.load(std::memory_order_relaxed); }
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    bool busy() const { return busy_.load(); }

private:
    bool waitWhileBusy() const;

    std::atomic<double> sampleRate_{0.0};
    std::atomic<int32_t> state_{Idle};
    std::atomic<int32_t> position_{0};
    std::atomic<bool> busy_{false};
    std::atomic<int32_t> total_{0};
    int32_t referenceChannel_ = -1;
    std::vector<float> buffers_[3];
};

}  // namespace tavrix::dsp::platform::windows
