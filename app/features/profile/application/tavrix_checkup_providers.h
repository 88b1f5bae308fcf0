#pragma once

#include "core/state/provider.h"
#include "core/state/provider_container.h"
#include "features/profile/application/tavrix_checkup_service.h"
#include "features/songs/application/song_library_providers.h"

#include <functional>
#include <memory>

namespace tavrix {

// The pre-show report: run again whenever the language, the engine bridge, the active show, the
// last backup time or the setlist repository changes, or when invalidated. Watching it keeps the
// engine bridge alive. Auto-dispose.
extern const Provider<SongAsyncValue<TavrixCheckupReport>> tavrixCheckupReportProvider;

// For the pages: a report that cannot even be made (no engine bridge) reads as failed, never as an
// exception, and the next read tries again.
std::shared_ptr<SongAsyncValue<TavrixCheckupReport>> tavrixCheckupReportOrFailure(ProviderContainer& container);
ProviderSubscription tavrixWatchCheckupReport(ProviderContainer& container, std::function<void()> onChange);

}  // namespace tavrix
