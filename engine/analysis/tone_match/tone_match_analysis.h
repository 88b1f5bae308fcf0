#pragma once

// Tone match: compares a reference recording with a recording of the rig's own output on the
// tone grid and designs the minimum-phase filter that moves the rig towards the reference.
// No shared state: analyses may run on several threads at once, and a finished result may be
// read from any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrix {

struct ToneMatchSettings {
    double referenceSampleRate = 0.0;
    double ownSampleRate = 0.0;
    double sampleRate = 48000.0;
    int32_t smoothing = 6;
    double amount = 1.0;
    double maxCorrectionDb = 12.0;
    double lowCornerHz = 60.0;
    double highCornerHz = 12000.0;
    bool live = false;
    int32_t firLength = 2048;
};

enum ToneMatchCurve : int {
    kCurveFrequencies = 0,
    kCurveReferenceLevelDb = 1,
    kCurveOwnLevelDb = 2,
    kCurveRequestedCorrectionDb = 3,
    kCurveFilterResponseDb = 4,
    kCurveCoverageWeights = 5,
    kCurveCoherence = 6,
    kToneMatchCurveCount = 7,
};

inline constexpr int kToneMatchScalarCount = 10;

struct ToneMatchResult {
    bool ok = false;
    std::string message;
    std::array<std::vector<double>, kToneMatchCurveCount> curves;
    std::vector<float> correctionFir;
    double levelOffsetDb = 0.0;
    double differenceBeforeDb = 0.0;
    double differenceAfterDb = 0.0;
    int32_t referenceActiveFrames = 0;
    int32_t ownActiveFrames = 0;
    double lagMs = 0.0;
    double coverageLow = 0.0;
    double coverageMid = 0.0;
    double coverageHigh = 0.0;
    double confidence = -1.0;

    // The ten scalars in their published order, the two counts as doubles.
    std::array<double, kToneMatchScalarCount> scalars() const;
};

// The arguments of the export, as the caller passed them.
struct ToneMatchRequest {
    const float* reference = nullptr;
    int32_t referenceLength = 0;
    double referenceSampleRate = 0.0;
    const float* own = nullptr;
    int32_t ownLength = 0;
    double ownSampleRate = 0.0;
    double sampleRate = 48000.0;
    int32_t smoothing = 6;
    double amount = 1.0;
    int32_t live = 0;
};

inline constexpr const char* kToneMatchShortAudio = "Áudio curto demais: grave pelo menos 5 segundos tocando.";
inline constexpr const char* kToneMatchSilentReference = "A referência quase não tem som (ou está muito baixa).";
inline constexpr const char* kToneMatchSilentOwn = "O som da TAVRIX quase não tem som: toque mais tempo.";
inline constexpr const char* kToneMatchNoMidEnergy = "Sem energia de 100 Hz a 5 kHz em um dos sinais.";
inline constexpr const char* kToneMatchBadRate = "Taxa de amostragem inválida em um dos sinais.";
inline constexpr const char* kToneMatchInvalidSamples = "Uma das gravações tem amostras inválidas.";
inline constexpr const char* kToneMatchFailure = "Falha no calculo (memoria).";

// Recording rates the analysis accepts: finite, above 0, at most this.
inline constexpr double kToneMatchMaxRecordingRate = 384000.0;

// Settings from the export's arguments: a filter rate that is not finite or not above 0 becomes
// 48000, smoothing other than 3, 6, 12 becomes 6.
ToneMatchSettings toneMatchSettings(const ToneMatchRequest& request);

// Fills result, which starts in its initial state; a refused input sets only the message and
// what the steps before it filled in. Throws only when memory runs out. checkpoint, when set, is
// called between steps with the step's number (a test seam).
void analyzeToneMatch(const ToneMatchRequest& request, ToneMatchResult& result,
                      const std::function<void(int step)>& checkpoint = {});

}  // namespace tavrix

// The record behind the C interface's opaque handle.
struct TavrixToneMatchResult {
    tavrix::ToneMatchResult record;
};

namespace tavrix {

// A new record holding the analysis of request; any failure inside becomes a reset record with
// the memory message. Null only when not even the record can be allocated.
TavrixToneMatchResult* runToneMatch(const ToneMatchRequest& request,
                                    const std::function<void(int step)>& checkpoint = {}) noexcept;

}  // namespace tavrix
