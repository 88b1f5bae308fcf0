#pragma once

#include "features/presets/domain/tavrix_preset_values.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/presets/domain/tavrix_user_preset.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace tavrix {

class PreferenceStore;

// What a song slot is made of: where its preset came from and a copy of the preset's values.
struct BasePresetChoice {
    TavrixSongPresetBaseSource source = TavrixSongPresetBaseSource::factory;
    QString basePresetId;
    QString basePresetName;
    TavrixPresetValues values{QString()};
};

// The names the picker gives the eight Live cards, by position.
const std::vector<QString>& songFactoryPickerLabels();

// The entry's values with its `cabinetIrId` written in when it has one.
TavrixPresetValues songMyPresetValues(const TavrixUserPreset& entry);

// The "ESCOLHER PRESET BASE" sheet over `context`: the Live cards' current presets and MY PRESETS.
// `done` gets the tapped row's choice, or none when the sheet is dismissed; nothing once `context`
// has gone. Returns the sheet.
QDialog* showBasePresetPicker(QWidget* context, std::function<void(std::optional<BasePresetChoice>)> done,
                              std::vector<TavrixUserPreset> myPresets);
// The same over the MY PRESETS stored in `preferences`.
QDialog* showBasePresetPicker(QWidget* context, std::shared_ptr<PreferenceStore> preferences,
                              std::function<void(std::optional<BasePresetChoice>)> done);

}  // namespace tavrix
