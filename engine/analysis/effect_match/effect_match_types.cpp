/*
 * Converts effect settings between the struct and a flat array of doubles, and flattens a result's
 * metrics into one array. Both settings conversions walk the same field list, so a single table
 * fixes where each value sits for reading and for writing. The clock helpers and the debug printer
 * serve the analysis stages and keep no state beyond a flag taken from the environment.
 */
#include "analysis/effect_match/effect_match_types.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform_services.h"

namespace tavrix {
namespace {

// The block's fields in order; the flags at 0, 7 and 13.
template <class S, class F>
void forEachField(S& s, F&& f) {
    // The third argument is what settingsFromBlock falls back to for a non-finite number. It
    // repeats the struct's initial value, so the two must change together.
    f(0, s.delayOn, 0.0);
    f(1, s.delayTimeMs, 350.0);
    f(2, s.delayFeedbackPercent, 35.0);
    f(3, s.delayMixPercent, 30.0);
    f(4, s.delayLevelDb, 0.0);
    f(5, s.delayFeedbackHighCutHz, 12000.0);
    f(6, s.delayFeedbackLowCutHz, 60.0);
    f(7, s.chorusOn, 0.0);
    f(8, s.chorusRateHz, 0.8);
    f(9, s.chorusDepthPercent, 40.0);
    f(10, s.chorusMixPercent, 35.0);
    f(11, s.chorusStereoWidthPercent, 70.0);
    f(12, s.chorusLevelDb, 0.0);
    f(13, s.reverbOn, 0.0);
    f(14, s.reverbDecayMs, 1800.0);
    f(15, s.reverbPreDelayMs, 15.0);
    f(16, s.reverbMixPercent, 30.0);
    f(17, s.reverbLevelDb, 0.0);
    f(18, s.reverbDampingPercent, 40.0);
    f(19, s.reverbHighCutHz, 8000.0);
    f(20, s.reverbLowCutHz, 150.0);
}

bool debugEnabled() {
    // The environment is read once, on the first call; a variable set later in the process has no
    // effect.
    static const bool enabled = std::getenv("TAVRIX_EM_DEBUG") != nullptr;
    return enabled;
}

}  // namespace

std::array<double, kEffectMatchBlockSize> settingsToBlock(const EffectMatchSettings& s) {
    std::array<double, kEffectMatchBlockSize> block{};
    forEachField(s, [&](int i, const auto& v, double) { block[static_cast<std::size_t>(i)] = static_cast<double>(v); });
    return block;
}

EffectMatchSettings settingsFromBlock(const double* block) {
    EffectMatchSettings s;
    // A null block gives the struct's defaults.
    if (!block) return s;
    forEachField(s, [&](int i, auto& v, double def) {
        const double x = block[i];
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) {
            v = x > 0.5;
        } else {
            // A preset cannot hold a NaN or an infinity, and the node setters' clamps keep a NaN.
            v = std::isfinite(x) ? x : def;
        }
    });
    return s;
}

std::array<double, kEffectMatchMetricCount> EffectMatchResult::metrics() const {
    std::array<double, kEffectMatchMetricCount> m{};
    for (int i = 0; i < 6; ++i) m[static_cast<std::size_t>(i)] = metricsA[static_cast<std::size_t>(i)];
    m[6] = static_cast<double>(noteValueCode);
    // Slot 6 lies between the two arrays, so metricsB[0] lands in slot 7 and metricsB[4] in slot
    // 11.
    for (int i = 0; i < 5; ++i) m[static_cast<std::size_t>(7 + i)] = metricsB[static_cast<std::size_t>(i)];
    m[12] = refined ? 1.0 : 0.0;
    m[13] = static_cast<double>(elapsedMs);
    return m;
}

int64_t emClockNow() { return platform::monotonicNanos(); }

// Integer division drops the fraction: 1,999,999 ns gives 1 ms.
int64_t elapsedMsSince(int64_t startNanos) { return (platform::monotonicNanos() - startNanos) / 1000000; }

void emDebugPrint(const char* format, ...) {
    if (!debugEnabled()) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace tavrix
