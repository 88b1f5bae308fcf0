#pragma once

// Reverb fit: with two recordings, from the measured impulse response and then the band
// spectrogram of renders; with the reference alone, from its envelope decay analysis.

#include <cstddef>
#include <vector>

#include "analysis/effect_match/candidate_render.h"
#include "analysis/effect_match/effect_match_types.h"
#include "analysis/effect_match/reverb_decay.h"
#include "analysis/effect_match/signal_features.h"

namespace tavrix {

struct ImpulseCostContext {
    double rate = 0.0;
    double tailSeconds = 0.0;
    double directEnergy = 0.0;
    std::vector<float> noise;
    ReverbBandMeasurement measured;
};

struct EnvelopeCostContext {
    EffectMatchSettings base;
    BandSpectrogram reference;
    std::vector<float> own;
    double ownRate = 0.0;
    std::vector<double> weights;
    // The own excerpt through the base's chorus and delay, which no candidate changes.
    StagedRender staged;
    // Shares the reverb's wet part between candidates that differ only in mix; renders in full when null.
    ReverbWetCache* wet = nullptr;
};

std::vector<float> renderReverbImpulse(const EffectMatchSettings& settings, double rate, double seconds);
double impulseResponseCost(const ImpulseCostContext& context, const EffectMatchSettings& candidate);
double envelopeCost(const EnvelopeCostContext& context, const EffectMatchSettings& candidate);
double spectrogramDistance(const BandSpectrogram& reference, const BandSpectrogram& candidate,
                           const std::vector<double>* weights = nullptr);
double refineByImpulseResponse(EffectMatchSettings& candidate, const ImpulseCostContext& context, int passes, double baseStep,
                               int steps);
double refineByEnvelope(EffectMatchSettings& candidate, const EnvelopeCostContext& context, int passes, double baseStep, int steps);

// First 15 s of a signal.
std::vector<float> firstSeconds(const std::vector<float>& x, double rate, double seconds);

struct ReverbStageInput {
    EffectMatchSettings* settings = nullptr;
    EffectMatchResult* result = nullptr;
    const std::vector<float>* reference = nullptr;
    double referenceRate = 0.0;
    const std::vector<float>* own = nullptr;
    double ownRate = 0.0;
    int64_t clockStart = 0;
};

void fitReverbPaired(const ReverbStageInput& input, const std::vector<float>& impulseResponse, std::size_t peakIndex);
// reference: the reference segment with the found delay removed.
void fitReverbReferenceOnly(const ReverbStageInput& input);

}  // namespace tavrix
