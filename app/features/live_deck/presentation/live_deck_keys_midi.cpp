/*
 * Turns foot-switch keys and MIDI messages into the same page actions: choosing a card, switching
 * the morph side and bypassing the effects. Key events of a focused control come through
 * eventFilter to onPedalKey; MIDI comes to onMidi, which offers the message to the expression
 * pedals before dispatchMidiAction sees it. Both routes meet in selectCard, stepCard, the morph
 * methods and toggleCleanBypass, so a key and a MIDI switch have the same effect.
 */
#include "features/live_deck/presentation/live_deck_screen.h"

#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/logging/tavrix_console_log.h"
#include "features/presets/domain/tavrix_factory_presets.h"

#include <QKeyEvent>

#include <exception>

namespace tavrix {

void LiveDeckScreen::toggleCleanBypass() {
    try {
        // A refused message changes nothing, on the page or in the engine.
        if (!container_.read(tavrixEngineBridgeProvider)->setMasterBypass(!cleanBypass_)) return;
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX LIMPO: nao enviado: ") + QString::fromUtf8(e.what()));
        return;
    }
    cleanBypass_ = !cleanBypass_;
    build();
}

// currentIndex_ changes before the apply, because repaints and morph lookups read it. The index is
// not checked here, so callers have to pass one that is in range.
void LiveDeckScreen::selectCard(int index) {
    currentIndex_ = index;
    applyPresetAt(index);
    build();
}

void LiveDeckScreen::stepCard(int delta) {
    // By card number, not by display order.
    const int count = static_cast<int>(tavrixFactoryPresets().size());
    // count is added before the modulo to keep the sum from going negative: with 8 cards, -1 from
    // card 0 gives (0 + 8 - 1) % 8 = 7, and +1 from card 7 gives 0. The preset list must not be
    // empty.
    selectCard((currentIndex_ + count + delta) % count);
}

// Returns whether the key was used. A latching morph, or a card without one, acts on the first
// press alone and reports repeats and releases as unused.
bool LiveDeckScreen::morphKey(bool pressed, bool repeat) {
    const auto morph = morphFor(currentIndex_);
    if (morph && morph->momentary) {
        // Held: B once on the press, A on the release; the repeats between do nothing.
        if (!repeat) setMorphB(pressed);
        return true;
    }
    if (!pressed || repeat) return false;
    toggleMorph();
    return true;
}

bool LiveDeckScreen::onPedalKey(QKeyEvent* event, bool pressed) {
    const int key = event->key();
    const bool repeat = event->isAutoRepeat();
    // Handled ahead of the press filter below, since a momentary morph needs the release too.
    if (key == Qt::Key_M || key == Qt::Key_Space) return morphKey(pressed, repeat);
    if (!pressed || repeat) return false;
    switch (key) {
        case Qt::Key_L: toggleCleanBypass(); return true;
        case Qt::Key_PageDown:
        case Qt::Key_Right: stepCard(1); return true;
        case Qt::Key_PageUp:
        case Qt::Key_Left: stepCard(-1); return true;
        default: return false;
    }
}

bool LiveDeckScreen::eventFilter(QObject* watched, QEvent* event) {
    const bool pressed = event->type() == QEvent::KeyPress;
    if (!pressed && event->type() != QEvent::KeyRelease) return QWidget::eventFilter(watched, event);
    // A focused control gets no foot-switch key: the arrows would move the focus and Space would
    // press the control in place of MORPH.
    auto* key = static_cast<QKeyEvent*>(event);
    if (onPedalKey(key, pressed)) return true;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == morphButton_ && enter) {
        // Enter on MORPH is consumed whatever morphKey returns, so the button's own key handling
        // cannot add a second action.
        morphKey(pressed, key->isAutoRepeat());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LiveDeckScreen::onMidi(const TavrixMidiMessage& message) {
    // The pedals first: with the default rig they own CC 11, CC 7 and the wah switch.
    if (wahExp_ && wahExp_->feedMidi(message.status, message.data1, message.data2)) return;
    const auto action = tavrixMidiAction(message);
    if (!action) return;
    dispatchMidiAction(*action);
}

void LiveDeckScreen::dispatchMidiAction(const TavrixMidiAction& action) {
    const auto momentary = [this] {
        const auto morph = morphFor(currentIndex_);
        return morph && morph->momentary;
    };
    switch (action.type) {
        case TavrixMidiActionType::selectCard: {
            // Program changes follow the display order.
            if (action.card < 0 || action.card >= static_cast<int>(cardOrder_.size())) return;
            const int target = cardOrder_[static_cast<size_t>(action.card)];
            // Sending the current card's number again flips its morph side; a card without a morph
            // is applied afresh. With a display order starting 2, 0, the number 0 picks card 2.
            if (target == currentIndex_ && morphFor(target)) {
                setMorphB(!morphOnB_);
            } else {
                selectCard(target);
            }
            return;
        }
        case TavrixMidiActionType::expressionMorph: expressionMorph(action.value); return;
        case TavrixMidiActionType::volumePedal:
            try {
                container_.read(tavrixEngineBridgeProvider)->setVolumePedal(action.value);
            } catch (const std::exception& e) {
                tavrixConsoleLog(QStringLiteral("TAVRIX MIDI: volume nao enviado: ") + QString::fromUtf8(e.what()));
            }
            return;
        case TavrixMidiActionType::morphPress:
            if (momentary()) {
                setMorphB(true);
            } else {
                toggleMorph();
            }
            return;
        case TavrixMidiActionType::morphRelease:
            // A latching morph already switched on the press, so its release is ignored.
            if (momentary()) setMorphB(false);
            return;
        case TavrixMidiActionType::cleanToggle: toggleCleanBypass(); return;
        case TavrixMidiActionType::phaserToggle:
            if (phaser_) {
                try {
                    phaser_->toggle();
                } catch (const std::exception& e) {
                    tavrixConsoleLog(QStringLiteral("TAVRIX MIDI: phaser nao enviado: ") + QString::fromUtf8(e.what()));
                }
            }
            return;
        case TavrixMidiActionType::nextPreset: stepCard(1); return;
        case TavrixMidiActionType::previousPreset: stepCard(-1); return;
    }
}

}  // namespace tavrix
