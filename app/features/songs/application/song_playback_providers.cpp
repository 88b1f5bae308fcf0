#include "features/songs/application/song_playback_providers.h"

#include "core/state/provider_container.h"
#include "features/songs/application/process_song_use_case.h"
#include "features/songs/infrastructure/separation_cache.h"
#include "features/songs/infrastructure/separation_engine_selector.h"

#include <memory>

namespace tavrix {

const Provider<LibraryTrackPlayer> libraryTrackPlayerProvider(
    "libraryTrackPlayerProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        auto player = std::make_shared<LibraryTrackPlayer>();
        ref.onDispose([player] { player->dispose(); });
        return player;
    });

const Provider<SongPlaybackMixer> songPlaybackMixerProvider(
    "songPlaybackMixerProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        auto mixer = std::make_shared<SongPlaybackMixer>();
        ref.onDispose([mixer] { mixer->dispose(); });
        return mixer;
    });

const Provider<SongPlaybackController> songPlaybackControllerProvider(
    "songPlaybackControllerProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        auto mixer = ref.watch(songPlaybackMixerProvider);
        auto process = std::make_unique<ProcessSongUseCase>(SeparationEngineSelector::defaultChain(), SeparationCache());
        return std::make_shared<SongPlaybackController>(std::move(mixer), std::move(process), ref.changeNotifier());
    });

}  // namespace tavrix
