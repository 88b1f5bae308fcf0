#pragma once

#include "core/timing/tavrix_timers.h"

#include <QColor>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace tavrix {

// What the tuner and the output chip draw alike.

inline QColor tunerWithAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// The given timers, or the event loop's.
inline std::shared_ptr<TavrixTimers> tunerTimersOr(std::shared_ptr<TavrixTimers> timers) {
    return timers ? std::move(timers) : std::make_shared<EventLoopTimers>();
}

// Whole numbers rounded half away from zero, as the readings are written.
inline QString tunerWhole(double value) {
    return QString::number(static_cast<qlonglong>(std::round(std::clamp(value, -1e9, 1e9))));
}

}  // namespace tavrix
