#pragma once

#include <cstdint>

// The base of every model of the model core and its calling protocol: prepare with a sample rate
// and a largest block, optionally warm up on silence, then process deinterleaved float32 blocks.
namespace nam {

class DSP {
public:
    // [control thread] Raises "Channel counts must be positive" for a count of 0 or less. The
    // warm-up-on-prepare flag starts at the calling thread's default (WarmUpOnPrepareScope).
    DSP(int32_t inputChannels, int32_t outputChannels, double expectedSampleRate);
    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;
    virtual ~DSP();

    // [control thread] Runs warmUpSampleCount() samples of silence, rounded up to whole blocks of
    // the largest block (4096 when none was set). Allocates its silence buffers.
    virtual void warmUp();
    // [audio thread] frames must not exceed the largest block. The base copies input c to output c
    // and writes zeros to further outputs.
    virtual void process(const float* const* input, float* const* output, int32_t frames);
    // [any thread] Samples of silence that settle the model; 0 for none.
    virtual int32_t warmUpSampleCount() const;
    // [control thread] Stores the rate, sizes through setMaxFrames and warms up when the flag is set.
    virtual void prepare(double sampleRate, int32_t maxFrames);
    virtual void setWarmUpOnPrepare(bool value);
    // [control thread] Models with buffers size them here.
    virtual void setMaxFrames(int32_t maxFrames);

    int32_t inputChannels() const { return inputChannels_; }
    int32_t outputChannels() const { return outputChannels_; }
    double expectedSampleRate() const { return expectedSampleRate_; }
    bool warmUpOnPrepare() const { return warmUpOnPrepare_; }
    bool prepared() const { return prepared_; }
    double preparedSampleRate() const { return preparedSampleRate_; }
    int32_t maxFrames() const { return maxFrames_; }

    void setLoudness(double loudness);
    void setInputLevelDbu(double dbu);
    void setOutputLevelDbu(double dbu);
    bool hasLoudness() const { return hasLoudness_; }
    double loudness() const { return loudness_; }
    bool hasInputLevel() const { return hasInputLevel_; }
    float inputLevelDbu() const { return inputLevelDbu_; }
    bool hasOutputLevel() const { return hasOutputLevel_; }
    float outputLevelDbu() const { return outputLevelDbu_; }

protected:
    // For models whose prepare passes the work on: records the rate as prepare does, nothing else.
    void recordPreparation(double sampleRate) {
        preparedSampleRate_ = sampleRate;
        prepared_ = true;
    }

private:
    bool hasLoudness_ = false;
    double loudness_ = 0.0;
    double expectedSampleRate_;
    bool prepared_ = false;
    double preparedSampleRate_ = -1.0;
    int32_t maxFrames_ = 0;
    bool warmUpOnPrepare_;
    int32_t inputChannels_;
    int32_t outputChannels_;
    bool hasInputLevel_ = false;
    float inputLevelDbu_ = 0.0f;
    bool hasOutputLevel_ = false;
    float outputLevelDbu_ = 0.0f;
};

// Sets the calling thread's warm-up-on-prepare default (true on every new thread) for its
// lifetime and restores the previous one at the end.
class WarmUpOnPrepareScope {
public:
    explicit WarmUpOnPrepareScope(bool value);
    ~WarmUpOnPrepareScope();
    WarmUpOnPrepareScope(const WarmUpOnPrepareScope&) = delete;
    WarmUpOnPrepareScope& operator=(const WarmUpOnPrepareScope&) = delete;

private:
    bool saved_;
};

// The calling thread's current default.
bool warmUpOnPrepareDefault();

}  // namespace nam
