#pragma once

#include "core/state/provider.h"
#include "features/tone_library/application/tone_library_keeper.h"

namespace tavrix {

// The app's kept tone library, over the library's default folder (ToneLibraryLocation) with the
// app's analysis, keeping the container's catalogue (toneLibraryIrSourceProvider) current. The
// tone library page, the pack flows and the start-up recovery all work through it.
extern const Provider<ToneLibraryKeeper> toneLibraryKeeperProvider;

}  // namespace tavrix
