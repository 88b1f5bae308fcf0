#pragma once

#include "engine/tavrix_engine_types.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavrix {

class TavrixPresetValues;

// The pictures of the studio page; those the design system lacks are drawn by the page.
enum class StudioIcon {
    inputArrow, shield, compress, flame, equaliserBars, speakerGroup, equaliserSliders, repeat, waves, blur,
    sparkles, outputArrow, fire, musicNote, bolt, cloud, star
};

// One module of the studio signal chain; `enabled` is changed in place.
struct StudioModule {
    QString id;
    QString label;
    QString displayName;
    StudioIcon icon = StudioIcon::sparkles;
    bool enabled = true;
    bool highlighted = false;  // the amp and the cabinet, drawn in the accent
};

// Twelve new modules, all enabled, from "input" to "output".
std::vector<StudioModule> buildDefaultSignalChain();
// The engine node a module switches; none for "fx", "output" and unknown ids.
std::optional<TavrixNodeId> studioModuleNode(const QString& id);

// One of the eight quick presets; option N stands for factory preset N.
struct StudioPresetOption {
    QString name;
    QString tag;
    uint32_t colour = 0;  // 0xRRGGBB
    StudioIcon icon = StudioIcon::waves;
};
const std::vector<StudioPresetOption>& studioPresetOptions();

// The six quick knobs, in order.
const std::vector<QString>& studioQuickKnobLabels();
// A knob's 0..1 position for a preset's values (0.5 for an unknown label).
double studioQuickKnobFromPreset(const QString& label, const TavrixPresetValues& preset);
// Where a quick knob writes: node, parameter index and the value sent; none for an unknown label.
struct StudioQuickParameter {
    TavrixNodeId node;
    int param = 0;
    double value = 0;
};
std::optional<StudioQuickParameter> studioQuickParameter(const QString& label, double value);

}  // namespace tavrix
