#pragma once

namespace nam {

// Fills the model core's process-wide registries: the activations and the architecture parsers.
// The engine library calls it exactly once (initialiseEngineLibrary); a second call would find the
// parser names taken and raise.
void registerModelCore();

}  // namespace nam
