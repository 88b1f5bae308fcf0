#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

// The time effects of the preset being edited, as effect matching reads and writes them. The
// chorus width comes before its level here, unlike the engine's parameter numbers.
struct EffectMatchParams {
    bool delayOn = false;
    double delayTimeMs = 0;
    double delayFeedbackPercent = 0;
    double delayMixPercent = 0;
    double delayLevelDb = 0;
    double delayFeedbackHighCutHz = 0;
    double delayFeedbackLowCutHz = 0;

    bool chorusOn = false;
    double chorusRateHz = 0;
    double chorusDepthPercent = 0;
    double chorusMixPercent = 0;
    double chorusStereoWidthPercent = 0;
    double chorusLevelDb = 0;

    bool reverbOn = false;
    double reverbDecayMs = 0;
    double reverbPreDelayMs = 0;
    double reverbMixPercent = 0;
    double reverbLevelDb = 0;
    double reverbDampingPercent = 0;
    double reverbHighCutHz = 0;
    double reverbLowCutHz = 0;

    bool operator==(const EffectMatchParams&) const = default;

    static constexpr int kCount = 21;
    // The settings the engine starts from when a list is short: every block off.
    static EffectMatchParams defaults();
    // The 21 values in the engine's order (flags as 1 or 0).
    std::vector<double> toList() const;
    // Value i from the list, or its default when the list is shorter; a flag is on above 0.5.
    static EffectMatchParams fromList(const std::vector<double>& values);
};

// How effect matching reads and drives the time effects of the preset being edited.
class EffectMatchHost {
public:
    virtual ~EffectMatchHost() = default;

    virtual EffectMatchParams current() = 0;
    // Plays `params` without touching the preset.
    virtual void preview(const EffectMatchParams& params) = 0;
    // Writes the flagged blocks into the preset and plays it; answers a note to show, if any.
    virtual std::optional<QString> apply(const EffectMatchParams& params, bool chorus, bool delay, bool reverb) = 0;
    // Plays the preset's time effects and Dero 80 again.
    virtual void restore() = 0;
    // Silences the time effects and the Dero 80 while a reference is recorded.
    virtual void suspend() = 0;
};

}  // namespace tavrix
