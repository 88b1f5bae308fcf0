/*
 * Runs one block through the model, then takes each sample through makeup gain, a finite check and
 * whichever filters are enabled, in the order peak, shelf and two low-pass sections.
 */
#include "nodes/amp_model_slot.h"

#include <cmath>

namespace tavrix::dsp::nodes {

void AmpModelSlot::run(const float* input, int32_t n) {
    if (model) model->process(input, output.data(), static_cast<size_t>(n));
    nonFiniteSeen = false;
    for (int32_t i = 0; i < n; ++i) {
        float y = output[static_cast<size_t>(i)] * makeupGain;
        // Caught ahead of the filters, whose feedback would carry a NaN into later samples.
        if (!std::isfinite(y)) {
            y = 0.0f;
            nonFiniteSeen = true;
        }
        if (peakEnabled) y = sanitizeSample(peakFilter.process(y));
        if (shelfEnabled) y = sanitizeSample(shelfFilter.process(y));
        if (lowpassEnabled) {
            y = sanitizeSample(lowpassFilter1.process(y));
            y = sanitizeSample(lowpassFilter2.process(y));
        }
        output[static_cast<size_t>(i)] = y;
    }
}

}  // namespace tavrix::dsp::nodes
