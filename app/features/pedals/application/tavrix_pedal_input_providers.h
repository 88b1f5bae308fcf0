#pragma once

#include "core/state/provider.h"
#include "features/pedals/application/tavrix_game_pedal_input.h"
#include "features/pedals/application/tavrix_midi_input.h"

namespace tavrix {

// The inputs of a container's pages over the system's back ends, one of each per container, kept:
// made on first use, not started (whoever takes messages starts them), closed when the container
// goes. Tests give their container their own.
extern const Provider<TavrixMidiInput> tavrixMidiInputProvider;
extern const Provider<TavrixGamePedalInput> tavrixGamePedalInputProvider;

}  // namespace tavrix
