/*
 * Runs the current card's morph between its sides A and B. morphFor finds the settings and
 * sendMorphTable loads them into the engine; setMorphB and expressionMorph then move between the
 * sides by sending an event, applying the discrete settings through applyMorphDiscrete where the
 * sides need it, and repainting. After a side switch a timer reads the engine's position until it
 * arrives. The editor gets callbacks guarded by a token, so those that change a card or the rig
 * stop working once that editor is closed or dropped.
 */
#include "features/live_deck/presentation/live_deck_screen.h"

#include "core/router/app_router.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/logging/tavrix_console_log.h"
#include "features/morph/application/morph_editor_request.h"
#include "features/morph/application/tavrix_morph_card_actions.h"
#include "features/morph/application/tavrix_morph_editor_controller.h"
#include "features/morph/application/tavrix_morph_protocol.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/morph/domain/tavrix_morph_table.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include <cmath>
#include <exception>

namespace tavrix {

namespace {

namespace code = tavrix_morph_code;

// About 30 position reads a second; with the limit of 450 below, a follow-up that never arrives
// ends after 451 x 33 ms, near 15 seconds.
constexpr int kFollowMs = 33;
constexpr int kFollowMaxTicks = 450;  // the follow-up stops at the tick after this one

TavrixPresetValues& cardPreset(int index) { return *tavrixFactoryPresets().at(static_cast<size_t>(index)); }

void logFailure(const char* what, const std::exception& e) {
    tavrixConsoleLog(QStringLiteral("TAVRIX MORPH: ") + QString::fromUtf8(what) + QStringLiteral(": ") +
                     QString::fromUtf8(e.what()));
}

TavrixTimers& eventLoopTimers() {
    static EventLoopTimers timers;
    return timers;
}

}  // namespace

// A preset's own map wins; without one the page's morph store is asked. A map that fails to parse
// is cached as no morph, so the message is logged once for that map and not at each repaint, where
// build asks for each card shown.
std::optional<TavrixMorphSettings> LiveDeckScreen::morphFor(int index) const {
    const auto& presets = tavrixFactoryPresets();
    if (index < 0 || index >= static_cast<int>(presets.size())) return std::nullopt;
    const TavrixPresetValues& preset = *presets[static_cast<size_t>(index)];
    if (!preset.morphJson) return morphs_.morphOf(cardKey(index), preset);
    // The card holds its map by value: a parse stays good while the card's map equals it.
    if (morphCache_.size() < presets.size()) morphCache_.resize(presets.size());
    auto& entry = morphCache_[static_cast<size_t>(index)];
    if (!entry || entry->parsed != *preset.morphJson) {
        std::optional<TavrixMorphSettings> settings;
        try {
            settings = TavrixMorphSettings::fromJson(*preset.morphJson);
        } catch (const std::exception& e) {
            tavrixConsoleLog(QStringLiteral("TAVRIX MORPH: morph ignorado: ") + QString::fromUtf8(e.what()));
        }
        entry = MorphCacheEntry{*preset.morphJson, std::move(settings)};
    }
    return entry->settings;
}

// Resets the morph state for a newly applied card before its table goes out. The follow-up is
// cancelled first, or its next tick would write the old position back. A card without a morph
// still gets the reset but sends no table.
void LiveDeckScreen::sendMorphTable(TavrixEngineBridge& bridge, int index) {
    cancelMorphFollow();
    // Callers repaint before they apply a card, so a side or ring still showing is repainted here.
    const bool shown = morphOnB_ || morphPosition_ != 0.0;
    morphOnB_ = false;
    morphPosition_ = 0.0;
    // The card starts on A, so the pedal's next value switches the discrete settings to its side.
    expressionOnB_ = false;
    if (shown) build();
    const auto morph = morphFor(index);
    if (!morph) return;
    if (!sendTavrixMorphTable(bridge, buildTavrixMorphTable(cardPreset(index), morph->b), morph->riseMs,
                              morph->fallMs)) {
        tavrixConsoleLog(TavrixMorphEditorController::kBusyLog);
    }
}

void LiveDeckScreen::setMorphB(bool b) {
    const auto morph = morphFor(currentIndex_);
    if (!morph) return;
    try {
        const auto bridge = container_.read(tavrixEngineBridgeProvider);
        morphOnB_ = b;
        // The engine first, the repaint after: the switch is not held up by the page.
        bridge->morphEvent(code::kSide, b ? 1.0 : 0.0);
        const TavrixPresetValues& a = cardPreset(currentIndex_);
        if (tavrixMorphHasM2(a, morph->b)) applyMorphDiscrete(bridge, b ? morph->b : a);
    } catch (const std::exception& e) {
        logFailure("troca de lado falhou", e);
        return;
    }
    build();
    startMorphFollow();
}

// The pointer is cleared before the deferred delete, so a tick that still fires finds a different
// context and returns. deleteLater is needed because a tick may cancel its own follow-up, and a
// plain delete would destroy the context while its callback is running.
void LiveDeckScreen::cancelMorphFollow() {
    if (QObject* context = morphFollow_.data()) {
        morphFollow_ = nullptr;
        context->deleteLater();
    }
}

void LiveDeckScreen::startMorphFollow() {
    cancelMorphFollow();
    auto* context = new QObject(this);
    morphFollow_ = context;
    morphFollowTicks_ = 0;
    TavrixTimers& timers = services_.timers ? *services_.timers : eventLoopTimers();
    timers.every(kFollowMs, context, [this, context] {
        if (morphFollow_ != context) return;  // cancelled; the context goes at the next event loop pass
        ++morphFollowTicks_;
        double position = 0.0;
        try {
            position = container_.read(tavrixEngineBridgeProvider)->morphPosition();
        } catch (const std::exception& e) {
            logFailure("posicao ilegivel", e);
            cancelMorphFollow();
            return;
        }
        morphPosition_ = position;
        build();
        // Ends once the position is within 0.001 of the target side: heading for B, 0.9995 is
        // 0.0005 short and stops, while 0.95 goes on.
        const double d = position - (morphOnB_ ? 1.0 : 0.0);
        if (d == 0.0 || std::abs(d) < 0.001 || morphFollowTicks_ > kFollowMaxTicks) cancelMorphFollow();
    });
}

void LiveDeckScreen::toggleMorph() {
    if (!morphFor(currentIndex_)) {
        openMorphEditor();
        return;
    }
    setMorphB(!morphOnB_);
}

// Follows the pedal: the engine gets each position, but the discrete settings are applied only
// when the pedal crosses 0.5, which itself counts as B. For 0.4, 0.5, 0.7 starting on A they are
// applied at most once, at 0.5.
void LiveDeckScreen::expressionMorph(double position) {
    const auto morph = morphFor(currentIndex_);
    if (!morph) return;
    const bool side = position >= 0.5;
    try {
        const auto bridge = container_.read(tavrixEngineBridgeProvider);
        bridge->morphEvent(code::kPosition, position);
        if (side != expressionOnB_) {
            expressionOnB_ = side;
            const TavrixPresetValues& a = cardPreset(currentIndex_);
            if (tavrixMorphHasM2(a, morph->b)) applyMorphDiscrete(bridge, side ? morph->b : a);
        }
    } catch (const std::exception& e) {
        logFailure("pedal de expressao falhou", e);
        return;
    }
    morphPosition_ = position;
    morphOnB_ = side;
    build();
}

void LiveDeckScreen::applyMorphDiscrete(const std::shared_ptr<TavrixEngineBridge>& bridge,
                                        const TavrixPresetValues& values) {
    applyTavrixMorphSideOnRig(bridge, values, cardPreset(currentIndex_), guitar_, cabinetIrManager_);
}

void LiveDeckScreen::openMorphEditor() {
    if (morphPage_) return;
    std::shared_ptr<TavrixEngineBridge> bridge;
    try {
        bridge = container_.read(tavrixEngineBridgeProvider);
    } catch (const std::exception& e) {
        logFailure("editor nao aberto", e);
        return;
    }
    const int index = currentIndex_;
    const LiveCardStyle& style = cards_.at(static_cast<size_t>(index));
    // The key is fixed now, with the bank current at opening.
    const QString key = cardKey(index);
    // Opening, closing and dropping an editor each raise the token, so a callback holding an older
    // number gets a null page from live. The QPointer covers the page's own deletion.
    const int token = ++morphEditorToken_;
    QPointer<LiveDeckScreen> self(this);
    auto live = [self, token]() -> LiveDeckScreen* {
        return self && self->morphEditorToken_ == token ? self.data() : nullptr;
    };

    TavrixMorphEditorActions actions;
    // done is called even when the page is gone, so the editor is not left waiting for the save to
    // finish.
    actions.save = [live, key](std::optional<TavrixMorphSettings> settings, TavrixMorphEditorActions::Done done) {
        if (LiveDeckScreen* page = live()) page->morphs_.save(key, cardPreset(page->currentIndex_), settings);
        done();
    };
    actions.applyM2 = [live, bridge](const TavrixPresetValues& side) {
        LiveDeckScreen* page = live();
        if (!page) return;
        try {
            page->applyMorphDiscrete(bridge, side);
        } catch (const std::exception& e) {
            logFailure("previa falhou", e);
        }
    };
    auto store = std::make_shared<TavrixUserPresetStore>(services_.cabinet.preferences,
                                                         container_.read(tavrixPresetVaultProvider));
    actions.saveAsPreset = [live, store](const QString& name, const TavrixMorphSettings& settings,
                                         TavrixMorphEditorActions::Done done) {
        LiveDeckScreen* page = live();
        if (!page) {
            done();
            return;
        }
        saveTavrixMorphAsUserPreset(*store, cardPreset(page->currentIndex_), name, settings,
                                    page->cabinetIrManager_.selectedId(), std::move(done));
    };

    MorphEditorRequest request;
    request.bridge = bridge;
    request.cardName = style.name;
    request.cardArgb = style.color.rgba();
    request.sideA = cardPreset(index);
    request.morph = morphFor(index);
    request.guitar = guitar_;
    request.actions = std::move(actions);
    // Checks only that the page exists, not the token, so a message that arrives after the editor
    // closed is still shown.
    request.showMessage = [self](const QString& text) {
        if (self) self->message_->showFor(text);
    };
    auto closed = [live](const std::any&) {
        if (LiveDeckScreen* page = live()) page->morphEditorClosed();
    };
    morphPage_ =
        container_.read(appRouterProvider)->push(this, QStringLiteral("/morph-editor"), std::move(request), closed);
}

// Previews may have changed the rig through applyM2, so the current card is applied again once the
// editor is gone.
void LiveDeckScreen::morphEditorClosed() {
    ++morphEditorToken_;
    morphPage_ = nullptr;
    build();
    applyPresetAt(currentIndex_);
}

// Closes the editor without the repaint and re-apply of morphEditorClosed: raising the token first
// turns the closed callback into a no-op. A page that no host holds, or that its host does not
// pop, is deleted directly.
void LiveDeckScreen::dropMorphEditor() {
    ++morphEditorToken_;
    QWidget* page = morphPage_.data();
    morphPage_ = nullptr;
    if (!page) return;
    if (TavrixPageHost* host = TavrixPageHost::of(page); host && host->pop(page)) return;
    delete page;
}

}  // namespace tavrix
