/*
 * Starts the profile's backup or restore, one at a time. Both gather the service and the stores
 * from the container, raise the busy flag and hand over to the service, whose callback marks stale
 * providers, lowers the flag and passes the error on. A call refused because the flag is up
 * returns false and drops its callback unrun.
 */
#include "features/profile/application/tavrix_backup_actions.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/application/tavrix_backup_providers.h"
#include "features/profile/application/tavrix_profile_providers.h"

#include <QPointer>

#include <memory>

namespace tavrix {

void TavrixBackupActions::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged(busy);
}

bool TavrixBackupActions::backup(ProviderContainer& container, Done done) {
    if (busy_) return false;
    const auto service = container.read(tavrixBackupServiceProvider);
    const auto boards = container.read(tavrixSongPresetStoreProvider);
    const auto shows = container.read(showRepositoryProvider);
    const auto setlists = container.read(setlistRepositoryProvider);
    const TavrixUserPresetStore presets(container.read(preferenceStoreProvider),
                                        container.read(tavrixPresetVaultProvider));
    // Raised before the service starts: a callback that ran at once would otherwise come first and
    // leave the flag stuck up.
    setBusy(true);
    // If this object or the container is gone when the callback runs, its pointer is null and that
    // step is skipped; `done` still runs.
    QPointer<TavrixBackupActions> self(this);
    QPointer<ProviderContainer> owner(&container);
    service->backupNow(presets, *setlists, *shows, *boards,
                       [self, owner, done](std::optional<TavrixBackupResult>, QString error) {
                           if (error.isEmpty() && owner) owner->invalidate(tavrixBackupStatusProvider);
                           // Lowered before `done` runs, so `done` may start the next action.
                           if (self) self->setBusy(false);
                           if (done) done(error);
                       });
    return true;
}

bool TavrixBackupActions::restore(ProviderContainer& container, Done done) {
    if (busy_) return false;
    const auto service = container.read(tavrixBackupServiceProvider);
    const auto boards = container.read(tavrixSongPresetStoreProvider);
    const auto shows = container.read(showRepositoryProvider);
    const auto setlists = container.read(setlistRepositoryProvider);
    const TavrixUserPresetStore presets(container.read(preferenceStoreProvider),
                                        container.read(tavrixPresetVaultProvider));
    setBusy(true);
    QPointer<TavrixBackupActions> self(this);
    QPointer<ProviderContainer> owner(&container);
    service->restore(presets, *setlists, *shows, *boards, [self, owner, done](QString error) {
        if (owner) {
            // Invalidated ahead of busyChanged, so its listeners don't meet the lists from before
            // the restore.
            owner->invalidate(tavrixMyPresetsSortedProvider);
            owner->invalidate(tavrixNextShowProvider);
        }
        if (self) self->setBusy(false);
        if (done) done(error);
    });
    return true;
}

// Kept because the busy flag lives in the object: a new one made during a run would start idle and
// let a second action in.
const Provider<TavrixBackupActions> tavrixBackupActionsProvider(
    "tavrixBackupActionsProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<TavrixBackupActions>(); });

}  // namespace tavrix
