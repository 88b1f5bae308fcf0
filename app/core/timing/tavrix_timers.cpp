/*
 * Starts a repeating precise QTimer owned by the context object, so timer and connection both end
 * with it.
 */
#include "core/timing/tavrix_timers.h"

#include <QTimer>

namespace tavrix {

void EventLoopTimers::every(int ms, QObject* context, std::function<void()> fire) {
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, context, std::move(fire));
    timer->start(ms);
}

}  // namespace tavrix
