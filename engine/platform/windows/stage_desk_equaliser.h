#pragma once
// One Stage Desk output's five-stage equaliser (low cut, low shelf, mid peak, high shelf, high
// cut) for two channels, with settings that glide on a logarithmic frequency scale.

#include "platform/windows/stage_config.h"

namespace tavrix::dsp::platform::windows {

class StageEqualiser {
public:
    enum Value { lowCut, highCut, low, mid, midHz, high, kValues };
    static constexpr int kStages = 5;

    // [audio thread] Neutral settings, silent memory, pass-through coefficients.
    void reset();
    // [audio thread] Targets from an output's settings (the high cut at most 0.45 x rate).
    void setTargets(const StageOutputConfig& o, double sampleRate);
    // [audio thread] Current values jump to the targets; memory cleared; coefficients designed.
    void jumpToTargets(double sampleRate);
    // [audio thread] One block's glide; designs again only when something moved.
    void glide(int32_t frames, double sampleRate);
    // [audio thread]
    float process(int channel, float x) {
        for (int s = 0; s < kStages; ++s) {
            const Biquad& b = coeffs_[s];
            float* m = state_[channel][s];
            const float y = b.b0 * x + m[0];
            m[0] = b.b1 * x - b.a1 * y + m[1];
            m[1] = b.b2 * x - b.a2 * y;
            x = y;
        }
        return x;
    }
    float current(Value v) const { return current_[v]; }
    float target(Value v) const { return target_[v]; }

private:
    struct Biquad {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    void design(double sampleRate);

    float current_[kValues] = {10.0f, 20000.0f, 0.0f, 0.0f, 1000.0f, 0.0f};
    float target_[kValues] = {10.0f, 20000.0f, 0.0f, 0.0f, 1000.0f, 0.0f};
    Biquad coeffs_[kStages];
    float state_[2][kStages][2] = {};
};

}  // namespace tavrix::dsp::platform::windows
