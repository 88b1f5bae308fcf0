/*
 * Turns the moments of taps into a beat interval, and supplies a steady clock that changes to the
 * system time do not disturb.
 */
#include "features/effects/application/tavrix_tap_tempo.h"

#include <chrono>

namespace tavrix {

TavrixClockMs tavrixSteadyClockMs() {
    return [] {
        return static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    };
}

std::optional<double> TavrixTapTempo::tap(qint64 nowMs) {
    if (!taps_.empty() && nowMs - taps_.back() > resetAfterMs_) taps_.clear();
    taps_.push_back(nowMs);
    while (static_cast<int>(taps_.size()) > maxTaps_) taps_.pop_front();
    if (taps_.size() < 2) return std::nullopt;
    // The mean gap is the whole span over the number of gaps: 0, 500 and 1020 give 1020 / 2 = 510
    // ms.
    const double interval =
        static_cast<double>(taps_.back() - taps_.front()) / static_cast<double>(taps_.size() - 1);
    if (interval > 0) return interval;
    return std::nullopt;
}

}  // namespace tavrix
