#pragma once

#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <memory>
#include <vector>

namespace tavrix {

using TavrixPresetList = std::vector<std::shared_ptr<TavrixPresetValues>>;

enum class TavrixBankType { factory, user };

struct TavrixBank {
    QString id;
    QString name;
    TavrixBankType type = TavrixBankType::factory;
};

struct TavrixFactoryBankContent {
    TavrixBank bank;
    TavrixPresetList presets;  // 8 records; preset i is shown under names[i]
    std::vector<QString> names;
};

// The Live page's eight cards ("clean" … "acoustic"), built on first read and shared for the life
// of the app; screens change these records in place.
TavrixPresetList& tavrixFactoryPresets();
// BANK 1 and BANK 3, built on first read and shared.
TavrixPresetList& tavrixMainBankPresets();
TavrixPresetList& tavrixUserBankPresets();
// BANK 2, built anew (from BANK 1's "b3_clean_strat") at each call.
TavrixPresetList tavrixBank2Presets();
std::vector<QString> tavrixBank2DisplayNames();

// New copies of the cards as they were built; the caller owns them.
std::vector<TavrixPresetValues> originalFactoryPresetsCopy();
// BANK 1, BANK 2, BANK 3 in this order.
std::vector<TavrixFactoryBankContent> factoryBankContentsForPlatform();

}  // namespace tavrix
