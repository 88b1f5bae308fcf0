/*
 * Converts the GAIN knob position to preamp dB and back along a straight line between each amp
 * model's two limits.
 */
#include "features/presets/domain/tavrix_amp_gain_range.h"

#include "features/presets/domain/tavrix_preset_values.h"

#include <algorithm>
#include <array>

namespace tavrix {

const TavrixAmpGainRange& TavrixAmpGainRange::forModel(TavrixNamModelId model) {
    static constexpr std::array<TavrixAmpGainRange, 5> ranges{{
        {-48, 36}, {-12, 30}, {-36, 18}, {-42, 0}, {-48, 0},
    }};
    // Indexes 5 and 6 share the last row, -48 to 0 dB.
    return ranges[static_cast<size_t>(std::min(tavrixNamModelIndex(model), 4))];
}

double TavrixAmpGainRange::dbOf(double knob) const {
    const double k = std::clamp(knob, 0.0, 10.0);
    // With limits -12 and 30, knob 5 gives -12 + 0.5 * 42 = 9 dB.
    return minDb_ + (k / 10.0) * (maxDb_ - minDb_);
}

double TavrixAmpGainRange::knobOf(double dB) const {
    return std::clamp(((dB - minDb_) / (maxDb_ - minDb_)) * 10.0, 0.0, 10.0);
}

}  // namespace tavrix
