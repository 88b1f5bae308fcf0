#pragma once

// Effect match: which delay, chorus and reverb settings make the rig's own sound resemble a
// reference. No shared state: analyses may run on several threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "analysis/effect_match/effect_match_types.h"

namespace tavrix {

struct EffectMatchInput {
    double referenceSampleRate = 0.0;
    double ownSampleRate = 0.0;
    bool live = false;
    EffectMatchSettings settings;
};

inline constexpr const char* kEffectMatchShortAudio = "Áudio curto demais: grave pelo menos 10 segundos tocando.";
inline constexpr const char* kEffectMatchSilentReference = "A referência quase não tem som (ou está muito baixa).";
inline constexpr const char* kEffectMatchSilentOwn = "O som da TAVRIX quase não tem som: toque mais tempo.";
inline constexpr const char* kEffectMatchBadRate = "Taxa de amostragem inválida em um dos sinais.";
inline constexpr const char* kEffectMatchInvalidSamples = "Uma das gravações tem amostras inválidas.";
inline constexpr const char* kEffectMatchNothingFound = "Não achei delay, chorus nem reverb claros na referência.";
inline constexpr const char* kEffectMatchFailure = "Falha no calculo (memoria).";

// Rates the analysis works at; 0 keeps its own path (the silence message), anything else outside
// this range, or not finite, is refused before any work.
inline constexpr double kEffectMatchMinRate = 8000.0;
inline constexpr double kEffectMatchMaxRate = 384000.0;

// What the delay stage hands to the decision; a test seam replaces the fit's answer.
struct DelayDecisionInput {
    double mixPercent = 0.0;
    double gain = 0.0;
};
bool delayAccepted(const DelayDecisionInput& fit);

// The tempo a delay time fits: (BPM, note value code), or (0, 0).
std::pair<double, int32_t> tempoMatch(double delayMs);

// Test seams: checkpoint is called after each stage with its number (1 input checks, 2 spectrum,
// 3 echo detection, 4 delay fit, 5 chorus, 6 reverb fit, 7 final refinement); a throw there ends
// the analysis as an allocation failure would.
struct EffectMatchHooks {
    std::function<void(int stage)> checkpoint;
    // The sample counts kept of the reference and the own recording after the cuts.
    std::function<void(std::size_t reference, std::size_t own)> kept;
};

EffectMatchResult analyzeEffectMatch(const EffectMatchInput& input, const float* reference, std::size_t referenceCount,
                                     const float* own, std::size_t ownCount, const EffectMatchHooks& hooks = {});

// The export's whole body: never throws.
int runEffectMatch(const float* reference, int referenceLength, double referenceSampleRate, const float* own, int ownLength,
                   double ownSampleRate, int live, const double* paramsIn, double* paramsOut, double* metricsOut, char* message,
                   int messageCapacity, const EffectMatchHooks& hooks = {}) noexcept;

}  // namespace tavrix
