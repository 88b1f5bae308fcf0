#pragma once

#include "features/guitar/domain/tavrix_guitar_settings.h"
#include "features/morph/application/tavrix_morph_editor_controller.h"
#include "features/morph/domain/tavrix_morph_settings.h"
#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class TavrixEngineBridge;

// The extra value of a push of "/morph-editor": the live card the editor is opened on and what
// the opener does with its results.
struct MorphEditorRequest {
    std::shared_ptr<TavrixEngineBridge> bridge;
    QString cardName;
    unsigned cardArgb = 0xFF000000u;  // 0xAARRGGBB
    TavrixPresetValues sideA{QString()};
    std::optional<TavrixMorphSettings> morph;
    TavrixGuitarSettings guitar;
    TavrixMorphEditorActions actions;
    // Shows one of the editor's messages (a preset saved) on the opener's page.
    std::function<void(const QString& text)> showMessage;
};

}  // namespace tavrix
