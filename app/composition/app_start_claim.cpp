/*
 * Decides whether this start may open the data folder. It tries the app lock once, and if another
 * app holds it, alternates between offering the pack and trying the lock again until one succeeds
 * or time runs out.
 */
#include "composition/app_start_claim.h"

#include "core/platform/shell_incoming_pack.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace tavrix {

namespace {

// A turn of the hand-over between two looks at the lock.
constexpr int kAppStartHandOverTurnMs = 250;

}  // namespace

TavrixAppStart tavrixClaimAppStart(ExclusiveFileLock& lock, TavrixIncomingPackSender* pack, const QString& lockPath,
                                   int handOverMs, std::string* why) {
    std::string reason;
    const auto outcome = tavrixHoldAppInstanceLock(lock, &reason, lockPath);
    if (outcome == ExclusiveFileLock::Outcome::acquired) return TavrixAppStart::open;
    if (outcome == ExclusiveFileLock::Outcome::failed) {
        if (why) *why = reason;
        return TavrixAppStart::unavailable;
    }
    if (!pack) return TavrixAppStart::alreadyOpen;
    // A negative limit counts as 0, which still gives one offer and one more try at the lock.
    const QDeadlineTimer deadline(std::max(handOverMs, 0));
    for (;;) {
        // The last turn is cut to the time left: with 600 ms and full waits, the turns are 250,
        // 250 and 100.
        const int turn = static_cast<int>(std::min<qint64>(std::max<qint64>(deadline.remainingTime(), 0),
                                                           kAppStartHandOverTurnMs));
        if (pack->acknowledged(turn, true)) return TavrixAppStart::packHandedOver;
        // The other app may have ended meanwhile.
        if (tavrixHoldAppInstanceLock(lock, nullptr, lockPath) == ExclusiveFileLock::Outcome::acquired)
            return TavrixAppStart::open;
        if (deadline.hasExpired()) return TavrixAppStart::busy;
    }
}

}  // namespace tavrix
