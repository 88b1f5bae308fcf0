#pragma once

#include "engine/tavrix_engine_types.h"

namespace tavrix {

enum class TavrixTaper { linear, log, ratio };

// Slider position 0..1 for a value in min..max, and back. log needs 0 < min < max and ratio
// max > 1 (it runs from 1 to max whatever min is); otherwise both behave as linear.
double tavrixTaperPos(TavrixTaper taper, double value, double min, double max);
double tavrixTaperValue(TavrixTaper taper, double position, double min, double max);

// The GAIN knob's preamp-gain range (knob 0..10 -> dB) of an amp model.
class TavrixAmpGainRange {
public:
    constexpr TavrixAmpGainRange(double minDb, double maxDb) : minDb_(minDb), maxDb_(maxDb) {}

    static const TavrixAmpGainRange& forModel(TavrixNamModelId model);

    double minDb() const { return minDb_; }
    double maxDb() const { return maxDb_; }
    double dbOf(double knob) const;
    double knobOf(double dB) const;

private:
    double minDb_;
    double maxDb_;
};

}  // namespace tavrix
