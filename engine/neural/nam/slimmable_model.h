#pragma once

#include <vector>

namespace nam {

// A model whose size, a value between 0 and 1, can change at run time: smaller sizes cost less
// processing. Owners find it next to nam::DSP by a run-time type test.
class SlimmableModel {
public:
    virtual ~SlimmableModel() = default;
    // [control thread] May run while the audio thread processes the model; the new size takes
    // effect from a later block. Sizes below 0 count as 0, above 1 and NaN as 1.
    virtual void setSize(double size) = 0;
    // [any thread] The sizes at which the model's choice changes, ascending.
    virtual std::vector<double> sizeBreakpoints() const = 0;
};

// The size as the models read it: below 0 is 0, above 1 and NaN are 1.
inline double clampedSize(double size) {
    if (!(size <= 1.0)) return 1.0;
    return size < 0.0 ? 0.0 : size;
}

}  // namespace nam
