#pragma once

#include "features/effects/application/tavrix_tap_tempo.h"
#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

class TavrixEngineBridge;

struct Rack80PresetInfo {
    QString name;
    QString description;
};

// The 15 factory presets of the Dero 80 as the sheet shows them, by index.
const std::vector<Rack80PresetInfo>& rack80PresetInfos();

// The app-wide Dero 80 state (engine node 10, target 12), shared by the sheet, the Live page's
// button and the preset applications. UI thread only.
class Rack80State {
public:
    // Before any preset or sheet change: off, with the values a preset map without keys gives.
    static bool on;
    static int preset;
    static double mix;
    static double bpm;
    static bool muteTavrixFx;
    static bool glide;
    static TavrixTapTempo taps;  // kept while the app runs

    // None switches the rack off and keeps the rest; a value of the wrong kind throws
    // TavrixJsonTypeError before anything changes.
    static void fromJson(const std::optional<TavrixJsonMap>& map);
    static TavrixJsonMap toJson();
    static void applyAll(TavrixEngineBridge& bridge);  // rack80ApplyAll

    // The sheet's controls.
    static void setOn(TavrixEngineBridge& bridge, bool value);
    static void setMute(TavrixEngineBridge& bridge, bool value);
    static void choosePreset(TavrixEngineBridge& bridge, int index);
    static void setMix(TavrixEngineBridge& bridge, double value);
    static void setTempo(TavrixEngineBridge& bridge, double value);
    static void setGlide(TavrixEngineBridge& bridge, bool value);
    static void clearRepeats(TavrixEngineBridge& bridge);
    // True when the tap set a tempo.
    static bool tap(TavrixEngineBridge& bridge, qint64 nowMs);

    static void reset();  // back to the start values (tests)
};

inline void rack80ApplyAll(TavrixEngineBridge& bridge) { Rack80State::applyAll(bridge); }

}  // namespace tavrix
