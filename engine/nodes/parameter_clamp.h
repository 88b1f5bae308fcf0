#pragma once

namespace tavrix::dsp::nodes {

// Parameter clamp of the engine's conventions: below lo gives lo, above hi gives hi, anything else
// (NaN included) passes. Unlike std::clamp it is defined when hi < lo, e.g. against the bounds of
// a delay line that is not allocated yet.
inline float clampParameter(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Read offset into a delay line limited to 0..maxOffset (maxOffset >= 0). A non-finite offset
// (from a NaN parameter) reads at 0 instead of producing an undefined index.
inline float clampReadOffset(float offset, float maxOffset) {
    if (!(offset > 0.0f)) return 0.0f;
    return offset < maxOffset ? offset : maxOffset;
}

}  // namespace tavrix::dsp::nodes
