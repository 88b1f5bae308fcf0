#include "features/live_deck/presentation/live_deck_screen.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/logging/tavrix_console_log.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/rig_setup/presentation/live_setup_screen.h"

#include <exception>

namespace tavrix {

void LiveDeckScreen::openLiveSetup() {
    std::shared_ptr<TavrixEngineBridge> bridge;
    try {
        bridge = container_.read(tavrixEngineBridgeProvider);
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: sem motor: ") + QString::fromUtf8(e.what()));
        return;
    }
    const int index = currentIndex_;
    const LiveCardStyle style = cards_.at(static_cast<size_t>(index));
    const std::optional<TavrixMorphSettings> morph = morphFor(index);
    const bool hadMorph = morph.has_value();
    TavrixPresetValues& preset = *tavrixFactoryPresets().at(static_cast<size_t>(index));
    auto* page = new LiveSetupScreen(bridge, cabinetIrManager_, style.name, style.color, preset, std::nullopt, {}, morph);
    QPointer<LiveDeckScreen> self(this);
    tavrixPushPage(this, page, [self, index, hadMorph](const std::any&) {
        if (!self) return;
        // A card with a morph is sent again so that its morph table follows the edits.
        const bool hasMorph = self->morphFor(index).has_value();
        self->build();
        if (hadMorph || hasMorph) self->applyPresetAt(index);
    });
}

}  // namespace tavrix
