#pragma once

#include "features/tone_library/domain/tone_analysis.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// What the analysis of a neural amp model file found. info and fingerprint are absent when a
// structural defect stopped it early.
struct NamAnalysisResult {
    std::optional<NamTechnicalInfo> info;
    std::vector<ToneFinding> findings;
    std::optional<std::string> fingerprint;  // "nam:" + SHA-256 of the weights as float64 LE
};

// Tells, without loading it, whether the engine's loader accepts a .nam file and what it holds.
// Never fails: every defect ends in a finding. [any thread]
NamAnalysisResult analyzeNam(std::string_view bytes);

}  // namespace tavrix
