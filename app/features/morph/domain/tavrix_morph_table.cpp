/*
 * Compares two presets and lists what a morph between them has to move. A fixed parameter table
 * names each engine target, its curve and the value to read; the builder first compares the node
 * switches, then walks that table and adds the entries that differ or are asked for. Delay, chorus
 * and reverb follow their own rule, since they can fade in or out instead of switching. A separate
 * check tells whether the sides differ in parts that cannot glide.
 */
#include "features/morph/domain/tavrix_morph_table.h"

namespace tavrix {

namespace {

using P = TavrixPresetValues;
using C = TavrixMorphCurve;

// A lambda without captures converts to the plain function pointer that getter needs; the cast
// lets fields of other number types share it.
#define TAVRIX_FIELD(name) [](const P& p) { return static_cast<double>(p.name); }

// The row count must match kTavrixMorphParamCount: with fewer rows the array would end in zeroed
// ones, whose null getter the builder would call. Each node and parameter pair may appear once, as
// the pair forms the entry's key.
const std::array<TavrixMorphParam, kTavrixMorphParamCount> kParams{{
    {10, 0, C::linear, [](const P& p) { return p.effectivePresetLevelMatchingDb(); }},
    {0, 0, C::linear, TAVRIX_FIELD(inputGainDb)},
    {1, 0, C::linear, TAVRIX_FIELD(noiseGateThresholdDb)},
    {1, 1, C::step, TAVRIX_FIELD(noiseGateAttackMs)},
    {1, 2, C::step, TAVRIX_FIELD(noiseGateReleaseMs)},
    {2, 0, C::linear, TAVRIX_FIELD(compressorThresholdDb)},
    {2, 1, C::geometric, TAVRIX_FIELD(compressorRatio)},
    {2, 2, C::step, TAVRIX_FIELD(compressorAttackMs)},
    {2, 3, C::step, TAVRIX_FIELD(compressorReleaseMs)},
    {2, 4, C::linear, TAVRIX_FIELD(compressorMakeupGainDb)},
    {3, 0, C::geometric, TAVRIX_FIELD(overdriveDrive)},
    {3, 1, C::geometric, TAVRIX_FIELD(overdriveOutputLevel)},
    {3, 2, C::linear, TAVRIX_FIELD(overdriveTone)},
    {3, 3, C::linear, TAVRIX_FIELD(overdrivePresence)},
    {3, 4, C::linear, TAVRIX_FIELD(overdriveMidFocus)},
    {3, 5, C::linear, TAVRIX_FIELD(overdriveTight)},
    {3, 6, C::linear, TAVRIX_FIELD(overdriveMore)},
    {3, 7, C::linear, TAVRIX_FIELD(overdriveBassDb)},
    {3, 8, C::linear, TAVRIX_FIELD(overdriveMidDb)},
    {3, 9, C::linear, TAVRIX_FIELD(overdriveTrebleDb)},
    {4, 6, C::linear, TAVRIX_FIELD(ampPreampGainDb)},
    {4, 1, C::geometric, TAVRIX_FIELD(ampOutputLevel)},
    {4, 2, C::linear, TAVRIX_FIELD(ampBassDb)},
    {4, 3, C::linear, TAVRIX_FIELD(ampMidDb)},
    {4, 4, C::linear, TAVRIX_FIELD(ampTrebleDb)},
    {6, 0, C::linear, TAVRIX_FIELD(eqLowDb)},
    {6, 1, C::linear, TAVRIX_FIELD(eqMidDb)},
    {6, 2, C::linear, TAVRIX_FIELD(eqHighDb)},
    {7, 0, C::step, TAVRIX_FIELD(delayTimeMs)},
    {7, 1, C::linear, TAVRIX_FIELD(delayFeedbackPercent)},
    {7, 2, C::linear, TAVRIX_FIELD(delayMixPercent)},
    {7, 3, C::linear, TAVRIX_FIELD(delayLevelDb)},
    {7, 4, C::geometric, TAVRIX_FIELD(delayFeedbackHighCutHz)},
    {7, 5, C::geometric, TAVRIX_FIELD(delayFeedbackLowCutHz)},
    {8, 0, C::geometric, TAVRIX_FIELD(chorusRateHz)},
    {8, 1, C::linear, TAVRIX_FIELD(chorusDepthPercent)},
    {8, 2, C::linear, TAVRIX_FIELD(chorusMixPercent)},
    {8, 3, C::linear, TAVRIX_FIELD(chorusLevelDb)},
    {8, 4, C::linear, TAVRIX_FIELD(chorusStereoWidthPercent)},
    {9, 0, C::geometric, TAVRIX_FIELD(reverbDecayMs)},
    {9, 1, C::step, TAVRIX_FIELD(reverbPreDelayMs)},
    {9, 2, C::linear, TAVRIX_FIELD(reverbMixPercent)},
    {9, 3, C::linear, TAVRIX_FIELD(reverbLevelDb)},
    {9, 4, C::linear, TAVRIX_FIELD(reverbDampingPercent)},
    {9, 5, C::geometric, TAVRIX_FIELD(reverbHighCutHz)},
    {9, 6, C::geometric, TAVRIX_FIELD(reverbLowCutHz)},
}};

#undef TAVRIX_FIELD

int morphSwitchState(bool on) { return on ? 0 : 2; }

// The fade in buildTavrixMorphTable relies on these nodes having their mix at parameter 2 and
// their level at parameter 3.
bool isTimeEffect(int node) { return node == 7 || node == 8 || node == 9; }

// NaN compares unequal to everything, itself included, so it always counts as a difference.
bool differs(double a, double b) { return !(a == b); }

}  // namespace

const std::array<TavrixMorphParam, kTavrixMorphParamCount>& tavrixMorphParams() { return kParams; }

bool tavrixMorphNodeOn(const TavrixPresetValues& p, int node) {
    switch (node) {
    case 0: return p.inputGainOn;
    case 1: return p.noiseGateOn;
    case 2: return p.compressorOn;
    case 3: return p.overdriveOn;
    case 6: return p.eqOn;
    case 7: return p.delayOn;
    case 8: return p.chorusOn;
    case 9: return p.reverbOn;
    default: return true;
    }
}

QString tavrixMorphSwitchKey(int node) { return QStringLiteral("s:%1").arg(node); }

QString tavrixMorphEntryKey(int node, int param) { return QStringLiteral("p:%1:%2").arg(node).arg(param); }

// The returned keys have the same format as `keep`, so the keys of one table can be passed to the
// next build.
TavrixMorphTable buildTavrixMorphTable(const TavrixPresetValues& a, const TavrixPresetValues& b,
                                       const TavrixMorphKeys& keep) {
    TavrixMorphTable table;
    auto addSwitch = [&](int node, int stateA, int stateB) {
        table.discrete.push_back({node, stateA, stateB});
        table.keys.insert(tavrixMorphSwitchKey(node));
    };

    // A time effect on at one side only stays on at both ends and fades through its mix and level.
    for (int node : {7, 8, 9}) {
        const bool onA = tavrixMorphNodeOn(a, node);
        const bool onB = tavrixMorphNodeOn(b, node);
        if (onA != onB) {
            // An effect that is off at A and on at B gets states 0 and 0, not 2 and 0.
            addSwitch(node, 0, 0);
        } else if (keep.contains(tavrixMorphSwitchKey(node))) {
            addSwitch(node, morphSwitchState(onA), morphSwitchState(onB));
        }
    }
    for (int node : {0, 1, 2, 3, 6}) {
        const bool onA = tavrixMorphNodeOn(a, node);
        const bool onB = tavrixMorphNodeOn(b, node);
        // These nodes do not fade, so their real states are sent: on at A and off at B gives 0 and
        // 2.
        if (onA != onB || keep.contains(tavrixMorphSwitchKey(node))) addSwitch(node, morphSwitchState(onA), morphSwitchState(onB));
    }

    for (const TavrixMorphParam& row : kParams) {
        const double va = row.getter(a);
        const double vb = row.getter(b);
        const QString key = tavrixMorphEntryKey(row.node, row.param);
        const bool kept = keep.contains(key);
        auto add = [&](double x, double y) {
            table.entries.push_back({row.node, row.param, row.curve, x, y});
            table.keys.insert(key);
        };
        if (isTimeEffect(row.node)) {
            const bool onA = tavrixMorphNodeOn(a, row.node);
            const bool onB = tavrixMorphNodeOn(b, row.node);
            if (!onA && !onB) {
                // With the effect off at both ends a difference in its values is left out unless
                // the key is kept.
                if (kept) add(va, vb);
                continue;
            }
            if (onA != onB) {
                const bool fades = row.param == 2 || row.param == 3;  // mix, level
                const double on = onA ? va : vb;
                // The side that is off borrows the other side's value, except for mix and level,
                // which become 0. With delay off at A and on at B with mix 30 and feedback 40, mix
                // runs from 0 to 30 and feedback stays 40 to 40.
                const double off = fades ? 0.0 : on;
                // There is no difference test here: such an effect gets all its rows, even those
                // with equal ends.
                add(onA ? va : off, onB ? vb : off);
                continue;
            }
        }
        if (differs(va, vb) || kept) add(va, vb);
    }
    return table;
}

bool tavrixMorphHasM2(const TavrixPresetValues& a, const TavrixPresetValues& b) {
    if (a.namModel != b.namModel) return true;
    if (a.namUserId != b.namUserId) return true;
    if (a.driveModel != b.driveModel) return true;
    // An A without a cabinet id is unequal to any id that B names, so that counts as a difference
    // too.
    if (b.cabinetIrId && b.cabinetIrId != a.cabinetIrId) return true;
    if (b.guitarModel) {
        if (a.guitarModel != b.guitarModel) return true;
        if (a.guitarPosition != b.guitarPosition || differs(a.guitarVolume, b.guitarVolume) ||
            differs(a.guitarTone, b.guitarTone) || a.guitarPiezoFx != b.guitarPiezoFx) {
            return true;
        }
    }
    return false;
}

}  // namespace tavrix
