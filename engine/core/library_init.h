#pragma once

namespace tavrix {

// [any thread] Fills the process-wide registries (model architectures and the like). Idempotent;
// the shared library calls it when loaded, tests call it before using the registries.
void initialiseEngineLibrary();

}  // namespace tavrix
