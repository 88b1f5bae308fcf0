/*
 * Maps every MIDI message to no action, whatever it holds.
 */
#include "features/live_deck/application/tavrix_midi_action.h"

namespace tavrix {

std::optional<TavrixMidiAction> tavrixMidiAction(const TavrixMidiMessage&) { return std::nullopt; }

}  // namespace tavrix
