/*
 * Wires the song playback objects together for the provider container. The controller sits on the
 * mixer and the separation bridge, while the mixer and the track player sit on the same playback
 * engine. Engine and bridge are kept alive and shut down on disposal; the other three are disposed
 * automatically.
 */
#include "features/songs/application/song_playback_providers.h"

#include "core/state/provider_container.h"
#include "features/songs/application/process_song_use_case.h"
#include "features/songs/infrastructure/separation_cache.h"
#include "features/songs/infrastructure/separation_engine_selector.h"

#include <memory>

namespace tavrix {

namespace {

// A player or mixer over `engine` that keeps it: one may be held past its disposal (a load's
// answer on its way) and past the container.
template <class Over>
std::shared_ptr<Over> keepingEngine(const std::shared_ptr<AudioPlaybackEngine>& engine) {
    // The deleter's copy of the engine pointer is released only after `delete over` has run, so
    // the mixer's destructor, which unloads through its engine reference, still finds the engine
    // there. With a plain make_shared that reference could outlive the engine.
    return std::shared_ptr<Over>(new Over(*engine), [engine](Over* over) { delete over; });
}

}  // namespace

const Provider<AudioPlaybackEngine> audioPlaybackEngineProvider(
    "audioPlaybackEngineProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        auto engine = std::make_shared<AudioPlaybackEngine>();
        ref.onDispose([engine] { engine->shutdown(); });
        return engine;
    });

const Provider<LibraryTrackPlayer> libraryTrackPlayerProvider(
    "libraryTrackPlayerProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        auto player = keepingEngine<LibraryTrackPlayer>(ref.watch(audioPlaybackEngineProvider));
        ref.onDispose([player] { player->dispose(); });
        return player;
    });

const Provider<SongPlaybackMixer> songPlaybackMixerProvider(
    "songPlaybackMixerProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        auto mixer = keepingEngine<SongPlaybackMixer>(ref.watch(audioPlaybackEngineProvider));
        // Voices and sources are released at disposal even if someone still holds the mixer; the
        // destructor's own dispose() later finds the handles at 0.
        ref.onDispose([mixer] { mixer->dispose(); });
        return mixer;
    });

const Provider<SpleeterBridgeSeparationEngine> separationBridgeProvider(
    "separationBridgeProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        auto bridge = std::make_shared<SpleeterBridgeSeparationEngine>();
        ref.onDispose([bridge] { bridge->shutdown(); });
        return bridge;
    });

const Provider<SongPlaybackController> songPlaybackControllerProvider(
    "songPlaybackControllerProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        // The controller shares ownership of this mixer, so the mixer exists for at least as long
        // as the controller that calls it.
        auto mixer = ref.watch(songPlaybackMixerProvider);
        auto process = std::make_unique<ProcessSongUseCase>(
            SeparationEngineSelector::defaultChain(ref.watch(separationBridgeProvider)), SeparationCache());
        return std::make_shared<SongPlaybackController>(std::move(mixer), std::move(process), ref.changeNotifier());
    });

}  // namespace tavrix
