#pragma once

#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <array>
#include <set>
#include <vector>

namespace tavrix {

// How the engine moves one entry between its two values; the code is the last digit of the key.
enum class TavrixMorphCurve { linear = 0, geometric = 1, step = 2 };

// One row of the parameter table: an engine target (0-9 chain nodes, 10 engine-wide), its
// parameter index, the curve and where the value is read.
struct TavrixMorphParam {
    int node;
    int param;
    TavrixMorphCurve curve;
    double (*getter)(const TavrixPresetValues&);
};

inline constexpr int kTavrixMorphParamCount = 46;
const std::array<TavrixMorphParam, kTavrixMorphParamCount>& tavrixMorphParams();

// The preset's on flag of a node; nodes without one (amp, cabinet, others) count as on.
bool tavrixMorphNodeOn(const TavrixPresetValues& preset, int node);

struct TavrixMorphEntry {
    int node = 0;
    int param = 0;
    TavrixMorphCurve curve = TavrixMorphCurve::linear;
    double a = 0;
    double b = 0;
};

// A node switch: engine node states (0 on, 2 bypass) at side A and side B.
struct TavrixMorphSwitch {
    int node = 0;
    int stateA = 0;
    int stateB = 0;
    bool operator==(const TavrixMorphSwitch&) const = default;
};

using TavrixMorphKeys = std::set<QString>;

struct TavrixMorphTable {
    std::vector<TavrixMorphEntry> entries;  // in parameter-table order
    std::vector<TavrixMorphSwitch> discrete;
    TavrixMorphKeys keys;  // "s:<node>" per switch, "p:<node>:<param>" per entry
};

QString tavrixMorphSwitchKey(int node);
QString tavrixMorphEntryKey(int node, int param);

// The differences between A and B; a key in `keep` forces its switch or entry in even when both
// sides agree. A NaN value always differs.
TavrixMorphTable buildTavrixMorphTable(const TavrixPresetValues& a, const TavrixPresetValues& b,
                                       const TavrixMorphKeys& keep = {});

// True when B differs from A in what cannot glide (amp and library model, drive model, the
// cabinet B names, the guitar B carries). B without a cabinet id or a guitar uses A's.
bool tavrixMorphHasM2(const TavrixPresetValues& a, const TavrixPresetValues& b);

}  // namespace tavrix
