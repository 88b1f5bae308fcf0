/*
 * Wires the morph editor to one Live card: the editor's actions are closures that write to the
 * card's morph, drive the engine or store a user preset. Errors thrown while the rig is being
 * changed end on stderr here, so they do not travel on through Qt's event handling. Closing the
 * editor applies the card again with whatever morph it holds by then.
 */
#include "features/live_deck/presentation/live_card_morph_editor.h"

#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/live_deck/application/tavrix_morph_card_actions.h"
#include "features/live_deck/application/tavrix_morph_protocol.h"
#include "features/live_deck/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/live_deck/infrastructure/tavrix_user_preset_store.h"
#include "features/live_deck/presentation/morph_editor_screen.h"

#include <QDialog>

#include <cstdio>
#include <exception>

namespace tavrix {

namespace {

TavrixGuitarSettings currentGuitar() {
    const TavrixCurrentGuitar& g = TavrixPresetValues::currentGuitar;
    return TavrixGuitarSettings{g.model, g.position, g.volume, g.tone, TavrixPresetValues::currentGuitarPiezoFx};
}

}  // namespace

QDialog* openLiveCardMorphEditor(QWidget* page, std::shared_ptr<TavrixEngineBridge> bridge, LiveMorphCard card,
                                 TavrixLiveMorphs& morphs, std::shared_ptr<TavrixUserPresetStore> store,
                                 std::function<void(const QString&)> message, std::function<void()> closed) {
    // Must not be null, because it is dereferenced below. The closures keep this pointer and a
    // reference to `morphs`, so both have to outlive the dialog.
    TavrixPresetValues* preset = card.preset;
    const QString key = card.key;
    TavrixMorphEditorActions actions;
    actions.save = [&morphs, preset, key](std::optional<TavrixMorphSettings> s, TavrixMorphEditorActions::Done done) {
        morphs.save(key, *preset, s);
        done();
    };
    actions.applyM2 = [bridge, preset](const TavrixPresetValues& side) {
        try {
            applyTavrixMorphSideOnRig(bridge, side, *preset, currentGuitar(), TavrixCabinetIrManager());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TAVRIX MORPH: %s\n", e.what());
        }
    };
    // The cabinet selection is read when the user saves, not when the editor opens, so a change
    // made in between counts.
    actions.saveAsPreset = [store, preset](const QString& name, const TavrixMorphSettings& s,
                                           TavrixMorphEditorActions::Done done) {
        saveTavrixMorphAsUserPreset(*store, *preset, name, s, TavrixCabinetIrManager().selectedId(), std::move(done));
    };
    auto* editor = new MorphEditorScreen(bridge, card.name, card.colour, *preset, morphs.morphOf(key, *preset),
                                         currentGuitar(), std::move(actions));
    // `page` is the context object, so the connection goes away with it and `message` is not
    // called for a destroyed page.
    QObject::connect(editor, &MorphEditorScreen::message, page, [message](const QString& text) {
        if (message) message(text);
    });
    // The morph is looked up again on closing, so one saved in the editor is the one applied.
    // `closed` stands after the catch and runs even when applying fails.
    return openMorphEditorPage(page, editor, [bridge, preset, key, &morphs, closed] {
        try {
            applyTavrixCardWithMorph(*bridge, *preset, morphs.morphOf(key, *preset));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TAVRIX MORPH: %s\n", e.what());
        }
        if (closed) closed();
    });
}

}  // namespace tavrix
