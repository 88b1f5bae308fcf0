/*
 * Sends the phaser settings to the engine and keeps the controller's copy in step. Edits pass
 * through update(), which changes the copy, sends it, and then tells the owner and the listeners.
 * Presets go to the engine through applyPhaser(), so onPresetApplied() only takes over the values.
 */
#include "features/effects/application/tavrix_phaser_controller.h"

#include "engine/tavrix_engine_bridge.h"

namespace tavrix {

void TavrixPhaserSettings::sendParams(TavrixEngineBridge& bridge) const {
    // The upper end goes out before and after the lower one (the engine keeps max >= 1.5 x min).
    bridge.phaserParam(0, rateHz);
    bridge.phaserParam(1, depth);
    // Moving from 300-1000 to 900-2000, a minimum sent first would need a maximum of 1350. Moving
    // down from a minimum of 900 to 200-800, the first 800 is too low for the old minimum and the
    // second send makes it hold.
    bridge.phaserParam(3, maxHz);
    bridge.phaserParam(2, minHz);
    bridge.phaserParam(3, maxHz);
    bridge.phaserParam(4, feedback);
    bridge.phaserParam(5, mix);
    bridge.phaserParam(6, static_cast<double>(stages));
    bridge.phaserParam(7, triangle ? 1.0 : 0.0);
    bridge.phaserParam(8, color ? 1.0 : 0.0);
    bridge.phaserParam(9, levelDb);
}

void TavrixPresetValues::applyPhaser(TavrixEngineBridge& bridge, const std::optional<TavrixJsonMap>& map) {
    const TavrixPhaserSettings settings = TavrixPhaserSettings::fromJson(map);
    settings.sendParams(bridge);
    // No map means off, whatever the settings read from it say.
    bridge.phaserSetEnabled(map ? settings.on : false);
    lastPhaserJson = map;
}

TavrixPhaserController::TavrixPhaserController(EngineCallback engine, ChangeCallback changed, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), changed_(std::move(changed)) {}

void TavrixPhaserController::update(const std::function<void(TavrixPhaserSettings&)>& change) {
    change(settings_);
    TavrixEngineBridge& bridge = engine_();
    settings_.sendParams(bridge);
    bridge.phaserSetEnabled(settings_.on);
    // The owner gets the new JSON before the signal, so listeners that read it back find the
    // current values.
    if (changed_) changed_(settings_.toJson());
    emit changed();
}

void TavrixPhaserController::toggle() {
    update([](TavrixPhaserSettings& s) { s.on = !s.on; });
}

// Sends without notifying, since the settings themselves haven't changed.
void TavrixPhaserController::reapply(TavrixEngineBridge& bridge) {
    settings_.sendParams(bridge);
    bridge.phaserSetEnabled(settings_.on);
}

void TavrixPhaserController::restartCycle() { engine_().phaserParam(10, 0.0); }

// Sending or calling changed_ here would report the preset's own values back as an edit.
void TavrixPhaserController::onPresetApplied(const std::optional<TavrixJsonMap>& map) {
    settings_ = TavrixPhaserSettings::fromJson(map);
    emit changed();
}

}  // namespace tavrix
