/*
 * Maps the tone-library enumerations to their stored names and back, and derives the verdict of an
 * analysis. Both directions share one table per enumeration, indexed by the enumerator's value, so
 * tables and enumerations must keep the same order. The verdict is not kept anywhere: it is
 * computed on request from the findings and the verification level, and relies on the enumerators
 * running from best to worst.
 */
#include "features/tone_library/domain/tone_analysis.h"

#include <algorithm>
#include <array>

namespace tavrix {

namespace {

// These names end up in stored analyses. After a rename, the old spelling is no longer recognised
// when it is read back.
constexpr std::array<std::string_view, 3> kKindNames{"nam", "impulseResponse", "unknown"};
constexpr std::array<std::string_view, 3> kVerificationNames{"none", "structure", "engine"};
constexpr std::array<std::string_view, 4> kSeverityNames{"info", "limitation", "unverifiable", "blocking"};
constexpr std::array<std::string_view, 4> kCompatibilityNames{"compatible", "compatibleWithLimits", "notVerified",
                                                               "incompatible"};

// Linear, case-sensitive search whose index becomes the enumerator: "engine" is at index 2 of
// kVerificationNames, so it reads as ToneVerificationLevel::engine.
template <typename Enum, std::size_t N>
std::optional<Enum> named(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

ToneCompatibility verdictOf(ToneFindingSeverity severity) {
    switch (severity) {
        case ToneFindingSeverity::info: return ToneCompatibility::compatible;
        case ToneFindingSeverity::limitation: return ToneCompatibility::compatibleWithLimits;
        case ToneFindingSeverity::unverifiable: return ToneCompatibility::notVerified;
        case ToneFindingSeverity::blocking: return ToneCompatibility::incompatible;
    }
    // Reached only by a value outside the enumeration, which then counts as notVerified instead of
    // compatible.
    return ToneCompatibility::notVerified;
}

}  // namespace

std::string_view toneName(ToneFileKind value) { return kKindNames[static_cast<std::size_t>(value)]; }
std::string_view toneName(ToneVerificationLevel value) { return kVerificationNames[static_cast<std::size_t>(value)]; }
std::string_view toneName(ToneFindingSeverity value) { return kSeverityNames[static_cast<std::size_t>(value)]; }
std::string_view toneName(ToneCompatibility value) { return kCompatibilityNames[static_cast<std::size_t>(value)]; }

std::optional<ToneFileKind> toneFileKindNamed(std::string_view name) { return named<ToneFileKind>(kKindNames, name); }
std::optional<ToneVerificationLevel> toneVerificationNamed(std::string_view name) {
    return named<ToneVerificationLevel>(kVerificationNames, name);
}
std::optional<ToneFindingSeverity> toneSeverityNamed(std::string_view name) {
    return named<ToneFindingSeverity>(kSeverityNames, name);
}

ToneCompatibility ToneAnalysis::compatibility() const {
    ToneCompatibility verdict = ToneCompatibility::compatible;
    // The highest rank wins whatever the order of the findings: a limitation (1) and an
    // unverifiable one (2) give notVerified.
    for (const ToneFinding& finding : findings) verdict = std::max(verdict, verdictOf(finding.severity));
    // This only raises the verdict: without findings it becomes notVerified, while an incompatible
    // one stays as it is.
    if (verification == ToneVerificationLevel::none && verdict < ToneCompatibility::notVerified)
        verdict = ToneCompatibility::notVerified;
    return verdict;
}

ToneAnalysis ToneAnalysis::copyWith(std::vector<ToneFinding> newFindings,
                                    std::optional<ToneVerificationLevel> newVerification,
                                    std::optional<std::vector<std::string>> newPendingChecks,
                                    std::optional<ToneProbeMetrics> newProbe) const {
    ToneAnalysis out = *this;
    // Replaced even by an empty list, unlike the optional values below.
    out.findings = std::move(newFindings);
    if (newVerification) out.verification = *newVerification;
    if (newPendingChecks) out.pendingChecks = std::move(*newPendingChecks);
    if (newProbe) out.probe = std::move(newProbe);
    return out;
}

}  // namespace tavrix
