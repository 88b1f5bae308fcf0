#pragma once

#include "core/state/provider.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/profile/application/tavrix_profile_notifiers.h"
#include "features/profile/infrastructure/tavrix_favorite_preset_store.h"
#include "features/profile/infrastructure/tavrix_musician_profile_store.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class ProviderContainer;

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
// The number of setlist items of each show: one auto-dispose provider per show id, made by the
// container's own TavrixShowSongCounts. A provider is known by its address, so the one of a show
// stays while the container holds its value or a watch of it; a turn of the event loop after its
// value goes with nothing watching, it is let go (a later ask makes a new one). Hold a watch to
// keep one across turns. [UI thread]
class TavrixShowSongCounts {
public:
    using CountProvider = Provider<SongAsyncValue<int>>;

    explicit TavrixShowSongCounts(ProviderContainer& container) : container_(&container) {}

    const CountProvider& forShow(qint64 showId);
    // How many shows have a provider now.
    size_t size() const { return perShow_.size(); }

private:
    void letGoIfUnheld(qint64 showId);

    ProviderContainer* container_;
    std::map<qint64, std::unique_ptr<CountProvider>> perShow_;
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);  // its answers run only while it lives
};
// Kept: the per-show providers go with their container.
extern const Provider<TavrixShowSongCounts> tavrixShowSongCountsProvider;
// `container`'s provider of the show's count.
const Provider<SongAsyncValue<int>>& tavrixShowSongCountProvider(ProviderContainer& container, qint64 showId);

// A preset id read as a signed 64-bit decimal, blanks around it allowed; 0 for anything else.
qint64 tavrixPresetSortKey(const QString& id);
// Larger key first; equal keys keep their stored order.
std::vector<TavrixUserPreset> tavrixSortPresetsNewestFirst(std::vector<TavrixUserPreset> presets);

}  // namespace tavrix
