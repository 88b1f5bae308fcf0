/*
 * Describes the command a MIDI message maps to. The type decides whether card, value or neither
 * payload carries meaning, so code that handles an action should switch on type before reading the
 * other fields.
 */
#pragma once

#include "features/pedals/application/tavrix_midi_input.h"

#include <optional>

namespace tavrix {

enum class TavrixMidiActionType {
    selectCard,
    expressionMorph,
    volumePedal,
    morphPress,
    morphRelease,
    cleanToggle,
    phaserToggle,
    nextPreset,
    previousPreset,
};

struct TavrixMidiAction {
    TavrixMidiActionType type = TavrixMidiActionType::selectCard;
    int card = 0;       // selectCard
    double value = 0;   // expressionMorph, volumePedal
    bool operator==(const TavrixMidiAction&) const = default;
};

// The fixed MIDI map; channels are ignored.
std::optional<TavrixMidiAction> tavrixMidiAction(const TavrixMidiMessage& message);

}  // namespace tavrix
