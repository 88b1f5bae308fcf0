/*
 * Converts the effect settings to and from a flat list of 21 doubles, in which the position alone
 * tells which setting a number is. toList() writes the list and fromList() reads it back, so the
 * two must keep the same order, and the table of defaults shares it. Switches travel as 1.0 or
 * 0.0.
 */
#include "features/effect_match/domain/effect_match_host.h"

#include <array>

namespace tavrix {
namespace {

// Indexed like the list: 0 to 6 is the delay, 7 to 12 the chorus, 13 to 20 the reverb. The three
// switches (0, 7 and 13) default to off.
constexpr std::array<double, EffectMatchParams::kCount> kEffectMatchDefaults{
    0, 350, 35, 30, 0, 12000, 60, 0, 0.8, 40, 35, 70, 0, 0, 1800, 15, 30, 0, 40, 8000, 150};

}  // namespace

EffectMatchParams EffectMatchParams::defaults() { return fromList({}); }

std::vector<double> EffectMatchParams::toList() const {
    const auto flag = [](bool on) { return on ? 1.0 : 0.0; };
    return {flag(delayOn),         delayTimeMs,           delayFeedbackPercent,    delayMixPercent,
            delayLevelDb,          delayFeedbackHighCutHz, delayFeedbackLowCutHz,  flag(chorusOn),
            chorusRateHz,          chorusDepthPercent,     chorusMixPercent,       chorusStereoWidthPercent,
            chorusLevelDb,         flag(reverbOn),         reverbDecayMs,          reverbPreDelayMs,
            reverbMixPercent,      reverbLevelDb,          reverbDampingPercent,   reverbHighCutHz,
            reverbLowCutHz};
}

EffectMatchParams EffectMatchParams::fromList(const std::vector<double>& values) {
    // A short list takes the defaults for its missing tail: {1, 500} gives a 500 ms delay switched
    // on, with feedback 35. Entries past index 20 are ignored.
    const auto at = [&values](size_t i) { return i < values.size() ? values[i] : kEffectMatchDefaults[i]; };
    EffectMatchParams p;
    p.delayOn = at(0) > 0.5;
    p.delayTimeMs = at(1);
    p.delayFeedbackPercent = at(2);
    p.delayMixPercent = at(3);
    p.delayLevelDb = at(4);
    p.delayFeedbackHighCutHz = at(5);
    p.delayFeedbackLowCutHz = at(6);
    p.chorusOn = at(7) > 0.5;
    p.chorusRateHz = at(8);
    p.chorusDepthPercent = at(9);
    p.chorusMixPercent = at(10);
    p.chorusStereoWidthPercent = at(11);
    p.chorusLevelDb = at(12);
    p.reverbOn = at(13) > 0.5;
    p.reverbDecayMs = at(14);
    p.reverbPreDelayMs = at(15);
    p.reverbMixPercent = at(16);
    p.reverbLevelDb = at(17);
    p.reverbDampingPercent = at(18);
    p.reverbHighCutHz = at(19);
    p.reverbLowCutHz = at(20);
    return p;
}

}  // namespace tavrix
