/*
 * Keeps the live controls of the rack and hands it a complete settings struct when preset, macro
 * or tempo arrives. currentSettings works on a copy of the selected preset, so the stored presets
 * stay as built and macro and tempo survive a preset change. The rack then moves to the new
 * settings by crossfade or glide.
 */
#include "nodes/rack80_live_node.h"

#include <cmath>

#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {

Rack80LiveNode::Rack80LiveNode() {
    makeRack80FactoryPresets(presets_);
    rack_.applySettings(currentSettings());
}

Rack80Settings Rack80LiveNode::currentSettings() const {
    Rack80Settings s = presets_[static_cast<size_t>(presetIndex_)].settings;
    s.bpm = bpm_;
    // The product may leave the mix range: a preset mix of 1 at macro 2 gives 2, which the rack's
    // reconfigure limits to 1.5.
    s.delayMix *= macro_;
    s.reverbMix *= macro_;
    return s;
}

void Rack80LiveNode::prepare(const AudioConfig& config) {
    rack_.applySettings(currentSettings());
    rack_.prepare(config);
}

void Rack80LiveNode::setParameter(int32_t param, float value) {
    switch (param) {
        case 0: {
            // Rounding to an index is undefined for NaN and huge values: bound it as a float first.
            if (!std::isfinite(value)) return;
            // 2.6 becomes 3.1 and then 3; -3 becomes -2 and is clamped to 0.
            const float rounded = std::trunc(value + 0.5f);
            presetIndex_ = static_cast<int32_t>(clampParameter(rounded, 0.0f, static_cast<float>(kRack80PresetCount - 1)));
            rack_.applySettingsWithCrossfade(currentSettings());
            break;
        }
        case 1:
            macro_ = clampParameter(value, 0.0f, 2.0f);
            rack_.applySettingsWithCrossfade(currentSettings());
            break;
        case 2:
            // A NaN tempo would turn every synced tap time into NaN.
            if (std::isnan(value)) return;
            bpm_ = clampParameter(value, 40.0f, 400.0f);
            // Under glide a tap slides to its new time unless the change exceeds the jump
            // threshold.
            if (glide_) {
                rack_.applySettings(currentSettings());
            } else {
                rack_.applySettingsWithCrossfade(currentSettings());
            }
            break;
        case 3:
            glide_ = value >= 0.5f;
            break;
        case 4:
            rack_.clear();
            break;
        default:
            break;
    }
}

}  // namespace tavrix::dsp::nodes
