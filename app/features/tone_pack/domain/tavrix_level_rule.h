#pragma once

#include "features/tone_pack/domain/tavrix_pack_manifest.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class TavrixPresetValues;

enum class TavrixLevelRule { samePlatform, calibrated, capped, unchanged };

// How loud an imported preset plays here, and by how much that differs from its creator's level.
struct TavrixLevelDecision {
    double levelDb = 0;
    TavrixLevelRule rule = TavrixLevelRule::samePlatform;
    double amountDb = 0;

    // The one line the import preview shows under the preset.
    std::string describe() const;
};

// A factory preset's level in dB by its id, or nothing when the id is no factory preset here.
using TavrixFactoryLevelLookup = std::function<std::optional<double>(const QString& presetId)>;

// Not clamped: the import plan clamps the level afterwards.
TavrixLevelDecision tavrixImportLevel(const TavrixPackCalibration& calibration, const TavrixFactoryLevelLookup& lookup,
                                      double levelDb, double capDb);

// The loudest presetLevelMatchingDb: minus infinity for none, NaN when any level is NaN.
double tavrixMaxLevel(const std::vector<TavrixPresetValues>& presets);

}  // namespace tavrix
