#pragma once

#include "core/router/app_router.h"
#include "core/state/provider.h"

namespace tavrix {

class ProviderContainer;

// Gives `container` the app's router (appRouterProvider): created once on first read and kept;
// starts on "/live" with the five routes, and holds the pages one page pushes over another by
// path: "/stage-desk" and "/tone-library" (the settings page), "/tone-match" (the tone library;
// its extra is the library's ToneMatchSaveClone), "/live-setup" (a LiveSetupRequest),
// "/effect-match" (an EffectMatchPageRequest), "/tuner" (the engine bridge), "/song-playback" and
// "/song-presets" (a SongPresetsRequest). A push with an extra of the wrong kind pushes nothing.
// The app and each test whose pages open other pages call it before the router's first read.
// [UI thread]
void provideTavrixAppRouter(ProviderContainer& container);

}  // namespace tavrix
