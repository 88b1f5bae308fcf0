#pragma once

#include "core/state/provider.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/profile/application/tavrix_profile_notifiers.h"
#include "features/profile/infrastructure/tavrix_favorite_preset_store.h"
#include "features/profile/infrastructure/tavrix_musician_profile_store.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

// The state the profile pages read. Kept ones live for the rest of the run once created;
// auto-dispose ones go when nothing watches them and are built again at the next watch.

extern const Provider<TavrixSongPresetStore> tavrixSongPresetStoreProvider;
// `watchNextShow` of the watched show repository. Auto-dispose.
extern const Provider<SongAsyncValue<std::optional<Show>>> tavrixNextShowProvider;
// The user presets read once per creation, newest first (tavrixSortPresetsNewestFirst); the
// error when the store cannot be read. Auto-dispose.
extern const Provider<SongAsyncValue<std::vector<TavrixUserPreset>>> tavrixMyPresetsSortedProvider;
extern const Provider<TavrixMusicianProfileStore> tavrixMusicianProfileStoreProvider;
extern const Provider<TavrixMusicianNameNotifier> tavrixMusicianNameProvider;
extern const Provider<TavrixMusicianPhotoNotifier> tavrixMusicianPhotoProvider;
extern const Provider<TavrixFavoritePresetStore> tavrixFavoritePresetStoreProvider;
extern const Provider<TavrixFavoritesNotifier> tavrixFavoritePresetsProvider;
// The number of setlist items of one show, one auto-dispose provider per show id.
const Provider<SongAsyncValue<int>>& tavrixShowSongCountProvider(qint64 showId);

// A preset id read as a signed 64-bit decimal, blanks around it allowed; 0 for anything else.
qint64 tavrixPresetSortKey(const QString& id);
// Larger key first; equal keys keep their stored order.
std::vector<TavrixUserPreset> tavrixSortPresetsNewestFirst(std::vector<TavrixUserPreset> presets);

}  // namespace tavrix
