/*
 * Works out the level an imported preset plays at here and puts that decision into words.
 * tavrixImportLevel tries its rules in order: same platform, factory calibration, cap, then the
 * creator's level unchanged. describe() later turns the chosen rule and its amount into Portuguese
 * text, and tavrixMaxLevel scans a list of presets for the highest level.
 */
#include "features/tone_pack/domain/tavrix_level_rule.h"

#include "features/presets/domain/tavrix_preset_values.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace tavrix {

namespace {

// Below 0.05 the one-decimal text would be "0.0" or "-0.0", so it reads "0"; 2.5 gives "+2.5".
std::string levelRuleAmountText(double amount) {
    if (amount == 0 || std::fabs(amount) < 0.05) return "0";
    const std::string number = QLocale::c().toString(amount, 'f', 1).toStdString();
    return amount > 0 ? "+" + number : number;
}

}  // namespace

std::string TavrixLevelDecision::describe() const {
    switch (rule) {
    case TavrixLevelRule::samePlatform: return "Volume igual ao do criador.";
    case TavrixLevelRule::calibrated:
        return "Volume ajustado para Windows (" + levelRuleAmountText(amountDb) + " dB, igual à calibração de fábrica).";
    case TavrixLevelRule::capped:
        return "Volume limitado ao máximo de fábrica (" + levelRuleAmountText(amountDb) + " dB). Confira o volume.";
    case TavrixLevelRule::unchanged: break;
    }
    return "Volume do criador. Confira o volume antes de tocar.";
}

TavrixLevelDecision tavrixImportLevel(const TavrixPackCalibration& calibration, const TavrixFactoryLevelLookup& lookup,
                                      double levelDb, double capDb) {
    if (calibration.platform == kTavrixPackThisPlatform) return {levelDb, TavrixLevelRule::samePlatform, 0};
    std::optional<double> base;
    if (calibration.basePresetId && lookup) base = lookup(QString::fromStdString(*calibration.basePresetId));
    if (!base || !calibration.baseFactoryLevelDb) {
        // A NaN on either side compares false, so it never caps.
        if (levelDb > capDb) return {capDb, TavrixLevelRule::capped, capDb - levelDb};
        return {levelDb, TavrixLevelRule::unchanged, 0};
    }
    // With the base preset at -12 dB here and -15 dB in the manifest, the amount is +3, so a -10
    // dB preset plays at -7.
    const double amount = *base - *calibration.baseFactoryLevelDb;
    return {levelDb + amount, TavrixLevelRule::calibrated, amount};
}

double tavrixMaxLevel(const std::vector<TavrixPresetValues>& presets) {
    double most = -std::numeric_limits<double>::infinity();
    for (const auto& preset : presets) {
        // std::max would keep `most` when its second argument is NaN and so hide it; the NaN is
        // answered at once instead.
        if (std::isnan(preset.presetLevelMatchingDb)) return std::numeric_limits<double>::quiet_NaN();
        most = std::max(most, preset.presetLevelMatchingDb);
    }
    return most;
}

}  // namespace tavrix
