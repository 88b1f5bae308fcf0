#pragma once

// Chorus detection: per-frame lag profiles, the sinusoidal track they follow best, checks
// against material without a chorus, and the wet mix calibrated by rendering the rig's chorus.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/effect_match/effect_match_types.h"
#include "analysis/effect_match/signal_features.h"

namespace tavrix {

struct ModulationAnalysis {
    double lagStartMs = 4.0;
    double lagStepMs = 0.1;
    int lagCount = 311;
    std::vector<std::vector<float>> profiles;
    std::vector<double> frameTimes;
};

struct ChorusTrackFit {
    double centreMs = 15.0;
    double amplitudeMs = 0.0;
    double rateHz = 0.0;
    double phase = 0.0;
    double score = -1e9;
    double flat = -1e9;
};

ModulationAnalysis analyseModulation(const std::vector<float>& signal, double rate);
ModulationAnalysis analyseModulationAgainst(const std::vector<float>& reference, const std::vector<float>& render, double rate,
                                            const std::vector<float>& own);
// What the paired analysis takes from the render alone: its frames and their transforms, shared
// by every signal analysed against the same render. Built for a signal length (the shorter of
// the two signals); the analysis answers as analyseModulationAgainst does.
struct ModulationFrames {
    std::size_t count = 0;
    std::vector<double> window;
    std::vector<std::size_t> frames;
    std::vector<std::vector<Complex>> transforms;
};
ModulationFrames prepareModulationFrames(const std::vector<float>& render, std::size_t count);
ModulationAnalysis analyseModulationAgainst(const std::vector<float>& reference, const ModulationFrames& frames, double rate,
                                            const std::vector<float>& own);
std::pair<std::vector<Complex>, std::vector<Complex>> transformFramePair(const std::vector<float>& first,
                                                                         const std::vector<float>& second,
                                                                         const std::vector<double>& window, std::size_t start);
// Centre and swing pairs (ms) of tracks tried against the same frames and sines.
struct ChorusTracks {
    std::vector<double> centres, swings;
    void add(double centreMs, double swingMs) {
        centres.push_back(centreMs);
        swings.push_back(swingMs);
    }
    std::size_t size() const { return centres.size(); }
};
// Sum over frames from..from+sines.size()-1 of the profile value at sines[j] × swing + centre
// (interpolated; `invalid` outside the lags).
double chorusTrackSum(const ModulationAnalysis& analysis, std::size_t from, const std::vector<double>& sines, double centreMs,
                      double swingMs, double invalid);
// chorusTrackSum of every track at once; each sum is chorusTrackSum's, bit for bit.
void chorusTrackSums(const ModulationAnalysis& analysis, std::size_t from, const std::vector<double>& sines,
                     const ChorusTracks& tracks, double invalid, std::vector<double>& sums);
double chorusTrackScore(const ModulationAnalysis& analysis, double centreMs, double swingMs, double rateHz);
ChorusTrackFit searchChorusTrack(const ModulationAnalysis& analysis, const std::optional<ChorusTrackFit>& start);
double calibrationRise(const ChorusTrackFit& fit, const ModulationAnalysis& analysis, double centreMs, double score);
// Uniform index in 0..bound drawn from the generator by rejection, the same on every library.
void shuffleProfiles(ModulationAnalysis& analysis, uint32_t seed);

// What a reference-only stage finds in the reference alone, kept for the stage's second run:
// it does not depend on the working settings there.
struct ChorusReferenceCache {
    bool valid = false;
    ModulationAnalysis analysis;
    ChorusTrackFit fit;
    bool shuffledValid = false;
    double shuffledScore = 0.0;
};

struct ChorusStageInput {
    EffectMatchSettings* settings = nullptr;
    const std::vector<float>* own = nullptr;
    double ownRate = 0.0;
    const std::vector<float>* reference = nullptr;
    double referenceRate = 0.0;
    bool paired = false;
    int64_t clockStart = 0;
    EffectMatchResult* result = nullptr;
    ChorusReferenceCache* cache = nullptr;  // reference-only mode; may be null
};

bool detectChorus(const ChorusStageInput& input);

}  // namespace tavrix
