#pragma once

// How sound dies away: band decay times and wet ratios of an impulse response, and the envelope
// decay analysis of a recording with its distance.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix {

struct ReverbBandMeasurement {
    bool ok = false;
    std::array<double, 4> decayMs{};
    std::array<double, 4> wetDb{};
    std::array<bool, 4> valid{};
    double peakMs = 0.0;
};

struct EnvelopeDecayAnalysis {
    std::array<double, 27> attackDrops{};
    std::array<double, 6> levelDips{};
    int32_t attackCount = 0;
    std::array<double, 12> endTails{};
    int32_t endCount = 0;
};

std::vector<float> bandPass(const std::vector<float>& signal, double lowHz, double highHz, double rate);
// The energy envelopes of the envelope analysis's three bands (250..1000, 1000..3500 and
// 150..7000 Hz) in one pass: each is energyEnvelope of bandPass's band, value for value.
void envelopeBandEnergies(const std::vector<float>& signal, double rate, std::vector<double> (&envelopes)[3]);
std::vector<double> energyEnvelope(const std::vector<float>& signal, double rate);
double percentile(std::vector<double> values, double p);
bool fitDecayTime(const std::vector<float>& band, std::size_t start, std::size_t end, double rate, double& decayMs);
ReverbBandMeasurement measureReverbBands(const std::vector<float>& ir, std::size_t peakIndex, std::size_t length, double rate);
EnvelopeDecayAnalysis analyseEnvelopeDecay(const std::vector<float>& signal, double rate);
double envelopeDistance(const EnvelopeDecayAnalysis& a, const EnvelopeDecayAnalysis& b);

}  // namespace tavrix
