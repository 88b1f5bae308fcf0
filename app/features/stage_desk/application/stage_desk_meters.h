#pragma once

#include "engine/tavrix_engine_types.h"

#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

// One 80 ms read of the engine's stage meters (peaks since the previous read).
struct StageMeterReading {
    std::vector<bool> clips;
    std::vector<double> levels;
    double returnPeak = 0;
    qint64 beatCount = 0;
    int beatInBar = 0;
};

// The falling levels, holds, clip lights, return level and beat light of the Stage Desk page,
// and the text signature of what they show: the page repaints its live parts only when that
// signature changes.
class StageDeskMeters {
public:
    // New zeroed lists, one slot per output channel of the interface.
    void reset(int channels);
    // Folds one reading in; true when what the live parts show has changed.
    bool tick(const StageMeterReading& reading);

    int channels() const { return static_cast<int>(levels_.size()); }
    double level(int i) const { return levels_.at(static_cast<size_t>(i)); }
    double hold(int i) const { return holds_.at(static_cast<size_t>(i)); }
    bool clipShown(int i) const { return clipShown_.at(static_cast<size_t>(i)); }
    double returnPeak() const { return returnPeak_; }
    int beatInBar() const { return beatInBar_; }
    int beatFlash() const { return beatFlash_; }
    const QString& signature() const { return signature_; }
    int changes() const { return changes_; }

    // 20·log10 clamped to -61..+6 with one decimal; "-" at 0.000001 or below.
    static QString shownDb(double value);
    // Where a linear value sits on a -60..0 dB bar, 0..1.
    static double position(double value);
    // The meter row's value text: "  TETO" while clipping, else "  <dB> dBFS", "  -inf dBFS", "  < -60 dBFS".
    static QString valueText(double level, bool clip);

private:
    std::vector<double> levels_;
    std::vector<double> holds_;
    std::vector<bool> clipShown_;
    std::vector<int> clipCounters_;
    double returnPeak_ = 0;
    int beatInBar_ = 0;
    qint64 lastBeatCount_ = -1;
    int beatFlash_ = 0;
    QString signature_;
    int changes_ = 0;
};

// The ASIO buffer sizes offered for the driver's information (none: a fixed list).
std::vector<int> stageBufferChoices(const std::optional<TavrixAsioInfo>& info);

// The "Driver" line of the device card.
QString stageDriverText(const TavrixStageInfo& info);
// samples × 1000 ÷ rate with one decimal, "0.0" below 1 Hz.
QString stageMsText(double samples, int rate);

}  // namespace tavrix
