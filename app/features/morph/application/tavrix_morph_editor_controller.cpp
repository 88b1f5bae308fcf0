/*
 * Keeps the morph being edited and pushes it to the engine. An edit changes the settings, emits
 * changed() so the page redraws, then rebuilds and sends the table; the momentary flag is only
 * stored, as the table does not carry it. Saving goes through the opener's actions, whose
 * callbacks may arrive after this object is gone.
 */
#include "features/morph/application/tavrix_morph_editor_controller.h"

#include "engine/tavrix_engine_bridge.h"
#include "features/morph/application/tavrix_morph_protocol.h"

#include <QPointer>

#include <cstdio>
#include <exception>

namespace tavrix {

// The settings are built from the member sideA_, since the parameter has been moved from by then;
// sideA_ must therefore stay declared before s_.
TavrixMorphEditorController::TavrixMorphEditorController(std::shared_ptr<TavrixEngineBridge> bridge,
                                                         TavrixPresetValues sideA,
                                                         std::optional<TavrixMorphSettings> current,
                                                         TavrixGuitarSettings currentGuitar,
                                                         TavrixMorphEditorActions actions, QObject* parent)
    : QObject(parent),
      bridge_(std::move(bridge)),
      sideA_(std::move(sideA)),
      s_(current ? TavrixMorphSettings{current->b.copy(), current->riseMs, current->fallMs, current->momentary}
                 : TavrixMorphSettings::fromA(sideA_)),
      currentGuitar_(currentGuitar),
      actions_(std::move(actions)),
      openedWithMorph_(current.has_value()) {}

void TavrixMorphEditorController::open() { send(); }

bool TavrixMorphEditorController::send() {
    const TavrixMorphTable table = buildTavrixMorphTable(sideA_, s_.b, sentKeys_);
    bool ok = false;
    try {
        ok = bridge_ && sendTavrixMorphTable(*bridge_, table, s_.riseMs, s_.fallMs);
    } catch (const std::exception& e) {
        // A disposed bridge: the page stays usable and shows the note like any refused table.
        std::fprintf(stderr, "TAVRIX MORPH: %s\n", e.what());
    }
    // Only an accepted table adds its keys, and the set never shrinks, so each later build is told
    // of all keys sent so far.
    if (ok) sentKeys_.insert(table.keys.begin(), table.keys.end());
    if (!ok && !lastSendFailed_) std::fprintf(stderr, "%s\n", kBusyLog.toUtf8().constData());
    // Signals only when the outcome flips: two refusals in a row log and emit once, and the next
    // success emits again to clear the note.
    const bool noteChanged = lastSendFailed_ != !ok;
    lastSendFailed_ = !ok;
    if (noteChanged) emit changed();
    return ok;
}

void TavrixMorphEditorController::edit(const std::function<void(TavrixPresetValues& b)>& change) {
    change(s_.b);
    emit changed();
    send();
}

void TavrixMorphEditorController::editM2(const std::function<void(TavrixPresetValues& b)>& change) {
    change(s_.b);
    // Never cleared, not even by resetBToA(), so listen() keeps calling applyM2 after B has been
    // edited back to match A.
    m2Edited_ = true;
    emit changed();
    send();
    if (listeningToB_ && actions_.applyM2) actions_.applyM2(s_.b);
}

void TavrixMorphEditorController::listen(bool toB) {
    listeningToB_ = toB;
    try {
        if (bridge_) bridge_->morphEvent(tavrix_morph_code::kSide, toB ? 1.0 : 0.0);
    } catch (const std::exception& e) {
        // A bridge that throws is only logged, so the page still updates and the side's switches
        // are still applied.
        std::fprintf(stderr, "TAVRIX MORPH: %s\n", e.what());
    }
    emit changed();
    if ((tavrixMorphHasM2(sideA_, s_.b) || m2Edited_) && actions_.applyM2) actions_.applyM2(toB ? s_.b : sideA_);
}

void TavrixMorphEditorController::setMomentary(bool on) {
    s_.momentary = on;
    emit changed();
}

void TavrixMorphEditorController::setRiseMs(double ms) {
    s_.riseMs = ms;
    emit changed();
    send();
}

void TavrixMorphEditorController::setFallMs(double ms) {
    s_.fallMs = ms;
    emit changed();
    send();
}

void TavrixMorphEditorController::resetBToA() {
    TavrixMorphSettings fresh = TavrixMorphSettings::fromA(sideA_);
    fresh.riseMs = s_.riseMs;
    fresh.fallMs = s_.fallMs;
    s_ = std::move(fresh);
    emit changed();
    send();
}

// The first side with a guitar model supplies all five values. If B has no model but A does, A's
// position, volume and tone are shown, whatever B holds.
TavrixGuitarSettings TavrixMorphEditorController::guitarShownForB() const {
    for (const TavrixPresetValues* side : {&s_.b, &sideA_}) {
        if (side->guitarModel) {
            return TavrixGuitarSettings{*side->guitarModel, side->guitarPosition, side->guitarVolume, side->guitarTone,
                                        side->guitarPiezoFx};
        }
    }
    return currentGuitar_;
}

void TavrixMorphEditorController::save(bool remove) {
    // The action may finish after the page has closed; the guarded pointer then turns the callback
    // into a no-op.
    QPointer<TavrixMorphEditorController> self(this);
    auto done = [self] {
        if (self) emit self->closeRequested();
    };
    if (!actions_.save) {
        done();
        return;
    }
    actions_.save(remove ? std::nullopt : std::optional<TavrixMorphSettings>(s_), done);
}

void TavrixMorphEditorController::saveAsPreset(const std::optional<QString>& name) {
    if (!name) return;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty()) return;
    QPointer<TavrixMorphEditorController> self(this);
    // A copy taken now, so edits made while the card is being saved don't reach the preset.
    const TavrixMorphSettings settings = s_;
    auto finish = [self, trimmed] {
        if (!self) return;
        emit self->message(QStringLiteral("Preset \"%1\" salvo em MEUS PRESETS com o MORPH").arg(trimmed));
        emit self->closeRequested();
    };
    // The preset is saved even when the page has gone meanwhile; only the message needs it open.
    auto asPreset = [saveAsPreset = actions_.saveAsPreset, trimmed, settings, finish] {
        if (saveAsPreset) {
            saveAsPreset(trimmed, settings, finish);
        } else {
            finish();
        }
    };
    if (actions_.save) {
        // The preset step runs only from the card save's callback; an action that never calls it
        // leaves the preset unsaved and the editor open.
        actions_.save(settings, asPreset);
    } else {
        asPreset();
    }
}

}  // namespace tavrix
