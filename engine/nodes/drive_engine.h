#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"
#include "nodes/drive_models/clip_drives.h"
#include "nodes/drive_models/klon_overdrive_node.h"
#include "nodes/drive_models/santo_drive.h"
#include "nodes/drive_tone_stack.h"

namespace tavrix::dsp::nodes {

// Node 3, the drive pedal: seven drive models, one heard at a time, each wrapped in its input
// and output trims and its own tone stack, with a 30 ms equal-power crossfade between models.
class TavrixDriveEngine final : public IAudioNode {
public:
    static constexpr int32_t kModelCount = 7;

    TavrixDriveEngine() = default;

    // [control thread] Asks for drive model id (0 legacy, 1 tsPro, 2 santo, 3 vexlo, 4 ice,
    // 5 acLead, 6 modernLead) from the next block on. An id outside 0..6 is refused: it is
    // logged and the current choice stays. Safe while audio runs.
    void selectModel(int32_t id);

    // [audio thread] Parameters 0 to 10 of target 3; each clamps, stores and ramps.
    void setDrive(float value);              // at least 1
    void setOutput(float value);             // linear gain
    void setTone(float value);               // 0..1
    void setPresence(float value);           // 0..1
    void setMidFocus(float value);           // 0..1
    void setTight(float value);              // 0..1
    void setMore(float value);               // 0..1
    void setBassDb(float value);             // -12..12
    void setMidDb(float value);              // -12..12
    void setTrebleDb(float value);           // -12..12
    void setInputTrimOverrideDb(float value);  // above -90 replaces both trims; immediate

    // [control thread]
    void prepare(const AudioConfig& config) override;
    // [audio thread]
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "TavrixDriveEngine"; }
    bool keepsTailWhenBypassed() const override { return false; }

    // [audio thread] The model heard, the one fading out and the samples of fade still to go.
    int32_t currentModelId() const { return currentModel_; }
    int32_t previousModelId() const { return previousModel_; }
    int32_t crossfadeRemainingSamples() const { return crossfadeRemaining_; }
    // [any thread]
    int32_t requestedModelId() const { return requestedModel_.load(std::memory_order_relaxed); }

private:
    struct Ramps {
        LinearRamp drive, output, tone, presence, midFocus, tight, more, bass, mid, treble;
    };

    void runModel(int32_t model, AudioBufferView& view, Ramps& ramps);

    int32_t currentModel_ = 0;
    int32_t previousModel_ = 0;
    int32_t crossfadeLength_ = 1440;
    int32_t crossfadeRemaining_ = 0;
    int32_t preparedBlockSize_ = 0;
    std::vector<float> crossfadeScratch_;
    std::atomic<int32_t> requestedModel_{0};

    float drive_ = 3.0f;
    float outputLevel_ = 0.7f;
    float tone_ = 0.5f;
    float presence_ = 0.0f;
    float midFocus_ = 0.0f;
    float tight_ = 0.0f;
    float more_ = 0.0f;
    float bassDb_ = 0.0f;
    float midDb_ = 0.0f;
    float trebleDb_ = 0.0f;
    Ramps ramps_;
    float inputTrimDb_ = -100.0f;

    DriveToneStack toneStacks_[kModelCount];
    KlonOverdriveNode klon_;
    TsProDrive tsPro_;
    SantoDrive santo_;
    VexloDrive vexlo_;
    IceDrive ice_;
    AcLeadDrive acLead_;
    ModernLeadDrive modernLead_;
};

}  // namespace tavrix::dsp::nodes
