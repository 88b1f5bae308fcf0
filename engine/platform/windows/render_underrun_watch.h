#pragma once
// Render underruns a stream loop can see: periods it had to hand over short, and frames the
// device played without having been given them (its clock ahead of what it received), counted
// and reported in one line at most once a second. Audio thread only; nothing here allocates.

#include <cstdint>

namespace tavrix::dsp::platform::windows {

class RenderUnderrunWatch {
public:
    static constexpr uint64_t kReportIntervalMs = 1000;

    // [audio thread] A new stream: nothing counted, no clock reading seen yet. pass is the frames
    // the device takes at a time (its period); what it plays is only known to that grain.
    void reset(int64_t pass);
    // [audio thread] The device clock says it has played `played` frames; the loop has handed it
    // `handed`. The first reading is the stream's start-up, not an underrun; afterwards every rise
    // of the frames the device played unfed counts one underrun.
    void observeDevice(int64_t played, int64_t handed);
    // [audio thread] The loop itself handed `missing` frames of silence in place of audio.
    void addShortfall(int64_t missing);
    // [audio thread] True at most once per interval, when underruns were counted since the last
    // report; then sinceReport() and silenceSinceReport() describe them until markReported().
    bool due(uint64_t nowMs) const;
    void markReported(uint64_t nowMs);

    uint64_t total() const { return total_; }
    uint64_t sinceReport() const { return sinceReport_; }
    uint64_t silenceSinceReport() const { return silenceSinceReport_; }

private:
    int64_t pass_ = 1;
    bool seen_ = false;
    int64_t unfedMax_ = 0;
    uint64_t total_ = 0;
    uint64_t sinceReport_ = 0;
    uint64_t silenceSinceReport_ = 0;
    bool reported_ = false;
    uint64_t lastReportMs_ = 0;
};

}  // namespace tavrix::dsp::platform::windows
