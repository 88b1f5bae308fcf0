/*
 * Answers which morph a card has: an index outside the factory preset list gives no value, and a
 * valid one is looked up in the page's morph store by the card's key together with its factory
 * preset.
 */
#include "features/live_deck/presentation/live_deck_screen.h"

#include "features/live_deck/domain/tavrix_factory_presets.h"

namespace tavrix {

std::optional<TavrixMorphSettings> LiveDeckScreen::morphFor(int index) const {
    if (index < 0 || index >= static_cast<int>(tavrixFactoryPresets().size())) return std::nullopt;
    return morphs_.morphOf(cardKey(index), *tavrixFactoryPresets().at(static_cast<size_t>(index)));
}

void LiveDeckScreen::setMorphB(bool) {}
void LiveDeckScreen::toggleMorph() {}
void LiveDeckScreen::expressionMorph(double) {}
void LiveDeckScreen::openMorphEditor() {}
void LiveDeckScreen::toggleCleanBypass() {}
void LiveDeckScreen::onMidi(const TavrixMidiMessage&) {}
bool LiveDeckScreen::onPedalKey(QKeyEvent*, bool) { return false; }

}  // namespace tavrix
