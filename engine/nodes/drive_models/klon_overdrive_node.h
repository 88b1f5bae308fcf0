#pragma once

#include <limits>

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"
#include "nodes/drive_models/drive_building_blocks.h"

namespace tavrix::dsp::nodes {

// Drive model 0 (`legacy`): a gain stage into an antiparallel diode clipper whose implicit
// equation is solved for every sample at twice the sample rate. Lives inside the drive engine,
// which sets its targets and calls process directly.
class KlonOverdriveNode final : public IAudioNode {
public:
    // [audio thread] Drive target (at least 1, the engine passes it clamped) and linear level.
    void setDrive(float v);
    void setLevel(float v);

    // [control thread]
    void prepare(const AudioConfig& config) override;
    // [audio thread] First min(frames, prepared block) frames of channels 0 and 1, in place.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "KlonOverdrive"; }
    bool keepsTailWhenBypassed() const override { return false; }

    // [any thread] Gain in front of the clipper: 4/7 at drive 1, 40 at 10, 120 from 15 on.
    static float driveGain(float drive);
    // [any thread] Diode voltage v with Is sinh(v / Vt) + v = x, searched in [-2, 2] from vStart.
    // Non-finite x or vStart count as 0; the result is always finite.
    static float solveDiode(float x, float vStart);

private:
    float drive_ = 3.0f;
    float level_ = 0.7f;
    LinearRamp driveRamp_;
    LinearRamp levelRamp_;
    DriveOversampler oversampler_;
    float diodeVoltage_[2] = {0.0f, 0.0f};
    float gainDrive_ = std::numeric_limits<float>::quiet_NaN();  // the drive gain_ belongs to
    float gain_ = 0.0f;
    // Both channels have heard the same samples since prepare, so their states are equal and the
    // right one need not be computed: it is the left one's, copied back when the inputs part.
    bool lockstep_ = true;
};

}  // namespace tavrix::dsp::nodes
