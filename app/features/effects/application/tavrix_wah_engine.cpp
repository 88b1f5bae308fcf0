// Sending the wah settings to the engine.
#include "features/effects/domain/tavrix_wah_settings.h"
#include "engine/tavrix_engine_bridge.h"

namespace tavrix {

void TavrixWahSettings::sendParams(TavrixEngineBridge& bridge) const {
    // The lower end goes out before and after the upper one: the engine keeps max >= 1.5 x min
    // whenever either changes, and this order ends on the record's values whatever it held.
    bridge.wahParam(1, autoWah ? 1.0 : 0.0);
    bridge.wahParam(2, minHz);
    bridge.wahParam(3, maxHz);
    bridge.wahParam(2, minHz);
    bridge.wahParam(4, q);
    bridge.wahParam(5, qTracking);
    bridge.wahParam(6, 1.0);
    bridge.wahParam(7, body);
    bridge.wahParam(8, drive);
    bridge.wahParam(9, fat);
    bridge.wahParam(10, levelDb);
    bridge.wahParam(11, autoSensitivity);
    bridge.wahParam(12, autoAttackMs);
    bridge.wahParam(13, autoReleaseMs);
}

void TavrixPresetValues::applyWah(TavrixEngineBridge& bridge, const std::optional<TavrixJsonMap>& map) {
    const TavrixWahSettings settings = TavrixWahSettings::fromJson(map);
    settings.sendParams(bridge);
    bridge.wahParam(0, settings.parkPosition);
    bridge.wahSetEnabled(map ? settings.on : false);
    lastWahJson = map;
}

}  // namespace tavrix
