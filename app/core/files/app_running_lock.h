#pragma once

#include "core/platform/exclusive_file_lock.h"

#include <QString>

#include <string>

namespace tavrix {

// Whether the app runs, told by a lock in the app's data folder, the folder the app and the
// backup command both write: every running app holds it shared for its whole run, and the
// command asks for it exclusively, so the answer does not depend on temporary folders or socket
// names. The system drops a lock with its process, so a crashed app leaves nothing that blocks.
QString tavrixAppRunningLockPath();

// [UI thread] The running app's hold; false when it is not held (a backup command holds the
// lock at this moment, the folder cannot be written, or something other than a regular file is
// under the lock's name), and the app runs on regardless. Never waits. `why` gets the reason.
bool tavrixHoldAppRunningLock(ExclusiveFileLock& lock, const QString& path = tavrixAppRunningLockPath(),
                              std::string* why = nullptr);

// The backup command's hold: `acquired` when no app runs, `busy` while one does, `failed` (at once,
// with `error`) when the lock cannot be taken, a lock's name that is not a regular file included.
ExclusiveFileLock::Outcome tavrixHoldAppRunningLockAlone(ExclusiveFileLock& lock, std::string* error,
                                                         const QString& path = tavrixAppRunningLockPath());

// One app over the data folder, told by a second lock beside the running lock, which every app
// holds exclusively for its whole run. The backup command never asks for it: a start while the
// command holds the running lock is not taken for a second app.
QString tavrixAppInstanceLockPath();

// [UI thread] The app's hold: `acquired` when no other app runs over this data folder, `busy`
// while one does, `failed` (with `why`) when the lock cannot be taken. Anything but a regular file
// under the lock's name (a FIFO, a folder, a socket, a device, a link wherever it leads) is first
// set aside (tavrixSetAside, logged) and the lock taken on a regular file in its place. Never waits.
ExclusiveFileLock::Outcome tavrixHoldAppInstanceLock(ExclusiveFileLock& lock, std::string* why = nullptr,
                                                     const QString& path = tavrixAppInstanceLockPath());

}  // namespace tavrix
