#pragma once

#include "features/effects/domain/tavrix_phaser_settings.h"

#include <QObject>

#include <functional>

namespace tavrix {

class TavrixEngineBridge;

// The live rig's phaser: holds the current settings, sends every change to the engine and
// reports it. UI thread only.
class TavrixPhaserController : public QObject {
    Q_OBJECT
public:
    using EngineCallback = std::function<TavrixEngineBridge&()>;
    using ChangeCallback = std::function<void(const TavrixJsonMap& phaser)>;

    TavrixPhaserController(EngineCallback engine, ChangeCallback changed, QObject* parent = nullptr);

    const TavrixPhaserSettings& settings() const { return settings_; }

    // Applies the change, sends the whole set and the node state, reports the map, notifies.
    void update(const std::function<void(TavrixPhaserSettings&)>& change);
    void toggle();
    // Sends without reporting (after audio starts).
    void reapply(TavrixEngineBridge& bridge);
    // The engine restarts the sweep at phase 0.
    void restartCycle();
    // Takes a preset's phaser (already sent by the preset application) and notifies only.
    void onPresetApplied(const std::optional<TavrixJsonMap>& map);

signals:
    void changed();

private:
    TavrixPhaserSettings settings_;
    EngineCallback engine_;
    ChangeCallback changed_;
};

}  // namespace tavrix
