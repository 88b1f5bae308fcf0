/*
 * Each function here turns a frequency in hertz into coefficients on the caller's Biquad, first
 * capping it against that section's own sampleRate, so the rate must be set before designing.
 */
#include "dsp/filter_designs.h"

#include <algorithm>

namespace tavrix::dsp::nodes {
namespace {
// 2 q = 1.414 exactly in single precision, so alpha = sin(w0) / 1.414.
constexpr float kButterworthQ = 0.707f;
}  // namespace

// Only the upper end is bounded: 20000 Hz at 32000 becomes 14400, while zero or negative
// frequencies pass through unchanged.
float limitDesignFrequency(float hz, float sampleRate) { return std::min(hz, 0.45f * sampleRate); }

void designLowShelf(Biquad& section, float hz, float gainDb) {
    section.design(Biquad::LowShelf, limitDesignFrequency(hz, section.sampleRate), 1.0f, gainDb);
}

void designHighShelf(Biquad& section, float hz, float gainDb) {
    section.design(Biquad::HighShelf, limitDesignFrequency(hz, section.sampleRate), 1.0f, gainDb);
}

void designPeak(Biquad& section, float hz, float q, float gainDb) {
    section.design(Biquad::Peak, limitDesignFrequency(hz, section.sampleRate), q, gainDb);
}

void designLowPass(Biquad& section, float hz) {
    // The capped frequency sets the corner, so at low rates it can sit below the requested one.
    section.design(Biquad::LowPass, limitDesignFrequency(hz, section.sampleRate), kButterworthQ, 0.0f);
}

void designHighPass(Biquad& section, float hz) {
    section.design(Biquad::HighPass, limitDesignFrequency(hz, section.sampleRate), kButterworthQ, 0.0f);
}

}  // namespace tavrix::dsp::nodes
