#pragma once

// Delay fit without rendering: the delay node's response over the detector's bands, turned into
// the echo amplitudes the detector measured, searched by grid and coordinate refinement. Also
// the delay's inverse filter.

#include <cstdint>
#include <vector>

#include "analysis/effect_match/echo_detection.h"
#include "analysis/effect_match/effect_match_types.h"
#include "analysis/effect_match/signal_features.h"

namespace tavrix {

Complex bandCorrelation(const std::vector<double>& values, const EchoBand& band, double lag, int32_t l);

struct DelayFitModel {
    const EchoDetection* detection = nullptr;
    double sampleRate = 0.0;
    int32_t l = 0;
    double highCutHz = -1.0;
    std::vector<std::vector<Complex>> phase;
    std::vector<std::vector<Complex>> lowCut;
    std::vector<std::vector<Complex>> combined;
    // Per band and tap, the per-bin phase rotations bandCorrelation steps through: they depend
    // only on the echo lag, so every trial shares them.
    std::vector<std::vector<std::vector<Complex>>> tapRotations;
    std::vector<double> scratch;
};

struct DelayFitResult {
    double mixPercent = 0.0;
    double feedbackPercent = 0.0;
    double highCutHz = 12000.0;
    double cost = 0.0;
    double baselineCost = 0.0;
};

DelayFitModel prepareDelayModel(const EchoDetection& detection, double sampleRate, int32_t l, double lowCutHz);
std::vector<std::vector<double>> predictEchoAmplitudes(DelayFitModel& model, double mixPercent, double feedbackPercent,
                                                       double highCutHz);
double delayFitCost(const EchoDetection& detection, const std::vector<std::vector<double>>& predicted);
DelayFitResult fitDelay(const EchoDetection& detection, double sampleRate, int32_t l, double lowCutHz);
std::vector<float> removeDelay(const std::vector<float>& signal, double sampleRate, const EffectMatchSettings& settings);

}  // namespace tavrix
