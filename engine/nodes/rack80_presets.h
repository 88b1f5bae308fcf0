#pragma once

#include <span>
#include <string_view>

#include "nodes/rack80_settings.h"

namespace tavrix::dsp::nodes {

// One factory preset of the Dero 80. The texts are engine constants, not owned by the record.
struct Rack80Preset {
    std::string_view id;
    std::string_view name;
    std::string_view macroLabel;
    Rack80Settings settings;
};

inline constexpr int kRack80PresetCount = 15;
inline constexpr int kRack80StartPreset = 13;

// [any thread] Writes the 15 factory presets, in index order, into the caller's storage.
void makeRack80FactoryPresets(std::span<Rack80Preset, kRack80PresetCount> out);

}  // namespace tavrix::dsp::nodes
