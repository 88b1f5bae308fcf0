/*
 * Connects the profile page's data to the container: the next show, the user's presets sorted
 * newest first, the name, photo and favourites, and a song count for each show. Values that arrive
 * later are returned empty, then filled in by a callback that notifies the watchers. The name and
 * photo notifiers share one profile store. Song counts use one provider per show id, kept in
 * TavrixShowSongCounts, which lets go of a provider once nothing holds it.
 */
#include "features/profile/application/tavrix_profile_providers.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>
#include <memory>
#include <string>

namespace tavrix {

// Reads a preset id as a whole number for sorting, and gives 0 for anything else. Spaces around it
// and one leading plus are accepted: " 42 " gives 42, "+7" gives 7 and "-5" gives -5, while "12x",
// "+" and an empty id give 0.
qint64 tavrixPresetSortKey(const QString& id) {
    std::string text = id.trimmed().toStdString();
    if (!text.empty() && text.front() == '+') {
        text.erase(0, 1);
        // std::from_chars accepts a minus but no plus, which is why the plus is cut off above.
        // Without this test "+-5" would then pass as -5.
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return 0;
    }
    if (text.empty()) return 0;
    long long key = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, key);
    // Text left over after the digits or a number too large for long long makes the id count as 0,
    // not as a partial number.
    if (error != std::errc() || stop != end) return 0;
    return key;
}

std::vector<TavrixUserPreset> tavrixSortPresetsNewestFirst(std::vector<TavrixUserPreset> presets) {
    // Larger keys come first, and equal keys keep their stored order, which needs the stable sort.
    // Ids 5, x, 12, y come out as 12, 5, x, y, because x and y both have key 0.
    std::stable_sort(presets.begin(), presets.end(), [](const TavrixUserPreset& a, const TavrixUserPreset& b) {
        return tavrixPresetSortKey(a.id) > tavrixPresetSortKey(b.id);
    });
    return presets;
}

const Provider<TavrixSongPresetStore> tavrixSongPresetStoreProvider(
    "tavrixSongPresetStoreProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) {
        return std::make_shared<TavrixSongPresetStore>(ref.watch(preferenceStoreProvider),
                                                       ref.watch(tavrixPresetVaultProvider));
    });

const Provider<SongAsyncValue<std::optional<Show>>> tavrixNextShowProvider(
    "tavrixNextShowProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        auto repository = ref.watch(showRepositoryProvider);
        auto value = std::make_shared<SongAsyncValue<std::optional<Show>>>();
        auto notify = ref.changeNotifier();
        auto* target = value.get();
        // The callback uses a plain pointer, which relies on the subscription ending with the
        // value that stores it. Capturing the shared pointer instead could make the value and its
        // subscription keep each other alive.
        value->subscription = repository->watchNextShow([target, notify](SongResult<std::optional<Show>> show) {
            target->take(std::move(show));
            notify();
        });
        return value;
    });

const Provider<SongAsyncValue<std::vector<TavrixUserPreset>>> tavrixMyPresetsSortedProvider(
    "tavrixMyPresetsSortedProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        auto value = std::make_shared<SongAsyncValue<std::vector<TavrixUserPreset>>>();
        const auto preferences = ref.watch(preferenceStoreProvider);
        // Used both at once and from the later callback. A store that throws becomes the value's
        // error, so the exception leaves neither path.
        const auto load = [preferences](SongAsyncValue<std::vector<TavrixUserPreset>>& into) {
            try {
                into.value = tavrixSortPresetsNewestFirst(TavrixUserPresetStore(preferences).loadAll());
            } catch (const std::exception& e) {
                into.error = QString::fromUtf8(e.what());
            }
        };
        const TavrixUserPresetStore store(preferences);
        if (!store.loading()) {
            load(*value);
            return value;
        }
        // The vault is still putting presets back: the list says it is loading (no value, no
        // error) rather than show part of it, and fills in once it is whole.
        store.whenLoaded(preferences.get(), [weak = std::weak_ptr(value), load, notify = ref.changeNotifier()] {
            // The list may have been disposed of while the vault was still loading; then there is
            // nothing to fill in and no one to tell.
            if (const auto held = weak.lock()) {
                load(*held);
                notify();
            }
        });
        return value;
    });

const Provider<TavrixMusicianProfileStore> tavrixMusicianProfileStoreProvider(
    "tavrixMusicianProfileStoreProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<TavrixMusicianProfileStore>(ref.watch(preferenceStoreProvider)); });

const Provider<TavrixMusicianNameNotifier> tavrixMusicianNameProvider(
    "tavrixMusicianNameProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        return std::make_shared<TavrixMusicianNameNotifier>(ref.watch(tavrixMusicianProfileStoreProvider),
                                                            ref.changeNotifier());
    });

const Provider<TavrixMusicianPhotoNotifier> tavrixMusicianPhotoProvider(
    "tavrixMusicianPhotoProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        return std::make_shared<TavrixMusicianPhotoNotifier>(ref.watch(tavrixMusicianProfileStoreProvider),
                                                             ref.changeNotifier());
    });

const Provider<TavrixFavoritePresetStore> tavrixFavoritePresetStoreProvider(
    "tavrixFavoritePresetStoreProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<TavrixFavoritePresetStore>(ref.watch(preferenceStoreProvider)); });

const Provider<TavrixFavoritesNotifier> tavrixFavoritePresetsProvider(
    "tavrixFavoritePresetsProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        return std::make_shared<TavrixFavoritesNotifier>(ref.watch(tavrixFavoritePresetStoreProvider),
                                                         ref.changeNotifier());
    });

// Gives the same provider for a show id as long as its slot stays. The slot holds it by pointer,
// so the returned reference is good until letGoIfUnheld erases the slot; do not keep it longer
// without reading or watching the provider.
const TavrixShowSongCounts::CountProvider& TavrixShowSongCounts::forShow(qint64 showId) {
    auto& slot = perShow_[showId];
    if (slot) return *slot;
    QPointer<ProviderContainer> container(container_);
    // Tells the queued call below whether this object still exists. The captured this may be used
    // only after alive has been locked.
    std::weak_ptr<const int> alive = alive_;
    slot = std::make_unique<CountProvider>(
        "tavrixShowSongCountProvider(" + std::to_string(showId) + ")", ProviderLifetime::autoDispose,
        [this, showId, container, alive](ProviderRef& ref) {
            auto repository = ref.watch(setlistRepositoryProvider);
            auto value = std::make_shared<SongAsyncValue<int>>();
            std::weak_ptr<SongAsyncValue<int>> weak = value;
            auto notify = ref.changeNotifier();
            repository->itemsForShow(showId, [weak, notify](SongResult<std::vector<SetlistItem>> items) {
                const auto target = weak.lock();
                if (!target) return;
                if (items.ok()) {
                    target->value = static_cast<int>(items.value().size());
                } else {
                    // The value is left without a count, so a failed read can be told apart from a
                    // show with 0 songs.
                    target->error = items.errorMessage();
                }
                notify();
            });
            // Looked at on the next turn: whoever made the value go may still use the provider now.
            ref.onDispose([this, showId, container, alive] {
                if (!container) return;
                QMetaObject::invokeMethod(
                    container.data(), [this, showId, alive] {
                        if (alive.lock()) letGoIfUnheld(showId);
                    },
                    Qt::QueuedConnection);
            });
            return value;
        });
    return *slot;
}

// Erases the slot if its provider has neither a value nor a watcher. If the provider was made
// again before the queued call came, the slot stays, and the next disposal queues another look.
void TavrixShowSongCounts::letGoIfUnheld(qint64 showId) {
    const auto it = perShow_.find(showId);
    // The slot may already be gone, since two disposals in one turn queue two calls and the first
    // can erase it.
    if (it == perShow_.end() || container_->exists(*it->second) || container_->watcherCount(*it->second) > 0) return;
    perShow_.erase(it);
}

const Provider<TavrixShowSongCounts> tavrixShowSongCountsProvider(
    "tavrixShowSongCountsProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<TavrixShowSongCounts>(ref.container()); });

// Goes through the kept counts object, so callers with the same container and show id share one
// provider and one read of the setlist.
const Provider<SongAsyncValue<int>>& tavrixShowSongCountProvider(ProviderContainer& container, qint64 showId) {
    return container.read(tavrixShowSongCountsProvider)->forShow(showId);
}

}  // namespace tavrix
