#pragma once

#include "features/tone_pack/domain/tavrix_level_rule.h"

#include <QString>

#include <map>
#include <optional>

namespace tavrix {

// The level of every factory preset, for the import level rule; a snapshot.
class TavrixFactoryLevels {
public:
    // The cards as first shipped, then the three factory banks in order; a later preset replaces
    // an earlier one with the same id.
    static TavrixFactoryLevels current();

    std::optional<double> of(const QString& presetId) const;
    double maxLevelDb() const { return maxLevelDb_; }
    TavrixFactoryLevelLookup lookup() const;

    std::map<QString, double> levels;

private:
    double maxLevelDb_ = 0;
};

}  // namespace tavrix
