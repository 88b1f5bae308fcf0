#pragma once

#include "engine/tavrix_engine_types.h"

namespace tavrix {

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
