/*
 * Opens the live setup page for the current card, handing it a request that points at that card's
 * own preset values, then repaints on return and, where a morph is involved, sends the card to the
 * engine again.
 */
#include "features/live_deck/presentation/live_deck_screen.h"

#include "core/router/app_router.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/logging/tavrix_console_log.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/rig_setup/application/live_setup_request.h"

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
    // Fixed here and captured below, so the return step works on the card that was opened.
    const int index = currentIndex_;
    const LiveCardStyle style = cards_.at(static_cast<size_t>(index));
    const std::optional<TavrixMorphSettings> morph = morphFor(index);
    const bool hadMorph = morph.has_value();
    TavrixPresetValues& preset = *tavrixFactoryPresets().at(static_cast<size_t>(index));
    LiveSetupRequest request;
    request.bridge = bridge;
    request.cabinetIrManager = cabinetIrManager_;
    request.presetName = style.name;
    request.accentArgb = style.color.rgba();
    // A pointer, not a copy: edits made through it land directly in the shared factory preset.
    request.values = &preset;
    request.morph = morph;
    QPointer<LiveDeckScreen> self(this);
    const auto router = container_.read(appRouterProvider);
    router->push(this, QStringLiteral("/live-setup"), std::move(request), [self, index, hadMorph](const std::any&) {
        if (!self) return;
        // A card with a morph is sent again so that its morph table follows the edits.
        const bool hasMorph = self->morphFor(index).has_value();
        self->build();
        // hadMorph covers a morph removed during setup; a card without one before and after is
        // only repainted.
        if (hadMorph || hasMorph) self->applyPresetAt(index);
    });
}

}  // namespace tavrix
