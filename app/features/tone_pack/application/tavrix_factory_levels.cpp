/*
 * Gathers factory preset levels into a map by preset id and answers queries from it, giving
 * nothing for an unknown id.
 */
#include "features/tone_pack/application/tavrix_factory_levels.h"

#include "features/presets/domain/tavrix_factory_presets.h"

#include <vector>

namespace tavrix {

TavrixFactoryLevels TavrixFactoryLevels::current() {
    std::vector<TavrixPresetValues> all = originalFactoryPresetsCopy();
    for (const auto& bank : factoryBankContentsForPlatform()) {
        for (const auto& preset : bank.presets) {
            // A bank slot can be empty; such slots are skipped.
            if (preset) all.push_back(preset->copy());
        }
    }
    TavrixFactoryLevels out;
    for (const auto& preset : all) out.levels[preset.id()] = preset.presetLevelMatchingDb;
    // Taken over the whole list, so a preset whose id was replaced in the map still counts.
    out.maxLevelDb_ = tavrixMaxLevel(all);
    return out;
}

std::optional<double> TavrixFactoryLevels::of(const QString& presetId) const {
    const auto it = levels.find(presetId);
    if (it == levels.end()) return std::nullopt;
    return it->second;
}

TavrixFactoryLevelLookup TavrixFactoryLevels::lookup() const {
    // The function owns a copy, so it may outlive this object and does not see later changes to
    // `levels`.
    auto copy = levels;
    return [copy](const QString& id) -> std::optional<double> {
        const auto it = copy.find(id);
        if (it == copy.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace tavrix
