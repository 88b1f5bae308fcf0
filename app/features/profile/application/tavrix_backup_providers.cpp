/*
 * Builds the backup service on the preference store and, from that service, a snapshot of when the
 * last backup finished. The snapshot holds its own copy of the time, so a newer backup shows after
 * the status provider is made anew.
 */
#include "features/profile/application/tavrix_backup_providers.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"

#include <memory>

namespace tavrix {

const Provider<const TavrixBackupService> tavrixBackupServiceProvider(
    "tavrixBackupServiceProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) { return std::make_shared<const TavrixBackupService>(ref.watch(preferenceStoreProvider)); });

const Provider<const TavrixBackupStatus> tavrixBackupStatusProvider(
    "tavrixBackupStatusProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        const auto service = ref.watch(tavrixBackupServiceProvider);
        return std::make_shared<const TavrixBackupStatus>(TavrixBackupStatus{service->lastBackupAt()});
    });

}  // namespace tavrix
