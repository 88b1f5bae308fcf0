#pragma once

#include "core/platform/exclusive_file_lock.h"

#include <QString>

namespace tavrix {

// Whether the app runs, told by a lock in the app's data folder, the folder the app and the
// backup command both write: every running app holds it shared for its whole run, and the
// command asks for it exclusively, so the answer does not depend on temporary folders or socket
// names. The system drops a lock with its process, so a crashed app leaves nothing that blocks.
QString tavrixAppRunningLockPath();

// [UI thread] The running app's hold; false when it is not held (a backup command holds the
// lock at this moment, or the folder cannot be written), and the app runs on regardless.
bool tavrixHoldAppRunningLock(ExclusiveFileLock& lock, const QString& path = tavrixAppRunningLockPath());

// The backup command's hold: `acquired` when no app runs, `busy` while one does.
ExclusiveFileLock::Outcome tavrixHoldAppRunningLockAlone(ExclusiveFileLock& lock, std::string* error,
                                                         const QString& path = tavrixAppRunningLockPath());

}  // namespace tavrix
