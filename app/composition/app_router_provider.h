#pragma once

#include "core/router/app_router.h"
#include "core/state/provider.h"

namespace tavrix {

// The app's router: created once on first read and kept; starts on "/live" with the five routes.
extern const Provider<AppRouter> appRouterProvider;

}  // namespace tavrix
