#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <optional>

namespace tavrix {

// A millisecond clock; tests pass one they advance by hand.
using TavrixClockMs = std::function<qint64()>;
TavrixClockMs tavrixSteadyClockMs();

// Tap tempo: the last few taps count; a pause longer than the reset gap starts over.
class TavrixTapTempo {
public:
    TavrixTapTempo(qint64 resetAfterMs, int maxTaps = 5) : resetAfterMs_(resetAfterMs), maxTaps_(maxTaps) {}

    // Records a tap; the mean interval in ms once two or more taps count and it is above 0.
    std::optional<double> tap(qint64 nowMs);
    int count() const { return static_cast<int>(taps_.size()); }
    void clear() { taps_.clear(); }

private:
    qint64 resetAfterMs_;
    int maxTaps_;
    std::deque<qint64> taps_;
};

}  // namespace tavrix
