#pragma once

#include "core/state/provider.h"
#include "features/profile/application/tavrix_checkup_service.h"
#include "features/songs/application/song_library_providers.h"

namespace tavrix {

// The pre-show report: run again whenever the language, the engine bridge, the active show, the
// last backup time or the setlist repository changes, or when invalidated. Watching it keeps the
// engine bridge alive. Auto-dispose.
extern const Provider<SongAsyncValue<TavrixCheckupReport>> tavrixCheckupReportProvider;

}  // namespace tavrix
