#pragma once

#include "features/tone_library/domain/tone_analysis.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// A response starts at its first sample of at least this share of its peak: the analysis reports
// that onset and the conversion trims to it, so both must read the same point.
inline constexpr double kWavIrOnsetShare = 0.001;

// What the analysis of an impulse-response WAV found. info and fingerprint are absent when the
// file could not be decoded.
struct WavIrAnalysisResult {
    std::optional<IrTechnicalInfo> info;
    std::vector<ToneFinding> findings;
    std::optional<std::string> fingerprint;  // "ir:" + SHA-256 of the samples as int24-scaled int32 LE
};

// Receives the decoded mono samples and the file's sample rate.
using WavDecodedCallback = std::function<void(std::vector<double> samples, int sampleRate)>;

// Decodes, measures and judges a WAV meant as a cabinet impulse response against `profile`.
// Never fails: every defect ends in a finding. Without `onDecoded` the samples are measured
// straight from the bytes, so a large file costs little beyond its bytes. [any thread]
WavIrAnalysisResult analyzeWavIr(std::string_view bytes, const TavrixEngineProfile& profile,
                                 const WavDecodedCallback& onDecoded = {});

}  // namespace tavrix
