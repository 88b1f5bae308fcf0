#include "features/live_deck/presentation/live_deck_screen.h"

namespace tavrix {

void LiveDeckScreen::setMorphB(bool) {}
void LiveDeckScreen::toggleMorph() {}
void LiveDeckScreen::expressionMorph(double) {}
void LiveDeckScreen::openMorphEditor() {}
void LiveDeckScreen::toggleCleanBypass() {}
void LiveDeckScreen::onMidi(const TavrixMidiMessage&) {}
bool LiveDeckScreen::onPedalKey(QKeyEvent*, bool) { return false; }

}  // namespace tavrix
