#include "features/live_deck/presentation/live_deck_screen.h"

namespace tavrix {

void LiveDeckScreen::openLiveSetup() {}

}  // namespace tavrix
