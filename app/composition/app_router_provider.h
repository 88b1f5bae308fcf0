#pragma once

#include "core/router/app_router.h"
#include "core/state/provider.h"

namespace tavrix {

// The app's router: created once on first read and kept; starts on "/live" with the five routes.
// Its first read also adds the pushed pages.
extern const Provider<AppRouter> appRouterProvider;

// The pages one page pushes over another by path (PushedPages): "/stage-desk" and
// "/tone-library" over the settings page, "/tone-match" over the tone library page (its extra is
// the library's ToneMatchSaveClone). Adding them again changes nothing. [UI thread]
void addTavrixPushedPages();

}  // namespace tavrix
