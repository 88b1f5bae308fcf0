/*
 * Converts a value to a slider position and back along a linear, logarithmic or reciprocal curve,
 * clamping the input first.
 */
#include "core/values/tavrix_taper.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

double tavrixTaperPos(TavrixTaper taper, double value, double min, double max) {
    const double v = std::clamp(value, min, std::max(min, max));
    if (taper == TavrixTaper::log && min > 0 && max > min) return std::log(v / min) / std::log(max / min);
    if (taper == TavrixTaper::ratio && max > 1) {
        // The ratio curve starts at 1, so smaller values give position 0. With max 4, value 2
        // gives 0.5 / 0.75, about 0.667, and tavrixTaperValue turns that back into 2.
        const double w = std::max(v, 1.0);
        return std::clamp((1.0 - 1.0 / w) / (1.0 - 1.0 / max), 0.0, 1.0);
    }
    return max > min ? (v - min) / (max - min) : 0.0;
}

double tavrixTaperValue(TavrixTaper taper, double position, double min, double max) {
    const double p = std::clamp(position, 0.0, 1.0);
    if (taper == TavrixTaper::log && min > 0 && max > min) return min * std::pow(max / min, p);
    if (taper == TavrixTaper::ratio && max > 1) return 1.0 / (1.0 - p * (1.0 - 1.0 / max));
    return min + (max - min) * p;
}

}  // namespace tavrix
