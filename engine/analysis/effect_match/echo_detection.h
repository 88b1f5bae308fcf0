#pragma once

// Echo detection: the cepstral peak of a repeat in the reference, its lag, a second lag, and
// per band and multiple the echo amplitude against its background. Also the robust-statistics
// tools that the chorus search shares.

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/effect_match/signal_features.h"

namespace tavrix {

struct EchoBand {
    int32_t firstBin = 0;
    int32_t lastBin = -1;
    std::vector<double> binWeights;
    double weightSum = 0.0;
    double weight = 0.0;
};

struct EchoDetection {
    bool found = false;
    double lagSamples = 0.0;
    double score = 0.0;
    double secondLagSamples = 0.0;
    std::vector<EchoBand> bands;
    int32_t taps = 0;
    std::array<double, 16> overlapWeights{};
    std::vector<std::vector<double>> echoAmplitude;
    std::vector<std::vector<double>> echoBackground;
};

EchoDetection detectEcho(const SpectrumAnalysis& spectrum, double minimumLagMs);
std::vector<EchoBand> echoBands(const SpectrumAnalysis& spectrum);
std::vector<double> inverseEvenSpectrum(const std::vector<double>& v, std::size_t l);
std::vector<double> robustScores(const std::vector<double>& values, std::size_t first, std::size_t end, double rate);
double median(std::vector<double> values);
void clipRobustScores(std::vector<float>& values);

}  // namespace tavrix
