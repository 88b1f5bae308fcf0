#pragma once

// Records shared by the effect-match stages: the settings block, the result with its metrics,
// the debug printer and the analysis clock.

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

namespace tavrix {

// One set of delay, chorus and reverb values in the order of the 21-value block.
struct EffectMatchSettings {
    bool delayOn = false;
    double delayTimeMs = 350.0;
    double delayFeedbackPercent = 35.0;
    double delayMixPercent = 30.0;
    double delayLevelDb = 0.0;
    double delayFeedbackHighCutHz = 12000.0;
    double delayFeedbackLowCutHz = 60.0;
    bool chorusOn = false;
    double chorusRateHz = 0.8;
    double chorusDepthPercent = 40.0;
    double chorusMixPercent = 35.0;
    double chorusStereoWidthPercent = 70.0;
    double chorusLevelDb = 0.0;
    bool reverbOn = false;
    double reverbDecayMs = 1800.0;
    double reverbPreDelayMs = 15.0;
    double reverbMixPercent = 30.0;
    double reverbLevelDb = 0.0;
    double reverbDampingPercent = 40.0;
    double reverbHighCutHz = 8000.0;
    double reverbLowCutHz = 150.0;
};

inline constexpr int kEffectMatchBlockSize = 21;
inline constexpr int kEffectMatchMetricCount = 14;

// The block as 21 doubles, flags as exactly 1.0 or 0.0.
std::array<double, kEffectMatchBlockSize> settingsToBlock(const EffectMatchSettings& s);
// A block read as the export reads it: a flag is on above 0.5 (NaN is off); a value that is not
// finite is replaced by its default, so no NaN can reach the nodes or come back out.
EffectMatchSettings settingsFromBlock(const double* block);

struct EffectMatchResult {
    bool ok = false;
    std::string message;
    EffectMatchSettings settings;
    std::array<double, 6> metricsA{};  // metrics 0..5
    int32_t noteValueCode = 0;         // metric 6
    std::array<double, 5> metricsB{};  // metrics 7..11
    bool refined = false;              // metric 12
    int32_t elapsedMs = 0;             // metric 13

    double& metric(int index) { return index < 6 ? metricsA[static_cast<std::size_t>(index)]
                                                 : metricsB[static_cast<std::size_t>(index - 7)]; }
    std::array<double, kEffectMatchMetricCount> metrics() const;
};

// Whole milliseconds of the monotonic clock since start (nanoseconds).
int64_t elapsedMsSince(int64_t startNanos);
int64_t emClockNow();

// Writes to stderr when TAVRIX_EM_DEBUG was set at the process's first debug print.
void emDebugPrint(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace tavrix
