#pragma once

#include "core/state/provider.h"
#include "features/songs/application/library_track_player.h"
#include "features/songs/application/song_playback_controller.h"
#include "features/songs/application/song_playback_mixer.h"
#include "features/songs/infrastructure/spleeter_bridge_separation_engine.h"

namespace tavrix {

// The playback engine the player and the mixer of a container share: one per container, kept, and
// shut down when the container goes (an output's thread must stop while Qt is still up).
extern const Provider<AudioPlaybackEngine> audioPlaybackEngineProvider;
// Each lives while something watches it; the player and the mixer free their sources when they go,
// and the playback engine stays up.
extern const Provider<LibraryTrackPlayer> libraryTrackPlayerProvider;
extern const Provider<SongPlaybackMixer> songPlaybackMixerProvider;
// The stem separation bridge of a container's separation chains: one per container, kept, so that
// at most one separation program runs for it; the program is stopped when the container goes.
extern const Provider<SpleeterBridgeSeparationEngine> separationBridgeProvider;
// A controller over the watched mixer, preparing songs with the app's separation chain (over the
// container's bridge) and a new separation cache; its state is `state()`, and every change reaches
// the watchers.
extern const Provider<SongPlaybackController> songPlaybackControllerProvider;

}  // namespace tavrix
