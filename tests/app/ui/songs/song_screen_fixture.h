/*
 * Gives the song page tests one prepared environment: a provider container whose overrides keep
 * storage inside a temporary folder and playback on a null output. The constructor registers the
 * factories, and the container calls them when it builds the matching provider. The helpers seed
 * tracks, shows and setlist entries through the same repositories the container hands to the
 * pages, turning each callback reply into a return value. Between an action and its check, a test
 * calls settle() or waits on a condition, because answers arrive through the database and the
 * event loop.
 */
#pragma once
// The song pages on a temporary song library, preference file and music folder, with the playback
// engine on the null output and the pass-through separation.
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_theme.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/songs/application/import_track_use_case.h"
#include "features/songs/application/library_track_player.h"
#include "features/songs/application/process_song_use_case.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/application/song_playback_controller.h"
#include "features/songs/application/song_playback_mixer.h"
#include "features/songs/application/song_playback_providers.h"
#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/null_audio_output.h"
#include "features/songs/infrastructure/null_separation_engine.h"
#include "features/songs/infrastructure/separation_cache.h"
#include "features/songs/infrastructure/separation_engine_selector.h"
#include "logic/songs/song_library_test_support.h"
#include "logic/songs/stem_test_support.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace tavrix::song_ui_test {

using song_test::valueOf;
using song_test::waitUntil;

class SongScreenFixture : public ::testing::Test {
protected:
    SongScreenFixture() {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        vault = std::make_shared<TavrixPresetVault>(dir.filePath(QStringLiteral("vault")));
        // These two overrides return the very objects the fixture holds, so what a test saves
        // through prefs and vault is what the pages read.
        container.overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        container.overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
        // The raw pointer is taken before ownership passes to the engine. Moving the unique_ptr
        // does not move the object, so `output` stays usable for as long as the engine keeps this
        // output.
        engine.setOutputFactory([this](AudioRenderer* renderer) {
            auto made = std::make_unique<NullAudioOutput>();
            made->open(renderer);
            output = made.get();
            return made;
        });
        container.overrideWith(songLibraryDatabaseProvider, [this](ProviderRef& ref) {
            auto database = library.open();
            ref.onDispose([database] { database->close(); });
            return database;
        });
        // Only the library root is replaced, so that imports land in the temporary "music" folder;
        // the other seams keep their defaults.
        container.overrideWith(importTrackUseCaseProvider, [this](ProviderRef& ref) {
            ImportTrackSeams seams;
            const QString root = dir.filePath(QStringLiteral("music"));
            seams.libraryRoot = [root] { return root; };
            return std::make_shared<ImportTrackUseCase>(ref.watch(songLibraryRepositoryProvider), seams);
        });
        // The player here and the mixer below are built on the same `engine` member, so preview
        // and stems both reach the output that `output` points to.
        container.overrideWith(libraryTrackPlayerProvider, [this](ProviderRef& ref) {
            auto player = std::make_shared<LibraryTrackPlayer>(engine);
            ref.onDispose([player] { player->dispose(); });
            return player;
        });
        container.overrideWith(songPlaybackMixerProvider, [this](ProviderRef& ref) {
            auto mixer = std::make_shared<SongPlaybackMixer>(engine);
            ref.onDispose([mixer] { mixer->dispose(); });
            return mixer;
        });
        container.overrideWith(songPlaybackControllerProvider, [this](ProviderRef& ref) {
            auto process = std::make_unique<ProcessSongUseCase>(
                SeparationEngineSelector({std::make_shared<NullSeparationEngine>()}),
                SeparationCache(dir.filePath(QStringLiteral("support"))));
            return std::make_shared<SongPlaybackController>(ref.watch(songPlaybackMixerProvider), std::move(process),
                                                            ref.changeNotifier());
        });
    }
    // Events run first because they may still queue writes; then the vault finishes and the
    // preferences are flushed. The members go after this body, in reverse order of declaration, so
    // the folder is still there for all of it.
    ~SongScreenFixture() override {
        testing::spinEventLoop();
        vault->waitForIdle();
        prefs->flush();
    }

    // A short stereo WAV at the output's rate, `seconds` long.
    QString music(const QString& name, double seconds, float level = 0.25f) {
        const QString path = dir.filePath(name);
        // EXPECT is used because ASSERT cannot return from a function that yields a value. Each
        // sample has the same `level`.
        EXPECT_TRUE(stem_test::writeStemFixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, AudioOutput::kSongOutputRate,
                                                seconds, [level](int, double) { return level; }));
        return path;
    }
    // The track gets a path but no file is written there, so it can be listed but not played.
    LibraryTrack addTrack(const QString& title, const QString& hash, std::optional<double> seconds = std::nullopt) {
        auto repository = container.read(songLibraryRepositoryProvider);
        LibraryTrack track = valueOf<LibraryTrack>([&](auto reply) {
            repository->addTrack(title, dir.filePath(title), hash, QStringLiteral("wav"), reply);
        });
        if (seconds) {
            valueOf<SongNone>([&](auto reply) { repository->updateDuration(track.id, *seconds, reply); });
            // The update went to the database only, so the copy handed back is brought in line by
            // hand.
            track.durationSeconds = seconds;
        }
        return track;
    }
    Show createShow(const QString& name) {
        auto shows = container.read(showRepositoryProvider);
        return valueOf<Show>([&](auto reply) { shows->createShow(name, std::nullopt, reply); });
    }
    SetlistItem addToShow(qint64 showId, qint64 trackId) {
        auto setlists = container.read(setlistRepositoryProvider);
        return valueOf<SetlistItem>([&](auto reply) { setlists->addTrackToShow(showId, trackId, reply); });
    }
    // Lets the database and the event loop answer everything asked so far.
    void settle() {
        // An answer handled in the loop can ask the database something new, so one pass is not
        // enough; three rounds follow a chain of three such questions.
        for (int i = 0; i < 3; ++i) {
            container.read(songLibraryDatabaseProvider)->drain();
            testing::spinEventLoop();
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<TavrixPresetVault> vault;
    song_test::TempLibrary library;
    std::shared_ptr<PreferenceStore> prefs;
    AudioPlaybackEngine engine;
    NullAudioOutput* output = nullptr;
    // Declared last and so destroyed first, while the engine, library and preferences its
    // providers use still exist.
    ProviderContainer container;

private:
};

}  // namespace tavrix::song_ui_test
