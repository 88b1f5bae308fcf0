#pragma once

#include "core/files/app_running_lock.h"

#include <QString>

#include <string>

namespace tavrix {

class TavrixIncomingPackSender;

// What a start of the app does beside another app over the same data folder, which would
// otherwise read and replace the same preference file.
enum class TavrixAppStart {
    open,            // this start holds the data folder's app lock
    packHandedOver,  // another app holds it and took this start's pack
    busy,            // another app holds it and did not take the pack in time
    alreadyOpen,     // another app holds it, and this start brings no pack
    unavailable,     // the lock cannot be taken at all (`why`): whether another app runs is not known
};

// How long a start keeps handing its pack to an app that holds the lock but does not answer.
inline constexpr int kTavrixBusyAppHandOverMs = 12000;

// [UI thread] Takes the app lock (tavrixHoldAppInstanceLock) into `lock` before anything of the
// data folder is read. While another app holds it, `pack` (none: nothing to hand over) is handed
// to the running app for up to `handOverMs`, the lock asked for again at each turn, so an app that
// ended meanwhile leaves its place to this start. Something else under the lock's name is set
// aside first (tavrixHoldAppInstanceLock); a lock that still cannot be taken (a folder that cannot
// be written, for one) is `unavailable`, with `why` set, and the start must not open over the data.
TavrixAppStart tavrixClaimAppStart(ExclusiveFileLock& lock, TavrixIncomingPackSender* pack,
                                   const QString& lockPath = tavrixAppInstanceLockPath(),
                                   int handOverMs = kTavrixBusyAppHandOverMs, std::string* why = nullptr);

}  // namespace tavrix
