#pragma once

#include "features/tone_library/domain/heap_optional.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// The enumerations below are declared in rank order; the verdict compares ranks.
enum class ToneFileKind { nam, impulseResponse, unknown };
enum class ToneVerificationLevel { none, structure, engine };
enum class ToneFindingSeverity { info, limitation, unverifiable, blocking };
enum class ToneCompatibility { compatible, compatibleWithLimits, notVerified, incompatible };

// Stored names of the enumerations, and their lenient reading (none for an unknown name).
std::string_view toneName(ToneFileKind value);
std::string_view toneName(ToneVerificationLevel value);
std::string_view toneName(ToneFindingSeverity value);
std::string_view toneName(ToneCompatibility value);
std::optional<ToneFileKind> toneFileKindNamed(std::string_view name);
std::optional<ToneVerificationLevel> toneVerificationNamed(std::string_view name);
std::optional<ToneFindingSeverity> toneSeverityNamed(std::string_view name);

struct ToneFinding {
    std::string code;  // lower-case identifier with underscores
    ToneFindingSeverity severity = ToneFindingSeverity::info;
    std::string message;
    std::optional<std::string> guidance;

    friend bool operator==(const ToneFinding&, const ToneFinding&) = default;
};

struct IrTechnicalInfo {
    std::string formatLabel;
    std::int64_t formatTag = 0;
    std::int64_t bitsPerSample = 0;
    bool isFloat = false;
    std::int64_t channels = 0;
    std::int64_t sampleRate = 0;
    std::int64_t frames = 0;
    double peakDbfs = -std::numeric_limits<double>::infinity();  // minus infinity for silence
    double dcOffset = 0.0;
    double leadingSilenceMs = 0.0;
    double energyBeyondLimitPercent = 0.0;
    std::int64_t clippedSamples = 0;
    bool dataTruncated = false;

    double durationMs() const {
        return sampleRate < 1 ? 0.0 : static_cast<double>(frames) * 1000.0 / static_cast<double>(sampleRate);
    }

    friend bool operator==(const IrTechnicalInfo&, const IrTechnicalInfo&) = default;
};

struct NamMetadata {
    std::optional<std::string> name, modeledBy, gearMake, gearModel, gearType, toneType;
    std::optional<double> loudness, gain, inputLevelDbu, outputLevelDbu;
    std::optional<std::string> date;

    friend bool operator==(const NamMetadata&, const NamMetadata&) = default;
};

struct NamTechnicalInfo {
    std::optional<std::string> version;
    std::optional<std::string> architecture;
    std::optional<double> sampleRate;
    std::int64_t weightCount = 0;
    std::int64_t submodelCount = 0;
    std::string configSummary;
    NamMetadata metadata;
    std::optional<bool> includesCabinet;  // none: the file does not say

    friend bool operator==(const NamTechnicalInfo&, const NamTechnicalInfo&) = default;
};

struct ToneProbeMetrics {
    std::string probeVersion = "?";
    double loadMs = 0.0;
    double recommendedOutputDb = 0.0;
    double realtimePercent = 0.0;
    double usPerSample64 = 0.0;
    std::optional<double> pluckPeakDbfs, pluckRmsDbfs, pluckAcRmsDbfs, silencePeakDbfs, inharmonicDb;
    std::int64_t nonFinite = 0;

    friend bool operator==(const ToneProbeMetrics&, const ToneProbeMetrics&) = default;
};

// The analysis of one tone-library file. A plain value: a change makes a new one (copyWith).
struct ToneAnalysis {
    ToneFileKind kind = ToneFileKind::unknown;
    std::string fileName;
    std::int64_t sizeBytes = 0;
    std::optional<std::string> sha256;  // none when the content was not read
    ToneVerificationLevel verification = ToneVerificationLevel::none;
    std::vector<ToneFinding> findings;
    std::vector<std::string> pendingChecks;
    std::string engineProfileId;
    // Parts only some analyses have, on the heap: a large library holds thousands of analyses.
    HeapOptional<IrTechnicalInfo> ir;
    HeapOptional<NamTechnicalInfo> nam;
    std::optional<std::string> contentFingerprint;
    HeapOptional<ToneProbeMetrics> probe;

    // The worst verdict over the findings, raised to notVerified when nothing could be read.
    ToneCompatibility compatibility() const;

    // New findings; the named values replace the current ones only when given (so a probe cannot
    // be cleared this way).
    ToneAnalysis copyWith(std::vector<ToneFinding> newFindings,
                          std::optional<ToneVerificationLevel> newVerification = std::nullopt,
                          std::optional<std::vector<std::string>> newPendingChecks = std::nullopt,
                          std::optional<ToneProbeMetrics> newProbe = std::nullopt) const;

    friend bool operator==(const ToneAnalysis&, const ToneAnalysis&) = default;
};

// The engine's acceptance rules an analysis is made against.
struct TavrixEngineProfile {
    std::string_view id;
    int sampleRate = 0;
    int irMaxSamples = 0;
    bool allowsConversion = false;

    double irMaxMilliseconds() const { return irMaxSamples * 1000.0 / sampleRate; }
};

// Every analysis of a library file is made against this one.
inline constexpr TavrixEngineProfile kTavrixEngineProfile{"motor-2026-10-19+conversao-e6", 48000, 8192, true};
// The final check of a converted copy: what the engine itself refuses is blocking here.
inline constexpr TavrixEngineProfile kTavrixEngineProfileNoConversion{"motor-2026-10-19", 48000, 8192, false};

}  // namespace tavrix
