#pragma once

// Paired mode: the transfer from the own recording to the reference turned into the time
// effects' impulse response, the found delay divided out, and its direct peak.

#include <cstddef>
#include <vector>

#include "analysis/effect_match/effect_match_types.h"
#include "analysis/effect_match/signal_features.h"

namespace tavrix {

struct ImpulseResponseEstimate {
    std::vector<float> impulseResponse;  // index a = rate × 0.05 is time zero
    std::size_t peakIndex = 0;
};

ImpulseResponseEstimate estimateImpulseResponse(const SpectrumAnalysis& spectrum, const EffectMatchSettings& settings,
                                                double lagSamples);

}  // namespace tavrix
