#pragma once
// The exclusive loop's queue between capture and render events: a ring of interleaved frames in
// storage the driver keeps, with the target fill that underruns raise, the overflow cut and the
// trim of lasting excess. Audio thread only; nothing here allocates.

#include <cstdint>

namespace tavrix::dsp::platform::windows {

class ExclusiveQueue {
public:
    // [audio thread] storage holds capacity x width floats; everything starts empty, target 0.
    void reset(float* storage, uint32_t capacity, int32_t width, uint32_t period);

    // [audio thread] Appends up to capacity - fill frames of interleaved width-channel frames;
    // the rest is lost. Returns the frames appended.
    uint32_t append(const float* interleaved, uint32_t frames);
    // [audio thread] After a capture event: a fill above target + 2 periods drops the oldest
    // frames down to the target. Returns the frames dropped.
    uint32_t cutOverflow();
    // [audio thread] Copies min(fill, period) of the oldest frames into staging (period x width
    // samples) and zeroes the rest of it. Returns the frames taken.
    uint32_t takePeriod(float* staging);
    // [audio thread] A render period that found too few frames: two within 5 s raise the target
    // by half a period (at most two periods) and pad the queue with silence up to it.
    void underrun(uint64_t nowMs);
    // [audio thread] After a render period: excess of at least one period over the target that
    // has lasted 300 ms is dropped one period at a time when it is quieter than 0.02, or once it
    // has lasted 3 s. Returns the frames dropped.
    uint32_t trim(uint64_t nowMs);

    uint32_t fill() const { return fill_; }
    uint32_t target() const { return target_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t period() const { return period_; }
    uint32_t growthStep() const { return growth_; }

private:
    void drop(uint32_t frames);
    float* storage_ = nullptr;
    uint32_t capacity_ = 0;
    int32_t width_ = 1;
    uint32_t period_ = 1;
    uint32_t growth_ = 1;
    uint32_t fill_ = 0;
    uint32_t read_ = 0;
    uint32_t target_ = 0;
    bool hadUnderrun_ = false;
    uint64_t lastUnderrunMs_ = 0;
    bool trimTimerOn_ = false;
    uint64_t trimStartMs_ = 0;
};

}  // namespace tavrix::dsp::platform::windows
