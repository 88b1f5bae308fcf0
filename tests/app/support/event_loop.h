#pragma once

#include <QCoreApplication>
#include <QEventLoop>

namespace tavrix::testing {

// Runs the posted events of a few turns (deferred disposals, queued completions), plus deferred
// deletes, which processEvents alone leaves pending.
inline void spinEventLoop(int turns = 3) {
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace tavrix::testing
