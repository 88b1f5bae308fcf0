#pragma once

namespace tavrix {

enum class TavrixTaper { linear, log, ratio };

// Slider position 0..1 for a value in min..max, and back. log needs 0 < min < max and ratio
// max > 1 (it runs from 1 to max whatever min is); otherwise both behave as linear.
double tavrixTaperPos(TavrixTaper taper, double value, double min, double max);
double tavrixTaperValue(TavrixTaper taper, double position, double min, double max);

}  // namespace tavrix
