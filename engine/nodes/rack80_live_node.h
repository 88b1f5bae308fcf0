#pragma once

#include <array>
#include <cstdint>

#include "core/audio_node.h"
#include "nodes/rack80_node.h"
#include "nodes/rack80_presets.h"

namespace tavrix::dsp::nodes {

// The Dero 80 as the graph holds it: the rack, its factory presets and the live controls
// (preset, macro, tempo, tempo glide, clear) that arrive as parameter target 12.
class Rack80LiveNode final : public IAudioNode {
public:
    // [control thread] Starts on preset 13, macro 1, 120 bpm, glide off, with its settings applied.
    Rack80LiveNode();

    // [control thread]
    void prepare(const AudioConfig& config) override;
    // [audio thread]
    void process(AudioBufferView& view) override { rack_.process(view); }
    // [any thread]
    const char* name() const override { return "TAVRIX Dero 80"; }
    bool keepsTailWhenBypassed() const override { return true; }
    int32_t tailMemoryFrames() const override { return rack_.tailMemoryFrames(); }
    bool restOnSilence(int32_t frames) override { return rack_.restOnSilence(frames); }

    // [audio thread] 0 preset, 1 macro, 2 tempo, 3 tempo glide, 4 clear; others ignored.
    // A non-finite preset index and a NaN tempo are ignored.
    void setParameter(int32_t param, float value);

    // [any thread] The selected preset's settings with the live tempo and the macro applied.
    Rack80Settings currentSettings() const;

    // [any thread] Inspection.
    int32_t presetIndex() const { return presetIndex_; }
    float macro() const { return macro_; }
    float bpm() const { return bpm_; }
    bool glide() const { return glide_; }
    const Rack80Node& rack() const { return rack_; }
    const std::array<Rack80Preset, kRack80PresetCount>& presets() const { return presets_; }

private:
    Rack80Node rack_;
    std::array<Rack80Preset, kRack80PresetCount> presets_{};
    int32_t presetIndex_ = kRack80StartPreset;
    float macro_ = 1.0f;
    float bpm_ = 120.0f;
    bool glide_ = false;
};

}  // namespace tavrix::dsp::nodes
