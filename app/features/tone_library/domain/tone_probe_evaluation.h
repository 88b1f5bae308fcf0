#pragma once

#include "features/tone_library/domain/tone_analysis.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tavrix {

// One run of the tone probe program: the answer is the last JSON object line of its output.
struct ToneProbeRun {
    bool timedOut = false;
    std::optional<int> exitCode;  // none when it did not start or was killed
    std::optional<nlohmann::ordered_json> answer;
};

// The probe's answer read leniently: nested values that are not objects count as empty.
ToneProbeMetrics probeMetrics(const nlohmann::ordered_json& answer);

// The probe findings for measured metrics, in their fixed order.
std::vector<ToneFinding> evaluateProbe(const ToneProbeMetrics& metrics);

// The analysis after a probe run: findings, verification engine, the engine-test check done.
ToneAnalysis applyProbeRun(const ToneAnalysis& analysis, const ToneProbeRun& run);

// The analysis when no probe program is installed: one unverifiable finding more.
ToneAnalysis applyProbeUnavailable(const ToneAnalysis& analysis);

}  // namespace tavrix
