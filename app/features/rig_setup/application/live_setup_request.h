#pragma once

#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/morph/domain/tavrix_morph_settings.h"
#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class TavrixEngineBridge;

// The extra value of a push of "/live-setup": what the rig setup editor is opened on.
struct LiveSetupRequest {
    std::shared_ptr<TavrixEngineBridge> bridge;
    TavrixCabinetIrManager cabinetIrManager{TavrixCabinetIrManager::Options{}};  // the opener sets its own
    QString presetName;
    unsigned accentArgb = 0xFF000000u;  // 0xAARRGGBB
    // Edited in place; the opener keeps it alive while the editor is open.
    TavrixPresetValues* values = nullptr;
    std::optional<QString> songContextLabel;
    // Song mode's save: gets the edited record and calls `done` once the song is stored.
    std::function<void(TavrixPresetValues& values, std::function<void()> done)> saveToSong;
    std::optional<TavrixMorphSettings> morph;
};

}  // namespace tavrix
