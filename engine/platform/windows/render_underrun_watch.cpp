/*
 * Turns device clock readings and short hand-overs into underrun counts. Both paths end in
 * addShortfall, which feeds a running total and a pair of since-report counters. markReported
 * clears that pair and leaves the total, and reset starts a stream without a baseline.
 */
#include "platform/windows/render_underrun_watch.h"

#include <algorithm>

namespace tavrix::dsp::platform::windows {

void RenderUnderrunWatch::reset(int64_t pass) {
    pass_ = std::max<int64_t>(1, pass);
    seen_ = false;
    unfedMax_ = 0;
    total_ = 0;
    sinceReport_ = 0;
    silenceSinceReport_ = 0;
    reported_ = false;
    lastReportMs_ = 0;
}

void RenderUnderrunWatch::observeDevice(int64_t played, int64_t handed) {
    // Whole passes only: within a pass the clock runs ahead of the frames the device has taken.
    const int64_t unfed = (std::max<int64_t>(0, played) / pass_) * pass_ - handed;
    if (!seen_) {
        seen_ = true;
        unfedMax_ = unfed;
        return;
    }
    if (unfed <= unfedMax_) return;
    // Just the rise above the highest mark counts: going from -480 to 0 adds 480 frames, staying
    // at 0 adds nothing.
    addShortfall(unfed - unfedMax_);
    unfedMax_ = unfed;
}

void RenderUnderrunWatch::addShortfall(int64_t missing) {
    if (missing <= 0) return;
    ++total_;
    ++sinceReport_;
    silenceSinceReport_ += static_cast<uint64_t>(missing);
}

bool RenderUnderrunWatch::due(uint64_t nowMs) const {
    return sinceReport_ > 0 && (!reported_ || nowMs - lastReportMs_ >= kReportIntervalMs);
}

void RenderUnderrunWatch::markReported(uint64_t nowMs) {
    reported_ = true;
    lastReportMs_ = nowMs;
    sinceReport_ = 0;
    silenceSinceReport_ = 0;
}

}  // namespace tavrix::dsp::platform::windows
