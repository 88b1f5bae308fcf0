#pragma once

namespace tavrix {

class LiveDeckScreen;
class TavrixCabinetIrManager;

// What the Live page's own files share and nothing outside them uses.
namespace live_deck_detail {

constexpr int kPanelGlow = 10;  // room around the current preset panel's border for its glow

// Runs the page's start-up chain (live_deck_startup.cpp) with a copy of the page's cabinet manager.
void runLiveDeckStartup(LiveDeckScreen* page, const TavrixCabinetIrManager& cabinet);

}  // namespace live_deck_detail

}  // namespace tavrix
