#pragma once

#include <cstdint>
#include <vector>

#include "nodes/rack80_settings.h"

namespace tavrix::dsp::nodes {

// The Dero 80's plate: a figure-of-eight tank of two halves at the 29761 Hz reference lengths,
// with size, two-band decay, randomised tank modulation, width and freeze. Buffers are sized in
// prepare for the largest size, so configure never reallocates.
class Rack80Plate {
public:
    Rack80Plate();

    // [control thread] Allocates for size 2, clears, then configures with the stored settings.
    void prepare(float sampleRate);
    // [audio thread] Derives coefficients and lengths; before prepare it only stores the settings.
    void configure(const Rack80PlateSettings& settings);
    // [audio thread] Silences every buffer and filter state; LFOs and the random state continue.
    void clear();
    // [audio thread] One stereo frame.
    void process(float inL, float inR, float& outL, float& outR);
    // [audio thread] frames stereo frames, equal to as many process calls. When planModulation
    // covered them and the chunk is shorter than every fixed delay of the tank and the input
    // diffusers, each stage runs over the whole chunk before the next: within a chunk that short
    // nothing the tank feeds back arrives and no stage reads what it wrote in the chunk.
    void processFrames(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);
    // [audio thread] The tank LFOs' sines and the output taps for the next frames (at most
    // kPlanFrames, and fewer than the nearest output tap reads back) as batches; the next that
    // many process calls use them instead of computing each frame's own.
    void planModulation(int32_t frames);
    static constexpr int32_t kPlanFrames = 64;
    // [audio thread] Advances the tank modulation (LFOs and the random state) by that many frames,
    // exactly as processing them would, and leaves every line and filter as it is.
    void advanceModulation(int32_t frames);

    // [any thread] Inspection.
    const Rack80PlateSettings& settings() const { return settings_; }
    float highDecay() const { return highDecay_; }
    float lowDecay() const { return lowDecay_; }
    int32_t preDelaySamples() const { return preDelay_; }
    // [any thread] Every line end to end.
    int64_t memoryFrames() const;

private:
    struct Line {
        std::vector<float> buffer;
        int32_t index = 0;
        int32_t length() const { return static_cast<int32_t>(buffer.size()); }
    };
    struct InputAllPass {
        Line line;
        int32_t effectiveLength = 2;
    };
    struct Half {
        Line modulated, delay1, allPass2, delay2;
        float modBase = 0.0f;
        int32_t delay1Length = 1, allPass2Length = 1, delay2Length = 1;
        float dampingCoef = 0.0f, dampingState = 0.0f, crossoverState = 0.0f;
    };
    struct Lfo {
        float phase = 0.0f;
        float increment = 0.0f;
        float smoothed = 0.0f;
        float target = 0.0f;
        int32_t countdown = 1;
    };

    float runHalf(Half& h, float u, float m);
    // runHalf of both halves over frames (at most kPlanFrames): u holds each half's inputs (and is
    // overwritten) and m its modulation; the outputs of the tank's last delays were read before.
    void runTankFrames(float (&u)[2][kPlanFrames], const float (&m)[2][kPlanFrames], int32_t frames);
    // One frame of LFO k's phase and smoothed random target.
    void stepLfo(int k);
    float tap(const Line& line, int32_t back) const;

    float sampleRate_ = 0.0f;
    Rack80PlateSettings settings_{};
    Line preDelayLine_;
    int32_t preDelay_ = 0;
    float bandwidthCoef_ = 1.0f;
    float bandwidthState_ = 0.0f;
    InputAllPass inputs_[4];
    int32_t inputNominal_[4] = {142, 107, 379, 277};
    float inputCoef1_ = 0.75f;
    float inputCoef2_ = 0.625f;
    Half halves_[2];
    float lastOut0_ = 0.0f;
    float lastOut1_ = 0.0f;
    float highDecay_ = 0.5f;
    float lowDecay_ = 0.5f;
    float crossoverCoef_ = 0.1f;
    Lfo lfos_[2];
    float randomSmoothCoef_ = 0.00005f;
    float modDepthSamples_ = 0.0f;
    uint32_t randomState_ = 610839777u;
    int32_t outputTapBack_[14] = {};  // how far back each output tap reads, for the current size
    int32_t minOutputBack_ = 1;
    float plannedTaps_[2][kPlanFrames] = {};  // the left and right tap sums
    float plannedSines_[2][kPlanFrames] = {};
    int32_t planned_ = 0;
    int32_t used_ = 0;
};

}  // namespace tavrix::dsp::nodes
