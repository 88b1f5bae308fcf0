#pragma once

#include "core/state/provider.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"

#include <QDateTime>

#include <optional>

namespace tavrix {

// The one backup service. Kept.
extern const Provider<const TavrixBackupService> tavrixBackupServiceProvider;

// When the last backup finished, or none; read once per creation and invalidated after every
// backup. Auto-dispose.
struct TavrixBackupStatus {
    std::optional<QDateTime> lastBackupAt;
};
extern const Provider<const TavrixBackupStatus> tavrixBackupStatusProvider;

}  // namespace tavrix
